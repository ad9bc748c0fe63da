/*
 * Checks that record streams read, decode and combine data the same way by whichever route it
 * takes. Text or bytes go from a string stream or a temporary file into a reader, drain collects
 * what the stream hands out, and the records are usually written back as JSON text and compared
 * with a literal. The quicker routes, flat lines and files cut into pieces, are compared with the
 * general reader on tabulated, generated and damaged input from fixed seeds. Errors are expected
 * after the records that precede them, so many tests take the good records first and then check
 * the type and message of the error.
 */
#include "plantlib/streams.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <msgpack.hpp>
#include <random>
#include <set>
#include <sstream>
#include <tuple>
#include <typeinfo>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "msgpack_forms.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/number_text.hpp"
#include "plantlib/stream_writers.hpp"
#include "record_streams.hpp"
#include "streams/members.hpp"
#include "streams/source.hpp"
#include "test_support.hpp"

using namespace plantlib;
namespace ts = testing_support;
namespace fs = std::filesystem;
using namespace record_streams;

namespace {

// Results are compared as JSON text, one record per line, so a single string shows the values, the
// member order and how many records came out. The drain finishes inside the return statement,
// while the string stream it reads from still exists.
std::string read_text_as_lines(const std::string& text) {
    std::istringstream in(text);
    return lines(drain(read_jsons_raw(in)));
}

// Records {"t": t} that count how many were pulled from the stream.
RecordStream times(std::vector<Value> ts, int* pulls = nullptr) {
    // The position lives behind a shared pointer, so the lambda can advance it without being
    // mutable, and copies of the lambda would go on from the same place.
    auto pos = std::make_shared<std::size_t>(0);
    return make_stream<NodeRecord>([ts = std::move(ts), pos, pulls]() -> std::optional<NodeRecord> {
        if (*pos >= ts.size()) return std::nullopt;
        // Only records handed out are counted, not the request that finds the end: draining five
        // records gives 5, not 6. The counter is held as a bare pointer and must outlive the
        // stream.
        if (pulls) ++*pulls;
        return NodeRecord{{"t", ts[(*pos)++]}};
    });
}

// Packs the values one after another, in argument order, with nothing between them. A call with a
// map and 5 therefore gives a sequence of two objects, and packed(1) is the single byte 01.
template <class... A>
std::string packed(const A&... values) {
    msgpack::sbuffer buf;
    (msgpack::pack(buf, values), ...);
    // The length is passed because MessagePack data can hold zero bytes, at which a plain C string
    // would end.
    return std::string(buf.data(), buf.size());
}

}  // namespace

// ---- JSON lines ----

TEST(JsonLines, LineRules) {
    // The output shows the number rules as well as the line rules. 9223372036854775808 is one more
    // than a 64-bit signed integer holds, so it turns into the real 9.223372036854776e+18; 9e308
    // lies above the largest double, about 1.798e308, and reads as Infinity. -0 is an integer and
    // loses its sign, while -0.0 is a real and keeps it.
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"blank, garbage and prefixed lines; CR LF", "\ngarbage\n2024-01-01 {\"t\": 1}\n{\"t\": 2}\r\n",
         "{\"t\": 1}\n{\"t\": 2}\n"},
        {"CR alone ends a line", "{\"t\": 1}\r{\"t\": 2}\r\r{\"t\": 3}", "{\"t\": 1}\n{\"t\": 2}\n{\"t\": 3}\n"},
        {"byte-order mark and trailing text", "\xEF\xBB\xBF{\"t\": 1} -- ok\n", "{\"t\": 1}\n"},
        {"cut-off last line without a closing brace", "{\"t\": 1}\n{\"t\": 2, \"x\": [1, ", "{\"t\": 1}\n"},
        {"a closing brace before the first opening one", "} {\"t\": 1}\n", "{\"t\": 1}\n"},
        {"member order kept; a repeated name keeps its place, last value wins",
         R"({"b": 1, "a": {"z": 1, "y": 2}, "b": 3})",
         R"({"b": 3, "a": {"z": 1, "y": 2}})"
         "\n"},
        {"NaN and the infinities", R"({"x": NaN, "y": Infinity, "z": [-Infinity]})",
         R"({"x": NaN, "y": Infinity, "z": [-Infinity]})"
         "\n"},
        {"integers stay integers, fractions and exponents give reals",
         R"({"i": -12, "r": 1.0, "e": 1E2, "z": -0, "nz": -0.0, "int64": 9223372036854775807})",
         R"({"i": -12, "r": 1.0, "e": 100.0, "z": 0, "nz": -0.0, "int64": 9223372036854775807})"
         "\n"},
        {"out-of-range numbers",
         R"({"big": 9223372036854775808, "huge": 1e400, "neg": -1e400, "near": 9e308, "tiny": 1e-400})",
         R"({"big": 9.223372036854776e+18, "huge": Infinity, "neg": -Infinity, "near": Infinity, "tiny": 0.0})"
         "\n"},
        {"huge numbers among others on one line", R"({"a": [1e999, "1e999", 2.5e-3, 7], "b": -1e400})",
         R"({"a": [Infinity, "1e999", 0.0025, 7], "b": -Infinity})"
         "\n"},
        {"escapes and non-ASCII text", R"({"s": "a\"\\\/\n\u00e9é\ud83d\ude00\u0000"})",
         R"({"s": "a\"\\/\n\u00e9\u00e9\ud83d\ude00\u0000"})"
         "\n"},
    };
    // EXPECT rather than ASSERT, so one failing case does not hide those after it; the case name
    // tells which one failed.
    for (const auto& c : cases) EXPECT_EQ(read_text_as_lines(c.in), c.out) << c.name;
}

// Columns count from 1 over the whole line, text before the object included: in `x {"t": 1} {"t":
// 2}` the second object starts at column 12. In the first case the last closing brace is in column
// 22, so the missing comma or brace is reported at column 23.
TEST(JsonLines, BadLinesRaiseAfterTheRecordsBeforeThem) {
    const struct {
        // A std::string and not a C string, because the last case has a NUL inside. It is built
        // with its length of 12: eight bytes of object, the NUL, a space and two braces.
        std::string bad;
        const char* message;
        // Chooses the expected exception type: EncodingError for text that is not valid UTF-8,
        // unpaired surrogate escapes included, and ParseError for the rest.
        bool encoding;
    } cases[] = {
        {R"({"t": 3, "x": {"a": 1}, "y")",
         "signals.jsons, line 2, column 23: invalid JSON: Missing a comma or '}' after an object member.", false},
        {R"({"t": NaN.5})", "signals.jsons, line 2, column 7: invalid JSON: invalid number 'NaN.5'", false},
        {R"({"t": Inf})", "signals.jsons, line 2, column 7: invalid JSON: invalid number 'Inf'", false},
        {R"({"t": -NaN})", "signals.jsons, line 2, column 7: invalid JSON: invalid number '-NaN'", false},
        {R"({"t": Infinityx})",
         "signals.jsons, line 2, column 15: invalid JSON: Missing a comma or '}' after an object member.", false},
        {R"({"t": 01})",
         "signals.jsons, line 2, column 8: invalid JSON: Missing a comma or '}' after an object member.", false},
        {R"(x {"t": 1} {"t": 2})",
         "signals.jsons, line 2, column 12: invalid JSON: The document root must not be followed by other values.",
         false},
        {"{\"t\": \"\xC3\x28\"}", "signals.jsons, line 2, column 8: text is not valid UTF-8", true},
        {R"({"t": "\udc00"})",
         "signals.jsons, line 2, column 15: invalid JSON: a string is not valid UTF-8 (or holds an unpaired surrogate "
         "escape)",
         true},
        {R"({"\udc00": 1, "a": "b"})",
         "signals.jsons, line 2, column 10: invalid JSON: a string is not valid UTF-8 (or holds an unpaired surrogate "
         "escape)",
         true},
        {std::string("{\"t\": 1}\0 {}", 12), "signals.jsons, line 2, column 9: invalid JSON: NUL byte in the text",
         false},
    };
    for (const auto& c : cases) {
        std::istringstream in("{\"t\": 1}\n" + c.bad + "\n{\"t\": 9}\n");
        RecordStream s = read_jsons_raw(in, "signals.jsons");
        ASSERT_TRUE(s.next()) << c.bad;
        if (c.encoding) {
            EXPECT_THROW_MSG(s.next(), EncodingError, c.message);
        } else {
            EXPECT_THROW_MSG(s.next(), ParseError, c.message);
        }
        // The error itself ends the stream, before anything more is asked of it; the next request
        // then returns nothing instead of raising again.
        EXPECT_TRUE(s.ended());
        EXPECT_FALSE(s.next()) << "the stream stays ended after an error";
    }
}

