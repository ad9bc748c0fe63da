// The INI dialect: reading grammar, look-ups with and without fallback, set, write, and errors.
#include "plantlib/config_parser.hpp"

#include <gtest/gtest.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "plantlib/cp1250.hpp"
#include "test_support.hpp"

using namespace plantlib;
using testing_support::platform_lines;
using testing_support::read_bytes;
using testing_support::TempDir;

namespace {

// Compact, unambiguous form of a whole parser: "[DEFAULT]" first when it holds options, then
// every section; values with LF shown as "\n".
std::string dump(const KelConfigParser& p) {
    std::string out;
    auto put = [&](const std::string& name) {
        out += "[" + name + "]";
        for (const auto& [k, v] : p.own_items(name)) {
            out += " " + k + "=";
            for (char c : v) out += c == '\n' ? std::string("\\n") : std::string(1, c);
            out += ";";
        }
    };
    if (!p.own_items("DEFAULT").empty()) put("DEFAULT");
    for (const auto& s : p.sections()) put(s);
    return out;
}

const std::string nbsp = "\u00a0";

}  // namespace

// Reading: lines end at LF, CR LF or a lone CR; lines are trimmed of every Unicode white space;
// "#" and ";" begin comment lines only; a deeper-indented line continues the current value
// (before the header and option tests); empty lines belong to the value, trailing ones vanish;
// an option line splits at its first "=" or ":".
TEST(IniRead, Grammar) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"blanks around delimiter", "[G]\nMixers = 2\n", "[G] Mixers=2;"},
        {"inline ; is text", "[G]\nMixers=2 ; two\n", "[G] Mixers=2 ; two;"},
        {"text after header ignored", "[General] ; main\nA=1\n", "[General] A=1;"},
        {"indented look-alikes continue", "[G]\nMixers=1\n  Lifts=2\n  [Structure]\n",
         "[G] Mixers=1\\nLifts=2\\n[Structure];"},
        {"comments inside a value", "[G]\na=1\n  x\n# c\n  ; d\n  y\n", "[G] a=1\\nx\\ny;"},
        {"empty lines kept inside, cut at end", "[G]\na=1\n\n  b\n\n\n[H]\n", "[G] a=1\\n\\nb;[H]"},
        {"empty line does not end option", "[G]\na=1\n\n\n  b\n", "[G] a=1\\n\\n\\nb;"},
        {"same indentation is a new option", "[G]\n a=1\n b=2\n", "[G] a=1; b=2;"},
        {"header ends the option", "[G]\na=1\n[H]\n  b=2\n", "[G] a=1;[H] b=2;"},
        {"CR, CR LF and LF line ends", "[G]\ra=1\r\nb=2\nc=3\r\r\n  d", "[G] a=1; b=2; c=3\\n\\nd;"},
        {"no-break space trimmed", "[G]\n" + nbsp + "a" + nbsp + "=" + nbsp + "v" + nbsp + "\n", "[G] a=v;"},
        {"no-break space is indentation", "[G]\na=1\n" + nbsp + "b\n", "[G] a=1\\nb;"},
        // Indentation counts characters, not bytes: two no-break spaces (4 bytes) are less than 3 spaces.
        {"indentation in characters", "[G]\n" + nbsp + nbsp + "a=1\n   b=2\n", "[G] a=1\\nb=2;"},
        {"tab counts as one", "[G]\n\ta=1\n  b\n", "[G] a=1\\nb;"},
        {"other Unicode spaces trimmed", "[G]\n\u3000a\u2003=\u202fv\u2009\n", "[G] a=v;"},
        {"first delimiter splits", "[G]\na:b=c\nApplication=Plant 2: east\n", "[G] a=b=c; Application=Plant 2: east;"},
        {"inner blanks of names kept", "[ My Section ]\nMax  Volume = 3\n", "[ My Section ] Max  Volume=3;"},
        {"letter case kept", "[G]\nMixers=1\nmixers=2\n", "[G] Mixers=1; mixers=2;"},
        {"empty value", "[G]\na=\nb:\n", "[G] a=; b=;"},
        {"empty first line of a value", "[G]\na=\n  x\n", "[G] a=\\nx;"},
        {"only empty lines after a value", "[G]\na=\n\n\n", "[G] a=;"},
        {"no substitution", "[G]\na=%(b)s ${c} 100%\n", "[G] a=%(b)s ${c} 100%;"},
        {"header to the last ]", "[a]b]\nx=1\n[]]\n", "[a]b] x=1;[]]"},
        {"header ] inside trailing text", "[G] ; see [notes]\n", "[G] ; see [notes]"},
        {"DEFAULT section", "[DEFAULT]\nx=1\n[A]\ny=2\n", "[DEFAULT] x=1;[A] y=2;"},
        {"comments and blanks only", "# a\n; b\n\n   \n", ""},
        {"empty text", "", ""},
        {"same option in two sections", "[A]\nx=1\n[B]\nx=2\n", "[A] x=1;[B] x=2;"},
        {"option named like a header prefix", "[G]\n[x=1\n", "[G] [x=1;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dump(KelConfigParser::from_string(c.text)), c.expected);
    }
}

// An option line splits at its first "=" or ":", wherever it stands among the bytes before it:
// bytes one bit away from either (";", "<", "9", "\xba", "\xbd") are part of the name, and a
// line of them alone has no delimiter.
TEST(IniRead, DelimiterAtEveryOffset) {
    const std::string pattern = "a;<9\xba\xbd>Zb;<9\xba\xbd>Zc;<9\xba\xbd";
    for (std::size_t k = 1; k <= pattern.size(); ++k)
        for (const char* delims : {"=:", ":="}) {
            const std::string name = pattern.substr(0, k);
            const std::string value = "v" + std::string(1, delims[1]) + "w" + std::string(1, delims[0]);
            const auto p = KelConfigParser::from_bytes("[S]\n" + name + delims[0] + value + "\n");
            const auto items = p.own_items("S");
            ASSERT_EQ(items.size(), 1u) << k;
            EXPECT_EQ(items[0].first, cp1250_decode(name)) << k;
            EXPECT_EQ(items[0].second, value) << k;
            EXPECT_THROW(KelConfigParser::from_bytes("[S]\n" + name + "\n"), IniParseError) << k;
        }
}

