#include "plantlib/json_text.hpp"
#include "plantlib/number_text.hpp"
#include "plantlib/value.hpp"

#include <cmath>
#include <limits>

#include "test_support.hpp"

using namespace plantlib;

TEST(NodeRecord, SetReplacesInPlaceNewKeysGoToTheEndEraseKeepsOrder) {
    NodeRecord r{{"a", 1}, {"b", 2}, {"c", 3}};
    r.set("b", "x");
    r.set("d", 4.5);
    r.erase("a");
    EXPECT_EQ(to_json(r), R"({"b": "x", "c": 3, "d": 4.5})");
}

TEST(NodeRecord, LargeRecordsKeepOrderAndLookUpAfterErase) {
    NodeRecord r;
    for (int i = 0; i < 100; ++i) r.set("k" + std::to_string(i), i);
    r.erase("k10");
    r.set("k5", "five");
    ASSERT_EQ(r.size(), 99u);
    EXPECT_EQ(r.at("k99").as_int(), 99);
    EXPECT_EQ(r.at("k5").as_text(), "five");
    EXPECT_FALSE(r.contains("k10"));
    EXPECT_EQ(r.entry(10).first, "k11");
    EXPECT_THROW_MSG(r.at("k10"), KeyError, "key not found: 'k10'");
}

TEST(Value, CopiesShareUntilChanged) {
    Value a = NodeRecord{{"x", 1}};
    Value b = a;
    b.mutable_record().set("x", 2);
    EXPECT_EQ(a["x"].as_int(), 1);
    EXPECT_EQ(b["x"].as_int(), 2);
}

TEST(Value, EqualityIsByValue) {
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_EQ(Value(true), Value(1));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_NE(Value(std::int64_t{1} << 62), Value(std::ldexp(1.0, 62) + 4096.0));
    EXPECT_NE(Value(std::nan("")), Value(std::nan("")));
    EXPECT_EQ(Value(NodeRecord{{"a", 1}, {"b", 2}}), Value(NodeRecord{{"b", 2}, {"a", 1}}));
    EXPECT_NE(Value(List{1, 2}), Value(List{2, 1}));
    EXPECT_THROW_MSG(Value("x").as_int(), TypeError, "expected integer, got text");
}

