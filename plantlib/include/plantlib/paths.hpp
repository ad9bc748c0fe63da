#pragma once
// The search operations over candidate path lists (constants.hpp): the first candidate that
// exists wins. They never raise for missing or unreadable paths; "nothing found" is std::nullopt
// and each caller decides what that means.
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plantlib {

// The first path, unchanged (not made absolute or normalised), that names an existing regular
// file; a symbolic link counts when its target is one.
std::optional<std::string> try_file(std::span<const std::string_view> paths);
std::optional<std::string> try_file(std::span<const std::string> paths);
std::optional<std::string> try_file(std::initializer_list<std::string_view> paths);

// The first path, unchanged, that names an existing directory (symbolic links followed).
std::optional<std::string> try_dir(std::span<const std::string_view> paths);
std::optional<std::string> try_dir(std::span<const std::string> paths);
std::optional<std::string> try_dir(std::initializer_list<std::string_view> paths);

// The matches of the first pattern that matches anything, in directory-listing order (not
// sorted). "*" is any run of characters within one path component, "?" one character, "[set]"
// one character of the set ("[!set]" one not in it); a name beginning with "." is matched only
// by a pattern component beginning with "."; a component without wildcards must exist as
// written. Each result is the pattern's directory part joined with the matching name.
std::optional<std::vector<std::string>> try_file_glob(std::span<const std::string_view> patterns);
std::optional<std::vector<std::string>> try_file_glob(std::span<const std::string> patterns);
std::optional<std::vector<std::string>> try_file_glob(std::initializer_list<std::string_view> patterns);

// The matches of one pattern, by the rules above (empty when nothing matches).
std::vector<std::string> glob_paths(std::string_view pattern);

}  // namespace plantlib