// Failures while reading: repeated sections and options and lines before any header fail at once
// with the line; lines that are no option line are collected and raised together at the end.
TEST(IniRead, Errors) {
    EXPECT_THROW_MSG(KelConfigParser::from_string("; c\n\nx=1\n", "base.ini"), MissingHeaderError,
                     "base.ini, line 3: no section header before 'x=1'");
    EXPECT_THROW_MSG(KelConfigParser::from_string("[A]\n[B]\n[A]\n", "f.ini"), DuplicateSectionError,
                     "f.ini, line 3: section 'A' already exists");
    EXPECT_THROW_MSG(KelConfigParser::from_string("[DEFAULT]\n[A]\n[DEFAULT]\n", "f.ini"), DuplicateSectionError,
                     "f.ini, line 3: section 'DEFAULT' already exists");
    EXPECT_THROW_MSG(KelConfigParser::from_string("[General]\nMixers=1\nb=2\nMixers=\n", "f.ini"), DuplicateOptionError,
                     "f.ini, line 4: option 'Mixers' in section 'General' already exists");
    // A duplicate is found at once, before bad lines collected so far are reported.
    EXPECT_THROW(KelConfigParser::from_string("[A]\nbad\n[A]\n"), DuplicateSectionError);

    try {
        KelConfigParser::from_string("[A]\nno delimiter\nok=1\n=x\n  cont\n", "f.ini");
        ADD_FAILURE() << "expected IniParseError";
    } catch (const IniParseError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("f.ini"), std::string::npos) << what;
        EXPECT_NE(what.find("line 2: 'no delimiter'"), std::string::npos) << what;
        EXPECT_NE(what.find("line 4: '=x'"), std::string::npos) << what;
        // "  cont" follows a bad line: no option is current, so it is a bad line too.
        ASSERT_EQ(e.lines().size(), 3u);
        EXPECT_EQ(e.lines()[2].line, 5u);
    }
    // The bytes the code page leaves undefined fail the reading, naming the file and byte.
    EXPECT_THROW_MSG(KelConfigParser::from_bytes("[A]\nx=\x81\n", "f.ini"), EncodingError,
                     "f.ini: cannot decode byte 0x81 at position 6: undefined in Windows-1250");
    EXPECT_THROW_MSG(KelConfigParser::from_bytes("[A]\nx=\x98\n", "f.ini"), EncodingError,
                     "f.ini: cannot decode byte 0x98 at position 6: undefined in Windows-1250");
    EXPECT_THROW_MSG(KelConfigParser::from_string("[A]\nx=\xC3\n", "f.ini"), EncodingError,
                     "f.ini: malformed UTF-8 at byte 6 (0xC3)");
    EXPECT_THROW_MSG(KelConfigParser::from_bytes("[A]\n", "f.ini", "latin-9"), ValueError,
                     "unknown encoding: 'latin-9'");
}

TEST(IniRead, Files) {
    TempDir dir;
    // A file that cannot be opened is an empty parser.
    for (const std::string& fn : {dir.file("missing.ini"), dir.path().string(), std::string()}) {
        KelConfigParser p(fn);
        EXPECT_TRUE(p.sections().empty());
        EXPECT_TRUE(p.contains("DEFAULT"));
        EXPECT_FALSE(p.contains("General"));
        EXPECT_EQ(p.get("General", "Mixers", "7"), "7");
        EXPECT_TRUE(p.get("General", "Mixers", nullptr).is_null());
    }
    // Windows-1250 by default: "Šárka" with a no-break space (0xA0) to trim.
    const std::string fn = dir.write("base.ini", "[Sekce]\r\nN\xe1zev=\xa0\x8a\xe1rka\xa0\r\n");
    EXPECT_EQ(KelConfigParser(fn).get("Sekce", "N\u00e1zev"), "\u0160\u00e1rka");
    const std::string u8 = dir.write("u8.ini", "\xEF\xBB\xBF[A]\nx=\u0160\n");
    EXPECT_EQ(KelConfigParser(u8, "utf-8-sig").get("A", "x"), "\u0160");
    EXPECT_THROW(KelConfigParser(u8, "UTF-8"), MissingHeaderError);  // the mark is not white space
    const std::string bad = dir.write("bad.ini", "[A]\nx=\x90\n");
    EXPECT_THROW_MSG(KelConfigParser{bad}, EncodingError,
                     bad + ": cannot decode byte 0x90 at position 6: undefined in Windows-1250");
}

namespace {
const char* lookup_doc =
    "[DEFAULT]\n"
    "Shared=d\n"
    "Over=d\n"
    "[General]\n"
    "Over=own\n"
    "Mixers=2\n"
    "Ratio=1.5\n"
    "Empty=\n"
    "Comment=2 ; two\n"
    "Big=99999999999999999999\n"
    "Under=1_000\n"
    "Hex=0x10\n"
    "Five=5.0\n"
    "Comma=1,5\n"
    "Inf=-Infinity\n"
    "Half=.5\n";
}  // namespace

