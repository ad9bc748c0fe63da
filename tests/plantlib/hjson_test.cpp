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

using namespace plantlib;
namespace fs = std::filesystem;

namespace {

// Strict equality for the reader's results: same kinds (integers and reals both count as numbers
// and compare as doubles, as the reference results were written), same member order. Returns the
// path of the first difference, or "" when equal.
std::string first_difference(const Value& a, const Value& b, const std::string& path = "$") {
    if (a.is_number() && b.is_number()) {
        return a.to_double() == b.to_double() ? "" : path + ": " + to_json(a) + " != " + to_json(b);
    }
    if (a.kind() != b.kind()) return path + ": " + std::string(a.kind_name()) + " != " + std::string(b.kind_name());
    if (a.is_list()) {
        const auto& la = a.as_list();
        const auto& lb = b.as_list();
        if (la.size() != lb.size()) return path + ": list sizes differ";
        for (std::size_t i = 0; i < la.size(); ++i) {
            auto d = first_difference(la[i], lb[i], path + "[" + std::to_string(i) + "]");
            if (!d.empty()) return d;
        }
        return "";
    }
    if (a.is_record()) {
        const auto& ra = a.as_record();
        const auto& rb = b.as_record();
        if (ra.keys() != rb.keys()) return path + ": member names or order differ: " + to_json(a) + " vs " + to_json(b);
        for (std::size_t i = 0; i < ra.size(); ++i) {
            auto d = first_difference(ra.entry(i).second, rb.entry(i).second, path + "." + ra.entry(i).first);
            if (!d.empty()) return d;
        }
        return "";
    }
    return a == b ? "" : path + ": " + to_json(a) + " != " + to_json(b);
}

std::string to_crlf(const std::string& lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\r') continue;
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

NodeRecord rec(std::initializer_list<NodeRecord::Entry> e) { return NodeRecord(e); }

}  // namespace

// Every input of the reference suite, with LF and with CR LF line ends: the passing ones give
// their expected result, the failing ones are rejected.
TEST(HjsonPeerSuite, EveryListedTest) {
    const fs::path dir = testing_support::testdata_dir() / "hjson";
    std::ifstream list(dir / "testlist.txt");
    std::string name;
    int passing = 0, failing = 0;
    while (std::getline(list, name)) {
        if (!name.empty() && name.back() == '\r') name.pop_back();
        if (name.empty()) continue;
        const std::string input = testing_support::read_bytes(dir / name);
        const std::string stem = name.substr(0, name.rfind("_test."));
        const bool must_fail = fs::path(stem).filename().string().rfind("fail", 0) == 0;
        for (const std::string& text : {input, to_crlf(input)}) {
            SCOPED_TRACE(name + (text == input ? " (as stored)" : " (CR LF)"));
            if (must_fail) {
                EXPECT_THROW(parse_hjson(text, name), ParseError);
                continue;
            }
            Value got;
            ASSERT_NO_THROW(got = parse_hjson(text, name));
            const Value want = parse_hjson(testing_support::read_bytes(dir / (stem + "_result.json")), stem);
            EXPECT_EQ(first_difference(got, want), "");
        }
        (must_fail ? failing : passing)++;
    }
    EXPECT_EQ(passing, 25);
    EXPECT_EQ(failing, 62);
}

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
        ASSERT_NO_THROW(got = parse_hjson(c.text));
        EXPECT_EQ(first_difference(got, c.want), "");
    }
    EXPECT_TRUE(parse_hjson("[9223372036854775807]").as_list()[0].is_int());
    EXPECT_TRUE(parse_hjson("[9223372036854775808]").as_list()[0].is_real());
    EXPECT_TRUE(parse_hjson("[1.0]").as_list()[0].is_real());
}

TEST(Hjson, MemberOrderAndRepeatedNames) {
    const Value v = parse_hjson("z: 1\na: {y: 1, b: 2, 10: 3, 2: 4}\nm: 3\nz: 4\n");
    EXPECT_EQ(to_json(v), R"({"z": 4, "a": {"y": 1, "b": 2, "10": 3, "2": 4}, "m": 3})");
}

TEST(Hjson, RootForms) {
    EXPECT_EQ(to_json(parse_hjson("")), "{}");
    EXPECT_EQ(to_json(parse_hjson("  # only a comment\n")), "{}");
    EXPECT_EQ(to_json(parse_hjson("\xEF\xBB\xBF{a: 1}")), R"({"a": 1})");
    EXPECT_EQ(to_json(parse_hjson("a: 1\r\nb: two\r\n")), R"({"a": 1, "b": "two"})");
    EXPECT_EQ(to_json(parse_hjson("5")), "5");
    EXPECT_EQ(to_json(parse_hjson("\"text\"")), R"("text")");
    // A damaged object without root braces reads as one quoteless string, unless an object is
    // required.
    EXPECT_EQ(to_json(parse_hjson("Mixer1: {\n")), R"("Mixer1: {")");
    EXPECT_THROW_MSG(parse_hjson("Mixer1: {\n", "s.hjson", HjsonRoot::Object), ParseError,
                     "s.hjson: line 1, column 9: object '{' is not closed by '}'");
    EXPECT_THROW_MSG(parse_hjson("5", "s.hjson", HjsonRoot::Object), ParseError,
                     "s.hjson: line 1, column 2: end of input while reading a key name");
    EXPECT_EQ(to_json(parse_hjson("[5]", "s.hjson", HjsonRoot::Object)), "[5]");
}

// Quoteless strings lose Unicode white space at both ends, the BOM too, but keep U+0085.
TEST(Hjson, QuotelessStringsTrimUnicodeSpace) {
    struct Case {
        const char* text;
        const char* json;
    };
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
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r.entry(0).second.as_text(), c.want);
    }
}

TEST(Hjson, ErrorsNameLineAndColumn) {
    struct Case {
        std::string text;
        std::string message;
    };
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
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_THROW_MSG(parse_hjson(c.text, "f.hjson"), ParseError, c.message);
    }
    // Within the limit, nesting is fine.
    EXPECT_NO_THROW(parse_hjson(std::string(500, '[') + std::string(500, ']')));
}

TEST(Hjson, MalformedUtf8IsAnEncodingError) {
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
