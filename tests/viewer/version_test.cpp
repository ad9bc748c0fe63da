// The version text and the version-resource script.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "plantlib/errors.hpp"
#include "plantlib/json_text.hpp"
#include "test_support.hpp"
#include "version.hpp"

namespace {

using varlens::version::four_numbers;
using varlens::version::resource_script;

// Checks how a dotted version becomes the four comma-separated numbers of a Windows version
// resource, and how those numbers and the configured names are laid out in the resource script.
// The tests first call four_numbers and resource_script with fixed build times, so whole results
// can be compared exactly. The last test runs the built varlens-versionrc program through the
// shell and reads back what it printed, where the build time is not known beforehand. No test
// relies on state left by another, so they can run in any order.
struct FourCase {
    const char* name;
    const char* version;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FourCase; a failure then shows the case's name instead of raw bytes.
void PrintTo(const FourCase& c, std::ostream* os) { *os << c.name; }

class FourNumbers : public ::testing::TestWithParam<FourCase> {};

TEST_P(FourNumbers, PadsAndStampsTheFourthWithTheBuildTime) {
    EXPECT_EQ(four_numbers(GetParam().version, 1793393831), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Versions, FourNumbers,
                         ::testing::Values(FourCase{"TwoParts", "5.7", "5,7,0,1793393831"},
                                           FourCase{"OnePart", "6", "6,0,0,1793393831"},
                                           FourCase{"FourPartsFourthReplaced", "1.2.3.4", "1,2,3,1793393831"},
                                           FourCase{"ThreeParts", "1.2.3", "1,2,3,1793393831"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FourNumbers, RefusesVersionsTheResourceCannotHold) {
    // Each reason names the offending part; 70000 is refused because 16 bits end at 65535.
    const std::pair<const char*, const char*> cases[] = {
        {"", R"(part "" is not a decimal number)"},        {"5..7", R"(part "" is not a decimal number)"},
        {"5.x", R"(part "x" is not a decimal number)"},    {"1.2.3.4.5", "more than four parts"},
        {"70000.1", "part 70000 does not fit in 16 bits"}, {"-1.2", R"(part "-1" is not a decimal number)"},
    };
    for (const auto& [bad, why] : cases)
        EXPECT_THROW_MSG(four_numbers(bad, 0), plantlib::ValueError, "version \"" + std::string(bad) + "\": " + why);
}

TEST(Version, CarriesTheViewersVersionAndTheBuildsNames) {
    EXPECT_EQ(varlens::version::text, EXPECTED_VERSION);
    EXPECT_EQ(varlens::version::product_name, EXPECTED_PRODUCT_NAME);
    EXPECT_EQ(varlens::version::company_name, EXPECTED_COMPANY_NAME);
}

TEST(ResourceScript, CarriesEveryFieldInOrder) {
    const std::string rc = resource_script("5.7", "varlens", "Plant Automation", 1793393831);
    // The fixed part holds 16 bits per number: the time modulo 65536; the strings carry it whole.
    const char* in_order[] = {
        "FILEVERSION 5,7,0,1191\n",
        "PRODUCTVERSION 5,7,0,1191\n",
        "FILEFLAGSMASK 0x3fL\n",
        "FILEFLAGS 0x0L\n",
        "FILETYPE 0x1L\n",
        "FILESUBTYPE 0x0L\n",
        "BLOCK \"StringFileInfo\"",
        "BLOCK \"040904B0\"",
        "VALUE \"CompanyName\", \"Plant Automation\"\n",
        "VALUE \"FileDescription\", \"\"\n",
        "VALUE \"InternalName\", \"varlens\"\n",
        "VALUE \"LegalCopyright\", \"Plant Automation\"\n",
        "VALUE \"OriginalFilename\", \"varlens.exe\"\n",
        "VALUE \"ProductName\", \"varlens\"\n",
        "VALUE \"FileVersion\", \"5,7,0,1793393831\"\n",
        "VALUE \"ProductVersion\", \"5,7,0,1793393831\"\n",
        "BLOCK \"VarFileInfo\"",
        "VALUE \"Translation\", 1033, 1200\n",
    };
    // Each search starts after the previous match, which is what proves the order. For the fixed
    // part, 1793393831 modulo 65536 is 1191.
    std::size_t at = 0;
    for (const char* piece : in_order) {
        const auto found = rc.find(piece, at);
        // Must stop the test here: adding to npos would wrap round and restart later searches near
        // the beginning.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << rc;
        at = found + std::string(piece).size();
    }
    // The operating-system field is the resource compiler's default.
    EXPECT_EQ(rc.find("FILEOS"), std::string::npos);
}

TEST(ResourceScript, QuotesNamesWithQuotesAndKeepsUtf8) {
    const std::string rc = resource_script("5.7", "Say \"hi\"", "Automatizace Plzeň", 0);
    // Inside a resource string a quote is written as two.
    EXPECT_NE(rc.find("VALUE \"ProductName\", \"Say \"\"hi\"\"\"\n"), std::string::npos) << rc;
    EXPECT_NE(rc.find("VALUE \"OriginalFilename\", \"Say \"\"hi\"\".exe\"\n"), std::string::npos) << rc;
    EXPECT_NE(rc.find("VALUE \"CompanyName\", \"Automatizace Plzeň\"\n"), std::string::npos) << rc;
    // Searching backwards from position 0 can only match at the very start, so the code page is
    // set before any string.
    EXPECT_EQ(rc.rfind("#pragma code_page(65001)\n", 0), 0u);
}

TEST(ResourceTool, PrintsThisBuildsScriptWithTheConfiguredNames) {
    const std::string out_file = testing::TempDir() + "/versionrc.out";
    const std::string cmd = std::string(PLANTLIB_BIN_DIR) + "/varlens-versionrc > " + out_file;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string rc = testing_support::read_bytes(out_file);
    // Standard output ends its lines as the platform's text files do.
    const std::string eol(plantlib::text_line_end);
    // The name is compared as configured, so this holds only while it contains no quote, which the
    // script would double.
    EXPECT_NE(rc.find("VALUE \"ProductName\", \"" + std::string(varlens::version::product_name) + "\"" + eol),
              std::string::npos);
    EXPECT_NE(rc.find("VALUE \"CompanyName\", \"" + std::string(varlens::version::company_name) + "\"" + eol),
              std::string::npos);
    // Stops before the build time, which differs between builds; the 5,7,0 must follow the
    // viewer's version.
    EXPECT_NE(rc.find("VALUE \"FileVersion\", \"5,7,0,"), std::string::npos);
    // Calling back() on an empty string is undefined, so this has to end the test.
    ASSERT_FALSE(rc.empty());
    EXPECT_EQ(rc.back(), '\n');
}

}  // namespace
