/*
 * Parses Hjson texts and compares the result with an expected value, with its JSON form or with
 * the exact error message. The JSON form also shows the order of record members, which is why
 * several tests go through to_json instead of comparing values. Most tests are tables run through
 * parse_hjson, with a trace that names the failing text. The last ones write files into a
 * temporary directory and read them with read_hjson_file, where messages begin with the file's
 * path instead of a name passed in by the caller.
 */
#include "plantlib/hjson.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plantlib/errors.hpp"
#include "plantlib/json_text.hpp"
#include "test_support.hpp"
#include "value_difference.hpp"

using namespace plantlib;
namespace fs = std::filesystem;
using testing_support::first_difference;

namespace {

NodeRecord rec(std::initializer_list<NodeRecord::Entry> e) { return NodeRecord(e); }

}  // namespace

// The kind of a value follows from its whole spelling. "-0" is the integer 0, while "1." and "1e3"
// are reals because of the point or the exponent. "01" and ".5" don't have the form of a number
// and stay text.
TEST(Hjson, ValuesOfEachKind) {
    struct Case {
        const char* text;
        Value want;
    };
    const std::vector<Case> cases = {
        {"[1, -0, 2.5, 1e3, 1E-2, 1.]", List{1, 0, 2.5, 1000.0, 0.01, 1.0}},
        // 64-bit limits stay integers; beyond them the nearest real.
        {"[9223372036854775807, -9223372036854775808, 9223372036854775808]",
         List{INT64_MAX, INT64_MIN, 9223372036854775808.0}},
        // Only a whole number is a number; the rest of the line is a quoteless string.
        {"[42 x\n01\n1e400\n-\n.5\n1.2.3\n 7 # seven\n]", List{"42 x", "01", "1e400", "-", ".5", "1.2.3", 7}},
        {"[true, false, null, truey\nnull # none\n]", List{true, false, Value(), "truey", Value()}},
        {"[\"a\\\"b\", 'single', 'q\"', \"\\u00e9\\ud83d\\ude00\", \"tab\\there\"]",
         List{"a\"b", "single", "q\"", "\xC3\xA9\xF0\x9F\x98\x80", "tab\there"}},
        {"{a: x y  \n}", rec({{"a", "x y"}})},
        // A quoteless string keeps commas, brackets and quotes that follow its first word.
        {"{a: b, c}\n}", rec({{"a", "b, c}"}})},
        {"{a: 'x' b: \"y\"}", rec({{"a", "x"}, {"b", "y"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Value got;
        // A row that fails to parse ends the test here, since got would still hold its default
        // value and the comparison would only mislead.
        ASSERT_NO_THROW(got = parse_hjson(c.text));
        // An empty text from first_difference means that the two values agree.
        EXPECT_EQ(first_difference(got, c.want), "");
    }
    // The kind is checked separately at the edge of the 64-bit range: 9223372036854775807 is still
    // an integer, one more is a real, and 1.0 stays real although it is whole.
    EXPECT_TRUE(parse_hjson("[9223372036854775807]").as_list()[0].is_int());
    EXPECT_TRUE(parse_hjson("[9223372036854775808]").as_list()[0].is_real());
    EXPECT_TRUE(parse_hjson("[1.0]").as_list()[0].is_real());
}

TEST(Hjson, MemberOrderAndRepeatedNames) {
    // A repeated name takes the last value but keeps its first place, so z comes out first with 4.
    // Names made of digits are not sorted either: "10" stays before "2".
    const Value v = parse_hjson("z: 1\na: {y: 1, b: 2, 10: 3, 2: 4}\nm: 3\nz: 4\n");
    EXPECT_EQ(to_json(v), R"({"z": 4, "a": {"y": 1, "b": 2, "10": 3, "2": 4}, "m": 3})");
}

TEST(Hjson, RootForms) {
    // A text without any value is an empty record, not null and not an error.
    EXPECT_EQ(to_json(parse_hjson("")), "{}");
    EXPECT_EQ(to_json(parse_hjson("  # only a comment\n")), "{}");
    EXPECT_EQ(to_json(parse_hjson("\xEF\xBB\xBF{a: 1}")), R"({"a": 1})");
    EXPECT_EQ(to_json(parse_hjson("a: 1\r\nb: two\r\n")), R"({"a": 1, "b": "two"})");
    EXPECT_EQ(to_json(parse_hjson("5")), "5");
    EXPECT_EQ(to_json(parse_hjson("\"text\"")), R"("text")");
    // A damaged object without root braces reads as one quoteless string, unless an object is
    // required.
    EXPECT_EQ(to_json(parse_hjson("Mixer1: {\n")), R"("Mixer1: {")");
    // Column 9 is the inner brace, as "Mixer1: " takes eight columns. Requiring an object keeps
    // the parser from falling back to a quoteless string, so the real cause is reported.
    EXPECT_THROW_MSG(parse_hjson("Mixer1: {\n", "s.hjson", HjsonRoot::Object), ParseError,
                     "s.hjson: line 1, column 9: object '{' is not closed by '}'");
    // The lone 5 is read as the start of a key name, and the input ends one column after it.
    EXPECT_THROW_MSG(parse_hjson("5", "s.hjson", HjsonRoot::Object), ParseError,
                     "s.hjson: line 1, column 2: end of input while reading a key name");
    // HjsonRoot::Object governs only roots without braces; a bracketed list is still accepted.
    EXPECT_EQ(to_json(parse_hjson("[5]", "s.hjson", HjsonRoot::Object)), "[5]");
}

// Quoteless strings lose Unicode white space at both ends, the BOM too, but keep U+0085.
TEST(Hjson, QuotelessStringsTrimUnicodeSpace) {
    struct Case {
        const char* text;
        const char* json;
    };
    // The stripped characters include U+00A0, U+3000, U+202F, U+2003 and U+200A. The zero width
    // space U+200B is kept like U+0085, and to_json makes both visible as escapes.
    const std::vector<Case> cases = {
        {"a: x\xc2\xa0\n", R"({"a": "x"})"},
        {"a: x\xe3\x80\x80\xe2\x80\xaf\n", R"({"a": "x"})"},
        {"a: \xe2\x80\x83x y\xe2\x80\x8a\n", R"({"a": "x y"})"},
        {"a: x\xef\xbb\xbf\n", R"({"a": "x"})"},
        {"a: x\xc2\x85\n", R"({"a": "x\u0085"})"},
        {"a: x\xe2\x80\x8b\n", R"({"a": "x\u200b"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(to_json(parse_hjson(c.text)), c.json);
    }
}

TEST(Hjson, Comments) {
    // A comment may follow a number or a quoted string on its line, but once a quoteless string
    // has begun, the '#' belongs to its text. A block comment may span lines and stand before a
    // key.
    const Value v = parse_hjson(
        "{\n"
        "  # hash\n"
        "  a: 1 // slashes\n"
        "  /* block\n  over lines */ b: 2 /* after */\n"
        "  c: text # not a comment in a quoteless string\n"
        "  d: \"q\" # after a quoted one\n"
        "}");
    EXPECT_EQ(to_json(v), R"({"a": 1, "b": 2, "c": "text # not a comment in a quoteless string", "d": "q"})");
}

TEST(Hjson, MultiLineStrings) {
    struct Case {
        std::string text;
        std::string want;
    };
    // In the second row the opening quotes have five characters before them, so up to five blanks
    // are removed: a line with seven keeps two, and a line with five keeps none. The line break
    // before the closing quotes is not part of the text, and CR LF becomes a single LF. In the
    // last row five characters take six bytes, so counting bytes would lose the blank before x.
    const std::vector<Case> cases = {
        // Indentation up to the column of the opening ''' is removed, deeper indentation kept.
        {"{\n  t:\n    '''\n    first\n      second\n    '''\n}", "first\n  second"},
        {"{\n  t: '''\n       one\n     two\n     '''\n}", "  one\ntwo"},
        {"t: '''single line'''", "single line"},
        {"t: '''\n  it's\n  ''x'\n  '''", "it's\n''x'"},
        {"{\r\n  t:\r\n    '''\r\n    a\r\n\r\n    b\r\n    '''\r\n}", "a\n\nb"},
        // The indentation counts characters, not bytes.
        {"{\n  \xC3\xA4: '''\n      x\n     '''\n}", " x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Value v = parse_hjson(c.text);
        const auto& r = v.as_record();
        // Stops before entry(0) is read from a record that turned out empty.
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r.entry(0).second.as_text(), c.want);
    }
}

TEST(Hjson, ErrorsNameLineAndColumn) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Lines and columns count from 1, and columns count characters: in the row with two ä the
    // blank is in column 5, although four bytes precede it after the indentation. Something left
    // open is reported where it was opened, not where the input ended. A bad escape is reported at
    // its backslash. The last row opens 601 lists, and the 513th is the first one beyond the
    // limit.
    const std::vector<Case> cases = {
        {"{\n  a: 1\n  b c: 2\n}", "f.hjson: line 3, column 4: white space in the key name 'bc' (quote it)"},
        {"{\n  a: \"open\n}",
         "f.hjson: line 2, column 11: line break in a quoted string (use ''' for multi-line text)"},
        {"{\n  a: [1, 2\n}",
         "f.hjson: line 3, column 1: found '}' where a value was expected (quote strings that begin with {}[],:)"},
        {"[\n  {\n", "f.hjson: line 2, column 3: object '{' is not closed by '}'"},
        {"{a: 1} x", "f.hjson: line 1, column 8: unexpected 'x' after the value"},
        {"{a: /* never closed\n b: 1}", "f.hjson: line 1, column 5: comment '/*' is not closed by '*/'"},
        {"[\"\\ud83d\"]", "f.hjson: line 1, column 3: high surrogate in a \\u escape without its low surrogate"},
        {"[\"\\ude00x\"]", "f.hjson: line 1, column 3: lone low surrogate in a \\u escape"},
        {"[\"\\q\"]", "f.hjson: line 1, column 3: bad escape '\\q' in a string"},
        {"{\n  \xC3\xA4\xC3\xA4 x: 1}",
         "f.hjson: line 2, column 5: white space in the key name '\u00e4\u00e4x' (quote it)"},
        {"t: '''\n  never closed\n", "f.hjson: line 1, column 4: multi-line string ''' is not closed"},
        {"{: 1}", "f.hjson: line 1, column 2: found ':' but no key name (quote an empty key name)"},
        {"[" + std::string(600, '[') + std::string(601, ']'),
         "f.hjson: line 1, column 513: nesting deeper than 512 levels"},
    };
    for (const auto& c : cases) {
        // Only the first 40 bytes go into the trace, because the nesting row is 1202 bytes long.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_THROW_MSG(parse_hjson(c.text, "f.hjson"), ParseError, c.message);
    }
    // Within the limit, nesting is fine.
    EXPECT_NO_THROW(parse_hjson(std::string(500, '[') + std::string(500, ']')));
}

TEST(Hjson, MalformedUtf8IsAnEncodingError) {
    // 0xC3 needs a continuation byte and '(' is none. The position is that of the first bad byte:
    // "b: " fills three columns, so it is column 4.
    EXPECT_THROW_MSG(parse_hjson("a: 1\nb: \xC3(\n", "s.hjson"), EncodingError,
                     "s.hjson: line 2, column 4: text is not valid UTF-8");
    EXPECT_THROW_MSG(parse_hjson("a: \xED\xA0\x80"), EncodingError,
                     "<hjson>: line 1, column 4: text is not valid UTF-8");
}

TEST(Hjson, ReadsFiles) {
    testing_support::TempDir dir;
    const auto fn = dir.write("s.hjson", "{\n  Mixer1: {\n    sig_start: IORSH_DO_001\n  }\n}\n");
    EXPECT_EQ(to_json(read_hjson_file(fn)), R"({"Mixer1": {"sig_start": "IORSH_DO_001"}})");
    EXPECT_THROW_MSG(read_hjson_file(dir.file("missing.hjson")), FileError,
                     dir.file("missing.hjson") + ": cannot be opened for reading");
    const auto bad = dir.write("bad.hjson", "{\n  a: [\n");
    EXPECT_THROW_MSG(read_hjson_file(bad), ParseError, bad + ": line 2, column 6: array '[' is not closed by ']'");
}

// A name holding a NUL names no file, though the system reads a path only up to its first NUL.
TEST(Hjson, FileNameWithNulNamesNoFile) {
    testing_support::TempDir dir;
    const auto fn = dir.write("s.hjson", "{a: 1}\n");
    // The length 5 is needed: built from the literal alone, the string would end at the NUL and be
    // empty, and the name would be that of the existing file.
    EXPECT_THROW(read_hjson_file(fn + std::string("\0junk", 5)), FileError);
}
