/*
 * Builds small plant trees in a temporary directory and checks which file the startup symbol names
 * come from. Each fixture test writes some candidate files, then run() switches to the bin
 * directory, calls the lookup with the fixture's two candidate lists and collects its message in
 * out_. Results are compared as ordered pairs, so the place of an entry counts as well as its
 * text. The alias step is also tested alone on a hand-made map, and the last test uses the default
 * lists on the sample plant.
 */
#include "plantlib/symbolic_names.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "plantlib/config_parser.hpp"
#include "plantlib/errors.hpp"
#include "test_support.hpp"

using namespace plantlib;
namespace fs = std::filesystem;
namespace ts = testing_support;

namespace {

// Runs the test body from another working directory and always returns to the old one.
class WorkingDir {
public:
    explicit WorkingDir(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
    ~WorkingDir() {
        // The overload with an error code does not throw. An exception leaving a destructor would
        // end the whole test program.
        std::error_code ec;
        fs::current_path(old_, ec);
    }
    // A copy would change the directory back a second time when it is destroyed.
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

private:
    fs::path old_;
};

std::vector<std::pair<std::string, std::string>> entries(const SignalNameMap& m) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : m) out.emplace_back(k, v);
    return out;
}

using E = std::vector<std::pair<std::string, std::string>>;

// A plant laid out as an installation: <root>/bin is the working directory, <root>/set holds the
// relative candidates, and <root>/kelsys stands for the installation root.
class StartupNames : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_.path() / "bin");
        // Order matters: the lookup tries the candidates from left to right, the relative ones
        // before those under kelsys.
        structure_ = {"../set/structure.hjson", kelsys("set/structure.hjson")};
        base_ = {"../set/base.ini", "../set/base/base.ini", kelsys("set/base.ini"), kelsys("set/base/base.ini")};
    }
    std::string kelsys(std::string_view rel) { return (dir_.path() / "kelsys" / rel).string(); }
    // Relative names are taken from bin, as run() will see them: "../set/base.ini" becomes
    // set/base.ini below the temporary root. The path through bin/.. works because SetUp has
    // already created bin.
    void write(std::string_view rel, std::string_view text) {
        const fs::path p = fs::path(rel).is_absolute() ? fs::path(rel) : dir_.path() / "bin" / rel;
        fs::create_directories(p.parent_path());
        dir_.write(fs::relative(p, dir_.path()).string(), text);
    }
    SignalNameMap run() {
        WorkingDir wd(dir_.path() / "bin");
        // The views borrow the fixture's strings, which must stay unchanged until the lookup
        // returns.
        std::vector<std::string_view> s(structure_.begin(), structure_.end());
        std::vector<std::string_view> b(base_.begin(), base_.end());
        return startup_symbolic_names(s, b, out_);
    }

    ts::TempDir dir_;
    std::vector<std::string> structure_, base_;
    std::ostringstream out_;
};

constexpr std::string_view structure_text =
    "{\n  Thermometer1: {\n    _type: Thermometer\n    sig: IORSH_AI_07\n  }\n"
    "  Mixer1: {\n    sig_start: IORSH_DO_001\n  }\n}\n";
// The CRLF line ends must not leak into names or numbers.
constexpr std::string_view base_text =
    "[BinaryOutput_Signals]\r\nO_Mxr1on=1\r\n[AnalogInput_Signals]\r\nThermometer1=7\r\nScale=100\r\n";

}  // namespace

TEST_F(StartupNames, FirstStructureFileWins) {
    write("../set/structure.hjson", structure_text);
    // This object is never closed, so opening the second candidate would show up as a parse error.
    write(kelsys("set/structure.hjson"), "{ not read");
    write("../set/base.ini", base_text);
    EXPECT_EQ(entries(run()), (E{{"IORSH_AI_07", "Thermometer1.sig"},
                                 {"IORSH_DO_001", "Mixer1.sig_start"},
                                 {"IORSH_AI_VAL_07", "Thermometer1.sig"}}));
    EXPECT_EQ(out_.str(), "");
}

TEST_F(StartupNames, SecondStructureFileAndNoSignals) {
    // A structure without signal fields gives no names, and base.ini is not read even so.
    write(kelsys("set/structure.hjson"), "General: {\n  _type: General\n}\n");
    write("../set/base.ini", "[BinaryOutput_Signals]\nO_Mxr1on=not a number\n");
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(out_.str(), "");
}

