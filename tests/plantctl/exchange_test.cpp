// plantctl exchange end to end: the sample records, bad input and usage.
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

// An assertion stops the test here when the program has not been built, so the runs below do not
// fail with less telling messages.
TEST(PlantctlExchange, ReadsRecordsAsJsonLines) {
    ASSERT_TRUE(std::filesystem::exists(ts::program_path("plantctl"))) << "build plantctl first";
    const auto comm_dir = ts::sample_plant() / "comm";
    const auto order = (comm_dir / "order.ini").string();

    // Without --kind the record comes wrapped in an object under its section name, "Order"; with
    // --kind, as in the next run, the bare record is printed.
    auto r = plantctl({"exchange", order});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(
        r.out.starts_with(R"({"Order": {"ID": 4711, "Date": "15.07.2024", "Time": "14:30:15", "Price": 2450.0,)"))
        << r.out;
    // The two closing braces show "t" to be the record's last field. 1721046615 is 12:30:15 UTC,
    // so 14:30:15 in the file was read as local time two hours ahead.
    EXPECT_NE(r.out.find(R"("t": 1721046615.0}})"
                         "\n"),
              std::string::npos)
        << r.out;

    r = plantctl({"exchange", (comm_dir / "interruption.ini").string(), "--kind", "interruption"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, R"({"ID": 4711, "batch_count": 6, "batches_sent": "1,2,3,4", "batches_dosed": "1,2,3", )"
                     R"("batches_completed": "1,2"})"
                     "\n");

    // A record that is not there is no failure: the output is null and the status still 0.
    r = plantctl({"exchange", order, "--kind", "recipe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");

    r = plantctl({"exchange", order, "--kind", "order", "--section", "Recipe"});
    EXPECT_EQ(r.out, "null\n");
}

TEST(PlantctlExchange, BadInputAndUsage) {
    ASSERT_TRUE(std::filesystem::exists(ts::program_path("plantctl"))) << "build plantctl first";
    ts::TempDir dir;
    const auto bad = dir.write("bad.ini", "[Order]\nID=x\n");

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    // The same bad.ini gives 1 when its content is at fault and 2 when the command line is, as
    // with --section without --kind. An empty needle is found in any text, so those rows check
    // only the status and the empty output.
    const Case cases[] = {
        {{"exchange", dir.file("missing.ini")}, 1, "plantctl: error: "},
        {{"exchange", bad}, 1, "section 'Order': field 'ID': 'x'"},
        {{"exchange", bad, "--section", "Order"}, 2, ""},
        {{"exchange", bad, "--kind", "pizza"}, 2, ""},
        {{"exchange"}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto r = plantctl(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}
