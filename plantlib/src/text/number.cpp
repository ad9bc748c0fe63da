#include "text/number.hpp"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace plantlib::text {

namespace {

// Appends a run of digits with single underscores between digits to out, without the
// underscores; returns the count of digits. Stops at an underscore that stands anywhere else,
// which no grammar accepts, so the caller then fails on the unread rest.
template <class Sink>
std::size_t take_digits(std::string_view s, std::size_t& i, Sink&& out) {
    std::size_t count = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (is_digit(c)) {
            out(c);
            ++count;
            ++i;
        } else if (c == '_' && count > 0 && i + 1 < s.size() && is_digit(s[i + 1])) {
            ++i;
        } else {
            break;
        }
    }
    return count;
}

// When the eight bytes at p (in little-endian order) are all digits, their value: the digits are
// combined pairwise in three multiplications instead of eight rounds.
bool eight_digits(const char* p, std::uint64_t& value) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // Each byte in '0'..'9' has high nibble 3, and adding 6 to it leaves that nibble 3 as well.
    if (((w & 0xF0F0F0F0F0F0F0F0) | (((w + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) != 0x3333333333333333)
        return false;
    w = (w & 0x0F0F0F0F0F0F0F0F) * 2561 >> 8;
    w = (w & 0x00FF00FF00FF00FF) * 6553601 >> 16;
    value = (w & 0x0000FFFF0000FFFF) * 42949672960001 >> 32;
    return true;
}

// Plain decimal text whose value exact_real gives: most reals of a recording are such short
// decimals, and this reads them in about half the time of from_chars. False for anything else,
// which from_chars reads.
bool read_exact_decimal(std::string_view s, double& out) noexcept {
    const char* p = s.data();
    const char* const end = p + s.size();
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    // m may wrap on long digit runs; those are refused below by their count.
    std::uint64_t m = 0;
    const auto digits = [&] {
        const char* const from = p;
        if constexpr (std::endian::native == std::endian::little) {
            std::uint64_t eight;
            while (end - p >= 8 && eight_digits(p, eight)) {
                m = m * 100'000'000 + eight;
                p += 8;
            }
        }
        for (unsigned d; p != end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) m = m * 10 + d;
        return p - from;
    };
    long long count = digits();
    long long scale = 0;
    if (p != end && *p == '.') {
        ++p;
        scale = -digits();
        count -= scale;
    }
    // Leading zeros count too: such text is rare enough to leave to from_chars.
    if (count == 0 || count > 19) return false;
    if (p != end) {
        if (*p != 'e' && *p != 'E') return false;
        ++p;
        const bool exp_negative = p != end && *p == '-';
        if (p != end && (*p == '-' || *p == '+')) ++p;
        if (p == end) return false;
        long long exp = 0;
        for (; p != end; ++p) {
            const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
            if (d > 9 || exp > 1'000'000) return false;
            exp = exp * 10 + d;
        }
        scale += exp_negative ? -exp : exp;
    }
    return exact_real(m, count, scale, negative, out);
}

}  // namespace

bool iequals_lower(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

std::optional<IntText> scan_int_full(std::string_view s) noexcept {
    IntText r;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) r.negative = s[i++] == '-';
    bool over = false;
    std::uint64_t m = 0;
    const auto add = [&](char c) {
        std::uint64_t t;
        over |= __builtin_mul_overflow(m, 10u, &t);
        over |= __builtin_add_overflow(t, static_cast<std::uint64_t>(c - '0'), &m);
    };
    if (take_digits(s, i, add) == 0 || i != s.size()) return std::nullopt;
    constexpr std::uint64_t top = std::uint64_t{1} << 63;
    r.magnitude = m;
    r.fits = !over && (m < top || (r.negative && m == top));
    return r;
}

std::optional<double> scan_real(std::string_view s) {
    std::string clean;
    const auto keep = [&](char c) { clean += c; };
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        if (negative) clean += '-';
        ++i;
    }
    const std::string_view word = s.substr(i);
    if (iequals_lower(word, "inf") || iequals_lower(word, "infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
    if (iequals_lower(word, "nan")) return negative ? -std::nan("") : std::nan("");

    std::size_t digits = take_digits(s, i, keep);
    if (i < s.size() && s[i] == '.') {
        clean += '.';
        ++i;
        // An underscore may not follow the point directly.
        if (i < s.size() && s[i] == '_') return std::nullopt;
        digits += take_digits(s, i, keep);
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        clean += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
        if (take_digits(s, i, keep) == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    return real_from_decimal(clean);
}

std::optional<double> real_from_decimal(std::string_view s) noexcept {
    double d = 0;
    if (read_exact_decimal(s, d)) return d;
    const char* const e = s.data() + s.size();
    const auto r = std::from_chars(s.data(), e, d);
    if (r.ptr != e || s.empty()) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
        d = decimal_magnitude(s) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        if (s[0] == '-') d = -d;
    } else if (r.ec != std::errc()) {
        return std::nullopt;
    }
    return d;
}

long long decimal_magnitude(std::string_view s) noexcept {
    std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    long long mag = 0;
    bool found = false;
    long long int_digits = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) {
        if (!found && s[i] != '0') {
            found = true;
            int_digits = 0;
        }
        if (found) ++int_digits;
    }
    if (found) mag = int_digits - 1;
    if (i < s.size() && s[i] == '.') {
        ++i;
        long long pos = 0;
        for (; i < s.size() && is_digit(s[i]); ++i) {
            ++pos;
            if (!found && s[i] != '0') {
                found = true;
                mag = -pos;
            }
        }
    }
    long long exp = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
        for (; i < s.size() && is_digit(s[i]); ++i)
            if (exp < 1'000'000'000) exp = exp * 10 + (s[i] - '0');
        if (neg) exp = -exp;
    }
    return mag + exp;
}

}  // namespace plantlib::text