TEST(NumberText, RealsUseShortestDigitsWithPlainOrExponentLayout) {
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {1.0, "1.0"},          {0.0001, "0.0001"},   {1e-05, "1e-05"},
        {1e16, "1e+16"},       {-0.0, "-0.0"},       {1234.5, "1234.5"},
        {1.5e-07, "1.5e-07"},  {0.1, "0.1"},         {5e-324, "5e-324"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {9999999999999998.0, "9999999999999998.0"}, {1e100, "1e+100"},
        {-2.5, "-2.5"},        {100.0, "100.0"},     {0.30000000000000004, "0.30000000000000004"},
        {HUGE_VAL, "inf"},     {-HUGE_VAL, "-inf"},  {std::nan(""), "nan"},
        // Where the shortest text alone would pick the other layout.
        {1e15, "1000000000000000.0"}, {-1234567890123456.0, "-1234567890123456.0"},
        {12345678901234568.0, "1.2345678901234568e+16"}, {0.00012, "0.00012"}, {1.2345e-05, "1.2345e-05"},
        // Up to three decimals, and a neighbour of such a value that needs all its digits.
        {0.05, "0.05"},        {-0.001, "-0.001"},   {0.0005, "0.0005"},   {-2499.999, "-2499.999"},
        {1705305600.123, "1705305600.123"}, {4503599627370495.5, "4503599627370495.5"},
        {std::nextafter(1234.56, 2000.0), "1234.5600000000002"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_real(c.in), c.out) << c.out;
}

TEST(NumberText, IntegerGrammar) {
    const struct {
        const char* in;
        std::optional<std::int64_t> out;
    } cases[] = {
        {"12", 12},   {"-7", -7},          {"+3", 3},   {"1_000", 1000},
        {"1__0", {}}, {"_1", {}},          {"1_", {}},  {"5.0", {}},
        {"0x10", {}}, {"", {}},            {"-", {}},   {" 1", {}},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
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
        {".5", 0.5},       {"5.", 5.0},     {"-1.5e3", -1500.0}, {"1E-2", 0.01},
        {"1_0.2_5", 10.25}, {"1,5", {}},     {".", {}},           {"e5", {}},
        {"1e", {}},        {"1._5", {}},    {"", {}},            {"+.5e+1", 5.0},
        {"Infinity", HUGE_VAL}, {"-INF", -HUGE_VAL}, {"1e400", HUGE_VAL}, {"-1e400", -HUGE_VAL},
        // Out of range either way: an infinity or a zero of the sign, by the number's magnitude.
        {"1e-400", 0.0}, {"0.001e309", 1e306}, {"1000e-330", 0.0}, {"0.0001e-320", 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_real(c.in), c.out) << c.in;
    EXPECT_TRUE(std::isnan(*parse_real("nAn")));
    EXPECT_EQ(parse_real("0." + std::string(400, '0') + "1"), 0.0);
    EXPECT_EQ(parse_real(std::string(400, '9')), HUGE_VAL);
    EXPECT_TRUE(std::signbit(*parse_real("-1e-400")));
}

TEST(JsonText, RecordLayoutEscapesAndSpecialValues) {
    NodeRecord r{{"t", 1.5}, {"a", "é"}, {"b", List{1, 2.0, nullptr, true}}};
    EXPECT_EQ(to_json(r), R"({"t": 1.5, "a": "\u00e9", "b": [1, 2.0, null, true]})");
    EXPECT_EQ(to_json(Value("q\"\\\b\f\n\r\t\x01\x7f😀")),
              R"("q\"\\\b\f\n\r\t\u0001\u007f\ud83d\ude00")");
    EXPECT_EQ(to_json(List{std::nan(""), HUGE_VAL, -HUGE_VAL, 1e-05, 1e16}),
              "[NaN, Infinity, -Infinity, 1e-05, 1e+16]");
    EXPECT_THROW_MSG(to_json(Value(Bytes{"x"})), TypeError, "a byte string cannot be written as JSON");
    EXPECT_THROW_MSG(to_json(Value("\xC3")), EncodingError, "text is not valid UTF-8 at byte 0");
}

TEST(JsonText, EscapesAreFoundAtEveryPlaceOfShortAndLongTexts) {
    const struct {
        const char* raw;
        const char* escaped;
    } specials[] = {{"\"", "\\\""}, {"\\", "\\\\"}, {"\x1f", "\\u001f"}, {"\x7f", "\\u007f"}, {"é", "\\u00e9"}};
    for (const std::size_t len : {1, 7, 8, 9, 15, 16, 17, 24}) {
        // Blanks and tildes: the first and last bytes that go out unescaped.
        std::string plain;
        for (std::size_t i = 0; i < len; ++i) plain += i % 2 ? '~' : ' ';
        EXPECT_EQ(to_json(Value(plain)), '"' + plain + '"');
        for (std::size_t at = 0; at < len; ++at) {
            for (const auto& c : specials) {
                const std::string raw = plain.substr(0, at) + c.raw + plain.substr(at + 1);
                const std::string escaped = plain.substr(0, at) + c.escaped + plain.substr(at + 1);
                EXPECT_EQ(to_json(Value(raw)), '"' + escaped + '"') << len << " " << at;
            }
        }
    }
}

// Escapes are gathered in blocks: texts of many escaped letters, with a surrogate pair and a long
// plain run placed across the block ends, come out whole.
TEST(JsonText, LongEscapedTextsComeOutWhole) {
    for (const std::size_t letters : {1, 84, 85, 86, 170, 300}) {
        for (const std::size_t plain : {0, 5, 511, 600}) {
            std::string raw = "x";
            std::string escaped = "x";
            for (std::size_t i = 0; i < letters; ++i) {
                raw += i % 3 ? "\u010d" : "\u00e9~";
                escaped += i % 3 ? "\\u010d" : "\\u00e9~";
            }
            raw += "\U0001F600" + std::string(plain, 'a') + "\"\u00e9";
            escaped += "\\ud83d\\ude00" + std::string(plain, 'a') + "\\\"\\u00e9";
            EXPECT_EQ(to_json(Value(raw)), '"' + escaped + '"') << letters << " " << plain;
        }
    }
}
