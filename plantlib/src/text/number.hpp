#pragma once
// The one number grammar of the library's text: the integers and reals of INI values, of what an
// operator types into a cell, and the number tokens of JSON lines. Internal.
//
// Digits are ASCII; single underscores may stand between digits ("1_000"). A real is
// [sign] digits [. digits] [e|E [sign] digits] with digits before or after the point, or
// inf / infinity / nan in any letter case. A real beyond the double range reads as an infinity
// of its sign, one too small for it as a zero of its sign.
#include <cfloat>
#include <cstdint>
#include <optional>
#include <string_view>

namespace plantlib::text {

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// ASCII letter case ignored in a, b is lower case.
bool iequals_lower(std::string_view a, std::string_view b) noexcept;

// An integer as written: its sign and its magnitude modulo 2^64.
struct IntText {
    std::uint64_t magnitude = 0;
    bool negative = false;
    bool fits = true;  // the signed value is within the 64-bit range

    // The signed value reduced modulo 2^64, which is what an integer cell stores.
    std::int64_t wrapped() const noexcept { return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude); }
};

// The whole integer grammar; scan_int below is the way in.
std::optional<IntText> scan_int_full(std::string_view s) noexcept;

// [sign] digits, underscores allowed between digits; std::nullopt when the text is anything else.
// Inline for the common short plain integer (every integer of a JSON-lines recording); anything
// else goes the full way.
inline std::optional<IntText> scan_int(std::string_view s) noexcept {
    std::size_t i = 0;
    const std::size_t n = s.size();
    const bool negative = n > 0 && s[0] == '-';
    if (n > 0 && (negative || s[0] == '+')) ++i;
    // Up to 19 digits stay below 2^64: no overflow checks.
    if (i < n && n - i <= 19) {
        std::uint64_t m = 0;
        for (; i < n; ++i) {
            const unsigned d = static_cast<unsigned char>(s[i]) - unsigned{'0'};
            if (d > 9) return s[i] == '_' ? scan_int_full(s) : std::nullopt;
            m = m * 10 + d;
        }
        constexpr std::uint64_t top = std::uint64_t{1} << 63;
        return IntText{m, negative, m < top || (negative && m == top)};
    }
    return scan_int_full(s);
}

// The real grammar above; std::nullopt when the text does not match it.
std::optional<double> scan_real(std::string_view s);

// A real from plain decimal text, [-]digits[.digits][e[sign]digits] as std::from_chars reads it,
// the whole text; the out-of-range rule applied. std::nullopt when the text is anything else.
std::optional<double> real_from_decimal(std::string_view s) noexcept;

// The fast path of real_from_decimal for a reader that has taken the text apart already: digits
// is the integer the digits before and after the point make, count how many digits there are
// (leading zeros too), scale the power of ten it is multiplied by (exponent minus fraction
// digits). Both are exact doubles when count <= 19, digits <= 2^53 and |scale| <= 22, and one
// multiplication or division rounds their product once, correctly (Clinger). False otherwise,
// and where double arithmetic is not exact, which leaves the text to real_from_decimal.
inline bool exact_real(std::uint64_t digits, long long count, long long scale, bool negative, double& out) noexcept {
#if FLT_EVAL_METHOD == 0
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Beyond 19 digits the integer may have wrapped.
    if (count == 0 || count > 19 || digits > std::uint64_t{1} << 53 || scale < -22 || scale > 22) return false;
    double d = static_cast<double>(digits);
    d = scale < 0 ? d / powers[-scale] : d * powers[scale];
    out = negative ? -d : d;
    return true;
#else
    (void)digits, (void)count, (void)scale, (void)negative, (void)out;
    return false;
#endif
}

// Decimal exponent of the first significant digit of plain decimal text ("12.5" 1, "0.05" -2),
// saturated far beyond any double's. Tells overflow (> 0) from underflow.
long long decimal_magnitude(std::string_view s) noexcept;

}  // namespace plantlib::text
