/*
 * Checks reading, transforming and writing streams of records, first through the library and then
 * through the plantctl program. Text or bytes are built in memory or in a temporary directory,
 * read through a lazy stream, and compared as JSON lines, so member order and number kinds count
 * as well as values. Streams do their work on request, which is why tests of errors and abandoned
 * streams step with next() while the others collect everything with drain. Two readings are often
 * set against each other: the flat-record reader or the piecewise writer against the general
 * reader, on seeded random input. Tests of xz data begin with SKIP_WITHOUT_XZ or sit behind the
 * build switch where a build may lack liblzma.
 */
#include "plantlib/streams.hpp"

#ifndef PLANTLIB_NO_LZMA
#include <lzma.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <msgpack.hpp>
#include <cstring>
#include <map>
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

#include "../fuzz/msgpack_forms.hpp"
#include "streams/members.hpp"
#include "streams/source.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/number_text.hpp"
#include "plantlib/stream_writers.hpp"
#include "program_run.hpp"
#include "test_support.hpp"

using namespace plantlib;
namespace ts = testing_support;
namespace fs = std::filesystem;

namespace {

template <class T>
std::vector<T> drain(KelStream<T>&& s) {
    // An error raised while the stream is read leaves this function and takes the collected items
    // with it. Tests that must see the records before an error therefore call next() themselves
    // instead of draining.
    std::vector<T> out;
    for (auto& item : s) out.push_back(std::move(item));
    return out;
}

// The records as JSON lines, so that member order and number kinds show in comparisons.
template <class T>
std::string lines(const std::vector<T>& items) {
    // Each record ends with a plain LF, whatever text_line_end is on the platform, so expected
    // texts can be written the same everywhere. No records give an empty string.
    std::string s;
    for (const auto& r : items) s += to_json(r) + "\n";
    return s;
}

std::string read_text_as_lines(const std::string& text) {
    // The reader takes its text from this local object on request, so the stream has to be drained
    // before the function returns. Handing the stream itself back would leave it reading from a
    // destroyed object.
    std::istringstream in(text);
    return lines(drain(read_jsons_raw(in)));
}

// Records {"t": t} that count how many were pulled from the stream.
RecordStream times(std::vector<Value> ts, int* pulls = nullptr) {
    // The position sits behind a shared pointer because the lambda is not mutable: it may change
    // what the pointer refers to, but not its own captures. The pulls counter is a plain pointer,
    // so the caller's variable must outlive the stream.
    auto pos = std::make_shared<std::size_t>(0);
    return make_stream<NodeRecord>([ts = std::move(ts), pos, pulls]() -> std::optional<NodeRecord> {
        // The end is tested before the count goes up, so the request that finds the stream
        // finished is not counted as a pull. Five records read to the end give 5, not 6.
        if (*pos >= ts.size()) return std::nullopt;
        if (pulls) ++*pulls;
        return NodeRecord{{"t", ts[(*pos)++]}};
    });
}

std::vector<double> t_values(const std::vector<NodeRecord>& rs) {
    std::vector<double> out;
    // Reads the time as a double whether the record holds an integer or a real, so 2 and 2.0
    // compare equal here. A record without "t" makes at() fail the test rather than being left
    // out.
    for (const auto& r : rs) out.push_back(r.at("t").to_double());
    return out;
}

#ifdef PLANTLIB_NO_LZMA
// A build without liblzma: the tests of xz data skip, XzIsNotAvailable checks the refusal.
#define SKIP_WITHOUT_XZ() GTEST_SKIP() << "xz-compressed streams are not available in this build"
// Keeps the tests compiling without the library. The empty result is no xz data, so a test that
// needs real compressed bytes has to skip before it uses this.
std::string xz_compress(std::string_view, bool = false) { return {}; }
#else
// Expands to a statement that does nothing, so that the macro is written with a semicolon in both
// builds. In its other form GTEST_SKIP returns from the function it stands in, so the macro
// belongs in the test body itself; inside a helper it would leave just the helper.
#define SKIP_WITHOUT_XZ() static_cast<void>(0)
std::string xz_compress(std::string_view data, bool lzma_alone = false) {
    lzma_stream s = LZMA_STREAM_INIT;
    // The legacy .lzma format has its own encoder and takes its settings from an options
    // structure, which the preset call fills in. The .xz branch gets by with a preset number and
    // names the integrity check to store.
    if (lzma_alone) {
        lzma_options_lzma opt;
        lzma_lzma_preset(&opt, 1);
        EXPECT_EQ(lzma_alone_encoder(&s, &opt), LZMA_OK);
    } else {
        EXPECT_EQ(lzma_easy_encoder(&s, 1, LZMA_CHECK_CRC64), LZMA_OK);
    }
    // All the input goes through a single lzma_code call, so the output buffer must hold the
    // complete result from the start. The extra 1024 bytes leave room for headers and for short or
    // incompressible input that grows; with too little room the call would not return
    // LZMA_STREAM_END.
    std::string out(data.size() + 1024, '\0');
    s.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    s.avail_in = data.size();
    s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    s.avail_out = out.size();
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    // avail_out is what the encoder left unused, so the difference is the compressed length.
    // Without this the zero bytes of the unused tail would stay in the data.
    out.resize(out.size() - s.avail_out);
    lzma_end(&s);
    return out;
}
#endif

std::string from_hex(std::string_view hex) {
    std::string out;
    // Steps three characters at a time, two digits and one separator, and does not look at the
    // separator. "81-a1-61" is read at positions 0, 3 and 6 and gives three bytes; the last pair
    // needs nothing after it.
    for (std::size_t i = 0; i < hex.size(); i += 3)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

template <class... A>
std::string packed(const A&... values) {
    // The values are packed one behind another with no frame around them, so packed(map, 5) is a
    // sequence of two objects. The length is taken from the buffer because packed bytes may
    // contain zeros, which would end a C string early.
    msgpack::sbuffer buf;
    (msgpack::pack(buf, values), ...);
    return std::string(buf.data(), buf.size());
}

std::vector<Value> unpack_all(const std::string& bytes) {
    // The name given to the reader, "fixture", is what error messages start with in place of a
    // file name. As above, the input is a local object, so the stream is drained before returning.
    std::istringstream in(bytes);
    return drain(read_msgpacks_raw(in, "fixture"));
}

}  // namespace

// ---- JSON lines ----

TEST(JsonLines, LineRules) {
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"blank, garbage and prefixed lines; CR LF",
         "\ngarbage\n2024-01-01 {\"t\": 1}\n{\"t\": 2}\r\n", "{\"t\": 1}\n{\"t\": 2}\n"},
        {"CR alone ends a line", "{\"t\": 1}\r{\"t\": 2}\r\r{\"t\": 3}", "{\"t\": 1}\n{\"t\": 2}\n{\"t\": 3}\n"},
        {"byte-order mark and trailing text", "\xEF\xBB\xBF{\"t\": 1} -- ok\n", "{\"t\": 1}\n"},
        {"cut-off last line without a closing brace", "{\"t\": 1}\n{\"t\": 2, \"x\": [1, ", "{\"t\": 1}\n"},
        {"a closing brace before the first opening one", "} {\"t\": 1}\n", "{\"t\": 1}\n"},
        {"member order kept; a repeated name keeps its place, last value wins",
         R"({"b": 1, "a": {"z": 1, "y": 2}, "b": 3})", R"({"b": 3, "a": {"z": 1, "y": 2}})" "\n"},
        {"NaN and the infinities", R"({"x": NaN, "y": Infinity, "z": [-Infinity]})",
         R"({"x": NaN, "y": Infinity, "z": [-Infinity]})" "\n"},
        {"integers stay integers, fractions and exponents give reals",
         R"({"i": -12, "r": 1.0, "e": 1E2, "z": -0, "nz": -0.0, "int64": 9223372036854775807})",
         R"({"i": -12, "r": 1.0, "e": 100.0, "z": 0, "nz": -0.0, "int64": 9223372036854775807})" "\n"},
        {"out-of-range numbers", R"({"big": 9223372036854775808, "huge": 1e400, "neg": -1e400, "near": 9e308, "tiny": 1e-400})",
         R"({"big": 9.223372036854776e+18, "huge": Infinity, "neg": -Infinity, "near": Infinity, "tiny": 0.0})" "\n"},
        {"huge numbers among others on one line", R"({"a": [1e999, "1e999", 2.5e-3, 7], "b": -1e400})",
         R"({"a": [Infinity, "1e999", 0.0025, 7], "b": -Infinity})" "\n"},
        {"escapes and non-ASCII text", R"({"s": "a\"\\\/\n\u00e9é\ud83d\ude00\u0000"})",
         R"({"s": "a\"\\/\n\u00e9\u00e9\ud83d\ude00\u0000"})" "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_text_as_lines(c.in), c.out) << c.name;
}

TEST(JsonLines, BadLinesRaiseAfterTheRecordsBeforeThem) {
    // Columns count from 1 over the whole line, prefix included: in {"t": NaN.5} the value starts
    // at column 7. The first case shows that the parser gets the text up to the last '}' and no
    // further: that brace is at column 22, so the missing comma is reported at 23 although more
    // text follows. The case with a NUL passes its length, 12, because the literal would otherwise
    // end at the NUL.
    const struct {
        std::string bad;
        const char* message;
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
        // Undecodable text has an error type of its own. An unpaired surrogate escape belongs to
        // it too, although its message begins with "invalid JSON" like that of a syntax error.
        if (c.encoding) {
            EXPECT_THROW_MSG(s.next(), EncodingError, c.message);
        } else {
            EXPECT_THROW_MSG(s.next(), ParseError, c.message);
        }
        EXPECT_TRUE(s.ended());
        EXPECT_FALSE(s.next()) << "the stream stays ended after an error";
    }
}

