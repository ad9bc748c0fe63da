#pragma once
// The Hjson reader of the structure file: JSON plus comments ("#", "//", "/* */"), quoteless keys
// and strings, multi-line ''' strings, optional commas and an optional pair of root braces.
//
// What the reader gives:
// - objects become NodeRecords with member order kept at every level; a member name repeated in
//   one object keeps the last value at the place of the first;
// - numbers without "." or exponent become integers, or reals when they do not fit in 64 bits;
//   the others become reals; a number too large for a double ("1e400") is no number and reads as
//   a quoteless string, as does anything that only starts like a number ("42 x", "1.2.3", "01");
// - strings become UTF-8 text; "\u" escapes of a surrogate pair join into one character, and a
//   lone surrogate escape is an error, as UTF-8 cannot hold it.
//
// Where the reader is stricter than the grammar's usual reading: a "/*" comment without its
// "*/" is an error instead of silently swallowing the rest of the file, and nesting deeper than
// hjson_max_depth is an error instead of exhausting the stack. A UTF-8 byte-order mark at the
// start is skipped.
//
// Errors: ParseError "<source>: line L, column C: <what>" (lines and columns from 1, columns in
// characters); malformed UTF-8 raises EncodingError with the same position prefix.
#include <string>
#include <string_view>

#include "plantlib/value.hpp"

namespace plantlib {

inline constexpr int hjson_max_depth = 512;

// What the top level may be. Any: without root braces the text is read as an object and, when
// that fails, as a single value ("5", "text"). Object: a text without root braces must read as an
// object, so a damaged object file reports where it breaks instead of reading as one quoteless
// string.
enum class HjsonRoot { Any, Object };

// Parses Hjson text (UTF-8). `source` names the text in error messages, typically its file name;
// "<hjson>" when empty.
Value parse_hjson(std::string_view text, std::string_view source = {}, HjsonRoot root = HjsonRoot::Any);

// Reads and parses a file. A file that cannot be opened raises FileError naming it.
Value read_hjson_file(const std::string& path, HjsonRoot root = HjsonRoot::Any);

}  // namespace plantlib
