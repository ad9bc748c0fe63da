// Number text: reals in the shortest digits that read back, the integer and real grammars, and
// the appending forms writing after what the buffer holds.
#include "plantlib/number_text.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "test_support.hpp"

using namespace plantlib;

TEST(NumberText, RealsUseShortestDigitsWithPlainOrExponentLayout) {
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {1.0, "1.0"},
        {0.0001, "0.0001"},
        {1e-05, "1e-05"},
        {1e16, "1e+16"},
        {-0.0, "-0.0"},
        {1234.5, "1234.5"},
        {1.5e-07, "1.5e-07"},
        {0.1, "0.1"},
        {5e-324, "5e-324"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e100, "1e+100"},
        {-2.5, "-2.5"},
        {100.0, "100.0"},
        {0.30000000000000004, "0.30000000000000004"},
        {HUGE_VAL, "inf"},
        {-HUGE_VAL, "-inf"},
        {std::nan(""), "nan"},
        // Where the shortest text alone would pick the other layout.
        {1e15, "1000000000000000.0"},
        {-1234567890123456.0, "-1234567890123456.0"},
        {12345678901234568.0, "1.2345678901234568e+16"},
        {0.00012, "0.00012"},
        {1.2345e-05, "1.2345e-05"},
        // Up to three decimals, and a neighbour of such a value that needs all its digits.
        {0.05, "0.05"},
        {-0.001, "-0.001"},
        {0.0005, "0.0005"},
        {-2499.999, "-2499.999"},
        {1705305600.123, "1705305600.123"},
        {4503599627370495.5, "4503599627370495.5"},
        {std::nextafter(1234.56, 2000.0), "1234.5600000000002"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_real(c.in), c.out) << c.out;
}

TEST(NumberText, IntegerGrammar) {
    const struct {
        const char* in;
        std::optional<std::int64_t> out;
    } cases[] = {
        {"12", 12},
        {"-7", -7},
        {"+3", 3},
        {"1_000", 1000},
        {"1__0", {}},
        {"_1", {}},
        {"1_", {}},
        {"5.0", {}},
        {"0x10", {}},
        {"", {}},
        {"-", {}},
        {" 1", {}},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_int(c.in), c.out) << c.in;
    EXPECT_THROW_MSG(parse_int("9223372036854775808"), ValueError,
                     "integer out of 64-bit range: '9223372036854775808'");
    EXPECT_THROW_MSG(to_int("1,5"), ValueError, "invalid literal for int(): '1,5'");
}

TEST(NumberText, RealGrammar) {
    const struct {
        const char* in;
        std::optional<double> out;
    } cases[] = {
        {".5", 0.5},
        {"5.", 5.0},
        {"-1.5e3", -1500.0},
        {"1E-2", 0.01},
        {"1_0.2_5", 10.25},
        {"1,5", {}},
        {".", {}},
        {"e5", {}},
        {"1e", {}},
        {"1._5", {}},
        {"", {}},
        {"+.5e+1", 5.0},
        {"Infinity", HUGE_VAL},
        {"-INF", -HUGE_VAL},
        {"1e400", HUGE_VAL},
        {"-1e400", -HUGE_VAL},
        // Out of range either way: an infinity or a zero of the sign, by the number's magnitude.
        {"1e-400", 0.0},
        {"0.001e309", 1e306},
        {"1000e-330", 0.0},
        {"0.0001e-320", 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_real(c.in), c.out) << c.in;
    EXPECT_TRUE(std::isnan(*parse_real("nAn")));
    EXPECT_EQ(parse_real("0." + std::string(400, '0') + "1"), 0.0);
    EXPECT_EQ(parse_real(std::string(400, '9')), HUGE_VAL);
    EXPECT_TRUE(std::signbit(*parse_real("-1e-400")));
}

// The appending forms add to what is there; the text of a value is the same as format_*'s.
TEST(NumberText, AppendAfterExistingTextAndIntegerLimits) {
    std::string out = "x=";
    append_int(out, INT64_MIN);
    out += ',';
    append_real(out, -0.0);
    out += ',';
    append_real(out, 1e-05);
    out += ',';
    append_int(out, 0);
    EXPECT_EQ(out, "x=-9223372036854775808,-0.0,1e-05,0");
    EXPECT_EQ(format_int(INT64_MAX), "9223372036854775807");
    EXPECT_EQ(to_real("-1_5.5e1"), -155.0);
    EXPECT_THROW(to_real("1,5"), ValueError);
}