// The file is UTF-8 text throughout: text around the braces and skipped lines must decode too.
TEST(JsonLines, UndecodableUtf8AnywhereOnALineRaises) {
    // Some of these follow the bit pattern of UTF-8 and are still forbidden: C0 AF spells '/' in
    // two bytes where one is enough, ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would
    // be U+110000, one past the last code point.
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
    // What comes after the bad bytes begins with a blank or a line end, either from the entry or
    // from the text added below. A truncated sequence is thus followed by an ASCII byte that
    // cannot complete it, and the reader must not swallow that byte as part of the character.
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
            // The reported column is where the bad sequence starts, counted in bytes: the prefix
            // "2024-01-01 " is 11 bytes long, so the error is expected at column 12. On the
            // blank-looking line nothing comes before it and the column is 1.
            EXPECT_THROW_MSG(s.next(), EncodingError,
                             "signals.jsons, line 2, column " + std::to_string(place.before.size() + 1) +
                                 ": text is not valid UTF-8");
            EXPECT_FALSE(s.next());
        }
    // Well-formed text of every length is taken, on skipped lines as well.
    EXPECT_EQ(read_text_as_lines("\xC2\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n\xF4\x8F\xBF\xBF {\"t\": 1} \xC3\xA9\n"),
              "{\"t\": 1}\n");
}

TEST(JsonLines, NestingIsBounded) {
    // The record itself is a level as well. With 999 arrays inside it the second text has 1000
    // levels and is accepted, while the first goes past the limit with 1001 arrays. The part
    // before the brackets takes six columns, so column 1007 is that of the 1001st '['. No name is
    // passed to the reader, hence "<stream>" in the message.
    const std::size_t deep = max_nesting_depth + 1;
    std::string text = "{\"a\": " + std::string(deep, '[') + std::string(deep, ']') + "}";
    std::istringstream in(text);
    EXPECT_THROW_MSG(drain(read_jsons_raw(in)), ParseError,
                     "<stream>, line 1, column 1007: invalid JSON: values nested deeper than 1000 levels");
    const std::string ok = "{\"a\": " + std::string(max_nesting_depth - 1, '[') + std::string(max_nesting_depth - 1, ']') + "}";
    std::istringstream in2(ok);
    EXPECT_EQ(drain(read_jsons_raw(in2)).size(), 1u);
}

TEST(JsonLines, LinesLongerThanTheReadBufferAndLineEndsSplitAcrossReads) {
    ts::TempDir dir;
    // 256 KiB - 1 bytes fill the first read; this line's CR ends it and its LF starts the next.
    std::string first = "{\"pad\": \"" + std::string(256 * 1024 - 1 - 12, 'x') + "\"}";
    // The text around the padding is 11 characters, 9 before and 2 after, and the padding is
    // 262144 - 1 - 12 = 262131. The line is therefore 262142 bytes, and its CR brings it to
    // 262143, exactly one read. If the size of the reader's buffer changes, this sum has to change
    // with it, or the CR and LF no longer fall into different reads.
    ASSERT_EQ(first.size() + 1, 256u * 1024 - 1);
    // At 700 KiB this line spans several reads of 256 KiB, so it has to be put together from parts
    // before it can be parsed.
    const std::string huge = "{\"big\": \"" + std::string(700 * 1024, 'y') + "\"}";
    const std::string path = dir.write("long.jsons", first + "\r\n" + huge + "\n{\"t\": 1}\n{oops}\n");
    RecordStream s = read_jsons(path);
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
    // The generator is the sole source of randomness, so one build makes the same lines from the
    // same seed in every run and a failure can be repeated. Adding or removing a draw anywhere in
    // the class changes all lines after it.
    explicit JsonLineMaker(std::uint64_t seed) : rng_(seed) {}

    std::string line() {
        std::string s = "{" + space();
        // Zero to eight members. Names are drawn independently, so a line may hold the same name
        // twice, which checks that a repeated name keeps its first place and takes the last value
        // in both readers.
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
    static constexpr std::string_view names[] = {"t", "IORSH_AI_03", "IORSH_AI_13_VAL", "IORSH_DO_033", "",
                                                 "x", "T\xC3\xA4ter", "\xE2\x82\xAC", "a b", "t\\n", "t\\u0041",
                                                 "IORSH_DI_024_LONGER_THAN_SIXTEEN"};
    // Valid literals stand next to near misses such as "tru" and "nulll", so that a reader which
    // tests just the first letters gives itself away. The lone surrogate escape and the raw tab
    // inside a string are errors within otherwise complete strings.
    static constexpr std::string_view words[] = {
        "true", "false", "null", "tru", "nulll", "NaN", "Infinity", "-Infinity", "-NaN", "Inf",
        "\"\"", "\"on\"", "\"T\xC3\xA4ter \xF0\x9F\x98\x80\"", "\"a\\\"b\"", "\"\\u00e9\"", "\"\\ud800\"",
        "{}", "[]", "[1, 2.5]", "{\"a\": 1}", "\"tab\tin\"", "'x'"};
    // Values at the edges of the number types, together with spellings JSON forbids, such as 01,
    // +1, 1. and .5. 9007199254740993 is 2^53 + 1, which a double cannot hold, so an integer that
    // passes through a double comes out changed. The integers around 9223372036854775807 and
    // 18446744073709551615 lie at the ends of int64 and uint64.
    static constexpr std::string_view numbers[] = {
        "0", "-0", "-0.0", "0.0", "1E5", "1e+5", "1e-5", "2.5E-3", "1e300", "-1e300", "1e301", "1e308",
        "1e309", "9e308", "1e400", "-1e400", "1e-400", "4.9e-324", "2.2250738585072011e-308",
        "1.7976931348623157e308", "9007199254740993", "999999999999999999", "1000000000000000000",
        "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
        "18446744073709551615", "18446744073709551616", "0.1", "123456789.123456789e-5",
        "00", "01", "-", "+1", "1.", ".5", "1e", "1e+", "-.5", "1.5.3", "0x10", "1_000", "1e05", "1E-05"};
    static constexpr char bytes[] = {',', ':', '"', '\\', '{', '}', '[', ' ', '\t', '\r', '\n', '\v', '\0',
                                     '0', '9', '-', '+', '.', 'e', 'E', 'n', 't', '\x7f', '\x01'};

    // Gives 0 to n - 1. n must not be zero, since the remainder would then be undefined; callers
    // with a length that may be zero add one to it.
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    template <class T, std::size_t N>
    const T& any(const T (&a)[N]) { return a[pick(N)]; }

    std::string space() {
        static constexpr std::string_view spaces[] = {"  ", "\t", "\r", "\n", " \r\n\t", "\xC2\xA0", "\f", "\v"};
        // Of 16 outcomes, four give no space, eight give one blank and four give an entry of the
        // list. The list also holds a no-break space, a form feed and a vertical tab, which are
        // not white space in JSON, so a line can be invalid before any damage is done to it.
        const std::size_t n = pick(16);
        return n < 4 ? "" : n < 12 ? " " : std::string(any(spaces));
    }

    // Leading zeros are possible and n = 0 gives an empty string. Callers that build an integer
    // put a digit from 1 to 9 in front, because JSON does not allow a number such as 012.
    std::string digits(std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
        return s;
    }

    std::string value() {
        switch (pick(12)) {
        case 0: return std::string(any(words));
        case 1: return std::string(any(numbers));
        // The fraction has 1 to 20 digits, more than a double can keep, and the exponent goes up
        // to 339 with either sign, so results cover rounding, overflow to infinity and underflow
        // to zero.
        case 2: {  // recorded reals, every length of fraction and exponent
            std::string s = (pick(4) == 0 ? "-" : "") + std::to_string(pick(100000));
            if (pick(4) != 0) s += "." + digits(1 + pick(20));
            if (pick(4) == 0) s += std::string(pick(2) ? "e" : "E") + std::string(any(signs)) + std::to_string(pick(340));
            return s;
        }
        // An integer of 1 to 30 digits. The int64 limit has 19 digits, so values fall on both
        // sides of the point where an integer has to become a real.
        case 3: return (pick(3) == 0 ? "-" : "") + std::string(1, static_cast<char>('1' + pick(9))) + digits(pick(30));
        // An integer of 241 to 320 digits. The largest double has 309 digits before the point, so
        // some of these are finite and others overflow to infinity, without an exponent to hint at
        // it.
        case 4: return std::string(1, static_cast<char>('1' + pick(9))) + digits(240 + pick(80));
        // Seven of the twelve outcomes end here: half of them are 0 or 1, the others lie between 0
        // and 39999. They keep enough plain lines in the mix for the flat reader to accept.
        default: return std::to_string(pick(2) ? pick(2) : pick(40000));
        }
    }
    static constexpr std::string_view signs[] = {"", "+", "-"};

    void mutate(std::string& s) {
        // The position may be one past the last character. Inserting and cutting work there, but
        // replacing and erasing do not, so those cases test the position first. The same tests
        // cover a string that an earlier change has emptied.
        const std::size_t at = pick(s.size() + 1);
        switch (pick(9)) {
        case 0: case 1: case 2: if (at < s.size()) s[at] = any(bytes); break;
        // An arbitrary byte, unlike the chosen ones above, so this is what mostly breaks UTF-8.
        // The other changes can do so as well when they hit a character of several bytes.
        case 3: if (at < s.size()) s[at] = static_cast<char>(rng_()); break;
        case 4: case 5: s.insert(at, 1, any(bytes)); break;
        case 6: case 7: if (at < s.size()) s.erase(at, 1); break;
        // Cuts the text at the position, possibly down to nothing, like a recording that stopped
        // in the middle of a line.
        default: s.resize(at); break;
        }
    }

    std::mt19937_64 rng_;
};

// A record's text and the kind of each member, which the text alone does not show for every value.
std::string text_and_kinds(const NodeRecord& r) {
    // The kinds are those of the record's own members. Values inside nested lists and records are
    // compared through their JSON text alone.
    std::string s = to_json(r);
    for (const auto& [name, v] : r) s += std::string(" ") + std::string(v.kind_name());
    return s;
}

}  // namespace