// The file is UTF-8 text throughout: text around the braces and skipped lines must decode too.
TEST(JsonLines, UndecodableUtf8AnywhereOnALineRaises) {
    // Each sequence breaks a different rule of UTF-8: a longer form than needed, a surrogate, a
    // code point past the last one, a stray or missing continuation byte, and a byte that has no
    // use in the encoding.
    const struct {
        const char* name;
        std::string bytes;
    } sequences[] = {
        {"overlong slash", "\xC0\xAF"},
        {"overlong three-byte form", "\xE0\x80\xAF"},
        {"encoded surrogate", "\xED\xA0\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"lone continuation byte", "\x80"},
        {"truncated two-byte sequence", "\xC3"},
        {"truncated four-byte sequence", "\xF0\x9F\x98"},
        {"byte never used in UTF-8", "\xFF"},
    };
    const struct {
        const char* name;
        std::string before, after;
    } places[] = {
        {"a skipped line", "garbage ", "\n{\"t\": 2}"},
        {"a prefix before the object", "2024-01-01 ", " {\"t\": 2}"},
        {"a suffix after the object", "{\"t\": 2} -- ", ""},
        {"a blank-looking line", "", ""},
    };
    for (const auto& seq : sequences)
        for (const auto& place : places) {
            SCOPED_TRACE(std::string(seq.name) + " in " + place.name);
            std::istringstream in("{\"t\": 1}\n" + place.before + seq.bytes + place.after + "\n{\"t\": 3}\n");
            RecordStream s = read_jsons_raw(in, "signals.jsons");
            ASSERT_TRUE(s.next());
            // The column is that of the first bad byte, counted in bytes from 1: after "garbage ",
            // which is 8 bytes long, it is 9, and after "2024-01-01 ", which is 11 bytes long, it
            // is 12.
            EXPECT_THROW_MSG(s.next(), EncodingError,
                             "signals.jsons, line 2, column " + std::to_string(place.before.size() + 1) +
                                 ": text is not valid UTF-8");
            // The record on the last line is not reached, even where the bad bytes stood on a line
            // without an object.
            EXPECT_FALSE(s.next());
        }
    // Well-formed text of every length is taken, on skipped lines as well.
    EXPECT_EQ(read_text_as_lines("\xC2\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n\xF4\x8F\xBF\xBF {\"t\": 1} \xC3\xA9\n"),
              "{\"t\": 1}\n");
}

TEST(JsonLines, NestingIsBounded) {
    // One list more than the limit of 1000, and the object around the lists is a level of its own.
    const std::size_t deep = max_nesting_depth + 1;
    std::string text = "{\"a\": " + std::string(deep, '[') + std::string(deep, ']') + "}";
    std::istringstream in(text);
    // The text before the first bracket takes 6 columns, so column 1007 is that of the 1001st
    // opening bracket.
    EXPECT_THROW_MSG(drain(read_jsons_raw(in)), ParseError,
                     "<stream>, line 1, column 1007: invalid JSON: values nested deeper than 1000 levels");
    // The object counts as one level, so 999 lists inside it make exactly 1000, the deepest
    // nesting that is still accepted.
    const std::string ok =
        "{\"a\": " + std::string(max_nesting_depth - 1, '[') + std::string(max_nesting_depth - 1, ']') + "}";
    std::istringstream in2(ok);
    EXPECT_EQ(drain(read_jsons_raw(in2)).size(), 1u);
}

TEST(JsonLines, LinesLongerThanTheReadBufferAndLineEndsSplitAcrossReads) {
    ts::TempDir dir;
    // 256 KiB - 1 bytes fill the first read; this line's CR ends it and its LF starts the next.
    std::string first = "{\"pad\": \"" + std::string(256 * 1024 - 1 - 12, 'x') + "\"}";
    // Guards the arithmetic above. The text around the padding is 11 bytes, so the line has 262142
    // bytes and its CR is byte 262143, the last of the first read. Were the length off by one, CR
    // and LF would land in the same read and the split would not be tested.
    ASSERT_EQ(first.size() + 1, 256u * 1024 - 1);
    // 700 KiB of text cannot fit in one read, so this line has to be put together from several.
    const std::string huge = "{\"big\": \"" + std::string(700 * 1024, 'y') + "\"}";
    const std::string path = dir.write("long.jsons", first + "\r\n" + huge + "\n{\"t\": 1}\n{oops}\n");
    RecordStream s = read_jsons(path);
    // Nine bytes stand before the padding and two after it, hence the 11 taken off.
    EXPECT_EQ(s.next()->at("pad").as_text().size(), first.size() - 11);
    EXPECT_EQ(s.next()->at("big").as_text().size(), 700u * 1024);
    EXPECT_EQ(s.next()->at("t").as_int(), 1);
    EXPECT_THROW_MSG(s.next(), ParseError,
                     path + ", line 4, column 2: invalid JSON: Missing a name for object member.");
}

namespace {

// Lines like those of a recording, most of them then damaged in some way, for comparing the
// reader of flat records with the general JSON reader.
class JsonLineMaker {
public:
    // The seed fixes the random sequence, so a failing line turns up again when the same test
    // program is run again.
    explicit JsonLineMaker(std::uint64_t seed) : rng_(seed) {}

    // Builds an object of 0 to 8 members. Names are drawn with repetition, so a line can hold the
    // same name twice, and the values and the white space drawn are not always legal JSON even
    // before the damage.
    std::string line() {
        std::string s = "{" + space();
        const std::size_t members = pick(9);
        for (std::size_t i = 0; i < members; ++i) {
            if (i > 0) s += space() + "," + space();
            s += "\"" + std::string(any(names)) + "\"" + space() + ":" + space() + value();
        }
        s += space() + "}";
        // Half the lines stay whole, the rest get up to three changes.
        for (std::size_t n = pick(2) ? 0 : 1 + pick(3); n-- > 0;) mutate(s);
        return s;
    }

private:
    static constexpr std::string_view names[] = {
        "t",   "IORSH_AI_03", "IORSH_AI_13_VAL", "IORSH_DO_033",
        "",    "x",           "T\xC3\xA4ter",    "\xE2\x82\xAC",
        "a b", "t\\n",        "t\\u0041",        "IORSH_DI_024_LONGER_THAN_SIXTEEN"};
    // Legal literals, texts and nested values mixed with near misses such as tru and nulll, an
    // unpaired surrogate escape and a raw tab inside a text.
    static constexpr std::string_view words[] = {"true",
                                                 "false",
                                                 "null",
                                                 "tru",
                                                 "nulll",
                                                 "NaN",
                                                 "Infinity",
                                                 "-Infinity",
                                                 "-NaN",
                                                 "Inf",
                                                 "\"\"",
                                                 "\"on\"",
                                                 "\"T\xC3\xA4ter \xF0\x9F\x98\x80\"",
                                                 "\"a\\\"b\"",
                                                 "\"\\u00e9\"",
                                                 "\"\\ud800\"",
                                                 "{}",
                                                 "[]",
                                                 "[1, 2.5]",
                                                 "{\"a\": 1}",
                                                 "\"tab\tin\"",
                                                 "'x'"};
    // Numbers on both sides of a limit, and malformed ones. 9007199254740993 is 2^53 + 1, which a
    // double cannot hold exactly, so reading it by way of a double would change it;
    // 9223372036854775807 and the number after it are the last integer of 64 bits and the first
    // beyond.
    static constexpr std::string_view numbers[] = {"0",
                                                   "-0",
                                                   "-0.0",
                                                   "0.0",
                                                   "1E5",
                                                   "1e+5",
                                                   "1e-5",
                                                   "2.5E-3",
                                                   "1e300",
                                                   "-1e300",
                                                   "1e301",
                                                   "1e308",
                                                   "1e309",
                                                   "9e308",
                                                   "1e400",
                                                   "-1e400",
                                                   "1e-400",
                                                   "4.9e-324",
                                                   "2.2250738585072011e-308",
                                                   "1.7976931348623157e308",
                                                   "9007199254740993",
                                                   "999999999999999999",
                                                   "1000000000000000000",
                                                   "9223372036854775807",
                                                   "9223372036854775808",
                                                   "-9223372036854775808",
                                                   "-9223372036854775809",
                                                   "18446744073709551615",
                                                   "18446744073709551616",
                                                   "0.1",
                                                   "123456789.123456789e-5",
                                                   "00",
                                                   "01",
                                                   "-",
                                                   "+1",
                                                   "1.",
                                                   ".5",
                                                   "1e",
                                                   "1e+",
                                                   "-.5",
                                                   "1.5.3",
                                                   "0x10",
                                                   "1_000",
                                                   "1e05",
                                                   "1E-05"};
    // Characters that mean something to a JSON parser, so that a single changed byte tends to
    // break or alter the structure and not just a letter of some text.
    static constexpr char bytes[] = {',',  ':', '"', '\\', '{', '}', '[', ' ', '\t', '\r', '\n',   '\v',
                                     '\0', '0', '9', '-',  '+', '.', 'e', 'E', 'n',  't',  '\x7f', '\x01'};

    // Gives 0 to n - 1. n must not be zero, since the remainder by zero is undefined; that is why
    // mutate passes the size plus one.
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    template <class T, std::size_t N>
    const T& any(const T (&a)[N]) {
        // The length comes from the array's type and not from its contents, so the NUL among the
        // bytes is an element like the others.
        return a[pick(N)];
    }

    std::string space() {
        // Five of these are white space in JSON. The no-break space, the form feed and the
        // vertical tab are not, and a line holding one between its tokens has to be refused.
        static constexpr std::string_view spaces[] = {"  ", "\t", "\r", "\n", " \r\n\t", "\xC2\xA0", "\f", "\v"};
        // Of 16 outcomes, 0 to 3 give nothing, 4 to 11 one space and 12 to 15 an entry of the
        // table: a quarter, a half and a quarter.
        const std::size_t n = pick(16);
        return n < 4 ? "" : n < 12 ? " " : std::string(any(spaces));
    }

    // The first digit may be 0, so callers that want a legal integer put a digit from 1 to 9 in
    // front.
    std::string digits(std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
        return s;
    }

    std::string value() {
        // Cases 0 to 4 come up once in twelve each. The other seven outcomes give small integers,
        // so the bulk of the values are plain and a line has a fair chance of being legal.
        switch (pick(12)) {
            case 0: return std::string(any(words));
            case 1: return std::string(any(numbers));
            case 2: {  // recorded reals, every length of fraction and exponent
                // Converting a number to text gives no leading zeros, so the part before the point
                // is legal JSON; up to 20 fraction digits are more than a double can tell apart.
                std::string s = (pick(4) == 0 ? "-" : "") + std::to_string(pick(100000));
                if (pick(4) != 0) s += "." + digits(1 + pick(20));
                // Exponents run from 0 to 339 with either sign, past both ends of the double
                // range: 1e339 is too large for a double and 1e-339 too small.
                if (pick(4) == 0)
                    s += std::string(pick(2) ? "e" : "E") + std::string(any(signs)) + std::to_string(pick(340));
                return s;
            }
            case 3:
                // Integers of 1 to 30 digits, crossing the 19 digits at which a signed 64-bit
                // integer runs out.
                return (pick(3) == 0 ? "-" : "") + std::string(1, static_cast<char>('1' + pick(9))) + digits(pick(30));
            // 241 to 320 digits without a point or an exponent. The largest double has 309 digits
            // before the point, so some of these are finite and others overflow.
            case 4: return std::string(1, static_cast<char>('1' + pick(9))) + digits(240 + pick(80));
            // Half of these are 0 or 1 and half lie between 0 and 39999.
            default: return std::to_string(pick(2) ? pick(2) : pick(40000));
        }
    }
    static constexpr std::string_view signs[] = {"", "+", "-"};

    void mutate(std::string& s) {
        // The position may be one past the last character, where inserting and cutting are still
        // valid. Overwriting and erasing are not, so those cases test it first and leave the text
        // unchanged there.
        const std::size_t at = pick(s.size() + 1);
        // Of nine outcomes, three overwrite with a byte from the table, one overwrites with a
        // random byte, two insert, two erase and one cuts the line.
        switch (pick(9)) {
            case 0:
            case 1:
            case 2:
                if (at < s.size()) s[at] = any(bytes);
                break;
            case 3:
                // An arbitrary byte often makes the text invalid UTF-8; the comparing test leaves
                // such lines out.
                if (at < s.size()) s[at] = static_cast<char>(rng_());
                break;
            case 4:
            case 5: s.insert(at, 1, any(bytes)); break;
            case 6:
            case 7:
                if (at < s.size()) s.erase(at, 1);
                break;
            // The position never exceeds the size, so this only shortens. It may leave nothing,
            // which the next change must cope with: pick(1) then gives position 0.
            default: s.resize(at); break;
        }
    }

    std::mt19937_64 rng_;
};

// A record's text and the kind of each member, which the text alone does not show for every value.
std::string text_and_kinds(const NodeRecord& r) {
    // The text already fixes the names, their order and the values, so the kinds can follow as a
    // plain list in the same order.
    std::string s = to_json(r);
    for (const auto& [name, v] : r) s += std::string(" ") + std::string(v.kind_name());
    return s;
}

// The flat reader's reading of a line's text and the general reader's (its error when it refuses
// the text); nothing when the flat reader leaves the text to the general one.
std::optional<std::pair<std::string, std::string>> flat_and_general_readings(std::string_view text) {
    NodeRecord flat;
    streams_detail::MemberPlaces places;
    // Refusing is always allowed, because the general reader then takes the text. Only a reading
    // that was accepted has to be compared.
    if (!streams_detail::read_flat_record(text, flat, places)) return std::nullopt;
    std::string general;
    try {
        general = text_and_kinds(json_value_from_text(text).as_record());
    } catch (const Error& e) {
        // A reading of a record starts with a brace, so this text can never equal one. A line that
        // the flat reader takes and the general reader refuses therefore shows up as a difference,
        // not as an exception.
        general = std::string("error: ") + e.what();
    }
    return std::pair(text_and_kinds(flat), general);
}

}  // namespace

// The reader of flat records takes a line only when it reads it exactly as the general JSON reader
// does (members, their order and kinds); everything else it leaves to that reader.
TEST(JsonLines, FlatRecordsReadAsTheGeneralReaderReadsThem) {
    JsonLineMaker make(20261215);
    // taken counts the lines the flat reader accepted, lines those it was offered; the checks at
    // the end weigh one against the other.
    std::size_t taken = 0, lines = 0;
    for (int i = 0; i < 6000; ++i) {
        const std::string line = make.line();
        // What the line reader hands over: UTF-8 text from the first '{' to the last '}'.
        const std::size_t open = line.find('{'), close = line.rfind('}');
        // Damage can remove a brace or put the last closing one before the first opening one. Such
        // a line has no object to hand over.
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        const std::string_view text = std::string_view(line).substr(open, close + 1 - open);
        // Valid UTF-8 is a precondition of the flat reader: the line reader refuses other text
        // before looking at the object.
        if (!streams_detail::valid_utf8(text)) continue;
        ++lines;
        const auto readings = flat_and_general_readings(text);
        if (!readings) continue;
        ++taken;
        // ASSERT stops at the first difference, and the whole line is printed so that it can be
        // added to the table of edges below.
        ASSERT_EQ(readings->first, readings->second) << line;
    }
    // Both outcomes occur often enough for the comparison to mean something.
    EXPECT_GT(taken, lines / 10);
    // Without this pair of checks the test would pass with nothing compared if the flat reader
    // refused everything, and would say little about refusals if it took every line.
    EXPECT_GT(lines - taken, lines / 10);
}

// Random lines seldom carry a given edge of a token; this table holds every one, each in every
// place a member can stand, so that no edge the general reader refuses gets through the flat one.
TEST(JsonLines, FlatRecordsReadEveryTokenEdgeAsTheGeneralReaderDoes) {
    // These are long on purpose: a real with 18 digits after the point, and runs of 250 nines that
    // are still below the largest double, about 1.798e308.
    const std::string longest_short_real = "0." + std::string(17, '7') + "1", digits250(250, '9');
    const std::vector<std::string> tokens = {
        // Numbers: signs and leading zeros.
        "0",
        "-0",
        "00",
        "-00",
        "01",
        "-01",
        "+1",
        "+0",
        "-",
        "--1",
        "1-",
        "- 1",
        // Points.
        "0.0",
        "-0.0",
        "1.5",
        "1.50",
        "1.",
        "-1.",
        "0.",
        ".5",
        "-.5",
        "1..5",
        "1.5.3",
        "1.e3",
        "2.e3",
        "1.,",
        // Exponents.
        "1e5",
        "1E5",
        "1e+5",
        "1e-5",
        "1E-05",
        "1e05",
        "0e0",
        "-0e-0",
        "1e",
        "1E",
        "1e+",
        "1e-",
        "1e+-5",
        "1ee5",
        "1e5e5",
        "1e5.5",
        "1.5e",
        "1.5e+3",
        "2.5E-3",
        "1.5E+",
        "e5",
        "1e 5",
        // Limits: integer widths, exponent bounds, subnormals, doubles' ends, long digit runs.
        "999999999999999999",
        "1000000000000000000",
        "9007199254740993",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "1e300",
        "1e301",
        "-1e301",
        "1e308",
        "1e309",
        "-1e309",
        "1e-300",
        "1e-324",
        "4.9e-324",
        "2.2250738585072011e-308",
        "1.7976931348623157e308",
        "1.7976931348623159e308",
        "1e99999",
        "1e-99999",
        longest_short_real,
        "0." + std::string(25, '3'),
        digits250,
        digits250 + "9",
        "-" + digits250,
        digits250 + ".5",
        "1." + digits250,
        // Not numbers of JSON.
        "0x10",
        "1_000",
        "Infinity",
        "-Infinity",
        "NaN",
        "-NaN",
        "inf",
        "1f",
        "\xEF\xBC\x91",
        // Texts: empty, escapes of every kind, bad escapes, raw controls, cut off, braces inside.
        "\"\"",
        "\"a\"",
        "\"T\xC3\xA4ter \xF0\x9F\x98\x80\"",
        "\"\\\"\"",
        "\"\\\\\"",
        "\"\\/\"",
        "\"\\b\\f\\n\\r\\t\"",
        "\"\\u00e9\"",
        "\"\\u00E9\"",
        "\"\\ud83d\\ude00\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\u12\"",
        "\"\\x41\"",
        "\"\\a\"",
        "\"tab\tin\"",
        "\"nl\nin\"",
        "\"\x01\"",
        "\"\x7f\"",
        "\"a",
        "\"\\\"",
        "'a'",
        "\"}\"",
        "\",\"",
        "\"a\"\"b\"",
        // Literals, whole and not.
        "true",
        "false",
        "null",
        "tru",
        "fals",
        "nul",
        "truee",
        "nulll",
        "True",
        "NULL",
        "t",
        "f",
        "n",
        // Values that are not flat, and none at all.
        "{}",
        "[]",
        "[1]",
        "{\"a\": 1}",
        "",
    };
    // Where a member's value stands: alone, last, first, with and without white space around it.
    const std::vector<std::pair<std::string, std::string>> places = {
        {"{\"x\": ", "}"},   {"{\"t\": 1, \"x\": ", "}"},  {"{\"x\": ", ", \"y\": 2}"}, {"{\"x\":", "}"},
        {"{\"x\" : ", " }"}, {"{\"x\":\t", "\t,\"y\":2}"}, {"{\"x\":", ",\"x\":3}"},
    };
    // Every token is placed in all seven surroundings. In the last one the name x comes again with
    // the value 3, so the token's own value is lost, but a malformed token there must still not be
    // accepted.
    std::vector<std::string> lines;
    for (const auto& token : tokens)
        for (const auto& [before, after] : places) lines.push_back(before + token + after);
    // White space and separators between the members and at the braces.
    for (const std::string space : {"", " ", "\t", "\r", "\n", " \r\n\t", "\f", "\v", "\xC2\xA0", "\x01"}) {
        // The same string stands at every gap of the object at once. For the empty string and
        // JSON's own white space the lines are legal; for the form feed, the vertical tab, the
        // no-break space and the control byte they are not.
        lines.push_back("{" + space + "}");
        lines.push_back("{" + space + "\"a\"" + space + ":" + space + "1" + space + "," + space + "\"b\":2" + space +
                        "}");
    }
    // Mostly structure that is wrong by one character, with some unusual but legal objects
    // between: an empty name, a repeated name, escapes in a name, and a name ending in an escaped
    // backslash, where the quote after it does close the name.
    for (const std::string line : {"{\"a\":1,}",
                                   "{,\"a\":1}",
                                   "{\"a\":1,,\"b\":2}",
                                   "{\"a\" 1}",
                                   "{\"a\":}",
                                   "{\"a\"::1}",
                                   "{\"a\":1 \"b\":2}",
                                   "{\"a\":1;\"b\":2}",
                                   "{\"a\"}",
                                   "{a:1}",
                                   "{\"a\":1}}",
                                   "{{\"a\":1}",
                                   "{\"\":1}",
                                   "{\"a\\\"b\":1}",
                                   "{\"\\u0061\":1}",
                                   "{\"a\":1,\"a\":2}",
                                   "{\"a\\\\\":1}",
                                   "{\"a\":1}x}",
                                   "{\"a\" :1 ,\"b\" :2 }",
                                   "{\"a\":1 , }",
                                   "{}}",
                                   "{ ,}"})
        lines.push_back(line);

    std::size_t taken = 0;
    for (const auto& line : lines) {
        // Keeps to the flat reader's precondition, as the line reader does for it.
        if (!streams_detail::valid_utf8(line)) continue;
        const auto readings = flat_and_general_readings(line);
        if (!readings) continue;
        ++taken;
        // EXPECT here, unlike the random test: the table is fixed, so one run should list every
        // edge that differs.
        EXPECT_EQ(readings->first, readings->second) << line;
    }
    // The flat reader takes the plain edges itself, so the table compares both readers on them.
    EXPECT_GT(taken, lines.size() / 4);
}

TEST(JsonLines, FilesOpenOnFirstRequest) {
    ts::TempDir dir;
    const std::string missing = dir.file("nowhere.jsons");
    // Creating the stream must not touch the file system; the missing file shows only at the first
    // request.
    RecordStream s = read_jsons(missing);  // not opened yet: no error
    EXPECT_THROW_MSG(s.next(), FileError, missing + ": cannot open: " + ts::errno_text(ENOENT));
#ifdef PLANTLIB_NO_LZMA
    // The file exists, so the error can only come from the absence of liblzma, and it too waits
    // for the first request.
    const std::string xz = dir.write("s.jsons.xz", "{}\n");
    RecordStream x = read_jsons_xz(xz);
    EXPECT_THROW_MSG(x.next(), Error, xz + ": xz-compressed streams are not available in this build (no liblzma)");
#else
    RecordStream x = read_jsons_xz(missing + ".xz");
    EXPECT_THROW_MSG(x.next(), FileError, missing + ".xz: cannot open: " + ts::errno_text(ENOENT));
#endif
}

TEST(JsonLines, XzFormsConcatenatedStreamsLegacyFormatAndDamage) {
    SKIP_WITHOUT_XZ();
    ts::TempDir dir;
    const std::string a = "{\"t\": 1}\n{\"t\": 2}\n", b = "{\"t\": 3}\n";
    // Every call writes the same file again, which is possible because the reader before it was
    // drained and gone by then.
    const auto read = [&](const std::string& bytes) {
        return lines(drain(read_jsons_xz(dir.write("s.jsons.xz", bytes))));
    };
    // Two compressed streams one after the other read as one text, so the records of the second
    // follow those of the first.
    EXPECT_EQ(read(xz_compress(a) + xz_compress(b)), a + b);
    EXPECT_EQ(read(xz_compress(a, true)), a);

    // Cut off: the records decoded before the damage arrive, then the error.
    std::string text;
    // Enough text that records come out of the decoder well before it reaches the damage at the
    // end.
    for (int i = 0; i < 20000; ++i) text += "{\"t\": " + std::to_string(i) + ", \"IORSH_DI_001\": 1}\n";
    std::string packed_text = xz_compress(text);
    // The footer of an xz stream is 12 bytes long, so losing 30 bytes takes the whole footer and
    // more before it.
    packed_text.resize(packed_text.size() - 30);
    RecordStream s = read_jsons_xz(dir.write("cut.jsons.xz", packed_text));
    std::size_t n = 0;
    // The whole loop is the macro's statement: n counts the records until next() raises, and a
    // loop that simply ended would fail the check.
    EXPECT_THROW_MSG(while (s.next())++ n, ParseError,
                     dir.file("cut.jsons.xz") + ": damaged xz data: compressed data is cut off");
    // How many records arrive before the error is left open; that some do is the rule.
    EXPECT_GT(n, 0u);
    EXPECT_THROW_MSG(read(std::string("{\"t\": 1}\n")), ParseError,
                     dir.file("s.jsons.xz") + ": damaged xz data: not in the xz or lzma format");
    // An empty file is an error here, not an empty stream: compressed data needs at least a
    // header, so nothing at all counts as cut off.
    EXPECT_THROW_MSG(read(std::string()), ParseError,
                     dir.file("s.jsons.xz") + ": damaged xz data: compressed data is cut off");
}

TEST(JsonLines, AbandonedXzReaderStopsItsThread) {
    SKIP_WITHOUT_XZ();
    ts::TempDir dir;
    std::string text;
    // About 2.7 MB of text, so that decoding is still going on when the stream is dropped after
    // its first record.
    for (int i = 0; i < 200000; ++i) text += "{\"t\": " + std::to_string(i) + "}\n";
    const std::string path = dir.write("big.jsons.xz", xz_compress(text));
    // Three rounds on one file, so that a reader also starts right after another one was
    // abandoned.
    for (int round = 0; round < 3; ++round) {
        RecordStream s = read_jsons_xz(path);
        EXPECT_EQ(s.next()->at("t").as_int(), 0);
    }  // dropped while the read-ahead thread is busy: must not hang or crash
}

// ---- MessagePack ----

TEST(Msgpack, DecodesTheValueKinds) {
    msgpack::sbuffer buf;
    msgpack::packer<msgpack::sbuffer> pk(buf);
    // The header has to match the pairs packed below. There are nine, the repeated "t" included,
    // although the record ends up with eight members.
    pk.pack_map(9);
    pk.pack(std::string("t"));
    pk.pack(1.5);
    pk.pack(std::string("i"));
    pk.pack(-7);
    pk.pack(std::string("u"));
    // 2^64 - 1 does not fit a signed 64-bit integer, so it is expected as a real, which rounds to
    // 2^64.
    pk.pack(std::numeric_limits<std::uint64_t>::max());
    pk.pack(std::string("f"));
    // 0.25 is exact in single precision, so the comparison after widening to double needs no
    // tolerance.
    pk.pack(0.25f);
    pk.pack(std::string("s"));
    pk.pack(std::string("\xC3\xA9"));
    pk.pack(std::string("b"));
    pk.pack_bin(2);
    // The length is given because the first byte is zero; the expected value below is built with
    // its length for the same reason.
    pk.pack_bin_body("\x00\x01", 2);
    pk.pack(std::string("l"));
    pk.pack_array(3);
    pk.pack_nil();
    pk.pack_true();
    pk.pack_map(0);
    pk.pack_bin(3);  // a byte-string key
    pk.pack_bin_body("key", 3);
    pk.pack(1);
    pk.pack(std::string("t"));  // repeated: first place, last value
    pk.pack(2);
    const auto v = unpack_all(std::string(buf.data(), buf.size()));
    ASSERT_EQ(v.size(), 1u);
    const NodeRecord& r = v[0].as_record();
    // Eight names from nine pairs: the repeated "t" stays first. The byte-string key gets the name
    // byte_string_key makes for it.
    EXPECT_EQ(r.keys(), (std::vector<std::string>{"t", "i", "u", "f", "s", "b", "l", byte_string_key("key")}));
    EXPECT_EQ(r.at("t").as_int(), 2);
    EXPECT_EQ(r.at("i").as_int(), -7);
    EXPECT_EQ(r.at("u").as_real(), 18446744073709551615.0);
    EXPECT_EQ(r.at("f").as_real(), 0.25);
    EXPECT_EQ(r.at("s").as_text(), "\xC3\xA9");
    EXPECT_EQ(r.at("b").as_bytes().data, std::string("\x00\x01", 2));
    EXPECT_EQ(to_json(r.at("l")), "[null, true, {}]");
}

// Every width of container header, empty ones included, leaves the decoder in step with the data.
TEST(Msgpack, EmptyContainersOfEveryWidth) {
    // A bar marks where an object ends, for the reader of the table only. In 81-a1-61-dc-00-00 a
    // map of one pair holds the key "a" and an array whose 16-bit length is zero; had the decoder
    // taken too few or too many length bytes, the object after it would come out wrong.
    const struct {
        const char* hex;
        const char* json;
    } cases[] = {
        {"81-a1-61-dc-00-00|80|81-a1-74-01", R"({"a": []}|{}|{"t": 1})"},
        {"81-a1-61-dd-00-00-00-00|81-a1-74-01", R"({"a": []}|{"t": 1})"},
        {"81-a1-61-de-00-00|81-a1-74-01", R"({"a": {}}|{"t": 1})"},
        {"81-a1-61-df-00-00-00-00|81-a1-74-01", R"({"a": {}}|{"t": 1})"},
        {"dc-00-00|dd-00-00-00-00|de-00-00|df-00-00-00-00|01", R"([]|[]|{}|{}|1)"},
        {"92-dc-00-00-de-00-00|81-a1-74-dd-00-00-00-00|df-00-00-00-01-a1-62-c0", R"([[], {}]|{"t": []}|{"b": null})"},
        {"dc-00-02-90-dd-00-00-00-01-80|02", R"([[], [{}]]|2)"},
    };
    for (const auto& c : cases) {
        std::string hex = c.hex;
        // The bars become ordinary separators, so the decoder gets one unbroken run of bytes and
        // must find the ends itself.
        std::replace(hex.begin(), hex.end(), '|', '-');
        std::string got;
        for (const Value& v : unpack_all(from_hex(hex))) got += (got.empty() ? "" : "|") + to_json(v);
        EXPECT_EQ(got, c.json) << c.hex;
    }
}

// Random values in random legal forms (the fuzz target msgpack_forms, on seeded inputs) read back
// exactly as they were made.
TEST(Msgpack, EveryLegalFormReadsBackAsMade) {
    std::mt19937_64 rng(20261215);
    for (int round = 0; round < 3000; ++round) {
        // 64 to 2111 random bytes, from which the generator makes its choices; the length decides
        // how much it makes in a round.
        std::vector<std::uint8_t> choices(64 + rng() % 2048);
        for (auto& b : choices) b = static_cast<std::uint8_t>(rng());
        const std::string difference = plantlib_fuzz::msgpack_forms::check(choices.data(), choices.size());
        // The check gives an empty text when the values read back agree, and otherwise a
        // description, which ASSERT prints with the round.
        ASSERT_EQ(difference, "") << "round " << round;
    }
}

// Where each object ends, found without decoding (to cut a file into pieces), is where the
// decoder ends it, for every legal form; a cut-off object is not counted, and the one byte no
// object starts with stops the count.
TEST(Msgpack, ObjectEndsFoundWithoutDecoding) {
    std::mt19937_64 rng(20261231);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::uint8_t> choices(64 + rng() % 2048);
        for (auto& b : choices) b = static_cast<std::uint8_t>(rng());
        plantlib_fuzz::msgpack_forms::Choices c(choices.data(), choices.size());
        plantlib_fuzz::msgpack_forms::Generator gen(c);
        std::string bytes;
        std::vector<std::size_t> ends;
        // Objects are appended until the choices run out, and the size after each is noted, so
        // ends holds the true end of every object in ascending order.
        while (!c.exhausted()) {
            gen.object(bytes);
            ends.push_back(bytes.size());
        }
        const std::size_t cut = rng() % (bytes.size() + 1);
        // Counts the ends at or before the cut, so an object that ends exactly there is whole.
        // With ends 3, 7 and 12, a cut at 7 gives 2 objects and length 7, and a cut at 6 gives 1
        // object and length 3.
        const auto before = static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin());
        // With no whole object there is no end to look up, and the length is zero.
        const std::size_t end = before == 0 ? 0 : ends[before - 1];
        const auto whole = streams_detail::whole_objects(bytes);
        EXPECT_EQ(whole.length, bytes.size()) << "round " << round;
        EXPECT_EQ(whole.count, ends.size()) << "round " << round;
        const auto part = streams_detail::whole_objects(std::string_view(bytes).substr(0, cut));
        EXPECT_EQ(part.length, end) << "round " << round << ", cut at " << cut;
        EXPECT_EQ(part.count, before) << "round " << round << ", cut at " << cut;
        // Running out of data is not damage: the rest of the object may be in the next piece.
        EXPECT_FALSE(part.bad);
        // The byte goes in at an object boundary, since inside a text or a number it could be
        // ordinary data. The count must stop there, although good objects may follow.
        const auto bad = streams_detail::whole_objects(bytes.substr(0, end) + "\xC1" + bytes.substr(end));
        EXPECT_EQ(bad.length, end) << "round " << round;
        EXPECT_TRUE(bad.bad) << "round " << round;
        // The EXPECT checks above do not stop the loop, so this ends the test after the first
        // round that failed.
        ASSERT_FALSE(HasFailure());
    }
    // Forms the generator makes seldom: every fixext size; ext, bin and str with each width of length.
    const std::string rare[] = {from_hex("d4-01-00"),
                                from_hex("d5-01-00-00"),
                                from_hex("d6-01") + std::string(4, '\0'),
                                from_hex("d7-01") + std::string(8, '\0'),
                                from_hex("d8-01") + std::string(16, '\0'),
                                from_hex("c7-02-05-aa-bb"),
                                from_hex("c8-00-02-05-aa-bb"),
                                from_hex("c9-00-00-00-01-05-aa"),
                                from_hex("c4-01-aa"),
                                from_hex("c5-00-01-aa"),
                                from_hex("c6-00-00-00-01-aa"),
                                from_hex("d9-01-61"),
                                from_hex("da-00-01-61"),
                                from_hex("db-00-00-00-01-61")};
    for (const auto& form : rare) {
        // A one-byte object follows the form. If the form's length were misread, the count or the
        // total length would no longer come out as 2 and the full size.
        const std::string two = form + packed(1);
        EXPECT_EQ(streams_detail::whole_objects(two).count, 2u) << form.size();
        EXPECT_EQ(streams_detail::whole_objects(two).length, two.size()) << form.size();
        // With its last byte missing, the form is not a whole object in any of these widths.
        EXPECT_EQ(streams_detail::whole_objects(std::string_view(form).substr(0, form.size() - 1)).count, 0u);
    }
}

