#include "plantlib/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "plantlib/errors.hpp"
#include "text/number.hpp"

namespace plantlib {

void append_int(std::string& out, std::int64_t i) {
    // Single digits (the states of binary signals) are most of a recording's integers.
    if (i >= 0 && i < 10) {
        out += static_cast<char>('0' + i);
        return;
    }
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, r.ptr);
}

std::string format_int(std::int64_t i) {
    std::string s;
    append_int(s, i);
    return s;
}

namespace {

// Reals with up to three decimals (most measured values) without the general search for the
// shortest digits. m / 10^k is rounded correctly, so when it gives d back, m with k decimals reads
// as d; below 2^52 no other number with k decimals does, and the first such k is the shortest.
bool append_few_decimals(std::string& out, double d) {
    static constexpr double scale[] = {1, 10, 100, 1000};
    constexpr double unique_below = 4503599627370496.0;  // 2^52
    for (std::size_t k = 0; k < 4; ++k) {
        const double p = d * scale[k];
        if (!(std::fabs(p) < unique_below)) return false;
        const double m = std::nearbyint(p);
        if (m / scale[k] != d) continue;
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(std::fabs(m)));
        const auto n = static_cast<std::size_t>(r.ptr - digits);
        if (m < 0) out += '-';
        if (k == 0) {
            out.append(digits, n);
            out += ".0";
        } else if (n <= k) {
            out += "0.";
            out.append(k - n, '0');
            out.append(digits, n);
        } else {
            out.append(digits, n - k);
            out += '.';
            out.append(digits + n - k, k);
        }
        return true;
    }
    return false;
}

}  // namespace

void append_real(std::string& out, double d) {
    if (std::isnan(d)) {
        out += "nan";
        return;
    }
    if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
        return;
    }
    if (d == 0) {
        out += std::signbit(d) ? "-0.0" : "0.0";
        return;
    }
    if (append_few_decimals(out, d)) return;
    char buf[40];
    // Shortest round-trip digits. When std::to_chars picks plain notation itself (most values),
    // it is the text wanted, but for whole numbers, which keep a ".0" up to sixteen digits.
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    const auto len = static_cast<std::size_t>(r.ptr - buf);
    if (!std::memchr(buf, 'e', len)) {
        if (std::memchr(buf, '.', len)) {
            out.append(buf, len);
            return;
        }
        if (len - (buf[0] == '-') <= 16) {
            out.append(buf, len);
            out += ".0";
            return;
        }
    }
    // Otherwise from the scientific form: [-]d[.ddd]e[+-]XX
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    const char* e = static_cast<const char*>(std::memchr(p, 'e', static_cast<std::size_t>(r.ptr - p)));
    char digits[20];
    int n = 0;
    for (const char* q = p; q < e; ++q)
        if (*q != '.') digits[n++] = *q;
    int exp = 0;
    std::from_chars(e + 1 + (e[1] == '+'), r.ptr, exp);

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
    if (a < 10) out += '0';
    append_int(out, a);
}

std::string format_real(double d) {
    std::string s;
    append_real(s, d);
    return s;
}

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