// The reader of flat records takes a line only when it reads it exactly as the general JSON reader
// does (members, their order and kinds); everything else it leaves to that reader.
TEST(JsonLines, FlatRecordsReadAsTheGeneralReaderReadsThem) {
    JsonLineMaker make(20261215);
    // This counter hides the function of the same name inside the test. It counts the candidates
    // that get past the checks below, so the shares tested at the end refer to texts the flat
    // reader was really offered.
    std::size_t taken = 0, lines = 0;
    for (int i = 0; i < 6000; ++i) {
        const std::string line = make.line();
        // What the line reader hands over: UTF-8 text from the first '{' to the last '}'.
        const std::size_t open = line.find('{'), close = line.rfind('}');
        // Damage may have removed a brace or left the last '}' before the first '{'. The line
        // reader skips such lines, so there is nothing to compare.
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        const std::string_view text = std::string_view(line).substr(open, close + 1 - open);
        if (!streams_detail::valid_utf8(text)) continue;
        ++lines;
        // The record and the places are new for each line, so what a refused line may have left
        // half filled cannot reach the next comparison.
        NodeRecord flat;
        streams_detail::MemberPlaces places;
        // A refusal is a correct answer for any line, since the general reader then takes over.
        // The comparison is therefore one-sided, and the counts at the end keep a reader that
        // refuses everything from passing.
        if (!streams_detail::read_flat_record(text, flat, places)) continue;
        ++taken;
        std::string general;
        try {
            general = text_and_kinds(json_value_from_text(text).as_record());
        } catch (const Error& e) {
            // If the general reader refuses a text the flat one accepted, the error text takes the
            // place of the record. It cannot equal a record's JSON, so the assertion below fails
            // and shows the reason.
            general = std::string("error: ") + e.what();
        }
        ASSERT_EQ(text_and_kinds(flat), general) << line;
    }
    // Both outcomes occur often enough for the comparison to mean something.
    EXPECT_GT(taken, lines / 10);
    EXPECT_GT(lines - taken, lines / 10);
}

TEST(JsonLines, FilesOpenOnFirstRequest) {
    ts::TempDir dir;
    const std::string missing = dir.file("nowhere.jsons");
    RecordStream s = read_jsons(missing);  // not opened yet: no error
    EXPECT_THROW_MSG(s.next(), FileError, missing + ": cannot open: " + ts::errno_text(ENOENT));
#ifdef PLANTLIB_NO_LZMA
    // The file exists here, so the error has to come from the absent xz support and not from a
    // failed open.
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
    // Each call overwrites the same file and drains the stream before it returns, so no reader
    // still holds the file when the next call writes it. The damage checks below rely on the fixed
    // name for their messages.
    const auto read = [&](const std::string& bytes) {
        return lines(drain(read_jsons_xz(dir.write("s.jsons.xz", bytes))));
    };
    EXPECT_EQ(read(xz_compress(a) + xz_compress(b)), a + b);
    EXPECT_EQ(read(xz_compress(a, true)), a);

    // Cut off: the records decoded before the damage arrive, then the error.
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "{\"t\": " + std::to_string(i) + ", \"IORSH_DI_001\": 1}\n";
    std::string packed_text = xz_compress(text);
    // The last bytes of an .xz file are its index and footer, so removing 30 bytes leaves the file
    // without a proper end while nearly all the compressed data stays in place.
    packed_text.resize(packed_text.size() - 30);
    RecordStream s = read_jsons_xz(dir.write("cut.jsons.xz", packed_text));
    std::size_t n = 0;
    // The records are counted inside the statement that must throw, since drain would lose them. A
    // reader that reported the damage at once would leave n at zero and fail the next check.
    EXPECT_THROW_MSG(while (s.next())++ n, ParseError,
                     dir.file("cut.jsons.xz") + ": damaged xz data: compressed data is cut off");
    EXPECT_GT(n, 0u);
    EXPECT_THROW_MSG(read(std::string("{\"t\": 1}\n")), ParseError,
                     dir.file("s.jsons.xz") + ": damaged xz data: not in the xz or lzma format");
    // An empty file is reported as cut off and not as a foreign format: no byte contradicts the
    // format, there are just too few of them. Plain text, in contrast, is refused by its first
    // bytes.
    EXPECT_THROW_MSG(read(std::string()), ParseError,
                     dir.file("s.jsons.xz") + ": damaged xz data: compressed data is cut off");
}

TEST(JsonLines, AbandonedXzReaderStopsItsThread) {
    SKIP_WITHOUT_XZ();
    ts::TempDir dir;
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "{\"t\": " + std::to_string(i) + "}\n";
    const std::string path = dir.write("big.jsons.xz", xz_compress(text));
    // Each round takes a single record out of 200,000 and then destroys the stream, so the thread
    // still has most of the file ahead of it. Repeating this gives a timing-dependent hang more
    // than one chance to show.
    for (int round = 0; round < 3; ++round) {
        RecordStream s = read_jsons_xz(path);
        EXPECT_EQ(s.next()->at("t").as_int(), 0);
    }  // dropped while the read-ahead thread is busy: must not hang or crash
}

// ---- MessagePack ----

TEST(Msgpack, DecodesTheValueKinds) {
    msgpack::sbuffer buf;
    msgpack::packer<msgpack::sbuffer> pk(buf);
    // The header announces nine pairs, and nine are packed below. "t" is packed twice, so the
    // record ends up with eight members. A pair added to this test needs a higher count here, or
    // the decoder would take it for the next object.
    pk.pack_map(9);
    pk.pack(std::string("t"));
    pk.pack(1.5);
    pk.pack(std::string("i"));
    pk.pack(-7);
    pk.pack(std::string("u"));
    pk.pack(std::numeric_limits<std::uint64_t>::max());
    pk.pack(std::string("f"));
    pk.pack(0.25f);
    pk.pack(std::string("s"));
    pk.pack(std::string("\xC3\xA9"));
    pk.pack(std::string("b"));
    pk.pack_bin(2);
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
    // A byte-string key is stored under a marked name made by byte_string_key, so it cannot be
    // mixed up with the text key of the same letters.
    EXPECT_EQ(r.keys(), (std::vector<std::string>{"t", "i", "u", "f", "s", "b", "l", byte_string_key("key")}));
    EXPECT_EQ(r.at("t").as_int(), 2);
    EXPECT_EQ(r.at("i").as_int(), -7);
    // The largest uint64 does not fit an int64, so it is read as the nearest real. The literal is
    // rounded in the same way, to 2^64, which is why an exact comparison holds.
    EXPECT_EQ(r.at("u").as_real(), 18446744073709551615.0);
    EXPECT_EQ(r.at("f").as_real(), 0.25);
    EXPECT_EQ(r.at("s").as_text(), "\xC3\xA9");
    EXPECT_EQ(r.at("b").as_bytes().data, std::string("\x00\x01", 2));
    EXPECT_EQ(to_json(r.at("l")), "[null, true, {}]");
}