TEST(Msgpack, ExtensionValuesAndTimestamps) {
    const auto v =
        unpack_all(from_hex("d4-01-10") + from_hex("d6-ff-5a-4a-f6-a5") + from_hex("d7-ff-a1-dc-d7-c8-5a-4a-f6-a5") +
                   from_hex("c7-0c-ff-3b-9a-c9-ff-ff-ff-ff-ff-ff-ff-ff-ff"));
    // Four extension values without separators, so a wrong size for one would spoil those after
    // it.
    ASSERT_EQ(v.size(), 4u);
    // Type 1 has no meaning of its own here and keeps its raw bytes; type -1 is the timestamp type
    // of MessagePack and is taken apart.
    EXPECT_EQ(v[0]["ext_type"].as_int(), 1);
    EXPECT_EQ(v[0]["data"].as_bytes().data, "\x10");
    // The 4-byte form is plain seconds: 5a4af6a5 is 1514862245, and the nanoseconds are zero.
    EXPECT_EQ(to_json(v[1]), R"({"ext_type": -1, "seconds": 1514862245, "nanoseconds": 0})");
    // The 8-byte form keeps nanoseconds in its upper 30 bits and seconds in the lower 34: a1dcd7c8
    // shifted right by 2 is 678901234.
    EXPECT_EQ(to_json(v[2]), R"({"ext_type": -1, "seconds": 1514862245, "nanoseconds": 678901234})");
    // The 12-byte form has 4 bytes of nanoseconds and then signed 64-bit seconds, which is how a
    // time before 1970 can be written. 3b9ac9ff is 999999999, the largest value allowed.
    EXPECT_EQ(to_json(v[3]), R"({"ext_type": -1, "seconds": -1, "nanoseconds": 999999999})");
}