// getint accepts sign, digits and single underscores; getfloat also ".", exponents and
// inf/infinity/nan. Missing section or option and text that is no number give the fallback
// when one is passed (null included), else the named error.
TEST(IniLookup, Numbers) {
    const auto p = KelConfigParser::from_string(lookup_doc, "f.ini");
    struct IntCase {
        const char* option;
        std::optional<std::int64_t> value;  // nullopt: not an integer
        const char* error = "";             // then the end of the message
    };
    for (const auto& c : std::vector<IntCase>{{"Mixers", 2},
                                              {"Under", 1000},
                                              {"Five", {}, "not an integer: '5.0'"},
                                              {"Empty", {}, "not an integer: ''"},
                                              {"Comment", {}, "not an integer: '2 ; two'"},
                                              {"Hex", {}, "not an integer: '0x10'"},
                                              {"Big", {}, "integer out of 64-bit range: '99999999999999999999'"},
                                              {"Ratio", {}, "not an integer: '1.5'"}}) {
        SCOPED_TRACE(c.option);
        if (c.value) {
            EXPECT_EQ(p.getint("General", c.option), *c.value);
            EXPECT_EQ(p.getint("General", c.option, 7), *c.value);
        } else {
            EXPECT_THROW_MSG(p.getint("General", c.option), NotANumberError,
                             std::string("f.ini: section 'General', option '") + c.option + "': " + c.error);
            EXPECT_EQ(p.getint("General", c.option, 7), 7);
            EXPECT_TRUE(p.getint("General", c.option, Value()).is_null());
            EXPECT_TRUE(p["General"].getint(c.option).is_null());
        }
    }

    struct RealCase {
        const char* option;
        std::optional<double> value;
        const char* text = "";  // the option's text when it is no real number
    };
    for (const auto& c : std::vector<RealCase>{{"Ratio", 1.5},
                                               {"Five", 5.0},
                                               {"Mixers", 2.0},
                                               {"Half", 0.5},
                                               {"Inf", -HUGE_VAL},
                                               {"Comma", {}, "1,5"},
                                               {"Empty", {}, ""},
                                               {"Hex", {}, "0x10"}}) {
        SCOPED_TRACE(c.option);
        if (c.value) {
            EXPECT_EQ(p.getfloat("General", c.option), *c.value);
        } else {
            EXPECT_THROW_MSG(p.getfloat("General", c.option), NotANumberError,
                             std::string("f.ini: section 'General', option '") + c.option + "': not a real number: '" +
                                 c.text + "'");
            EXPECT_EQ(p.getfloat("General", c.option, 0.25), 0.25);
            EXPECT_TRUE(p["General"].getfloat(c.option).is_null());
        }
    }
    // Missing things without fallback are look-up errors, not number errors.
    EXPECT_THROW_MSG(p.getint("Nope", "Mixers"), MissingSectionError, "f.ini: no section 'Nope'");
    EXPECT_THROW_MSG(p.getfloat("General", "Nope"), MissingOptionError, "f.ini: no option 'Nope' in section 'General'");
    EXPECT_EQ(p.getint("Nope", "Mixers", Value("x")), Value("x"));
}

// Every way of reading an option finds the section's own value before the DEFAULT one.
TEST(IniLookup, OwnOptionBeatsTheDefaultInEveryAccessor) {
    const auto p = KelConfigParser::from_string("[DEFAULT]\nN=1\n[A]\nN=2\n", "f.ini");
    EXPECT_EQ(p.get("A", "N"), "2");
    EXPECT_EQ(p.get("A", "N", Value()), Value("2"));
    EXPECT_EQ(p.get("A", "N", "fallback"), "2");
    EXPECT_EQ(p.getint("A", "N"), 2);
    EXPECT_EQ(p.getint("A", "N", 7), 2);
    EXPECT_EQ(p.getint("A", "N", Value()), Value(2));
    EXPECT_EQ(p.getfloat("A", "N"), 2.0);
    EXPECT_EQ(p.getfloat("A", "N", 0.5), 2.0);
    EXPECT_EQ(p["A"].get("N"), Value("2"));
    EXPECT_EQ(p["A"].getint("N"), Value(2));
    EXPECT_EQ(p.items("A"), (KelConfigParser::Items{{"N", "2"}}));
    EXPECT_EQ(p.items_own_first("A"), (KelConfigParser::Items{{"N", "2"}}));
}

TEST(IniLookup, TextsSectionsAndDefaults) {
    auto p = KelConfigParser::from_string(lookup_doc, "f.ini");
    EXPECT_EQ(p.get("General", "Over"), "own");
    EXPECT_EQ(p.get("General", "Shared"), "d");
    EXPECT_EQ(p.get("DEFAULT", "Over"), "d");
    EXPECT_THROW_MSG(p.get("General", "mixers"), MissingOptionError, "f.ini: no option 'mixers' in section 'General'");
    EXPECT_THROW_MSG(p.get("Nope", "x"), MissingSectionError, "f.ini: no section 'Nope'");
    // A fallback counts whenever passed, null included.
    EXPECT_TRUE(p.get("Nope", "x", nullptr).is_null());
    EXPECT_TRUE(p.get("General", "x", Value()).is_null());
    EXPECT_EQ(p.get("General", "x", Value(3)), Value(3));
    EXPECT_EQ(p.get("General", "Mixers", Value(3)), Value("2"));

    EXPECT_EQ(p.sections(), std::vector<std::string>{"General"});
    EXPECT_TRUE(p.has_section("General"));
    EXPECT_FALSE(p.has_section("DEFAULT"));
    EXPECT_TRUE(p.contains("DEFAULT"));
    EXPECT_THROW_MSG(p["Nope"], MissingSectionError, "f.ini: no section 'Nope'");
    EXPECT_EQ(p["DEFAULT"].get("Shared"), Value("d"));

    // Parser items: defaults first (the section's own value winning), then the rest.
    const auto items = p.items("General");
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[0], (std::pair<std::string, std::string>{"Shared", "d"}));
    EXPECT_EQ(items[1], (std::pair<std::string, std::string>{"Over", "own"}));
    EXPECT_EQ(items[2].first, "Mixers");
    EXPECT_EQ(items.size(), 13u);
    // View items: the section's own options first, then the defaults it lacks.
    const auto view_items = p["General"].items();
    EXPECT_EQ(view_items.front(), (std::pair<std::string, std::string>{"Over", "own"}));
    EXPECT_EQ(view_items.back(), (std::pair<std::string, std::string>{"Shared", "d"}));
    EXPECT_EQ(view_items.size(), items.size());
    EXPECT_EQ(p.items("DEFAULT").size(), 2u);
    EXPECT_THROW(p.items("Nope"), MissingSectionError);

    auto v = p["General"];
    EXPECT_TRUE(v.contains("Shared"));
    EXPECT_FALSE(v.contains("shared"));
    EXPECT_EQ(v["Mixers"], "2");
    EXPECT_THROW_MSG(v["Lifts"].value(), MissingOptionError, "f.ini: no option 'Lifts' in section 'General'");
    EXPECT_EQ(v.get("Lifts", "none"), "none");
    v.set("Lifts", "3");
    EXPECT_EQ(p.get("General", "Lifts"), "3");

    const KelConfigParser& cp = p;
    EXPECT_EQ(cp["General"].getint("Lifts", 0), 3);
}