// Every width of container header, empty ones included, leaves the decoder in step with the data.
TEST(Msgpack, EmptyContainersOfEveryWidth) {
    // The bars mark where the objects end, in the bytes and in the expected text alike. In the
    // first case 81-a1-61 opens a map with the key "a", dc-00-00 is an array with a 16-bit count
    // of zero, 80 is an empty map, and 81-a1-74-01 is {"t": 1}. A decoder that got the width of
    // the count wrong would show it in the objects that follow.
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
        // The random bytes, 64 to 2111 of them, are not MessagePack themselves. They are the
        // choices from which the checker builds its values and forms, just as a fuzzer's input
        // would be. An empty result means that nothing differed.
        std::vector<std::uint8_t> choices(64 + rng() % 2048);
        for (auto& b : choices) b = static_cast<std::uint8_t>(rng());
        const std::string difference = plantlib_fuzz::msgpack_forms::check(choices.data(), choices.size());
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
        // Objects are appended until the choices run out, and the size after each one is noted, so
        // ends rises steadily and ends[i] is the offset just behind object i.
        while (!c.exhausted()) {
            gen.object(bytes);
            ends.push_back(bytes.size());
        }
        const std::size_t cut = rng() % (bytes.size() + 1);
        // Counts the objects that end at or before the cut. With ends 3, 7, 9 and a cut at 7,
        // upper_bound points at 9, so two objects are whole and the expected length is 7. With a
        // cut at 2 none is whole, and the length must be 0 because ends has no entry to look up.
        const auto before = static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin());
        const std::size_t end = before == 0 ? 0 : ends[before - 1];
        const auto whole = streams_detail::whole_objects(bytes);
        EXPECT_EQ(whole.length, bytes.size()) << "round " << round;
        EXPECT_EQ(whole.count, ends.size()) << "round " << round;
        const auto part = streams_detail::whole_objects(std::string_view(bytes).substr(0, cut));
        EXPECT_EQ(part.length, end) << "round " << round << ", cut at " << cut;
        EXPECT_EQ(part.count, before) << "round " << round << ", cut at " << cut;
        // Being cut off is not damage: the flag must stay clear, so that a caller can wait for
        // more bytes instead of reporting an error.
        EXPECT_FALSE(part.bad);
        // The reserved byte goes in exactly at an object boundary, so the whole objects before it
        // still count and the length stops right in front of it. The joined string lives until the
        // end of this statement; what is used afterwards are a length and a flag.
        const auto bad = streams_detail::whole_objects(bytes.substr(0, end) + "\xC1" + bytes.substr(end));
        EXPECT_EQ(bad.length, end) << "round " << round;
        EXPECT_TRUE(bad.bad) << "round " << round;
        // The expectations above go on after a failure. This ends the test at the first bad round,
        // which would otherwise be followed by up to 2000 more reports.
        ASSERT_FALSE(HasFailure());
    }
    // Forms the generator makes seldom: every fixext size; ext, bin and str with each width of length.
    const std::string rare[] = {
        from_hex("d4-01-00"), from_hex("d5-01-00-00"), from_hex("d6-01") + std::string(4, '\0'),
        from_hex("d7-01") + std::string(8, '\0'), from_hex("d8-01") + std::string(16, '\0'),
        from_hex("c7-02-05-aa-bb"), from_hex("c8-00-02-05-aa-bb"), from_hex("c9-00-00-00-01-05-aa"),
        from_hex("c4-01-aa"), from_hex("c5-00-01-aa"), from_hex("c6-00-00-00-01-aa"),
        from_hex("d9-01-61"), from_hex("da-00-01-61"), from_hex("db-00-00-00-01-61")};
    for (const auto& form : rare) {
        // A second object right behind the form shows whether its length was found exactly: one
        // byte too few or too many, and the count or the total length is wrong. The same form
        // without its last byte must count as no object.
        const std::string two = form + packed(1);
        EXPECT_EQ(streams_detail::whole_objects(two).count, 2u) << form.size();
        EXPECT_EQ(streams_detail::whole_objects(two).length, two.size()) << form.size();
        EXPECT_EQ(streams_detail::whole_objects(std::string_view(form).substr(0, form.size() - 1)).count, 0u);
    }
}

TEST(Msgpack, ExtensionValuesAndTimestamps) {
    // Type -1 is the timestamp, in three sizes. The 4-byte form holds seconds: 5a4af6a5 is
    // 1514862245. The 8-byte form has the nanoseconds in its upper 30 bits, so a1dcd7c8 shifted
    // right by two gives 678901234, and the seconds in the lower 34. The 12-byte form has 4 bytes
    // of nanoseconds and 8 of signed seconds, so a time just before 1970 is -1 second plus
    // 999999999 nanoseconds. Type 1 has no such meaning and keeps its raw byte.
    const auto v = unpack_all(from_hex("d4-01-10") + from_hex("d6-ff-5a-4a-f6-a5") +
                              from_hex("d7-ff-a1-dc-d7-c8-5a-4a-f6-a5") +
                              from_hex("c7-0c-ff-3b-9a-c9-ff-ff-ff-ff-ff-ff-ff-ff-ff"));
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0]["ext_type"].as_int(), 1);
    EXPECT_EQ(v[0]["data"].as_bytes().data, "\x10");
    EXPECT_EQ(to_json(v[1]), R"({"ext_type": -1, "seconds": 1514862245, "nanoseconds": 0})");
    EXPECT_EQ(to_json(v[2]), R"({"ext_type": -1, "seconds": 1514862245, "nanoseconds": 678901234})");
    EXPECT_EQ(to_json(v[3]), R"({"ext_type": -1, "seconds": -1, "nanoseconds": 999999999})");
}

TEST(Msgpack, CutOffTailEndsTheSequenceWithoutError) {
    const std::string one = packed(std::map<std::string, int>{{"t", 1}});
    const std::string two = packed(std::map<std::string, std::string>{{"t", "some text"}});
    // What these tails share is that more bytes could still complete them. cb, for instance,
    // announces an eight-byte real of which one byte is there. The reader treats that as a
    // recording that is still being written or was interrupted, and ends after the last whole
    // object.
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
        ASSERT_EQ(v.size(), 1u) << c.name;
        EXPECT_EQ(to_json(v[0]), R"({"t": 1})") << c.name;
    }
}

TEST(Msgpack, MalformedDataRaisesAfterTheObjectsBeforeIt) {
    const std::string good = packed(1);
    // Here more bytes would not help, so the reader raises an error instead of ending quietly.
    // Objects are counted from 1 and a good one comes first, hence "object 2". 3b9aca00 is
    // 1000000000, one more than the nanoseconds of a second can be, and the last case opens 1001
    // arrays of one element each.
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
    // std::map packs its keys in sorted order, which puts "IORSH_DI_005" before "t". The reader
    // keeps the order of the file, so the expected text below has the time second.
    for (int i = 0; i < 5000; ++i) bytes += packed(std::map<std::string, int>{{"t", i}, {"IORSH_DI_005", i % 2}});
    const std::string plain = dir.write("signals.msgpack", bytes);
    const std::string xz = dir.write("signals.msgpack.xz", xz_compress(bytes));
    const auto a = drain(as_records(read_msgpacks(plain)));
    const auto b = drain(as_records(read_msgpacks_xz(xz)));
    ASSERT_EQ(a.size(), 5000u);
    EXPECT_EQ(lines(a), lines(b));
    EXPECT_EQ(to_json(a[4999]), R"({"IORSH_DI_005": 1, "t": 4999})");

    // The second object is the bare number 5. The conversion to records complains when that object
    // is requested and not earlier, so the record before it is still delivered.
    RecordStream r = as_records(read_msgpacks(dir.write("mixed.msgpack", packed(std::map<std::string, int>{{"t", 1}}, 5))));
    EXPECT_TRUE(r.next());
    EXPECT_THROW_MSG(r.next(), TypeError, "object 2 of the stream is integer, not a record");
}

// ---- Several threads writing one file's records ----