TEST(Msgpack, CutOffTailEndsTheSequenceWithoutError) {
    const std::string one = packed(std::map<std::string, int>{{"t", 1}});
    // 13 bytes long, so its first half ends after "so", in the middle of the text value.
    const std::string two = packed(std::map<std::string, std::string>{{"t", "some text"}});
    const struct {
        const char* name;
        std::string tail;
    } cases[] = {
        {"nothing", ""},
        {"half an object", two.substr(0, two.size() / 2)},
        {"only a float64 header", from_hex("cb-3f")},
        // A damaged header claiming four billion elements must not be trusted with an allocation.
        {"an array claiming 2^32-1 elements", from_hex("dd-ff-ff-ff-ff-01-02")},
        {"a map claiming 2^32-1 pairs", from_hex("df-ff-ff-ff-ff-a1-61")},
        {"a string claiming 4 GiB", from_hex("db-ff-ff-ff-ff-61")},
    };
    for (const auto& c : cases) {
        const auto v = unpack_all(one + c.tail);
        // The incomplete object is left out silently and the whole one before it is kept, so a
        // file that stops in the middle of an object still reads up to there.
        ASSERT_EQ(v.size(), 1u) << c.name;
        EXPECT_EQ(to_json(v[0]), R"({"t": 1})") << c.name;
    }
}

