#pragma once
// The JSON text of a record: one line, ", " and ": " separators, members in record order, pure
// ASCII (\u escapes, surrogate pairs above U+FFFF), NaN / Infinity / -Infinity for the special reals,
// reals in number text ("2.0", "1e-05"). Bytes and byte-string map keys cannot be written and
// raise TypeError.
#include <string>
#include <string_view>

#include "plantlib/value.hpp"

namespace plantlib {

// The platform's text line end: CR LF on Windows, LF elsewhere.
#ifdef _WIN32
inline constexpr std::string_view text_line_end = "\r\n";
#else
inline constexpr std::string_view text_line_end = "\n";
#endif

// Appends the JSON text of a value or record. When it throws (bytes, a byte-string key, text that
// is not UTF-8) nothing is appended: a refused record leaves no part of itself in the output.
void append_json(std::string& out, const Value& v);
void append_json(std::string& out, const NodeRecord& r);
// A quoted, escaped JSON string of UTF-8 text; EncodingError on malformed UTF-8.
void append_json_string(std::string& out, std::string_view utf8);

std::string to_json(const Value& v);
std::string to_json(const NodeRecord& r);

}  // namespace plantlib