namespace {

// An error as the comparisons show it: its type and its message.
std::string error_text(const Error& e) { return std::string("error ") + typeid(e).name() + ": " + e.what(); }

// One file's records written by the general reader, one after another, and then its error.
std::string general_jsons(const std::string& path, StreamForm form) {
    std::string out;
    try {
        RecordStream records = form == StreamForm::jsons      ? read_jsons(path)
                               : form == StreamForm::jsons_xz ? read_jsons_xz(path)
                               : form == StreamForm::msgpack  ? as_records(read_msgpacks(path))
                                                              : as_records(read_msgpacks_xz(path));
        // The text written before a failure stays in the result and the error is added behind it.
        // A single string comparison thus covers the records, the place where they stop, and the
        // type and message of the error.
        for (const auto& r : records) {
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
    std::string out;
    try {
        // The callback joins the texts in the order it receives them. The comparison therefore
        // also fails if the pieces of several threads arrive out of file order.
        streams_detail::write_as_jsons_in_pieces(
            path, form, [&out](std::string_view text) { out += text; }, threads, piece);
    } catch (const Error& e) {
        out += error_text(e);
    }
    return out;
}

// Compares the two on one file's bytes in a form, for pieces of every size up to far beyond the
// file, with one and with three threads.
void expect_pieced_as_general(const ts::TempDir& dir, const std::string& bytes, StreamForm form, const std::string& what) {
    const bool xz = form == StreamForm::jsons_xz || form == StreamForm::msgpack_xz;
    // Both readings use the same path, since error messages contain it. The file is overwritten by
    // each call, so the name stays the same and so does the expected text.
    const std::string path = dir.write(xz ? "f.xz" : "f", xz ? xz_compress(bytes) : bytes);
    const std::string expected = general_jsons(path, form);
    // Pieces of a single byte force a border at every place where one is allowed, and 1 MiB puts
    // these small files into one piece. A mismatch returns from this helper alone; the calling
    // test goes on with its next case.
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

// Cut at line ends, JSON lines come out as the general reader gives them, and errors name the
// line they are on, also after a line too long to be cut and given to the general reader alone.
TEST(WriteAsJsons, JsonLinesCutAtLineEnds) {
    ts::TempDir dir;
    // The record is 28 characters long, so pieces of 1 to 17 bytes are shorter than a line, while
    // 100 bytes span several of them.
    const std::string rec = R"({"t": 1.5, "a": 1, "b": "x"})";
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
        {"nesting and escapes", repeated(R"({"t": 1, "n": {"a": [1, 2]}, "e": "\u00e9\n"})" "\n", 30)},
        {"a line longer than the pieces, then a bad one", repeated(rec + "\n", 5) + longer + "\n" + rec + "\n" + "{,}\n"},
    };
    for (const auto& c : cases) {
        expect_pieced_as_general(dir, c.text, StreamForm::jsons, c.name);
        // Compressed copies are tested for the short texts alone, since each call reads the file
        // 15 times. The text with the 3000-character line is the one this leaves out.
        if (c.text.size() < 2000) expect_pieced_as_general(dir, c.text, StreamForm::jsons_xz, c.name);
    }
}

// Generated and damaged lines with every kind of line end: the same text and the same error.
TEST(WriteAsJsons, GeneratedJsonLinesAsTheGeneralReaderReadsThem) {
    ts::TempDir dir;
    JsonLineMaker make(20261231);
    std::mt19937_64 rng(1231);
    // LF is listed twice and so is drawn in two cases out of five. The double LF adds an empty
    // line, which has to count in line numbers without giving a record.
    static constexpr std::string_view ends[] = {"\n", "\n", "\r\n", "\r", "\n\n"};
    for (int file = 0; file < 60; ++file) {
        std::string text;
        // Zero to 119 lines, so an empty file can occur. About one line in eight comes from the
        // generator; its text may contain line ends of its own, in which case it becomes several
        // lines of the file.
        const std::size_t n = rng() % 120;
        // Mostly whole lines, so that an error comes late in the file now and then.
        for (std::size_t i = 0; i < n; ++i) text += (rng() % 8 == 0 ? make.line() : R"({"t": 1, "x": 2.5})") + std::string(ends[rng() % 5]);
        expect_pieced_as_general(dir, text, StreamForm::jsons, "file " + std::to_string(file));
    }
}

// Cut at object ends, MessagePack comes out as the general reader gives it: every legal form of
// every value kind inside the records, objects that are not records, cut-off tails and bytes no
// object starts with.
TEST(WriteAsJsons, MessagePackCutAtObjectEnds) {
    ts::TempDir dir;
    const std::string rec = packed(std::map<std::string, double>{{"t", 1.5}, {"v", 2}});
    // The object with the error mostly follows 30 good records, so a message that counts objects
    // must say 31 whatever the pieces are. The byte no object starts with appears both between
    // objects and inside a map, because a search for object ends meets the two in different
    // states.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"records", repeated(rec, 50)},
        {"empty 16- and 32-bit maps and arrays", repeated(rec + from_hex("de-00-00") + from_hex("81-a1-61-dd-00-00-00-00"), 20)},
        {"cut-off tail", repeated(rec, 30) + rec.substr(0, rec.size() - 2)},
        {"a map claiming 2^32-1 pairs at the end", repeated(rec, 30) + from_hex("df-ff-ff-ff-ff-a1-61")},
        {"not a record", repeated(rec, 30) + packed(7) + repeated(rec, 3)},
        {"a byte no object starts with", repeated(rec, 30) + from_hex("c1") + repeated(rec, 3)},
        {"a byte no object starts with, inside a record", repeated(rec, 30) + from_hex("81-a1-61-c1") + repeated(rec, 3)},
        {"a byte string, which JSON cannot write", repeated(rec, 30) + from_hex("81-a1-62-c4-01-00") + rec},
        {"an object longer than the pieces", repeated(rec, 3) + packed(std::map<std::string, std::string>{{"s", std::string(3000, 'z')}}) + repeated(rec, 3) + packed(1)},
    };
    for (const auto& c : cases) {
        expect_pieced_as_general(dir, c.bytes, StreamForm::msgpack, c.name);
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
            // Writes a map header for one pair and the key "v"; the generated object then becomes
            // its value. Without this most objects would be refused as not being records, and the
            // comparison would end at the first one.
            bytes += from_hex("81-a1-76");  // {"v": ...}
            gen.object(bytes);
        }
        if (rng() % 3 == 0) bytes[rng() % bytes.size()] = static_cast<char>(rng());
        // The new length is below the current one, so at least one byte is lost. Together with the
        // overwritten byte above, about four files in nine stay undamaged.
        if (rng() % 3 == 0) bytes.resize(rng() % bytes.size());
        expect_pieced_as_general(dir, bytes, StreamForm::msgpack, "file " + std::to_string(file));
    }
}

// ---- Peer suites ----

TEST(PeerSuites, JsonParsing) {
    const fs::path dir = ts::testdata_dir() / "json" / "test_parsing";
    // Accepted here by design: the JSON lines of a recording may hold these literals.
    const std::set<std::string> literals = {"n_number_NaN.json", "n_number_infinity.json",
                                            "n_number_minus_infinity.json"};
    std::size_t checked = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const std::string text = ts::read_bytes(entry.path());
        bool accepted = false;
        try {
            json_value_from_text(text);
            accepted = true;
        } catch (const Error&) {
        }
        // The file name carries the verdict: y_ must be accepted and n_ refused. The listed
        // literals have n_ names, so they have to be tested before that branch.
        if (name.starts_with("y_") || literals.count(name)) {
            EXPECT_TRUE(accepted) << name;
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(accepted) << name;
        }
        ++checked;  // i_ files: either outcome, as long as nothing crashes
    }
    // A lower bound on the files seen. Without it an empty directory would pass, as the loop would
    // have nothing to check.
    EXPECT_GT(checked, 300u);
}

TEST(PeerSuites, JsonTransform) {
    const fs::path dir = ts::testdata_dir() / "json" / "test_transform";
    // These fix choices the JSON standard leaves open. A repeated key takes its last value, so
    // {"a": 1, "a": 2} gives 2. The composed and the decomposed spelling of the same letter stay
    // two members, since keys are not normalised. Integers beyond int64 become reals, and strings
    // with invalid code points are refused.
    const struct {
        const char* file;
        const char* json;  // nullptr: must be refused
    } cases[] = {
        {"number_-9223372036854775808.json", "[-9223372036854775808]"},
        {"number_-9223372036854775809.json", "[-9.223372036854776e+18]"},
        {"number_1.0.json", "[1.0]"},
        {"number_1.000000000000000005.json", "[1.0]"},
        {"number_1000000000000000.json", "[1000000000000000]"},
        {"number_10000000000000000999.json", "[1e+19]"},
        {"number_1e-999.json", "[0.0]"},
        {"number_1e6.json", "[1000000.0]"},
        {"number_9223372036854775807.json", "[9223372036854775807]"},
        {"number_9223372036854775808.json", "[9.223372036854776e+18]"},
        {"object_key_nfc_nfd.json", R"({"\u00e9": "NFC", "e\u0301": "NFD"})"},
        {"object_same_key_different_values.json", R"({"a": 2})"},
        {"object_same_key_same_value.json", R"({"a": 1})"},
        {"object_same_key_unclear_values.json", R"({"a": 0})"},
        {"string_with_escaped_NULL.json", R"(["A\u0000B"])"},
        {"string_1_escaped_invalid_codepoint.json", nullptr},
        {"string_1_invalid_codepoint.json", nullptr},
        {"string_3_escaped_invalid_codepoints.json", nullptr},
        {"string_3_invalid_codepoints.json", nullptr},
    };
    for (const auto& c : cases) {
        const std::string text = ts::read_bytes(dir / c.file);
        if (!c.json) {
            EXPECT_THROW(json_value_from_text(text), Error) << c.file;
            continue;
        }
        EXPECT_EQ(to_json(json_value_from_text(text)), c.json) << c.file;
    }
}

TEST(PeerSuites, Msgpack) {
    std::string text = ts::read_bytes(ts::testdata_dir() / "msgpack" / "msgpack-test-suite.json");
    const Value suite = json_value_from_text(text);
    std::size_t encodings = 0;
    for (const auto& [group, cases] : suite.as_record()) {
        for (const Value& c : cases.as_list()) {
            // A case lists several encodings of one value, and each of them has to decode to it by
            // itself.
            for (const Value& hex : c["msgpack"].as_list()) {
                SCOPED_TRACE(group + " " + hex.as_text());
                const auto v = unpack_all(from_hex(hex.as_text()));
                ASSERT_EQ(v.size(), 1u);
                const Value& got = v[0];
                // The order of these branches matters when a case has more than one of the
                // members: "bignum" is looked at first, as its text keeps digits that a JSON
                // number would lose.
                if (const Value* big = c.find("bignum")) {
                    // Integers past int64 are the nearest real by design.
                    if (got.is_int()) EXPECT_EQ(format_int(got.as_int()), big->as_text());
                    else EXPECT_EQ(got.as_real(), std::stod(big->as_text()));
                } else if (const Value* n = c.find("number")) {
                    // Compared as doubles because the same number may be encoded as an integer or
                    // as a float, which gives different kinds with equal values.
                    EXPECT_EQ(got.to_double(), n->to_double());
                } else if (const Value* b = c.find("binary")) {
                    EXPECT_EQ(got.as_bytes().data, from_hex(b->as_text()));
                } else if (const Value* t = c.find("timestamp")) {
                    EXPECT_EQ(got["ext_type"].as_int(), -1);
                    EXPECT_EQ(got["seconds"].as_int(), t->as_list()[0].as_int());
                    EXPECT_EQ(got["nanoseconds"].as_int(), t->as_list()[1].as_int());
                } else if (const Value* e = c.find("ext")) {
                    EXPECT_EQ(got["ext_type"].as_int(), e->as_list()[0].as_int());
                    EXPECT_EQ(got["data"].as_bytes().data, from_hex(e->as_list()[1].as_text()));
                } else {
                    // Takes the first member of the case as the expected value, so in the suite's
                    // data that member has to come before "msgpack". The comparison goes through
                    // JSON text, which covers nested lists and maps in one step.
                    const Value& want = c.as_record().entry(0).second;  // nil, bool, string, array, map
                    EXPECT_EQ(to_json(got), to_json(want));
                }
                ++encodings;
            }
        }
    }
    EXPECT_GT(encodings, 200u);
}

