#pragma once
// The symbolic names the viewer shows beside the raw I/O variables, as loaded at start-up: from
// the first structure.hjson found, else from the first base.ini found, else none.
#include <array>
#include <iosfwd>
#include <span>
#include <string_view>

#include "plantlib/constants.hpp"
#include "plantlib/signals.hpp"

namespace plantlib {

// Where the start-up looks for the structure file, in order.
inline constexpr std::array<std::string_view, 2> STRUCTURE_HJSON_LOCATIONS = {
    plant_path<"../set/structure.hjson">(),
    plant_path<"/kelsys/set/structure.hjson">(),
};

// The line printed when neither file is found (without its line end).
inline constexpr std::string_view base_ini_not_found_line = "base.ini not found in common paths, skipping it";

// Variable name -> symbolic text:
// 1. the first of STRUCTURE_HJSON_LOCATIONS that is a regular file, read with
//    structure_from_structure_hjson_pre and named by find_signal_symbolic_names; base.ini is then
//    not consulted, even when the structure names nothing;
// 2. else the first of BASE_INI_LOCATIONS, mapped by build_signal_maps (its ior_to_base);
// 3. else base_ini_not_found_line and a line end go to `out`, and the map is empty.
// Then every "IORSH_AI_nn" (nn = 00..99) with a non-empty text also gives "IORSH_AI_VAL_nn" the
// same text. Relative paths are taken from the working directory. Errors of the readers (a file
// that cannot be read or parsed, an assignment that is not a number) reach the caller.
SignalNameMap startup_symbolic_names(std::ostream& out);

// The same over other candidate lists (for tests and tools that search elsewhere).
SignalNameMap startup_symbolic_names(std::span<const std::string_view> structure_locations,
                                     std::span<const std::string_view> base_ini_locations, std::ostream& out);

// The analog value aliases of the start-up names: "IORSH_AI_VAL_nn" gets the text of "IORSH_AI_nn" for nn = 00..99 when
// that text is not empty, added at the end or replacing an entry already there.
void add_ai_value_aliases(SignalNameMap& names);

}  // namespace plantlib
