// The text layer: where UTF-8 stops being UTF-8, which characters are white space, and the one
// number grammar with its out-of-range rule.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "text/number.hpp"
#include "text/utf8.hpp"

using namespace plantlib;

namespace {
constexpr auto npos = std::string_view::npos;
const double inf = std::numeric_limits<double>::infinity();
}  // namespace

// Offsets name the first byte of the sequence that fails, also past the eight-byte ASCII scan.
TEST(Utf8, ErrorOffset) {
    struct Case {
        std::string text;
        std::size_t offset;
    };
    const std::vector<Case> cases = {
        {"", npos},
        {"plain ASCII, longer than eight bytes", npos},
        {"\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf", npos},  // U+007F U+0080 U+07FF U+0800 U+FFFF
        {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", npos},              // U+10000 U+10FFFF
        {"\xed\x9f\xbf\xee\x80\x80", npos},                      // either side of the surrogates
        {"\xc0\x80", 0},                                         // overlong NUL
        {"\xc1\xbf", 0},                                         // overlong U+007F
        {"abc\xe0\x9f\xbf", 3},                                  // overlong U+07FF
        {"\xf0\x8f\xbf\xbf", 0},                                 // overlong U+FFFF
        {"\xed\xa0\x80", 0},                                     // first surrogate
        {"\xed\xbf\xbf", 0},                                     // last surrogate
        {"\xf4\x90\x80\x80", 0},                                 // beyond U+10FFFF
        {"\xf5\x80\x80\x80", 0},
        {"\xff", 0},
        {"\x80", 0},                            // a tail without a lead
        {"0123456789\xe2\x82", 10},             // cut off at the end
        {"0123456789abcdef\xc3\xa9\xc3(", 18},  // a tail byte missing
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80x\xe2\x82\xac\xe2\x82", 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text::utf8_error_offset(c.text), c.offset);
    }
}

// The ASCII scan goes by whole blocks and then looks at the last bytes again: a non-ASCII byte
// must be found at every place of texts around those block sizes, and a valid one passed over.
TEST(Utf8, ErrorOffsetAtEveryPlace) {
    for (std::size_t len = 1; len <= 40; ++len) {
        for (std::size_t at = 0; at < len; ++at) {
            SCOPED_TRACE(testing::Message() << "length " << len << ", byte " << at);
            std::string bad(len, 'a');
            bad[at] = '\x80';
            EXPECT_EQ(text::utf8_error_offset(bad), at);
            std::string good(len, 'a');
            good.replace(at, 1, "\xc3\xa9");
            EXPECT_EQ(text::utf8_error_offset(good), npos);
            // A two-byte sequence whose tail is cut off by the end of the text.
            EXPECT_EQ(text::utf8_error_offset(std::string(at, 'a') + '\xc3'), at);
        }
    }
}

// Every White_Space character beyond ASCII, as a whole, and look-alikes that are not.
TEST(Utf8, SpaceAtAndBefore) {
    struct Case {
        std::string text;
        std::size_t length;  // of the space at the start and at the end of the text
    };
    const std::vector<Case> cases = {
        {" ", 1},
        {"\t", 1},
        {"\n", 1},
        {"\v", 1},
        {"\f", 1},
        {"\r", 1},
        {"\xc2\x85", 2},
        {"\xc2\xa0", 2},
        {"\xe1\x9a\x80", 3},
        {"\xe2\x80\x80", 3},
        {"\xe2\x80\x8a", 3},
        {"\xe2\x80\xa8", 3},
        {"\xe2\x80\xa9", 3},
        {"\xe2\x80\xaf", 3},
        {"\xe2\x81\x9f", 3},
        {"\xe3\x80\x80", 3},
        {"x", 0},
        {"\x1f", 0},
        {"\xc2\xa1", 0},
        {"\xe2\x80\x8b", 0},  // zero-width space
        {"\xe1\xa0\x8e", 0},  // Mongolian vowel separator, no longer white space
        {"\xe3\x80\x81", 0},  // ideographic comma
        {"\xc3\xa9", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string framed = "a" + c.text + "b";
        EXPECT_EQ(text::space_at(c.text.data(), c.text.data() + c.text.size()), c.length);
        EXPECT_EQ(text::space_at(framed.data() + 1, framed.data() + framed.size()), c.length);
        EXPECT_EQ(text::space_before(c.text.data(), c.text.data() + c.text.size()), c.length);
        EXPECT_EQ(text::space_before(framed.data(), framed.data() + framed.size() - 1), c.length);
    }
    // A space cut off at the end of the text is none.
    const std::string cut = "\xe3\x80";
    EXPECT_EQ(text::space_at(cut.data(), cut.data() + cut.size()), 0u);
}

// The one trim: every white space at either end, nothing inside, and a letter whose last byte
// looks like a space byte (the 0xA0 of "Š" in UTF-8, 0xC5 0xA0) is kept whole.
TEST(Utf8, Trim) {
    const struct {
        std::string_view text, both, left, right;
    } cases[] = {
        {"", "", "", ""},
        {" \t\r\n", "", "", ""},
        {"a b", "a b", "a b", "a b"},
        {"\xc2\xa0 x\xe3\x80\x80", "x", "x\xe3\x80\x80", "\xc2\xa0 x"},
        {"\xe2\x80\xa8\xc2\x85y z\xe2\x80\xaf", "y z", "y z\xe2\x80\xaf", "\xe2\x80\xa8\xc2\x85y z"},
        {"\xc5\xa0", "\xc5\xa0", "\xc5\xa0", "\xc5\xa0"},
        {" \xe2\x80\x8bw", "\xe2\x80\x8bw", "\xe2\x80\x8bw", " \xe2\x80\x8bw"},  // zero-width space stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(text::trim(c.text), c.both);
        EXPECT_EQ(text::trim_left(c.text), c.left);
        EXPECT_EQ(text::trim_right(c.text), c.right);
    }
    // A format's own set: here only the byte-order mark.
    const auto bom = [](const char* p, const char* end) -> std::size_t {
        return std::string_view(p, static_cast<std::size_t>(end - p)).starts_with("\xef\xbb\xbf") ? 3 : 0;
    };
    EXPECT_EQ(text::trim("\xef\xbb\xbf x \xef\xbb\xbf\xef\xbb\xbf", bom), " x ");
    // ASCII white space only: the no-break space stays.
    EXPECT_EQ(text::trim_ascii(" \t\v\f\r\n7\xc2\xa0\n"), "7\xc2\xa0");
    EXPECT_EQ(text::trim_ascii(" \t "), "");
}

TEST(Number, ScanInt) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> wrapped;
        bool fits;
    };
    const std::vector<Case> cases = {
        {"0", 0, true},
        {"+17", 17, true},
        {"-17", -17, true},
        {"1_000_000", 1000000, true},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), true},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), true},
        {"9223372036854775808", std::numeric_limits<std::int64_t>::min(), false},
        {"18446744073709551615", -1, false},
        {"18446744073709551617", 1, false},
        {"-18446744073709551617", -1, false},
        {"000000000000000000000000000042", 42, true},
        {"", std::nullopt, false},
        {"-", std::nullopt, false},
        {"_1", std::nullopt, false},
        {"1_", std::nullopt, false},
        {"1__0", std::nullopt, false},
        {"+-1", std::nullopt, false},
        {" 1", std::nullopt, false},
        {"1.0", std::nullopt, false},
        {"0x10", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = text::scan_int(c.text);
        ASSERT_EQ(r.has_value(), c.wrapped.has_value());
        if (!r) continue;
        EXPECT_EQ(r->wrapped(), *c.wrapped);
        EXPECT_EQ(r->fits, c.fits);
    }
}