TEST(PeerSuites, Xz) {
    SKIP_WITHOUT_XZ();
    std::size_t good = 0, bad = 0;
    for (const auto& entry : fs::directory_iterator(ts::testdata_dir() / "xz")) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".xz") && !name.ends_with(".lzma")) continue;
        bool decoded = false;
        std::string why;
        try {
            auto src = streams_detail::xz_source(streams_detail::open_file(entry.path().string()), name);
            char buf[4096];
            // The data itself is not looked at. Reading on to the end matters, because damage late
            // in a file shows up after the earlier blocks have been decoded.
            while (src->read(buf, sizeof buf) > 0) {
            }
            decoded = true;
        } catch (const ParseError& e) {
            why = e.what();
        }
        if (name.starts_with("good-")) {
            EXPECT_TRUE(decoded) << name << ": " << why;
            ++good;
        } else if (name != "unsupported-check.xz") {  // may decode, with or without a warning
            // A damaged file must fail with a ParseError that says so. Another type of error is
            // not caught above and fails the test, so a file that could not be opened does not
            // pass for a damaged one.
            EXPECT_FALSE(decoded) << name;
            EXPECT_NE(why.find("damaged xz data"), std::string::npos) << why;
            ++bad;
        }
    }
    // The counts are exact so that a missing or renamed test file is noticed. They have to be
    // adjusted whenever files are added to the directory.
    EXPECT_EQ(good, 25u);
    EXPECT_EQ(bad, 53u);
}

// ---- Operations ----

TEST(FilterSinceTill, WindowAndEarlyEnd) {
    // The pulls show when reading stops. For 2 to 3 over the times 1, 2, 3, 4, 2 the 1 is dropped,
    // 2 and 3 pass, and 4 ends the stream: four pulls. Without an upper bound all five are read
    // and the late 2 is dropped for being too early. For 0 to 0.5 the first record is already too
    // late, so one pull is enough.
    const struct {
        std::optional<double> since, till;
        std::vector<double> out;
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
        int pulls = 0;
        const auto got = drain(filter_since_till(times({1, 2, 3, 4, 2}, &pulls), c.since, c.till));
        EXPECT_EQ(t_values(got), c.out);
        EXPECT_EQ(pulls, c.pulls);
    }
}

TEST(FilterSinceTill, TimeIsCheckedOnlyWithABound) {
    EXPECT_EQ(drain(filter_since_till(stream_of<NodeRecord>({{{"x", 1}}}))).size(), 1u);
    // With either bound set, a record without a usable time is an error and is not dropped
    // silently. A text is refused even if it looks like a time of day.
    EXPECT_THROW_MSG(drain(filter_since_till(stream_of<NodeRecord>({{{"x", 1}}}), 0.0)), KeyError,
                     "record has no \"t\"");
    EXPECT_THROW_MSG(drain(filter_since_till(times({"12:00"}), std::nullopt, 5.0)), TypeError,
                     "\"t\" of a record is text, not a number");
}

TEST(Progress, ReportsQuantisedFractionsAndAFinalOne) {
    // Fractions are limited to 0..1, rounded down to a step, and reported when they change. In the
    // first case 0 and 0.5 both give 0.0, reported once; 29 gives 0.28, as 0.29 / 0.01 is slightly
    // below 29 in doubles; 150 is limited to 1.0. The closing 1.0 comes at the end of the stream
    // even if 1.0 was already reported, and also for an empty stream.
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
        const auto got = drain(progress(times(c.ts), c.since, c.till, [&](double f) { calls.push_back(f); }, c.granularity));
        // Progress watches the stream and does not filter it: records outside the window pass
        // through as well.
        EXPECT_EQ(got.size(), c.ts.size());
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(Progress, ErrorsAndEarlyStop) {
    std::vector<double> calls;
    auto cb = [&](double f) { calls.push_back(f); };
    EXPECT_THROW_MSG(drain(progress(times({1}), 5, 5, cb)), ValueError,
                     "progress: the time window is empty (till equals since)");
    EXPECT_THROW_MSG(drain(progress(stream_of<NodeRecord>({{{"x", 1}}}), 0, 1, cb)), KeyError, "record has no \"t\"");
    // Both failures above come before a fraction could be computed, so the callback has not been
    // called. The list is then reused below and has to start empty.
    EXPECT_TRUE(calls.empty());
    RecordStream s = progress(times({10, 20, 30}), 0, 100, cb);
    s.next();
    s.next();
    s = RecordStream();  // abandoned: no final call
    EXPECT_EQ(calls, (std::vector<double>{0.1, 0.2}));
}

TEST(MergeByT, TiesLeaveInArgumentOrderAndMissingTimeIsZero) {
    // Builds one input whose records carry the input's name. A null Value stands for a record with
    // no "t" member at all, which is not the same as a record whose "t" is null; the latter raises
    // an error once it is compared.
    auto tagged = [](std::vector<std::pair<Value, const char*>> rs) {
        std::vector<NodeRecord> v;
        for (auto& [t, tag] : rs) {
            NodeRecord r;
            if (!t.is_null()) r.set("t", t);
            r.set("from", tag);
            v.push_back(std::move(r));
        }
        return stream_of(std::move(v));
    };
    // At time 1 both inputs have a record and the first argument goes first. The integer 1 and the
    // real 2.0 are ordered as numbers but keep their kinds, so 2.0 is still written with its
    // fraction.
    EXPECT_EQ(lines(drain(merge_iterables_by_t(tagged({{1, "a"}, {3, "a"}}), tagged({{1, "b"}, {2.0, "b"}})))),
              "{\"t\": 1, \"from\": \"a\"}\n{\"t\": 1, \"from\": \"b\"}\n{\"t\": 2.0, \"from\": \"b\"}\n"
              "{\"t\": 3, \"from\": \"a\"}\n");
    // A record without a time counts as time 0 and lands between -1 and 5. It is handed on as it
    // was, without a "t" being added.
    EXPECT_EQ(lines(drain(merge_iterables_by_t(tagged({{-1, "a"}, {5, "a"}}), tagged({{Value(), "b"}})))),
              "{\"t\": -1, \"from\": \"a\"}\n{\"from\": \"b\"}\n{\"t\": 5, \"from\": \"a\"}\n");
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
            // The time grows by 0, 1 or 2, so each input is in order, as a merge requires, and
            // equal times occur both within one input and between inputs. An input may also be
            // empty.
            t += static_cast<int>(rng() % 3);
            rs.push_back(NodeRecord{{"t", t}, {"in", i}, {"k", k}});
            expected.emplace_back(t, i, k);
        }
        inputs.push_back(stream_of(std::move(rs)));
    }
    // Tuples compare by time, then input, then position, which is the order a stable merge must
    // produce: at equal times all records of input 3 come before those of input 7, each group in
    // its own order.
    std::stable_sort(expected.begin(), expected.end());
    const auto got = drain(merge_iterables_by_t(std::move(inputs)));
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t j = 0; j < got.size(); ++j) {
        EXPECT_EQ(got[j].at("in").as_int(), static_cast<std::int64_t>(std::get<1>(expected[j])));
        EXPECT_EQ(got[j].at("k").as_int(), static_cast<std::int64_t>(std::get<2>(expected[j])));
    }
}

TEST(MergeByT, ReadsOneAheadAndRaisesForUnorderableTime) {
    int pa = 0, pb = 0;
    RecordStream m = merge_iterables_by_t(times({1, 2, 3}, &pa), times({5, 6}, &pb));
    EXPECT_EQ(pa + pb, 0);  // lazy
    m.next();
    // The first request reads one record from each input, 1 and 5, and hands on the 1. The second
    // reads 2 from the first input and compares it with the 5 still held from the other, so only
    // the input that was used moves on.
    EXPECT_EQ(pa, 1);  // the record handed on; its successor is read at the next request
    EXPECT_EQ(pb, 1);
    m.next();
    EXPECT_EQ(pa, 2);

    // A null "t" raises once it has to be compared; on its own it passes.
    EXPECT_THROW_MSG(drain(merge_iterables_by_t(times({1}), times({Value()}))), TypeError,
                     "cannot order records by \"t\": a \"t\" is null");
    EXPECT_EQ(drain(merge_iterables_by_t(times({Value()}))).size(), 1u);

    // An input failing after a record: that record is handed on before the error.
    int n = 0;
    RecordStream failing = make_stream<NodeRecord>([&n]() -> std::optional<NodeRecord> {
        if (n++ == 0) return NodeRecord{{"t", 1}};
        throw ParseError("broken input");
    });
    RecordStream f = merge_iterables_by_t(std::move(failing));
    EXPECT_EQ(f.next()->at("t").as_int(), 1);
    EXPECT_THROW_MSG(f.next(), ParseError, "broken input");
}

