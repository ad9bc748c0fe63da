#pragma once
// The viewer's one version text and the Windows version-resource script built from it.
// No Qt here: the resource tool runs at build time and links only this module.
#include <cstdint>
#include <string>
#include <string_view>

#include "plantlib/version.hpp"

namespace varlens::version {

// The version the window title shows and the executable's version resource carries: the project's.
inline constexpr std::string_view text = plantlib::version_text;

// Chosen with the build (CMake cache settings PLANTLIB_PRODUCT_NAME, PLANTLIB_COMPANY_NAME).
extern const std::string_view product_name;
extern const std::string_view company_name;

// The four numbers of the resource: the version's dot-separated parts padded with "0" to four,
// the fourth replaced by the build time (Unix seconds), joined by "," without blanks:
// "5.7" at 1793393831 -> "5,7,0,1793393831". The resource's fixed part holds each number in 16 bits,
// so a version that could not stand there (an empty or non-decimal part, a part above 65535, more
// than four parts) is refused with ValueError naming the version; the time is reduced there instead.
std::string four_numbers(std::string_view version, std::int64_t build_time);

// The resource script (a VERSIONINFO block for the resource compiler) of one build.
std::string resource_script(std::string_view version, std::string_view product, std::string_view company,
                            std::int64_t build_time);

// The build-time program: prints the script of this build (now, this version, these names) to
// standard output followed by a line end. Returns the process exit status.
int main();

}  // namespace varlens::version