// set renders booleans "1"/"0", null as "", numbers in number text; the section must exist
// ("" and "DEFAULT" mean the defaults); an existing option keeps its place.
// Indexing a view gives the option as a place: assigning text stores it (a new option goes to the
// end of its section), reading a missing one raises, and a view of a const parser cannot be
// assigned through at all.
namespace {
template <class View>
concept AssignableThroughIndex = requires(View v) {
    v["x"] = "1";
};
template <class View, class T>
concept AssignsThroughIndex = requires(View v, T t) {
    v["x"] = t;
};
}  // namespace

static_assert(AssignableThroughIndex<SectionView>);
static_assert(!AssignableThroughIndex<ConstSectionView>);
static_assert(AssignsThroughIndex<SectionView, std::string>);
// Not text: refused rather than read as a text pointer or rendered.
static_assert(!AssignsThroughIndex<SectionView, int>);
static_assert(!AssignsThroughIndex<SectionView, double>);
static_assert(!AssignsThroughIndex<SectionView, std::nullptr_t>);

TEST(IniView, AssignmentThroughIndexStores) {
    auto p = KelConfigParser::from_string("[DEFAULT]\nShared=d\n[General]\nMixers=2\nLifts=1\n");
    p["General"]["Mixers"] = "3";
    p["General"]["Conveyers"] = std::string("0");
    p["DEFAULT"]["Shared"] = "e";
    EXPECT_EQ(dump(p), "[DEFAULT] Shared=e;[General] Mixers=3; Lifts=1; Conveyers=0;");

    // One option's value copied to another; the reference is not re-pointed.
    auto general = p["General"];
    auto lifts = general["Lifts"];
    lifts = general["Mixers"];
    EXPECT_EQ(p.get("General", "Lifts"), "3");
    EXPECT_EQ(lifts.option(), "Lifts");

    // Reading, also through a reference kept past its view.
    const std::string mixers = p["General"]["Mixers"];
    EXPECT_EQ(mixers, "3");
    EXPECT_EQ(lifts, "3");
    EXPECT_EQ(p["General"]["Shared"].value(), "e");
    EXPECT_THROW_MSG(p["General"]["Nope"].value(), MissingOptionError,
                     "<string>: no option 'Nope' in section 'General'");
    EXPECT_THROW_MSG((void)std::string(general["Nope"]), MissingOptionError,
                     "<string>: no option 'Nope' in section 'General'");
    EXPECT_FALSE(p.has_option("General", "Nope"));

    const KelConfigParser& cp = p;
    EXPECT_EQ(cp["General"]["Conveyers"], "0");
}

// Typed fallbacks take any integer type for getint and any integer or floating-point type for
// getfloat, with a result of the number's type; a fallback of the wrong kind does not compile
// (it would come back as a Value of its own kind, or be cut to an integer).
namespace {
template <class P, class T>
concept GetintTakes = requires(const P& p, T t) {
    { p.getint("G", "x", t) } -> std::same_as<std::int64_t>;
};
template <class P, class T>
concept GetfloatTakes = requires(const P& p, T t) {
    { p.getfloat("G", "x", t) } -> std::same_as<double>;
};
template <class V, class T>
concept ViewGetintTakes = requires(const V& v, T t) {
    { v.getint("x", t) } -> std::same_as<std::int64_t>;
};
template <class V, class T>
concept ViewGetfloatTakes = requires(const V& v, T t) {
    { v.getfloat("x", t) } -> std::same_as<double>;
};
template <class P, class T>
concept GetintCompiles = requires(const P& p, T t) {
    p.getint("G", "x", t);
};
template <class P, class T>
concept GetfloatCompiles = requires(const P& p, T t) {
    p.getfloat("G", "x", t);
};
}  // namespace

static_assert(GetintTakes<KelConfigParser, int> && GetintTakes<KelConfigParser, unsigned> &&
              GetintTakes<KelConfigParser, std::int64_t> && GetintTakes<KelConfigParser, std::uint64_t> &&
              GetintTakes<KelConfigParser, short> && GetintTakes<KelConfigParser, long long>);
static_assert(!GetintCompiles<KelConfigParser, double> && !GetintCompiles<KelConfigParser, float> &&
              !GetintCompiles<KelConfigParser, bool> && !GetintCompiles<KelConfigParser, char>);
static_assert(GetfloatTakes<KelConfigParser, double> && GetfloatTakes<KelConfigParser, float> &&
              GetfloatTakes<KelConfigParser, int> && GetfloatTakes<KelConfigParser, std::int64_t> &&
              GetfloatTakes<KelConfigParser, unsigned>);
static_assert(!GetfloatCompiles<KelConfigParser, bool> && !GetfloatCompiles<KelConfigParser, char>);
static_assert(ViewGetintTakes<SectionView, unsigned> && ViewGetintTakes<ConstSectionView, std::int64_t> &&
              ViewGetfloatTakes<SectionView, std::int64_t> && ViewGetfloatTakes<ConstSectionView, float>);
// Null and other values still go as a Value fallback.
static_assert(std::same_as<decltype(std::declval<const KelConfigParser&>().getint("G", "x", Value())), Value>);

