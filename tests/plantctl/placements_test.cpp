// plantctl placements end to end: with and without the silo wiring, the sample plant.
#include <filesystem>
#include <string>
#include <vector>

#include "program_run.hpp"
#include "test_support.hpp"

namespace ts = testing_support;

namespace {

using Run = ts::ProgramRun;

Run plantctl(const std::vector<std::string>& args) { return ts::run_plantctl(args); }

}  // namespace

TEST(PlantctlPlacements, WithAndWithoutSiloWiring) {
    ASSERT_TRUE(std::filesystem::exists(ts::program_path("plantctl"))) << "build plantctl first";
    ts::TempDir dir;
    // The second section names a bin as well as a silo. Its entry depends on the wiring: alone,
    // placemnt.ini gives only CementSilo2 from the first section.
    const auto placemnt = dir.write("placemnt.ini", "[CementSilo2]\nName=CEM I\n[Cement_Bin1_Silo2]\nName=CEM II\n");
    // The option's name carries the wiring, cement silo 2 into bin 1, and so matches
    // [Cement_Bin1_Silo2] above.
    const auto base = dir.write("base.ini", "[BinaryOutput_Signals]\nO_CEM2intoBin1=38\n");
    const auto no_outputs = dir.write("other.ini", "[General]\n");

    // The whole output is compared, so this also proves that the bin-named section is left out
    // without wiring, and that fields the file does not set are printed as null.
    auto r = plantctl({"placements", placemnt});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, R"({"CementSilo2": {"type": "Cement", "subtype": null, "name": "CEM I", "name_long": null, )"
                     R"("silo_minor": null, "substitution": null}})"
                     "\n");

    r = plantctl({"placements", placemnt, "--silo-to-bin", base});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(R"("name": "CEM II")"), std::string::npos) << r.out;

    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The wiring file is optional, but once named it must exist and hold the output signals:
    // other.ini can be read, yet has no [BinaryOutput_Signals], and ends in status 1. Leaving out
    // the placements file itself is a usage error, 2.
    const Case cases[] = {
        {{"placements", dir.file("missing.ini")}, 1},
        {{"placements", placemnt, "--silo-to-bin", dir.file("missing.ini")}, 1},
        {{"placements", placemnt, "--silo-to-bin", no_outputs}, 1},
        {{"placements"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        r = plantctl(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        // Only bad input is held to the "plantctl: error: " prefix; for the usage error, status
        // and empty output are enough.
        if (c.status == 1) {
            EXPECT_TRUE(r.err.starts_with("plantctl: error: ")) << r.err;
        }
    }
}

TEST(PlantctlPlacements, SamplePlant) {
    ASSERT_TRUE(std::filesystem::exists(ts::program_path("plantctl"))) << "build plantctl first";
    const auto plant = ts::sample_plant();
    const auto r = plantctl({"placements", (plant / "comm" / "placemnt.ini").string(), "--silo-to-bin",
                             (plant / "set" / "base.ini").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Aggregate silo 1 is known only by its legacy name, which base.ini's wiring confirms.
    EXPECT_NE(r.out.find(R"("AggregateSilo1": {"type": "Aggregate", "subtype": "Sand")"), std::string::npos) << r.out;
}