TEST_F(StartupNames, BaseIniWhenNoStructure) {
    // A directory named like the first candidate is passed over.
    fs::create_directories(dir_.path() / "set" / "base.ini");
    write("../set/base/base.ini", base_text);
    write(kelsys("set/base.ini"), "[BinaryOutput_Signals]\nO_Other=2\n");
    // Binary outputs are padded to three digits (1 gives 001), analog inputs to two (7 gives 07,
    // 100 stays 100). Each analog input yields a _VAL entry and a plain one. The VAL_07 alias is
    // appended last, and 100 gets none because it has three digits.
    EXPECT_EQ(entries(run()), (E{{"IORSH_DO_001", "O_Mxr1on"},
                                 {"IORSH_AI_07_VAL", "Thermometer1_val"},
                                 {"IORSH_AI_07", "Thermometer1"},
                                 {"IORSH_AI_100_VAL", "Scale_val"},
                                 {"IORSH_AI_100", "Scale"},
                                 {"IORSH_AI_VAL_07", "Thermometer1"}}));
    EXPECT_EQ(out_.str(), "");
}

TEST_F(StartupNames, NothingFound) {
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(out_.str(), "base.ini not found in common paths, skipping it\n");
}

TEST_F(StartupNames, ReaderErrorsReachTheCaller) {
    write("../set/base.ini", "[AnalogInput_Signals]\nThermometer1=seven\n");
    EXPECT_THROW_MSG(run(), NotANumberError,
                     "../set/base.ini: section 'AnalogInput_Signals', option 'Thermometer1': not an integer: 'seven'");
    // The structure file is tried before base.ini, so its error now hides the one from the bad
    // base.ini still on disk.
    write("../set/structure.hjson", "{\n  Mixer1: {\n");
    EXPECT_THROW_MSG(run(), ParseError, "../set/structure.hjson: line 2, column 11: object '{' is not closed by '}'");
    EXPECT_EQ(out_.str(), "");
}

TEST(AiValueAliases, AddedOrReplacedForTwoDigitInputs) {
    // An existing alias is overwritten where it stands. Numbers with one or three digits and an
    // empty name (03) get no alias, while 00 and 99 are the ends of the accepted range.
    SignalNameMap names{{"IORSH_AI_VAL_07", "old"}, {"IORSH_AI_07", "Thermometer1.sig"}, {"IORSH_AI_100", "Big.sig"},
                        {"IORSH_AI_03", ""},        {"IORSH_AI_00", "Zero.sig"},         {"IORSH_AI_7", "Short.sig"},
                        {"IORSH_AI_99", "Last.sig"}};
    add_ai_value_aliases(names);
    EXPECT_EQ(entries(names), (E{{"IORSH_AI_VAL_07", "Thermometer1.sig"},
                                 {"IORSH_AI_07", "Thermometer1.sig"},
                                 {"IORSH_AI_100", "Big.sig"},
                                 {"IORSH_AI_03", ""},
                                 {"IORSH_AI_00", "Zero.sig"},
                                 {"IORSH_AI_7", "Short.sig"},
                                 {"IORSH_AI_99", "Last.sig"},
                                 {"IORSH_AI_VAL_00", "Zero.sig"},
                                 {"IORSH_AI_VAL_99", "Last.sig"}}));
}

// The installed lists, run from the sample plant's comm/ directory as the viewer would be.
TEST(StartupNamesInstalled, SamplePlantBaseIni) {
    // A real installation could supply its own files, and the names expected below belong to the
    // sample plant.
    if (fs::exists("/kelsys")) GTEST_SKIP() << "/kelsys exists on this machine";
    WorkingDir wd(ts::sample_plant() / "comm");
    std::ostringstream out;
    const SignalNameMap names = startup_symbolic_names(out);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(names.at("IORSH_DI_020"), "I_Lft1fuseOK");
    EXPECT_EQ(names.at("IORSH_AI_VAL_09"), "Thermometer1");
    EXPECT_EQ(names.at("IORSH_AI_09_VAL"), "Thermometer1_val");
    EXPECT_EQ(names.back().first, "IORSH_AI_VAL_10");
}
