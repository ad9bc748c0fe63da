// JSON text: the record layout, escapes at every place of short and long texts, and refusals that
// leave nothing of the refused value in the output.
#include "plantlib/json_text.hpp"

#include <cmath>
#include <string>

#include "test_support.hpp"

using namespace plantlib;

TEST(JsonText, RecordLayoutEscapesAndSpecialValues) {
    NodeRecord r{{"t", 1.5}, {"a", "é"}, {"b", List{1, 2.0, nullptr, true}}};
    EXPECT_EQ(to_json(r), R"({"t": 1.5, "a": "\u00e9", "b": [1, 2.0, null, true]})");
    EXPECT_EQ(to_json(Value("q\"\\\b\f\n\r\t\x01\x7f😀")), R"("q\"\\\b\f\n\r\t\u0001\u007f\ud83d\ude00")");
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

// A value JSON cannot hold, however deep, is refused before anything is appended: a writer that
// appends line after line to one buffer keeps only whole lines.
TEST(JsonText, RefusedValuesAppendNothing) {
    const struct {
        const char* what;
        NodeRecord record;
    } refused[] = {
        {"bytes at the top", NodeRecord{{"t", 1}, {"raw", Bytes{"\x01"}}}},
        {"bytes in a list", NodeRecord{{"t", 1}, {"l", List{1, List{2, Bytes{"x"}}}}}},
        {"bytes in a record", NodeRecord{{"t", 1}, {"r", NodeRecord{{"a", 1}, {"b", Bytes{""}}}}}},
        {"malformed text", NodeRecord{{"t", 1}, {"s", "ok"}, {"bad", "\xC3("}}},
        {"malformed key", NodeRecord{{"t", 1}, {"\xFF", 1}}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        std::string out = "{\"t\": 0}\n";
        EXPECT_THROW(append_json(out, c.record), Error);
        EXPECT_EQ(out, "{\"t\": 0}\n");
        EXPECT_THROW(append_json(out, Value(List{1, Value(c.record)})), Error);
        EXPECT_EQ(out, "{\"t\": 0}\n");
    }
    std::string out = "[";
    append_json(out, NodeRecord{{"a", List{}}, {"b", NodeRecord{}}});
    EXPECT_EQ(out, R"([{"a": [], "b": {}})");
    out.clear();
    EXPECT_THROW_MSG(append_json_string(out, "ab\xE2\x82"), EncodingError, "text is not valid UTF-8 at byte 2");
}
