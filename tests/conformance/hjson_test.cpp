// The Hjson reference suite, every listed input with LF and with CR LF line ends.
#include <filesystem>
#include <fstream>
#include <string>

#include "plantlib/errors.hpp"
#include "plantlib/hjson.hpp"
#include "test_support.hpp"
#include "value_difference.hpp"

using namespace plantlib;
using testing_support::first_difference;
namespace fs = std::filesystem;

namespace {

std::string to_crlf(const std::string& lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\r') continue;
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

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