TEST(IniLookup, TypedFallbacksOfAnyNumberType) {
    const auto p = KelConfigParser::from_string("[G]\nn=4\nx=1.5\nbad=z\n");
    EXPECT_EQ(p.getint("G", "n", 5u), 4);
    EXPECT_EQ(p.getint("G", "bad", 5u), 5);
    EXPECT_EQ(p.getint("G", "missing", std::uint64_t{9}), 9);
    EXPECT_EQ(p.getfloat("G", "x", std::int64_t{5}), 1.5);
    EXPECT_EQ(p.getfloat("G", "bad", std::int64_t{5}), 5.0);
    EXPECT_EQ(p.getfloat("G", "bad", 0.5f), 0.5);
    EXPECT_EQ(p["G"].getint("bad", short{3}), 3);
    EXPECT_EQ(p["G"].getfloat("missing", 2u), 2.0);
}

TEST(IniSet, RenderingAndPlaces) {
    struct Case {
        Value value;
        const char* text;
    };
    const std::vector<Case> cases = {
        {true, "1"},    {false, "0"},      {Value(), ""}, {2.0, "2.0"},   {0.00001, "1e-05"}, {1e16, "1e+16"},
        {-0.0, "-0.0"}, {HUGE_VAL, "inf"}, {-3, "-3"},    {"a b", "a b"}, {0.1, "0.1"},
    };
    KelConfigParser p;
    p.add_section("G");
    for (const auto& c : cases) {
        p.set("G", "x", c.value);
        EXPECT_EQ(p.get("G", "x"), c.text);
    }
    EXPECT_THROW(p.set("G", "x", Value(List{1})), TypeError);
    EXPECT_THROW(p.set("G", "x", Value(Bytes{"a"})), TypeError);

    EXPECT_THROW_MSG(p.set("Nope", "x", 1), MissingSectionError, "no section 'Nope'");
    EXPECT_FALSE(p.contains("Nope"));
    p.set("", "d", 1);
    p.set("DEFAULT", "e", 2);
    EXPECT_EQ(p.get("G", "d"), "1");
    EXPECT_EQ(p.options("DEFAULT"), (std::vector<std::string>{"d", "e"}));

    p.set("G", "y", 1);
    p.set("G", "x", 5);
    EXPECT_EQ(dump(p), "[DEFAULT] d=1; e=2;[G] x=5; y=1;");

    EXPECT_THROW_MSG(p.add_section("DEFAULT"), InvalidSectionNameError, "invalid section name: 'DEFAULT'");
    EXPECT_THROW_MSG(p.add_section("G"), DuplicateSectionError, "section 'G' already exists");
    EXPECT_THROW(p.add_section(""), InvalidSectionNameError);
    EXPECT_THROW(p.add_section("a\nb"), InvalidSectionNameError);
    EXPECT_EQ(p.sections(), std::vector<std::string>{"G"});
}

// Writing: "DEFAULT" first when it holds options, "name=value" lines, further lines of a value
// after a tab, an empty line after every section.
TEST(IniWrite, Form) {
    KelConfigParser p;
    p.add_section("General");
    p.set("General", "Changes", 3);
    EXPECT_EQ(p.write(), "[General]\nChanges=3\n\n");

    p.set("General", "Name", "a\n\nb");
    p.set("General", "Empty", "");
    p.set("DEFAULT", "d", "x");
    EXPECT_EQ(p.write(), "[DEFAULT]\nd=x\n\n[General]\nChanges=3\nName=a\n\t\n\tb\nEmpty=\n\n");
    EXPECT_EQ(p.write(true), "[DEFAULT]\nd = x\n\n[General]\nChanges = 3\nName = a\n\t\n\tb\nEmpty = \n\n");
    EXPECT_EQ(KelConfigParser::from_string(p.write()).get("General", "Name"), "a\n\nb");
}

// What is written reads back the same, for every section and option that the writer accepts;
// what would read back differently is refused, naming section and option.
TEST(IniWrite, RoundTripAndRefusals) {
    const std::string doc =
        "# comment\n[DEFAULT]\nd=1\n[ A ]\nx = 1\n  two\n\n  three\n; c\n[a]b]\n[x=y\nz=%s ; no comment\n";
    const auto p = KelConfigParser::from_string(doc);
    EXPECT_EQ(dump(KelConfigParser::from_string(p.write())), dump(p));
    EXPECT_EQ(dump(p), "[DEFAULT] d=1;[ A ] x=1\\ntwo\\n\\nthree;[a]b] [x=y; z=%s ; no comment;");

    struct Case {
        const char* option;
        const char* value;
        const char* why;
    };
    const std::vector<Case> refused = {
        {"a=b", "1", "the option name holds '=' or ':'"},
        {"a:b", "1", "the option name holds '=' or ':'"},
        {"", "1", "the option name is empty"},
        {" a", "1", "the option name begins or ends with white space"},
        {"a\u00a0", "1", "the option name begins or ends with white space"},
        {"a\nb", "1", "the option name holds a line end"},
        {"#a", "1", "the option name would read back as a comment"},
        {";a", "1", "the option name would read back as a comment"},
        {"[x]", "1", "the option line would read back as a section header"},
        {"[x", "y]", "the option line would read back as a section header"},
        {"x", "a\rb", "the value holds a carriage return"},
        {"x", "a\n  # b", "a further line of the value would read back as a comment"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.option);
        KelConfigParser q;
        q.add_section("S");
        q.set("S", c.option, c.value);
        EXPECT_THROW_MSG(q.write(), ValueError,
                         std::string("section 'S', option '") + c.option + "': cannot be written: " + c.why);
    }
}

