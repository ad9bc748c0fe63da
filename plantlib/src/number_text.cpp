/*
 * Turns 64-bit integers and doubles into text and back. The append functions do the formatting
 * with std::to_chars, which ignores the locale, and the format functions wrap them around a new
 * string. Reading goes through the scanners of text/number.hpp: the parse functions answer nullopt
 * for text that is no number, and to_int and to_real turn that answer into a ValueError.
 */
#include "plantlib/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "plantlib/errors.hpp"
#include "text/number.hpp"

namespace plantlib {

void append_int(std::string& out, std::int64_t i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, r.ptr);
}

std::string format_int(std::int64_t i) {
    std::string s;
    append_int(s, i);
    return s;
}

void append_real(std::string& out, double d) {
    if (std::isnan(d)) {
        out += "nan";
        return;
    }
    if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
        return;
    }
    // Both zeros compare equal to 0, so only the sign bit tells -0.0 from 0.0.
    if (d == 0) {
        out += std::signbit(d) ? "-0.0" : "0.0";
        return;
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]XX
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    const char* e = static_cast<const char*>(std::memchr(p, 'e', static_cast<std::size_t>(r.ptr - p)));
    // A double needs at most 17 significant digits to round-trip, so 20 places are enough.
    char digits[20];
    int n = 0;
    for (const char* q = p; q < e; ++q)
        if (*q != '.') digits[n++] = *q;
    int exp = 0;
    // std::from_chars accepts a minus sign but no plus sign, so a '+' is stepped over.
    std::from_chars(e + 1 + (e[1] == '+'), r.ptr, exp);

    // Plain notation covers exponents -4 to 15. 0.0001 has digits "1" and exp -4, so three zeros
    // follow "0."; 1500 has "15" and exp 3, so two zeros are added before ".0"; 12.5 has "125" and
    // exp 1, so the point goes after two digits.
    if (exp >= -4 && exp < 16) {
        if (exp < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out.append(digits, static_cast<std::size_t>(n));
        } else if (n <= exp + 1) {
            out.append(digits, static_cast<std::size_t>(n));
            out.append(static_cast<std::size_t>(exp + 1 - n), '0');
            out += ".0";
        } else {
            out.append(digits, static_cast<std::size_t>(exp + 1));
            out += '.';
            out.append(digits + exp + 1, static_cast<std::size_t>(n - exp - 1));
        }
        return;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    const int a = exp < 0 ? -exp : exp;
    // The exponent has at least two digits, as in 1e-05.
    if (a < 10) out += '0';
    append_int(out, a);
}

std::string format_real(double d) {
    std::string s;
    append_real(s, d);
    return s;
}

// Text that is no integer gives nullopt, but a well-formed integer beyond 64 bits throws, so
// callers can tell the two apart.
std::optional<std::int64_t> parse_int(std::string_view s) {
    const auto r = text::scan_int(s);
    if (!r) return std::nullopt;
    if (!r->fits) throw ValueError("integer out of 64-bit range: '" + std::string(s) + "'");
    return r->wrapped();
}

std::optional<double> parse_real(std::string_view s) { return text::scan_real(s); }

std::int64_t to_int(std::string_view text) {
    if (auto v = parse_int(text)) return *v;
    throw ValueError("invalid literal for int(): '" + std::string(text) + "'");
}

double to_real(std::string_view text) {
    if (auto v = parse_real(text)) return *v;
    throw ValueError("could not convert text to float: '" + std::string(text) + "'");
}

}  // namespace plantlib
