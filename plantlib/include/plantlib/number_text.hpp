#pragma once
// Number text: how numbers become text everywhere (value column, INI values, exchange fields,
// JSON lines, log messages), and the integer and real grammars of the plant's INI values.
// Nothing here depends on the C locale (Qt changes it).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plantlib {

// Decimal digits, "-" before a negative value.
std::string format_int(std::int64_t i);

// Shortest digits that read back as the same double; plain notation for decimal exponents
// -4..15 ("1.0", "0.0001", "1234.5"), else d[.ddd]e±XX ("1e-05", "1.5e-07", "1e+16").
// Negative zero is "-0.0", infinities "inf"/"-inf", NaN "nan".
std::string format_real(double d);
// Appends to out (no allocation for the text itself beyond out's growth).
void append_real(std::string& out, double d);
void append_int(std::string& out, std::int64_t i);

// Integer grammar: optional sign, decimal digits, single underscores between digits.
// std::nullopt when the text does not match; ValueError when it matches but exceeds 64 bits.
std::optional<std::int64_t> parse_int(std::string_view text);

// Real grammar: optional sign, then digits with optional "." and fraction (".5" and "5." valid)
// and optional exponent, or "inf"/"infinity"/"nan" in any letter case; single underscores
// between digits. A decimal comma is not accepted. std::nullopt when the text does not match.
std::optional<double> parse_real(std::string_view text);

// As above, but the text must match: ValueError quoting the text otherwise.
std::int64_t to_int(std::string_view text);
double to_real(std::string_view text);

}  // namespace plantlib