TEST(Msgpack, MalformedDataRaisesAfterTheObjectsBeforeIt) {
    // A single-byte object, so the bad data starts as object 2 with objects counted from 1.
    const std::string good = packed(1);
    // The nanoseconds case has 3b9aca00, which is 1000000000, one more than allowed. The nesting
    // case has 1001 one-element arrays around an integer, one level more than the limit.
    const struct {
        const char* name;
        std::string bad;
        const char* message;
        bool encoding;
    } cases[] = {
        {"reserved byte", from_hex("c1"), "fixture, object 2: malformed MessagePack data", false},
        {"integer map key", from_hex("81-01-02"),
         "fixture, object 2: a map key of kind integer (keys must be text or byte strings)", false},
        {"list as map key", from_hex("81-90-02"),
         "fixture, object 2: a map key of kind list (keys must be text or byte strings)", false},
        {"invalid UTF-8 text", from_hex("a2-c3-28"), "fixture, object 2: a string is not valid UTF-8", true},
        {"timestamp of 3 bytes", from_hex("c7-03-ff-00-00-00"),
         "fixture, object 2: a timestamp extension of 3 bytes (4, 8 or 12 expected)", false},
        {"timestamp nanoseconds out of range", from_hex("c7-0c-ff-3b-9a-ca-00-00-00-00-00-00-00-00-00"),
         "fixture, object 2: a timestamp extension with 1000000000 nanoseconds", false},
        {"nested too deep", std::string(max_nesting_depth + 1, '\x91') + "\x01",
         "fixture, object 2: values nested deeper than 1000 levels", false},
    };
    for (const auto& c : cases) {
        // A good object follows as well; the decoder must not pick up the sequence again after the
        // error.
        std::istringstream in(good + c.bad + good);
        ValueStream s = read_msgpacks_raw(in, "fixture");
        ASSERT_TRUE(s.next()) << c.name;
        if (c.encoding) {
            EXPECT_THROW_MSG(s.next(), EncodingError, c.message);
        } else {
            EXPECT_THROW_MSG(s.next(), ParseError, c.message);
        }
        EXPECT_FALSE(s.next()) << c.name;
    }
}