TEST(SaveToJsons, WritesThroughATemporaryFileRenamedAtTheEnd) {
    ts::TempDir dir;
    const std::string target = dir.file("out.jsons");
    const std::vector<NodeRecord> rs = {
        NodeRecord{{"t", 1.5}, {"a", "\xC3\xA9"}, {"b", List{1, 2.0, Value(), true}}},
        NodeRecord{{"t", 2}, {"x", std::numeric_limits<double>::quiet_NaN()}, {"y", 1e-05}, {"z", 1e16}},
    };
    // The text uses the platform's line end, because the file is compared byte by byte. The second
    // record shows the spelling of special numbers: NaN as a bare word, and exponents with a sign
    // and at least two digits.
    const std::string expected = std::string(R"({"t": 1.5, "a": "\u00e9", "b": [1, 2.0, null, true]})") +
                                 std::string(text_line_end) +
                                 R"({"t": 2, "x": NaN, "y": 1e-05, "z": 1e+16})" + std::string(text_line_end);

    // Nothing happens before the first request.
    { RecordStream unused = save_to_jsons(target, stream_of(rs)); }
    EXPECT_FALSE(fs::exists(target + "_"));

    // Leftovers of an earlier run: the temporary file must be started afresh, not appended to, and
    // the old target replaced.
    dir.write("out.jsons_", "stale");
    dir.write("out.jsons", "old");
    // The stream has to be read to its end, since the renaming happens there. Taking both records
    // without the request that finds the end would not be the same as draining.
    EXPECT_EQ(drain(save_to_jsons(target, stream_of(rs))).size(), 2u);
    EXPECT_EQ(ts::read_bytes(target), expected);
    EXPECT_FALSE(fs::exists(target + "_"));

    // Stopped halfway: the temporary file has what was handed on, the target is untouched.
    {
        RecordStream s = save_to_jsons(target, stream_of(rs));
        s.next();
    }
    EXPECT_EQ(ts::read_bytes(target), expected);
    // Takes the expected text up to and including its first LF, which is one whole line even where
    // lines end in CR LF.
    EXPECT_EQ(ts::read_bytes(target + "_"), expected.substr(0, expected.find('\n') + 1));

    // A record JSON cannot hold: an error, the records before it stay in the temporary file.
    RecordStream bad = save_to_jsons(dir.file("new.jsons"),
                                     stream_of<NodeRecord>({rs[0], NodeRecord{{"t", 3}, {"raw", Bytes{"\x01"}}}}));
    bad.next();
    EXPECT_THROW_MSG(bad.next(), TypeError, "a byte string cannot be written as JSON");
    // The stream is given up before its file is inspected, so that the file is closed and its
    // contents are complete on disk.
    bad = RecordStream();
    EXPECT_FALSE(fs::exists(dir.file("new.jsons")));
    EXPECT_EQ(ts::read_bytes(dir.file("new.jsons_")), expected.substr(0, expected.find('\n') + 1));

    // The error names the temporary file, with the underscore, as that is the file being opened;
    // the target itself is not touched until the end.
    EXPECT_THROW_MSG(drain(save_to_jsons(dir.file("no/such/dir.jsons"), stream_of(rs))), FileError,
                     dir.file("no/such/dir.jsons_") + ": cannot open for writing: " + ts::errno_text(ENOENT));
}

#ifndef _WIN32
// Renaming a temporary file over /dev/null or a pipe would put a plain file in its place.
TEST(SaveToJsons, DevicesAndPipesAreWrittenStraight) {
    ts::TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reading end has to be opened first, and without blocking. Opening a pipe for writing
    // waits until there is a reader, and opening it for reading normally waits for a writer, so in
    // this single thread either order would hang otherwise. The two short lines fit into the
    // pipe's buffer and are read afterwards.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(drain(save_to_jsons(fifo, stream_of<NodeRecord>({{{"t", 1}}, {{"t", 2}}}))).size(), 2u);
    char got[64] = {};
    const ssize_t n = ::read(reader, got, sizeof got);
    ::close(reader);
    // A failed read returns -1, which must not become a string length. It gives an empty text
    // here, so the comparison fails in the ordinary way.
    EXPECT_EQ(std::string(got, n > 0 ? n : 0),
              R"({"t": 1})" + std::string(text_line_end) + R"({"t": 2})" + std::string(text_line_end));
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_FALSE(fs::exists(fifo + "_"));
}
#endif

TEST(AppendToJsons, AppendsWholeLinesOnly) {
    ts::TempDir dir;
    const std::string path = dir.file("log.jsons");
    append_to_jsons(path, NodeRecord{{"t", 1}});
    append_to_jsons(path, NodeRecord{{"t", 2}, {"s", "\t"}});
    // The record fails at its second member, after "t" could have been written. The file read back
    // below still has two whole lines, so the text must be complete before any of it is appended.
    EXPECT_THROW_MSG(append_to_jsons(path, NodeRecord{{"t", 3}, {"raw", Bytes{"x"}}}), TypeError,
                     "a byte string cannot be written as JSON");
    const std::string nl(text_line_end);
    EXPECT_EQ(ts::read_bytes(path), "{\"t\": 1}" + nl + "{\"t\": 2, \"s\": \"\\t\"}" + nl);
    EXPECT_EQ(lines(drain(read_jsons(path))), "{\"t\": 1}\n{\"t\": 2, \"s\": \"\\t\"}\n");
}

// Names outside ASCII reach the system as they are: on Windows as UTF-16, not through the ANSI
// code page, which would make a file of another name that only this library could find again.
TEST(StreamFiles, NamesOutsideAsciiAreTheSystemsNames) {
    ts::TempDir dir;
    const std::vector<NodeRecord> rs = {NodeRecord{{"t", 1}}, NodeRecord{{"t", 2}, {"s", "\xC4\x8D"}}};
    const std::string saved = dir.file("Z\u00e1znam_\u010derpadla.jsons");
    const std::string written = dir.file("Z\u00e1znam_\u010derpadla.msgpack");
    const std::string appended = dir.file("P\u0159\u00edlohy.jsons");
    EXPECT_EQ(drain(save_to_jsons(saved, stream_of(rs))).size(), 2u);
    KelStreamWriter w(written);
    for (const NodeRecord& r : rs) w.write(r);
    w.finish();
    for (const NodeRecord& r : rs) append_to_jsons(appended, r);
    // Stopped early: the temporary file keeps its name too.
    {
        RecordStream s = save_to_jsons(appended, stream_of(rs));
        s.next();
    }

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        // The names are taken as UTF-8 and copied into ordinary strings byte by byte, because
        // u8string holds char8_t, which std::string does not accept directly. Asking for the name
        // as a plain string would go through the code page on Windows.
        const std::u8string n = e.path().filename().u8string();
        names.emplace_back(n.begin(), n.end());
    }
    // A directory is listed in no particular order, so both sides are compared sorted.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"P\u0159\u00edlohy.jsons", "P\u0159\u00edlohy.jsons_",
                                               "Z\u00e1znam_\u010derpadla.jsons", "Z\u00e1znam_\u010derpadla.msgpack"}));
    // The third file was also the target of the save that stopped early. Finding both of its
    // records shows that the unfinished save did not touch it.
    for (const std::string& path : {saved, written, appended}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(lines(drain(read_stream_file(path))), "{\"t\": 1}\n{\"t\": 2, \"s\": \"\\u010d\"}\n");
    }
}

// ---- plantctl streams cat ----

namespace {

using CliRun = ts::ProgramRun;

CliRun plantctl(const std::vector<std::string>& args) { return ts::run_plantctl(args); }

}  // namespace

