// plantctl signals, silo-to-bin, structure hjson and symbolic-names, run as a program on the
// sample plant.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "plantlib/symbolic_names.hpp"
#include "program_run.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
namespace ts = testing_support;

namespace {

using CliRun = ts::ProgramRun;

CliRun plantctl(const std::vector<std::string>& args, const fs::path& cwd = {}) { return ts::run_plantctl(args, cwd); }

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Both paths are set up as the program starts, before any test runs, so the helpers they call must
// not rely on a fixture.
const fs::path base_ini = ts::sample_plant() / "set" / "base.ini";
const fs::path structure_hjson = ts::source_dir() / "examples" / "plant-hjson" / "set" / "structure.hjson";

class Plantctl : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so each test here reports the
    // missing program once and runs nothing.
    void SetUp() override {
        if (!fs::exists(ts::program_path("plantctl"))) GTEST_FAIL() << "build plantctl first";
    }
};

}  // namespace

TEST_F(Plantctl, SignalMapsAndWiring) {
    auto r = plantctl({"signals", base_ini.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(R"({"IORSH_DI_001": "I_PC", "IORSH_DI_002": "I_PoweringOff", )")) << r.out;
    EXPECT_TRUE(contains(r.out, R"("IORSH_AI_06_VAL": "Consistency_val", "IORSH_AI_06": "Consistency", )"));
    EXPECT_TRUE(r.out.ends_with(R"("IORSH_AO_02": "Mixer1_Speed"})"
                                "\n"))
        << r.out;

    // The option turns the map round: the plant's signal name becomes the key and the IORSH name
    // the value.
    r = plantctl({"signals", base_ini.string(), "--base-to-ior"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, R"("I_Lft1fuseOK": "IORSH_DI_020", )"));

    // Keys are material and silo number, values the bin: "Aggregate/3": 2 means that aggregate
    // silo 3 feeds bin 2.
    r = plantctl({"silo-to-bin", base_ini.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, R"({"Aggregate/1": 1, "Aggregate/2": 1, "Aggregate/3": 2, "Aggregate/4": 2, "Cement/1": 1, )"
                     R"("Cement/2": 1, "Water/1": 1, "Water/2": 2, "Admixture/1": 1, "Admixture/2": 2})"
                     "\n");
}

TEST_F(Plantctl, StructureFile) {
    auto r = plantctl({"structure", "hjson", structure_hjson.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(R"({"General": {"_type": "General", "sig_pc": "IORSH_DI_001", )")) << r.out;

    r = plantctl({"structure", "hjson", structure_hjson.string(), "--sources"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, R"("Final": {"_type": "Final", "_sources": ["Mixer2", "Chute1"]})")) << r.out;

    r = plantctl({"structure", "hjson", structure_hjson.string(), "--symbolic-names"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(R"({"IORSH_DI_001": "General.sig_pc", )")) << r.out;
    // A signal shared by two parts keeps a single key, with both names in its value, parted by a
    // space.
    EXPECT_TRUE(contains(r.out, R"("IORSH_DO_010": "Mixer1.sig_exhaust Mixer2.sig_exhaust")"));
}

// Run from a directory whose "../set" holds the plant's files, as the viewer is.
TEST_F(Plantctl, SymbolicNamesAsTheViewerLoadsThem) {
    // The expected names suppose that no /kelsys exists, so a machine that has one skips the test
    // instead of failing it.
    if (fs::exists("/kelsys")) GTEST_SKIP() << "/kelsys exists on this machine";
    // From comm, "../set" leads to the sample plant's base.ini. The names differ from those of the
    // signals command: IORSH_AI_VAL_06 here, IORSH_AI_06 and IORSH_AI_06_VAL there.
    auto r = plantctl({"symbolic-names"}, ts::sample_plant() / "comm");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(R"({"IORSH_DI_001": "I_PC", )")) << r.out;
    EXPECT_TRUE(contains(r.out, R"("IORSH_AI_VAL_06": "Consistency", )"));

    // Started in set itself, "../set" is that same directory, and the names now come from
    // structure.hjson, as part and field.
    r = plantctl({"symbolic-names"}, structure_hjson.parent_path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(R"({"IORSH_DI_001": "General.sig_pc", )")) << r.out;
    EXPECT_TRUE(r.out.ends_with(R"("IORSH_AI_VAL_10": "Thermometer3.sig"})"
                                "\n"))
        << r.out;

    // With no set directory beside bin nothing is found, which is still a success: an empty object
    // and status 0.
    ts::TempDir empty;
    fs::create_directories(empty.path() / "bin");
    r = plantctl({"symbolic-names"}, empty.path() / "bin");
    ASSERT_EQ(r.status, 0) << r.err;
    // Standard output is the JSON alone: what was not found is said on standard error.
    EXPECT_EQ(r.out, "{}\n");
    EXPECT_EQ(r.err, "plantctl: base.ini not found in common paths, skipping it\n");
}

TEST_F(Plantctl, BadInputAndUsage) {
    ts::TempDir dir;
    const auto bad_base = dir.write("base.ini", "[AnalogInput_Signals]\nScale=abc\n");
    const auto bad_hjson = dir.write("structure.hjson", "{\n  Mixer1: {\n");
    const auto no_outputs = dir.write("outputs.ini", "[General]\n");
    // The broken file goes into set and the run starts in bin beside it, so symbolic-names reaches
    // it through "../set". The files written directly into the temporary directory are passed by
    // path instead.
    fs::create_directories(dir.path() / "set");
    dir.write("set/structure.hjson", "Mixer1: [\n");
    fs::create_directories(dir.path() / "bin");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        // Rows that give no directory run where the tests themselves run; only symbolic-names
        // needs its own.
        fs::path cwd = fs::current_path();
    };
    // A structure file that is found but broken ends in status 1, unlike an absent one, which is
    // passed over. Its error quotes the path as the library lists it, so the first listed location
    // must be the one reached from bin.
    const std::vector<Case> cases = {
        {{"signals", dir.file("absent.ini")}, 1, "absent.ini: no such file"},
        {{"signals", bad_base}, 1, "'abc'"},
        {{"silo-to-bin", no_outputs}, 1, "BinaryOutput_Signals"},
        {{"structure", "hjson", bad_hjson}, 1, "structure.hjson: line 2"},
        {{"symbolic-names"}, 1, std::string(plantlib::STRUCTURE_HJSON_LOCATIONS[0]) + ": line 1", dir.path() / "bin"},
        {{"signals"}, 2, "BASE_INI"},
        {{"structure"}, 2, "subcommand"},
        {{"structure", "hjson", bad_hjson, "--sources", "--symbolic-names"}, 2, "excludes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        const CliRun r = plantctl(c.args, c.cwd);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        // Bad input has "error: " after the program's name; a usage error is held only to the
        // name.
        EXPECT_TRUE(r.err.starts_with(c.status == 1 ? "plantctl: error: " : "plantctl: ")) << r.err;
    }
}