TEST(Msgpack, FilesXzAndRecords) {
    SKIP_WITHOUT_XZ();
    ts::TempDir dir;
    std::string bytes;
    // std::map sorts its keys, so IORSH_DI_005 is packed before t, and the expected text below has
    // them in that order.
    for (int i = 0; i < 5000; ++i) bytes += packed(std::map<std::string, int>{{"t", i}, {"IORSH_DI_005", i % 2}});
    const std::string plain = dir.write("signals.msgpack", bytes);
    const std::string xz = dir.write("signals.msgpack.xz", xz_compress(bytes));
    const auto a = drain(as_records(read_msgpacks(plain)));
    const auto b = drain(as_records(read_msgpacks_xz(xz)));
    ASSERT_EQ(a.size(), 5000u);
    // The plain and the compressed file hold the same bytes, so the two lists of records must
    // agree as text.
    EXPECT_EQ(lines(a), lines(b));
    EXPECT_EQ(to_json(a[4999]), R"({"IORSH_DI_005": 1, "t": 4999})");

    RecordStream r =
        as_records(read_msgpacks(dir.write("mixed.msgpack", packed(std::map<std::string, int>{{"t", 1}}, 5))));
    EXPECT_TRUE(r.next());
    // The integer 5 is sound MessagePack. It is refused only because records were asked for, hence
    // a TypeError and not a ParseError.
    EXPECT_THROW_MSG(r.next(), TypeError, "object 2 of the stream is integer, not a record");
}

// ---- Several threads writing one file's records ----