// Reals keep their sign through overflow and underflow, also where the exponent itself is out of
// any integer's range or the digits alone carry the value out.
TEST(Number, ScanReal) {
    struct Case {
        std::string text;
        std::optional<double> value;
    };
    const std::string many_zeros = "0." + std::string(400, '0') + "1";
    const std::string many_digits = "1" + std::string(400, '0');
    const std::vector<Case> cases = {
        {"1.5", 1.5},
        {"-.5", -0.5},
        {"5.", 5.0},
        {"+1_0.2_5e1", 102.5},
        {"1E-2", 0.01},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"1.8e308", inf},
        {"-1e400", -inf},
        {"1e99999999999999999999999", inf},
        {"1e-400", 0.0},
        {"1e-99999999999999999999999", 0.0},
        {"0e99999", 0.0},
        {many_digits, inf},
        {"-" + many_digits, -inf},
        {many_zeros, 0.0},
        {"inf", inf},
        {"-Infinity", -inf},
        {"INF", inf},
        {"", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"1._5", std::nullopt},
        {"_1.5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1e_5", std::nullopt},
        {"1,5", std::nullopt},
        {"infinit", std::nullopt},
        {"0x1p3", std::nullopt},
        {" 1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = text::scan_real(c.text);
        ASSERT_EQ(r.has_value(), c.value.has_value());
        if (!r) continue;
        EXPECT_EQ(*r, *c.value);
        EXPECT_EQ(std::signbit(*r), std::signbit(*c.value));
    }
    for (const char* t : {"nan", "NaN", "-nan"}) {
        SCOPED_TRACE(t);
        const auto r = text::scan_real(t);
        ASSERT_TRUE(r && std::isnan(*r));
        EXPECT_EQ(std::signbit(*r), t[0] == '-');
    }
    const auto negative_zero = text::scan_real("-1e-400");
    ASSERT_TRUE(negative_zero);
    EXPECT_EQ(*negative_zero, 0.0);
    EXPECT_TRUE(std::signbit(*negative_zero));
}