TEST(PlantctlStreams, CatMergesTheFormsOfTheSampleRecording) {
    SKIP_WITHOUT_XZ();
    ASSERT_TRUE(fs::exists(ts::program_path("plantctl"))) << "build plantctl first";
    const fs::path rec = ts::sample_plant() / "signalsrecorder";
    const std::string jsons = (rec / "signals_20240115.jsons").string();
    const std::string mpxz = (rec / "signals_20240115_b.msgpack.xz").string();

    CliRun r = plantctl({"streams", "cat", jsons});
    EXPECT_EQ(r.status, 0) << r.err;
    // One file without a time window must come out byte for byte, which covers number spelling,
    // member order and escapes at once. A change in any of them shows here even if the values stay
    // equal.
    EXPECT_EQ(r.out, ts::read_bytes(jsons));  // written exactly as the recorder wrote it

    r = plantctl({"streams", "cat", jsons, mpxz});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    const auto merged = t_values(drain(read_jsons_raw(in)));
    EXPECT_EQ(merged.size(), 600u);
    EXPECT_TRUE(std::is_sorted(merged.begin(), merged.end()));

    r = plantctl({"streams", "cat", jsons, mpxz, "--since", "1705305614", "--till", "1705305616"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream win(r.out);
    const auto window = t_values(drain(read_jsons_raw(win)));
    // Ends the test if the window is empty, since front() and back() of an empty vector are
    // undefined. The bounds themselves are allowed in the result.
    ASSERT_FALSE(window.empty());
    EXPECT_GE(window.front(), 1705305614);
    EXPECT_LE(window.back(), 1705305616);
}

TEST(PlantctlStreams, ErrorsKeepEarlierRecordsAndLeaveTheTargetAlone) {
    ASSERT_TRUE(fs::exists(ts::program_path("plantctl"))) << "build plantctl first";
    ts::TempDir dir;
    const std::string bad = dir.write("bad.jsons", "{\"t\": 1}\n{\"t\": 2}\n{\"t\": 3,}\n{\"t\": 4}\n");
    CliRun r = plantctl({"streams", "cat", bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"t\": 1}\n{\"t\": 2}\n");
    EXPECT_TRUE(r.err.starts_with("plantctl: error: ")) << r.err;
    EXPECT_NE(r.err.find("bad.jsons, line 3"), std::string::npos) << r.err;

    const std::string out = dir.write("out.jsons", "previous\n");
    r = plantctl({"streams", "cat", bad, "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ts::read_bytes(out), "previous\n");
    // With -o the records before the error are kept in the temporary file, and the target still
    // has its old contents. After the successful run below, the target has the new ones.
    EXPECT_EQ(ts::read_bytes(out + "_"), ts::platform_lines("{\"t\": 1}\n{\"t\": 2}\n"));

    const std::string good = dir.write("good.jsons", "{\"t\": 1}\n");
    r = plantctl({"streams", "cat", good, "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ts::read_bytes(out), ts::platform_lines("{\"t\": 1}\n"));

    // Status 1 stands for trouble with the files or their data, status 2 for a command line that
    // cannot be understood. Times must be written in full: 24:00, a one-digit hour, a date without
    // a time and a day that does not exist are refused, not adjusted.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* needle;
    } cases[] = {
        {{"streams", "cat", good, dir.file("missing.jsons")}, 1, "missing.jsons"},
        {{"streams", "cat", dir.write("x.csv", "")}, 1, "unknown stream form"},
        {{"streams", "cat", good, "--progress"}, 2, "--since and --till"},
        {{"streams", "cat", good, "--since", "soon"}, 2, "--since: 'soon'"},
        {{"streams", "cat", good, "--since", "inf"}, 2, "--since: 'inf'"},
        {{"streams", "cat", good, "--till", "2024-02-30 08:00"}, 2, "--till: '2024-02-30 08:00': not an existing day"},
        {{"streams", "cat", good, "--till", "2024-01-15 24:00"}, 2, "not an existing day and time of day"},
        {{"streams", "cat", good, "--till", "2024-01-15"}, 2, "YYYY-MM-DD HH:MM[:SS]"},
        {{"streams", "cat", good, "--till", "2024-01-15 8:00"}, 2, "YYYY-MM-DD HH:MM[:SS]"},
        {{"streams", "cat", good, "--till", "15.01.2024 08:00"}, 2, "YYYY-MM-DD HH:MM[:SS]"},
    };
    for (const auto& c : cases) {
        r = plantctl(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
        // Nothing is printed in any of these cases, although most of them name a readable file: a
        // bad option or an unknown file stops the program before the first record.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;
    }
}

// Names outside ASCII on plantctl's command line are the files' names: on Windows its arguments
// are taken as UTF-16, not in the ANSI code page, which has no room for most of them.
TEST(PlantctlStreams, NamesOutsideAsciiOnTheCommandLine) {
    ASSERT_TRUE(fs::exists(ts::program_path("plantctl"))) << "build plantctl first";
    ts::TempDir dir;
    const std::string in = dir.write("Z\u00e1znam_\u010derpadla.jsons", "{\"t\": 1}\n{\"t\": 2}\n");
    CliRun r = plantctl({"streams", "cat", in});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"t\": 1}\n{\"t\": 2}\n");

    const std::string out = dir.file("P\u0159\u00edlohy.jsons");
    r = plantctl({"streams", "cat", in, "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ts::read_bytes(out), ts::platform_lines("{\"t\": 1}\n{\"t\": 2}\n"));

    // An error names the file as it was given.
    const std::string missing = dir.file("Chyb\u00ed.jsons");
    r = plantctl({"streams", "cat", missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(missing + ": no such file"), std::string::npos) << r.err;
}

// A record that JSON cannot represent stops the output after the records before it, and no part
// of it reaches standard output or the -o file.
TEST(PlantctlStreams, ByteStringsRaiseWithWholeRecordsBeforeThem) {
    ASSERT_TRUE(fs::exists(ts::program_path("plantctl"))) << "build plantctl first";
    ts::TempDir dir;
    // Each input starts with 81-a1-74-00, the record {"t": 0}, which must be written. In the third
    // case the second record has the text key "k" and the byte-string key "k"; they must not be
    // merged into one. The last case has an empty byte string inside a list, which is refused
    // although it holds no bytes.
    const struct {
        const char* name;
        std::string hex;
        std::string needle;
    } cases[] = {
        {"byte-string value", "81-a1-74-00-81-a1-62-c4-01-78", "a byte string cannot be written as JSON"},
        {"byte-string key", "81-a1-74-00-81-c4-01-6b-01", "a byte-string map key cannot be written as JSON"},
        {"byte-string key spelt like text", "81-a1-74-00-82-a1-6b-01-c4-01-6b-02", "byte-string map key"},
        {"nested byte string", "81-a1-74-00-82-a1-74-01-a1-6c-92-01-c4-00", "a byte string cannot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.write("bytes.msgpack", from_hex(c.hex));
        CliRun r = plantctl({"streams", "cat", in});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "{\"t\": 0}\n");
        EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;

        const std::string out = dir.file("out.jsons");
        r = plantctl({"streams", "cat", in, "-o", out});
        EXPECT_EQ(r.status, 1);
        // No target existed before this run, so none may appear. The record that could be written
        // is in the temporary file alone.
        EXPECT_FALSE(fs::exists(ts::utf8_path(out)));
        EXPECT_EQ(ts::read_bytes(out + "_"), ts::platform_lines("{\"t\": 0}\n"));
    }
}

// The same undecodable byte stops every form of a JSON-lines recording after the records before it.
TEST(PlantctlStreams, UndecodableUtf8InEveryJsonLinesForm) {
    ASSERT_TRUE(fs::exists(ts::program_path("plantctl"))) << "build plantctl first";
    ts::TempDir dir;
    const std::string text = "{\"t\": 1}\ngarbage \xFF\n{\"t\": 2}\n";
    std::vector<std::string> files = {dir.write("a.jsons", text), dir.write("a.dat", text)};
#ifndef PLANTLIB_NO_LZMA
    files.push_back(dir.write("a.jsons.xz", xz_compress(text)));
#endif
    for (const auto& f : files) {
        CliRun r = plantctl({"streams", "cat", f});
        EXPECT_EQ(r.status, 1) << f;
        EXPECT_EQ(r.out, "{\"t\": 1}\n") << f;
        EXPECT_NE(r.err.find(", line 2, column 9: text is not valid UTF-8"), std::string::npos) << r.err;
    }
}

// --since and --till take POSIX seconds or the plant's wall-clock time (Europe/Prague: UTC+1 in
// winter, UTC+2 in summer), with a blank or a "T" between date and time.
TEST(PlantctlStreams, SinceTillInThePlantsLocalTime) {
    ts::TempDir dir;
    // 2024-01-15 07:59:59, 08:00:00, 08:01:00, 08:01:01 and 2024-07-15 07:59:59, 08:00:00 plant time.
    const std::string f = dir.write("s.jsons",
                                    "{\"t\": 1705301999}\n{\"t\": 1705302000}\n{\"t\": 1705302060}\n"
                                    "{\"t\": 1705302061}\n{\"t\": 1721023199}\n{\"t\": 1721023200}\n");
    // Both bounds belong to the window, so a window that starts and ends at 08:00 gives exactly
    // the record of that second. 1705302000 is 07:00 UTC in January and 1721023200 is 06:00 UTC in
    // July; both are 08:00 at the plant, so a fixed offset would fail one of the two. The forms
    // can be mixed within one command.
    const struct {
        const char *since, *till;
        std::string out;
    } cases[] = {
        {"2024-01-15 08:00", "2024-01-15T08:01:00", "{\"t\": 1705302000}\n{\"t\": 1705302060}\n"},
        {"1705302000", "1705302060.0", "{\"t\": 1705302000}\n{\"t\": 1705302060}\n"},
        {"2024-01-15T08:01:01", "1705302061", "{\"t\": 1705302061}\n"},
        {"2024-07-15 08:00:00", "2024-07-15 08:00", "{\"t\": 1721023200}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.since) + " .. " + c.till);
        const CliRun r = plantctl({"streams", "cat", f, "--since", c.since, "--till", c.till});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(PlantctlStreams, ProgressBarOnStandardError) {
    ASSERT_TRUE(fs::exists(ts::program_path("plantctl"))) << "build plantctl first";
    ts::TempDir dir;
    const std::string f = dir.write("s.jsons", "{\"t\": 0}\n{\"t\": 50}\n{\"t\": 100}\n");
    CliRun r = plantctl({"streams", "cat", f, "--since", "0", "--till", "100", "--progress"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The bar goes to standard error, so standard output still holds nothing but records and can
    // be piped on. The middle record, 50 in a window of 0 to 100, is what makes the bar show 50%.
    EXPECT_EQ(r.out, "{\"t\": 0}\n{\"t\": 50}\n{\"t\": 100}\n");
    EXPECT_NE(r.err.find(" 50%"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("100%\n")) << r.err;
}