// Random documents built through set survive write and read unchanged.
TEST(IniWrite, RandomRoundTrip) {
    std::mt19937 rng(1250);
    const std::vector<std::string> pieces = {"a",  "Mixer", " ",      "=",      ":", "#", ";",    "[",  "]",
                                             "\t", "\n",    "\u00a0", "\u0160", "%", "1", "\n\n", "x y"};
    const std::vector<std::string> name_pieces = {"a", "Mixer", "x y", "\u0160", "%", "1", "]", "[", "_"};
    auto text = [&](int n, const std::vector<std::string>& from) {
        std::string s;
        for (int i = 0; i < n; ++i) s += from[rng() % from.size()];
        return s;
    };
    int written = 0;
    for (int round = 0; round < 300; ++round) {
        KelConfigParser p;
        for (int s = 0; s < 3; ++s) {
            const std::string name = "S" + std::to_string(s) + text(2, pieces);
            if (name.find('\n') != std::string::npos) continue;
            p.add_section(name);
            for (int o = 0; o < 4; ++o) p.set(name, "o" + std::to_string(o) + text(2, name_pieces), text(5, pieces));
        }
        std::string out;
        try {
            out = p.write();
        } catch (const ValueError&) {
            continue;  // refused: a name or value that would not read back
        }
        ++written;
        const auto q = KelConfigParser::from_string(out);
        // Values read back trimmed, with trailing empty lines cut; otherwise unchanged.
        ASSERT_EQ(q.sections(), p.sections()) << out;
        for (const auto& s : p.sections()) {
            const auto a = p.own_items(s), b = q.own_items(s);
            ASSERT_EQ(a.size(), b.size()) << out;
            for (std::size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i].first, b[i].first) << out;
                std::string expected;
                std::string_view v = a[i].second;
                for (bool first = true;; first = false) {
                    const auto lf = v.find('\n');
                    std::string line(v.substr(0, lf));
                    // Only blanks, tabs and no-break spaces can surround a line here.
                    for (bool cut = true; cut;) {
                        cut = false;
                        if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back(), cut = true;
                        if (line.ends_with("\u00a0")) line.resize(line.size() - 2), cut = true;
                    }
                    std::size_t lead = 0;
                    for (bool cut = true; cut;) {
                        cut = false;
                        if (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead, cut = true;
                        if (line.compare(lead, 2, "\u00a0") == 0) lead += 2, cut = true;
                    }
                    if (!first) expected += '\n';
                    expected += line.substr(lead);
                    if (lf == std::string_view::npos) break;
                    v.remove_prefix(lf + 1);
                }
                while (!expected.empty() && expected.back() == '\n') expected.pop_back();
                EXPECT_EQ(b[i].second, expected) << out;
            }
        }
    }
    EXPECT_GT(written, 100);
}