namespace {

// An error as the comparisons show it: its type and its message.
std::string error_text(const Error& e) { return std::string("error ") + typeid(e).name() + ": " + e.what(); }

// One file's records written by the general reader, one after another, and then its error.
std::string general_jsons(const std::string& path, StreamForm form) {
    // Declared outside the try block, so the text of the records before an error is kept and the
    // error is added after it.
    std::string out;
    try {
        RecordStream records = form == StreamForm::jsons      ? read_jsons(path)
                               : form == StreamForm::jsons_xz ? read_jsons_xz(path)
                               : form == StreamForm::msgpack  ? as_records(read_msgpacks(path))
                                                              : as_records(read_msgpacks_xz(path));
        for (const auto& r : records) {
            // Written with the platform's line end, as a JSON lines file is, so the result can be
            // compared byte for byte with the text made in pieces.
            append_json(out, r);
            out += text_line_end;
        }
    } catch (const Error& e) {
        out += error_text(e);
    }
    return out;
}

// The same by write_as_jsons, in pieces of about `piece` bytes.
std::string pieced_jsons(const std::string& path, StreamForm form, unsigned threads, std::size_t piece) {
    // As in general_jsons, text handed over before an error stays. A piece that came too early,
    // too late or not at all makes the two strings differ.
    std::string out;
    try {
        streams_detail::write_as_jsons_in_pieces(
            path, form, [&out](std::string_view text) { out += text; }, threads, piece);
    } catch (const Error& e) {
        out += error_text(e);
    }
    return out;
}

// Compares the two on one file's bytes in a form, for pieces of every size up to far beyond the
// file, with one and with three threads.
void expect_pieced_as_general(const ts::TempDir& dir, const std::string& bytes, StreamForm form,
                              const std::string& what) {
    const bool xz = form == StreamForm::jsons_xz || form == StreamForm::msgpack_xz;
    // The bytes are given uncompressed and packed here for the xz forms, so one table of cases
    // serves both.
    const std::string path = dir.write(xz ? "f.xz" : "f", xz ? xz_compress(bytes) : bytes);
    // Worked out once and then compared with 14 runs: seven piece sizes, from a single byte to 1
    // MiB, each with one and with three threads. The ASSERT in the loop leaves only this helper,
    // so the test that called it goes on with its next case.
    const std::string expected = general_jsons(path, form);
    for (const std::size_t piece : {1, 2, 5, 17, 100, 4096, 1 << 20})
        for (const unsigned threads : {1u, 3u})
            ASSERT_EQ(pieced_jsons(path, form, threads, piece), expected)
                << what << ", pieces of " << piece << ", " << threads << " threads";
}

std::string repeated(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// Read into sinks of the caller's: every record once and in file order whatever the number of
// threads, the file's bytes counted, and a taker that says stop ends the reading early.
TEST(ReadInPieces, SinksTakeTheRecordsInOrderAndStopWhenTold) {
    // Keeps just the member "i", which every record of the file must have, since the result of
    // find is used without a check. full() turns true at the 100th record.
    struct Kept final : RecordSink {
        std::vector<std::int64_t> seen;
        void add(const NodeRecord& r) override { seen.push_back(r.find("i")->as_int()); }
        bool full() const override { return seen.size() >= 100; }
    };
    ts::TempDir dir;
    std::string text;
    constexpr std::int64_t n = 30000;  // about 1.3 MB: several pieces
    for (std::int64_t i = 0; i < n; ++i) text += R"({"t": 1705305600.5, "i": )" + std::to_string(i) + ", \"x\": 2.5}\n";
    for (const char* name : {"r.jsons", "r.msgpack"}) {
        // The JSON text is written for both rounds. For MessagePack it is read and written again
        // in the other form, so both files hold the same records.
        std::string path = dir.write("r.jsons", text);
        if (std::string_view(name) == "r.msgpack") {
            KelStreamWriter w((dir.path() / "r.msgpack").string());
            for (const NodeRecord& r : read_stream_file(path)) w.write(r);
            w.finish();
            path = (dir.path() / "r.msgpack").string();
        }
        for (const unsigned threads : {1u, 4u}) {
            // Atomic and shared, because the reading may count bytes on other threads than the one
            // that looks at the total.
            auto counted = std::make_shared<std::atomic<std::uint64_t>>(0);
            std::vector<std::int64_t> all;
            std::size_t sinks = 0;
            read_in_pieces(
                path, [] { return std::make_unique<Kept>(); },
                [&](std::unique_ptr<RecordSink> sink) {
                    // The cast relies on the sinks being those that the factory just above it
                    // made. The results go into plain vectors without a lock, so the taker must
                    // not be called by two threads at once.
                    const auto& seen = static_cast<Kept&>(*sink).seen;
                    all.insert(all.end(), seen.begin(), seen.end());
                    ++sinks;
                    return true;
                },
                threads, counted);
            // ASSERT, because the loop after it indexes up to n - 1.
            ASSERT_EQ(all.size(), static_cast<std::size_t>(n)) << name << ", " << threads << " threads";
            // The record numbered i must stand at place i, which rules out lost, repeated and
            // swapped records in one check.
            for (std::int64_t i = 0; i < n; ++i) ASSERT_EQ(all[static_cast<std::size_t>(i)], i) << name;
            EXPECT_GT(sinks, 2u) << name;
            EXPECT_EQ(counted->load(), std::filesystem::file_size(path)) << name;

            // Returning false at the first sink must end the reading. Some records have been taken
            // by then, but fewer than all 30000; the exact number is left open.
            std::size_t taken = 0;
            read_in_pieces(
                path, [] { return std::make_unique<Kept>(); },
                [&](std::unique_ptr<RecordSink> sink) {
                    taken += static_cast<Kept&>(*sink).seen.size();
                    return false;
                },
                threads);
            EXPECT_GT(taken, 0u) << name;
            EXPECT_LT(taken, static_cast<std::size_t>(n)) << name;
        }
    }
}

// Cut at line ends, JSON lines come out as the general reader gives them, and errors name the
// line they are on, also after a line too long to be cut and given to the general reader alone.
TEST(WriteAsJsons, JsonLinesCutAtLineEnds) {
    ts::TempDir dir;
    const std::string rec = R"({"t": 1.5, "a": 1, "b": "x"})";
    // 3017 bytes, longer than the pieces of up to 100 bytes and shorter than those of 4096, so the
    // same line is tried both ways.
    const std::string longer = R"({"t": 2, "s": ")" + std::string(3000, 'y') + "\"}";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"LF", repeated(rec + "\n", 40)},
        {"CR LF", repeated(rec + "\r\n", 40)},
        {"lone CR", repeated(rec + "\r", 40)},
        {"mixed ends, blank lines, text around the braces", repeated(rec + "\r\n\n\r" + "12:00 " + rec + " x\r", 15)},
        {"no end on the last line", repeated(rec + "\n", 20) + rec},
        {"cut-off last line", repeated(rec + "\n", 20) + R"({"t": 3, "a)"},
        {"a bad line in the middle", repeated(rec + "\n", 20) + "{\"t\": 1.}\n" + repeated(rec + "\n", 20)},
        {"a bad line after lone CRs", repeated(rec + "\r", 20) + "{\"t\": x}\r" + rec},
        {"bad UTF-8 at the end", repeated(rec + "\r\n", 20) + "\xC3(\r\n"},
        {"bad UTF-8 on the first line", "\xFF" + rec + "\n" + rec + "\n"},
        {"nesting and escapes", repeated(R"({"t": 1, "n": {"a": [1, 2]}, "e": "\u00e9\n"})"
                                         "\n",
                                         30)},
        {"a line longer than the pieces, then a bad one",
         repeated(rec + "\n", 5) + longer + "\n" + rec + "\n" + "{,}\n"},
    };
    for (const auto& c : cases) {
        expect_pieced_as_general(dir, c.text, StreamForm::jsons, c.name);
        // Only the last case is past 2000 bytes, because of its long line; the others are read
        // from xz as well.
        if (c.text.size() < 2000) expect_pieced_as_general(dir, c.text, StreamForm::jsons_xz, c.name);
    }
}

// Generated and damaged lines with every kind of line end: the same text and the same error.
TEST(WriteAsJsons, GeneratedJsonLinesAsTheGeneralReaderReadsThem) {
    ts::TempDir dir;
    JsonLineMaker make(20261231);
    std::mt19937_64 rng(1231);
    // LF is listed twice and so drawn twice as often as the others; "\n\n" adds a blank line,
    // which must count in the line number of a later error.
    static constexpr std::string_view ends[] = {"\n", "\n", "\r\n", "\r", "\n\n"};
    for (int file = 0; file < 60; ++file) {
        std::string text;
        // 0 to 119 lines, so an empty file can occur too.
        const std::size_t n = rng() % 120;
        // Mostly whole lines, so that an error comes late in the file now and then.
        for (std::size_t i = 0; i < n; ++i)
            text += (rng() % 8 == 0 ? make.line() : R"({"t": 1, "x": 2.5})") + std::string(ends[rng() % 5]);
        expect_pieced_as_general(dir, text, StreamForm::jsons, "file " + std::to_string(file));
    }
}

// Cut at object ends, MessagePack comes out as the general reader gives it: every legal form of
// every value kind inside the records, objects that are not records, cut-off tails and bytes no
// object starts with.
TEST(WriteAsJsons, MessagePackCutAtObjectEnds) {
    ts::TempDir dir;
    // 23 bytes: a map header, two keys of 2 bytes and two reals of 9. Pieces of 1 to 17 bytes are
    // thus smaller than one record.
    const std::string rec = packed(std::map<std::string, double>{{"t", 1.5}, {"v", 2}});
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"records", repeated(rec, 50)},
        {"empty 16- and 32-bit maps and arrays",
         repeated(rec + from_hex("de-00-00") + from_hex("81-a1-61-dd-00-00-00-00"), 20)},
        {"cut-off tail", repeated(rec, 30) + rec.substr(0, rec.size() - 2)},
        {"a map claiming 2^32-1 pairs at the end", repeated(rec, 30) + from_hex("df-ff-ff-ff-ff-a1-61")},
        {"not a record", repeated(rec, 30) + packed(7) + repeated(rec, 3)},
        {"a byte no object starts with", repeated(rec, 30) + from_hex("c1") + repeated(rec, 3)},
        {"a byte no object starts with, inside a record",
         repeated(rec, 30) + from_hex("81-a1-61-c1") + repeated(rec, 3)},
        {"a byte string, which JSON cannot write", repeated(rec, 30) + from_hex("81-a1-62-c4-01-00") + rec},
        {"an object longer than the pieces",
         repeated(rec, 3) + packed(std::map<std::string, std::string>{{"s", std::string(3000, 'z')}}) +
             repeated(rec, 3) + packed(1)},
    };
    // Objects that are not records and bytes that start no object must give the same text and the
    // same error, object number included, as reading one after another does.
    for (const auto& c : cases) {
        expect_pieced_as_general(dir, c.bytes, StreamForm::msgpack, c.name);
        // The case with the 3000-byte text is left out here; the rest are short enough to be tried
        // in compressed form as well.
        if (c.bytes.size() < 2000) expect_pieced_as_general(dir, c.bytes, StreamForm::msgpack_xz, c.name);
    }

    // Values in every legal form, each as the member of a record, and now and then damage.
    std::mt19937_64 rng(20261231);
    for (int file = 0; file < 40; ++file) {
        std::vector<std::uint8_t> choices(4096);
        for (auto& b : choices) b = static_cast<std::uint8_t>(rng());
        plantlib_fuzz::msgpack_forms::Choices c(choices.data(), choices.size());
        plantlib_fuzz::msgpack_forms::Generator gen(c);
        std::string bytes;
        while (!c.exhausted()) {
            // The header of a one-pair map and its key, without the value. The object generated
            // next becomes that value, so whatever kind it has, the top level is a record.
            bytes += from_hex("81-a1-76");  // {"v": ...}
            gen.object(bytes);
        }
        // About a third of the files get one byte overwritten and, independently, about a third
        // are cut short. Both take a remainder by the size, so they need the bytes not to be
        // empty.
        if (rng() % 3 == 0) bytes[rng() % bytes.size()] = static_cast<char>(rng());
        if (rng() % 3 == 0) bytes.resize(rng() % bytes.size());
        expect_pieced_as_general(dir, bytes, StreamForm::msgpack, "file " + std::to_string(file));
    }
}

// ---- Operations ----