// Plain decimal text, as a JSON number token gives it: no sign but "-", no underscores.
TEST(Number, RealFromDecimal) {
    EXPECT_EQ(text::real_from_decimal("9e308"), inf);
    EXPECT_EQ(text::real_from_decimal("-9e308"), -inf);
    EXPECT_EQ(text::real_from_decimal("1e-400"), 0.0);
    EXPECT_EQ(text::real_from_decimal("12.25"), 12.25);
    for (const char* t : {"", "-", "+1", "1_0", "1e", "1 ", "1.5x"}) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(text::real_from_decimal(t));
    }
}

// Short decimals take a quicker way than from_chars; at the edges of that way (2^53, 10^22, 19
// digits, a sign on zero, leading zeros) the double must still be the correctly rounded one.
TEST(Number, RealFromDecimalRoundsAsFromChars) {
    for (const char* t : {"1705305600.025",
                          "2378.2",
                          "-0.0",
                          "0.000",
                          "-0",
                          "0.1",
                          "0.30000000000000004",
                          "9007199254740992",
                          "9007199254740993",
                          "9007199254740993e-5",
                          "900719925474099.3",
                          "1234567890123456789",
                          "12345678901234567890",
                          "1e22",
                          "1e23",
                          "-1e-22",
                          "1e-23",
                          "123456789e-22",
                          "1.5e21",
                          "0.0000000000000000000001",
                          "1e-0",
                          "1E+2",
                          "00000000000000000000001.5",
                          "1.7976931348623157e308",
                          "5e-324",
                          "4.9e-324",
                          "2.2250738585072011e-308",
                          "8.98846567431158e307",
                          "1.",
                          ".5"}) {
        SCOPED_TRACE(t);
        const std::string_view s(t);
        double expected = 0;
        std::from_chars(s.data(), s.data() + s.size(), expected);
        const auto r = text::real_from_decimal(s);
        ASSERT_TRUE(r);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*r), std::bit_cast<std::uint64_t>(expected));
    }
}

TEST(Number, DecimalMagnitude) {
    struct Case {
        const char* text;
        long long magnitude;
    };
    const std::vector<Case> cases = {
        {"12.5", 1},  {"0.05", -2},  {"1", 0},        {"9.99", 0},    {"10", 1},
        {"-0.1", -1}, {"0012e3", 4}, {"0.001e+5", 2}, {"123e-5", -3}, {"0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text::decimal_magnitude(c.text), c.magnitude);
    }
}