TEST(IniWrite, FileIsEncodedAndReplacedWhole) {
    TempDir dir;
    const std::string fn = dir.file("placemnt.ini");
    KelConfigParser p;
    p.add_section("Sekce");
    p.set("Sekce", "N\u00e1zev", "\u0160\u00e1rka\n\u20ac");
    p.write_file(fn);
    EXPECT_EQ(read_bytes(fn), platform_lines("[Sekce]\nN\xe1zev=\x8a\xe1rka\n\t\x80\n\n"));
    EXPECT_EQ(KelConfigParser(fn).get("Sekce", "N\u00e1zev"), "\u0160\u00e1rka\n\u20ac");

    // A character the code page lacks fails the write and leaves the file as it was.
    p.set("Sekce", "Arrow", "a\u2192b");
    EXPECT_THROW_MSG(
        p.write_file(fn), EncodingError,
        "line 4 of the written text: cannot encode character U+2192 '\u2192' at position 35 in Windows-1250");
    EXPECT_EQ(read_bytes(fn), platform_lines("[Sekce]\nN\xe1zev=\x8a\xe1rka\n\t\x80\n\n"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    p.write_file(fn, "utf-8");
    EXPECT_EQ(KelConfigParser(fn, "utf-8").get("Sekce", "Arrow"), "a\u2192b");
}

// A file is read in pieces of 1 MiB: lines, CR LF pairs and lone CRs that straddle a piece
// boundary must read exactly as from memory, line numbers included.
TEST(IniRead, LargeFileMatchesMemory) {
    constexpr std::size_t piece = std::size_t(1) << 20;
    std::string bytes = "[S0]\r\n";
    int n = 0;
    auto fill_to = [&](std::size_t size) {
        while (bytes.size() < size) bytes += "Option" + std::to_string(n++) + " = value \x8a\xe1rka\r\n  more\r\n";
    };
    // A comment line padded so that the next line end lands on the given byte.
    auto pad_to = [&](std::size_t size) {
        bytes += ";";
        bytes.append(size - bytes.size(), 'x');
    };
    fill_to(piece - 100);
    pad_to(piece - 1);
    bytes += "\r\n";  // CR is the last byte of the first piece, its LF the first of the next
    fill_to(2 * piece - 100);
    pad_to(2 * piece - 1);
    bytes += "\r";  // a lone CR as the last byte of the second piece
    bytes += "[S1]\rlast=1\r";
    ASSERT_EQ(bytes.substr(piece - 1, 2), "\r\n");
    ASSERT_EQ(bytes.substr(2 * piece - 1, 2), "\r[");
    TempDir dir;
    const std::string fn = dir.write("big.ini", bytes);
    const auto from_file = KelConfigParser(fn);
    const auto from_memory = KelConfigParser::from_bytes(bytes, fn);
    EXPECT_EQ(dump(from_file), dump(from_memory));
    EXPECT_EQ(from_file.get("S1", "last"), "1");

    // The same line numbers in errors.
    bytes += "last=2\r";
    dir.write("big.ini", bytes);
    std::string a, b;
    try {
        KelConfigParser x(fn);
    } catch (const DuplicateOptionError& e) {
        a = e.what();
    }
    try {
        KelConfigParser::from_bytes(bytes, fn);
    } catch (const DuplicateOptionError& e) {
        b = e.what();
    }
    EXPECT_NE(a.find("line "), std::string::npos) << a;
    EXPECT_EQ(a, b);
}

// Read one section at a time, a file gives each section as the whole reading does, with the
// defaults (wherever they stand) in reach; the options of a section handed over are dropped, and
// the storage passed on to the next one must not leak options or index entries into it.
TEST(IniRead, SectionsOneAtATimeMatchTheWholeFile) {
    std::string bytes = "; head\r\n[Big]\r\n";
    for (int o = 0; o < 40; ++o) bytes += "opt" + std::to_string(o) + " = v\xe1" + std::to_string(o) + "\r\n";
    bytes += "[DEFAULT]\r\nshared = \x8a\r\n  second line\r\n\r\n\r\n";
    bytes += "[Small]\r\nopt3: x\r\n[Bigger]\r\n";
    for (int o = 0; o < 60; ++o) bytes += "opt" + std::to_string(o + 20) + "=" + std::to_string(o) + "\r\n";
    bytes += "[Empty]\r\n[Last]\r\nshared = own\r\n";
    TempDir dir;
    const std::string fn = dir.write("s.ini", bytes);
    const KelConfigParser whole(fn);

    std::string visited;
    std::vector<std::string> inherited;
    const auto kept = KelConfigParser::read_sections(fn, [&](const KelConfigParser& p, const std::string& name) {
        KelConfigParser one;
        one.add_section(name);
        p.for_each_own(name, [&](const std::string& k, const std::string& v) { one.set_text(name, k, v); });
        visited += dump(one);
        inherited.push_back(p.get(name, "shared", "?"));
    });
    std::string expected;
    for (const auto& s : whole.sections()) {
        KelConfigParser one;
        one.add_section(s);
        for (const auto& [k, v] : whole.own_items(s)) one.set_text(s, k, v);
        expected += dump(one);
    }
    EXPECT_EQ(visited, expected);
    // Defaults read after a section are not there yet when it is handed over.
    EXPECT_EQ(inherited, (std::vector<std::string>{"?", whole.get("Small", "shared"), whole.get("Bigger", "shared"),
                                                   whole.get("Empty", "shared"), "own"}));
    const auto checked = KelConfigParser::read_sections(fn, {});
    for (const KelConfigParser* p : {&kept, &checked}) {
        EXPECT_EQ(p->own_items("DEFAULT"), whole.own_items("DEFAULT"));
        EXPECT_EQ(p->sections(), whole.sections());
        for (const auto& s : p->sections()) EXPECT_TRUE(p->own_items(s).empty()) << s;
    }

    // Errors as from the whole reading, also for names met in sections already dropped.
    for (const std::string tail : {"[Big]\r\n", "[Bigger]\r\nopt79=again\r\n", "no header line\r\n"}) {
        dir.write("s.ini", bytes + tail);
        std::string a, b;
        try {
            KelConfigParser x(fn);
        } catch (const Error& e) {
            a = e.what();
        }
        try {
            KelConfigParser::read_sections(fn, {});
        } catch (const Error& e) {
            b = e.what();
        }
        EXPECT_FALSE(a.empty()) << tail;
        EXPECT_EQ(a, b);
    }
}

// A text handed out at most `chunk` bytes a read.
KelConfigParser::ByteSource pieces_of(std::string text, std::size_t chunk = std::string::npos) {
    return [text = std::move(text), chunk, from = std::size_t(0)](char* buf, std::size_t n) mutable {
        const std::size_t k = std::min({n, chunk, text.size() - from});
        std::copy_n(text.data() + from, k, buf);
        from += k;
        return k;
    };
}

// Sections handed over as their spans point at the very bytes whose decoding the plain reading
// hands over. Value ends are found among bytes: 0xA0 is white space there, though in UTF-8 it is
// the tail of "Š", and bytes that would spell U+2028 in UTF-8 are letters. The spans count from
// the start of the text however it comes in pieces; "DEFAULT" is handed over too, marked as such.
// A visitor that takes the spans and leaves storage of its own behind gets that storage back
// cleared. Errors read as from the plain reading.
TEST(IniRead, SectionSpansPointAtTheFileBytes) {
    const std::string bytes =
        "[DEFAULT]\r\nN\xe1zev = \x8a\xa0\r\n[Kl\xed\xe8]\r\n\xa0\x9aum\xa0=\xa0"
        "a\r\n  b \x8a\xa0\r\n\r\n"
        "line = x\r\n  \xe2\x80\xa8\r\n\r\n# between\r\n   \r\n  y\r\n\r\n"
        "empty =\r\n\r\n  z\r\n[Empty]\r\n[Last]\r\nv=\x80\xff\x01\r\nw=\r\n\r\n";
    TempDir dir;
    const std::string fn = dir.write("r.ini", bytes);
    using Seen = std::vector<std::pair<std::string, KelConfigParser::Items>>;
    auto decoded = [](KelConfigParser::Items items) {
        for (auto& [k, v] : items) k = cp1250_decode(k), v = cp1250_decode(v);
        return items;
    };
    auto at = [&](KelConfigParser::TextSpan s) {
        EXPECT_LE(s.begin, s.end);
        EXPECT_LE(s.end, bytes.size());
        return bytes.substr(s.begin, s.end - s.begin);
    };
    Seen plain;
    const KelConfigParser whole = KelConfigParser::read_sections(
        fn, [&](const KelConfigParser& p, const std::string& name) { plain.emplace_back(name, p.own_items(name)); });
    plain.emplace_back("DEFAULT", whole.own_items("DEFAULT"));
    ASSERT_EQ(plain.size(), 4u);
    EXPECT_EQ(plain[0].second, (KelConfigParser::Items{{"\xc5\xa1um", "a\nb \xc5\xa0"},
                                                       {"line", "x\n\xc3\xa2\xe2\x82\xac\xc2\xa8\n\n\ny"},
                                                       {"empty", "\n\nz"}}));
    EXPECT_EQ(plain[2].second, (KelConfigParser::Items{{"v", "\xe2\x82\xac\xcb\x99\x01"}, {"w", ""}}));
    EXPECT_EQ(plain[3].second, (KelConfigParser::Items{{"N\xc3\xa1zev", "\xc5\xa0"}}));

    // In pieces of a few bytes too, so that the reader's buffer moves.
    for (std::size_t chunk : {std::size_t(3), bytes.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(chunk));
        Seen raw, defaults;
        KelConfigParser::SectionSpans mine{{1, 2}, true, {{3, 4}}, {1, 2, 3}};
        std::uint64_t last = 0;
        const KelConfigParser kept =
            KelConfigParser::read_section_spans(fn, pieces_of(bytes, chunk), [&](KelConfigParser::SectionSpans& s) {
                std::swap(s, mine);
                EXPECT_GE(mine.name.begin, last);
                last = mine.name.end;
                KelConfigParser::Items items;
                for (std::size_t o = 0, from = 0; o < mine.ends.size(); from = mine.ends[o++]) {
                    ASSERT_LT(from, mine.ends[o]);
                    std::string value;
                    for (std::size_t i = from; i < mine.ends[o]; ++i) {
                        EXPECT_GE(mine.spans[i].begin, last);
                        last = mine.spans[i].end;
                        if (i > from + 1) value += '\n';
                        if (i > from) value += at(mine.spans[i]);
                    }
                    items.emplace_back(at(mine.spans[from]), value);
                }
                EXPECT_EQ(mine.spans.size(), mine.ends.empty() ? 0 : mine.ends.back());
                (mine.defaults ? defaults : raw).emplace_back(cp1250_decode(at(mine.name)), decoded(items));
            });
        ASSERT_EQ(defaults.size(), 1u);
        raw.push_back(defaults[0]);
        EXPECT_EQ(kept.sections(), (std::vector<std::string>{"Kl\xed\xe8", "Empty", "Last"}));
        for (const auto& s : kept.sections()) EXPECT_TRUE(kept.own_items(s).empty()) << s;
        EXPECT_TRUE(kept.own_items("DEFAULT").empty());
        EXPECT_EQ(raw, plain);
    }

    std::string many = "[Many]\r\n";
    for (int o = 0; o < 30; ++o) many += "o\xe1" + std::to_string(o) + "=" + std::to_string(o) + "\r\n";
    const std::vector<std::string> tails = {"[Kl\xed\xe8]\r\n", "[Last]\r\nv=2\r\n", "[Last]\r\nn\xe1\r\n",
                                            "\xe8\r\n[\r\n",
                                            many +
                                                "o\xe1"
                                                "17=again\r\n"};
    for (const std::string& tail : tails) {
        SCOPED_TRACE(tail);
        dir.write("r.ini", bytes + tail);
        std::string a, b;
        try {
            KelConfigParser::read_sections(fn, {});
        } catch (const Error& e) {
            a = e.what();
        }
        try {
            KelConfigParser::read_section_spans(fn, pieces_of(bytes + tail), [](auto&) {});
        } catch (const Error& e) {
            b = e.what();
        }
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, b);
    }
    EXPECT_THROW_MSG(KelConfigParser::read_section_spans(fn, pieces_of("[A]\r\nx=\x98\r\n"), [](auto&) {}),
                     EncodingError, fn + ": cannot decode byte 0x98 at position 7: undefined in Windows-1250");
}

// A file that cannot be decoded fails as such, even when it also breaks the grammar earlier on
// and the undefined byte stands in a comment, far behind.
TEST(IniRead, UndefinedByteWinsOverEarlierErrors) {
    TempDir dir;
    std::string bytes = "[A]\n[A]\n";
    while (bytes.size() < 3 * (std::size_t(1) << 20)) bytes += "; a comment line of some length, nothing more\n";
    for (std::size_t tail : {std::size_t(0), bytes.size() - 10}) {
        SCOPED_TRACE(tail);
        std::string b = bytes;
        b.insert(tail ? tail : b.size(), "; \x90\n");
        const std::string fn = dir.write("f.ini", b);
        const std::string message = fn + ": cannot decode byte 0x90 at position " +
                                    std::to_string((tail ? tail : bytes.size()) + 2) + ": undefined in Windows-1250";
        EXPECT_THROW_MSG(KelConfigParser{fn}, EncodingError, message);
        EXPECT_THROW_MSG(KelConfigParser::from_bytes(b, fn), EncodingError, message);
    }
    const std::string small = dir.write("g.ini", "[A]\n[A]\n; \x90\n");
    EXPECT_THROW_MSG(KelConfigParser{small}, EncodingError,
                     small + ": cannot decode byte 0x90 at position 10: undefined in Windows-1250");
}

// Long sections are looked up through a hash index, built while reading and kept up by set and
// add_section: every option stays findable, duplicates are still caught.
TEST(IniLookup, ManyOptionsAndSections) {
    std::string text;
    for (int s = 0; s < 40; ++s) {
        text += "[S" + std::to_string(s) + "]\n";
        for (int o = 0; o < (s % 3 == 0 ? 150 : 5 + s); ++o)
            text += "opt" + std::to_string(o) + "=" + std::to_string(s * 1000 + o) + "\n";
    }
    auto p = KelConfigParser::from_string(text);
    for (int s = 0; s < 40; ++s) {
        const std::string sec = "S" + std::to_string(s);
        const int n = s % 3 == 0 ? 150 : 5 + s;
        for (int o = 0; o < n; ++o) ASSERT_EQ(p.getint(sec, "opt" + std::to_string(o)), s * 1000 + o) << sec << o;
        EXPECT_FALSE(p.has_option(sec, "opt" + std::to_string(n)));
    }
    for (int o = 150; o < 400; ++o) p.set("S0", "opt" + std::to_string(o), o);
    for (int o = 0; o < 400; ++o) ASSERT_TRUE(p.has_option("S0", "opt" + std::to_string(o))) << o;
    for (int s = 40; s < 100; ++s) p.add_section("S" + std::to_string(s));
    EXPECT_TRUE(p.has_section("S99"));
    EXPECT_THROW(p.add_section("S17"), DuplicateSectionError);

    EXPECT_THROW_MSG(KelConfigParser::from_string(text + "opt120=x\n"), DuplicateOptionError,
                     "<string>, line 2778: option 'opt120' in section 'S39' already exists");
    EXPECT_THROW_MSG(KelConfigParser::from_string(text + "[S33]\n"), DuplicateSectionError,
                     "<string>, line 2778: section 'S33' already exists");
}
