// The peer suites of tests/data read through the library: JSON parsing and number transforms,
// MessagePack encodings, xz files good and bad.
#include <filesystem>
#include <set>
#include <string>

#include "plantlib/json_text.hpp"
#include "plantlib/number_text.hpp"
#include "plantlib/streams.hpp"
#include "record_streams.hpp"
#include "streams/source.hpp"
#include "test_support.hpp"

using namespace plantlib;
using namespace record_streams;
namespace ts = testing_support;
namespace fs = std::filesystem;

// The first letters of a file's name set the verdict: y_ must parse, n_ must be refused. Only
// Error counts as a refusal; an exception of another type leaves the loop and fails the test.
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
        // The listed literals have to be tested before the n_ prefix, since their names start with
        // n_ too and would otherwise be expected to fail.
        if (name.starts_with("y_") || literals.count(name)) {
            EXPECT_TRUE(accepted) << name;
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(accepted) << name;
        }
        ++checked;  // i_ files: either outcome, as long as nothing crashes
    }
    // A lower bound, so that an empty or cut-down folder cannot pass by checking nothing.
    EXPECT_GT(checked, 300u);
}

TEST(PeerSuites, JsonTransform) {
    const fs::path dir = ts::testdata_dir() / "json" / "test_transform";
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
        // Refused inputs have no text to compare, so the loop moves on before c.json would be
        // used.
        if (!c.json) {
            EXPECT_THROW(json_value_from_text(text), Error) << c.file;
            continue;
        }
        // Comparing printed text tells an integer from a real: 1e6 has to come back as 1000000.0,
        // while 9223372036854775808, one past the int64 maximum, has to become the real
        // 9.223372036854776e+18.
        EXPECT_EQ(to_json(json_value_from_text(text)), c.json) << c.file;
    }
}

// Each case lists several hex encodings of one value under "msgpack" and holds the expected value
// under a key that names its kind. Every encoding is decoded on its own and compared in the way
// that suits that kind.
TEST(PeerSuites, Msgpack) {
    std::string text = ts::read_bytes(ts::testdata_dir() / "msgpack" / "msgpack-test-suite.json");
    const Value suite = json_value_from_text(text);
    std::size_t encodings = 0;
    for (const auto& [group, cases] : suite.as_record()) {
        for (const Value& c : cases.as_list()) {
            for (const Value& hex : c["msgpack"].as_list()) {
                SCOPED_TRACE(group + " " + hex.as_text());
                const auto v = unpack_all(from_hex(hex.as_text()));
                // Fatal, because v[0] is read next; a failure here also ends the remaining cases.
                ASSERT_EQ(v.size(), 1u);
                const Value& got = v[0];
                // Looked up before "number", so a case with both keys is compared through its
                // decimal text. A double holds every integer exactly only up to 2^53.
                if (const Value* big = c.find("bignum")) {
                    // Integers past int64 are the nearest real by design.
                    if (got.is_int())
                        EXPECT_EQ(format_int(got.as_int()), big->as_text());
                    else
                        EXPECT_EQ(got.as_real(), std::stod(big->as_text()));
                } else if (const Value* n = c.find("number")) {
                    // Both sides go through double, so an integer and a float encoding of the same
                    // number both match.
                    EXPECT_EQ(got.to_double(), n->to_double());
                } else if (const Value* b = c.find("binary")) {
                    EXPECT_EQ(got.as_bytes().data, from_hex(b->as_text()));
                } else if (const Value* t = c.find("timestamp")) {
                    // A timestamp decodes to a record with extension type -1; the suite gives it
                    // as a pair, seconds first, then nanoseconds.
                    EXPECT_EQ(got["ext_type"].as_int(), -1);
                    EXPECT_EQ(got["seconds"].as_int(), t->as_list()[0].as_int());
                    EXPECT_EQ(got["nanoseconds"].as_int(), t->as_list()[1].as_int());
                } else if (const Value* e = c.find("ext")) {
                    EXPECT_EQ(got["ext_type"].as_int(), e->as_list()[0].as_int());
                    EXPECT_EQ(got["data"].as_bytes().data, from_hex(e->as_list()[1].as_text()));
                } else {
                    // Relies on the expected value standing ahead of "msgpack" in the case, as
                    // entry 0.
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
            // Opened inside the try, so damage reported on opening counts the same as damage met
            // while reading.
            auto src = streams_detail::xz_source(streams_detail::open_file(entry.path().string()), name);
            char buf[4096];
            // Reads until 0, the end of the data, because damage may show only in the last block
            // or its check; the decoded bytes are dropped.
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
            EXPECT_FALSE(decoded) << name;
            // The text stays empty unless a ParseError was caught, so a file that decodes by
            // mistake fails here as well.
            EXPECT_NE(why.find("damaged xz data"), std::string::npos) << why;
            ++bad;
        }
    }
    // Exact counts notice a file lost from or added to the folder; unsupported-check.xz is in
    // neither.
    EXPECT_EQ(good, 25u);
    EXPECT_EQ(bad, 53u);
}