TEST(FilterSinceTill, WindowAndEarlyEnd) {
    // Both bounds belong to the window. With 2 and 3, the input 1, 2, 3, 4, 2 gives 2 and 3 and
    // stops on reading 4, so four records are pulled. Without an upper bound the whole input is
    // read, and the final 2 is still dropped when since is 3.
    const struct {
        std::optional<double> since, till;
        std::vector<double> out;
        // How many records were taken from the source, which shows whether the filter stopped as
        // soon as it could.
        int pulls;
    } cases[] = {
        {2, 3, {2, 3}, 4},  // stops at 4; the final 2 is not read
        {std::nullopt, 2, {1, 2}, 3},
        {3, std::nullopt, {3, 4}, 5},
        {std::nullopt, std::nullopt, {1, 2, 3, 4, 2}, 5},
        {5, 9, {}, 5},
        {0, 0.5, {}, 1},
    };
    for (const auto& c : cases) {
        // Set to zero for every case and declared before the stream, which keeps a pointer to it.
        int pulls = 0;
        const auto got = drain(filter_since_till(times({1, 2, 3, 4, 2}, &pulls), c.since, c.till));
        EXPECT_EQ(t_values(got), c.out);
        EXPECT_EQ(pulls, c.pulls);
    }
}

TEST(FilterSinceTill, TimeIsCheckedOnlyWithABound) {
    // Without a bound nothing is compared, so a record without "t" passes; with either bound the
    // time is needed, and a missing one or one that is not a number raises.
    EXPECT_EQ(drain(filter_since_till(stream_of<NodeRecord>({{{"x", 1}}}))).size(), 1u);
    EXPECT_THROW_MSG(drain(filter_since_till(stream_of<NodeRecord>({{{"x", 1}}}), 0.0)), KeyError,
                     "record has no \"t\"");
    EXPECT_THROW_MSG(drain(filter_since_till(times({"12:00"}), std::nullopt, 5.0)), TypeError,
                     "\"t\" of a record is text, not a number");
}

TEST(Progress, ReportsQuantisedFractionsAndAFinalOne) {
    const struct {
        std::vector<Value> ts;
        double since, till, granularity;
        std::vector<double> calls;
    } cases[] = {
        {{0, 0.5, 29, 150}, 0, 100, 0.01, {0.0, 0.28, 1.0, 1.0}},
        {{}, 0, 100, 0.01, {1.0}},
        {{-50, 10, 10, 55}, 0, 100, 0.25, {0.0, 0.5, 1.0}},
        {{100}, 0, 100, 0.01, {1.0, 1.0}},
        {{7.5}, 5, 10, 0.1, {0.5, 1.0}},
    };
    for (const auto& c : cases) {
        std::vector<double> calls;
        const auto got = drain(progress(
            times(c.ts), c.since, c.till, [&](double f) { calls.push_back(f); }, c.granularity));
        // Progress only watches: every record passes through, those outside the window included.
        EXPECT_EQ(got.size(), c.ts.size());
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(Progress, ErrorsAndEarlyStop) {
    std::vector<double> calls;
    auto cb = [&](double f) { calls.push_back(f); };
    // With till equal to since there is no length to divide by, so the window is refused.
    EXPECT_THROW_MSG(drain(progress(times({1}), 5, 5, cb)), ValueError,
                     "progress: the time window is empty (till equals since)");
    EXPECT_THROW_MSG(drain(progress(stream_of<NodeRecord>({{{"x", 1}}}), 0, 1, cb)), KeyError, "record has no \"t\"");
    // Neither of the failed streams reported anything, not even the final 1.0.
    EXPECT_TRUE(calls.empty());
    RecordStream s = progress(times({10, 20, 30}), 0, 100, cb);
    // The two requests read 10 and 20 of 100, hence the calls 0.1 and 0.2; the record at 30 is
    // never read.
    s.next();
    s.next();
    s = RecordStream();  // abandoned: no final call
    EXPECT_EQ(calls, (std::vector<double>{0.1, 0.2}));
}

TEST(MergeByT, TiesLeaveInArgumentOrderAndMissingTimeIsZero) {
    auto tagged = [](std::vector<std::pair<Value, const char*>> rs) {
        std::vector<NodeRecord> v;
        for (auto& [t, tag] : rs) {
            NodeRecord r;
            // In these tables a null time means a record without "t", not one whose "t" is null,
            // which the merge treats differently.
            if (!t.is_null()) r.set("t", t);
            r.set("from", tag);
            v.push_back(std::move(r));
        }
        return stream_of(std::move(v));
    };
    // At time 1 both inputs have a record, and the first argument goes first. The real 2.0 is
    // compared with the integer 3 by value and keeps its own kind in the output.
    EXPECT_EQ(lines(drain(merge_iterables_by_t(tagged({{1, "a"}, {3, "a"}}), tagged({{1, "b"}, {2.0, "b"}})))),
              "{\"t\": 1, \"from\": \"a\"}\n{\"t\": 1, \"from\": \"b\"}\n{\"t\": 2.0, \"from\": \"b\"}\n"
              "{\"t\": 3, \"from\": \"a\"}\n");
    // The record without a time counts as 0 and so leaves between -1 and 5, without getting a "t"
    // added.
    EXPECT_EQ(lines(drain(merge_iterables_by_t(tagged({{-1, "a"}, {5, "a"}}), tagged({{Value(), "b"}})))),
              "{\"t\": -1, \"from\": \"a\"}\n{\"from\": \"b\"}\n{\"t\": 5, \"from\": \"a\"}\n");
    // No inputs at all, and inputs that are all empty, both give an empty stream and no error.
    EXPECT_TRUE(drain(merge_iterables_by_t()).empty());
    EXPECT_TRUE(drain(merge_iterables_by_t(times({}), times({}))).empty());
}

TEST(MergeByT, ManyInputsComeOutSortedAndStable) {
    std::mt19937 rng(42);
    std::vector<RecordStream> inputs;
    std::vector<std::tuple<int, std::size_t, std::size_t>> expected;  // t, input, position
    for (std::size_t i = 0; i < 40; ++i) {
        std::vector<NodeRecord> rs;
        int t = 0;
        const std::size_t count = rng() % 30;
        for (std::size_t k = 0; k < count; ++k) {
            // Steps of 0, 1 or 2 keep every input in ascending order, which a merge relies on, and
            // make many equal times within an input and between inputs.
            t += static_cast<int>(rng() % 3);
            rs.push_back(NodeRecord{{"t", t}, {"in", i}, {"k", k}});
            expected.emplace_back(t, i, k);
        }
        inputs.push_back(stream_of(std::move(rs)));
    }
    // Comparing time, then input, then position is exactly the order of a stable merge. No two
    // entries are equal, since input and position together are unique.
    std::stable_sort(expected.begin(), expected.end());
    const auto got = drain(merge_iterables_by_t(std::move(inputs)));
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t j = 0; j < got.size(); ++j) {
        // Only the origin is compared. Input and position identify a record, so its time needs no
        // check of its own.
        EXPECT_EQ(got[j].at("in").as_int(), static_cast<std::int64_t>(std::get<1>(expected[j])));
        EXPECT_EQ(got[j].at("k").as_int(), static_cast<std::int64_t>(std::get<2>(expected[j])));
    }
}

TEST(MergeByT, ReadsOneAheadAndRaisesForUnorderableTime) {
    int pa = 0, pb = 0;
    // The counters show when the merge reads. Nothing is read at creation, the first request takes
    // one record from each input, and later ones read only from the input whose record was handed
    // on.
    RecordStream m = merge_iterables_by_t(times({1, 2, 3}, &pa), times({5, 6}, &pb));
    EXPECT_EQ(pa + pb, 0);  // lazy
    m.next();
    EXPECT_EQ(pa, 1);  // the record handed on; its successor is read at the next request
    EXPECT_EQ(pb, 1);
    m.next();
    // The second request first fetched the successor of the record handed on before, from the
    // first input.
    EXPECT_EQ(pa, 2);

    // A null "t" raises once it has to be compared; on its own it passes.
    EXPECT_THROW_MSG(drain(merge_iterables_by_t(times({1}), times({Value()}))), TypeError,
                     "cannot order records by \"t\": a \"t\" is null");
    // A null "t" is not the same as a missing one, which counts as 0. With a single input nothing
    // is compared, so the null goes through.
    EXPECT_EQ(drain(merge_iterables_by_t(times({Value()}))).size(), 1u);

    // An input failing after a record: that record is handed on before the error.
    int n = 0;
    // Gives one record at the first request and raises at the second. The count is kept outside
    // the lambda by reference, so it must outlive the stream.
    RecordStream failing = make_stream<NodeRecord>([&n]() -> std::optional<NodeRecord> {
        if (n++ == 0) return NodeRecord{{"t", 1}};
        throw ParseError("broken input");
    });
    RecordStream f = merge_iterables_by_t(std::move(failing));
    // If the merge read the successor before handing this record on, the error would come first
    // and the record would be lost.
    EXPECT_EQ(f.next()->at("t").as_int(), 1);
    EXPECT_THROW_MSG(f.next(), ParseError, "broken input");
}
