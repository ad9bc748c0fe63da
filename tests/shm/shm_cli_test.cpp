// plantemu and plantctl shm end to end: the emulator creates the table, plantctl reads and writes it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "child_process.hpp"
#include "plantlib/libsh.hpp"
#include "program_run.hpp"
#include "shm_fixture.hpp"
#include "test_support.hpp"

using namespace plantlib;

namespace {

using Result = testing_support::ProgramRun;

Result run(const std::string& program, const std::vector<std::string>& args) {
    return testing_support::run_program(testing_support::program_path(program), args);
}

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(s.substr(start, nl - start));
    return out;
}

using testing_support::Child;

bool object_exists(const std::string& name) { return access(("/dev/shm" + name).c_str(), F_OK) == 0; }

std::string base_ini() { return (testing_support::sample_plant() / "set" / "base.ini").string(); }

class ShmCli : public shm_fixture::ShmTest {};

TEST_F(ShmCli, EmulatorCreatesAnOwnerOnlyTableOfEveryKind) {
    auto r = run("plantemu", {"--create-only", "--base-ini", base_ini(), "--count", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + object()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    r = run("plantctl", {"shm", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto ls = lines(r.out);
    const KelLibSh mem;
    EXPECT_EQ(ls.size(), mem.size());
    std::set<char> codes;
    std::vector<std::string> names;
    for (const auto& [name, code] : mem.types()) codes.insert(code);
    EXPECT_EQ(codes, (std::set<char>{'B', 'O', 'H', 'M', 'W', 'L', 'D', '$'}));
    // Every analog input has its engineering-value twin, and texts carry Windows-1250 letters.
    for (const auto& name : mem) {
        if (name.starts_with("IORSH_AI_") && !name.ends_with("_VAL")) {
            EXPECT_TRUE(mem.contains(name + "_VAL")) << name;
        }
    }
    EXPECT_TRUE(mem.contains("IORSH_DI_001"));
    EXPECT_NE(run("plantctl", {"shm", "get", "RECIPE_NAME"}).out.find("\\u011b"), std::string::npos);  // "ě"

    // A second emulator on the same name is refused; --replace and --mode give another table.
    r = run("plantemu", {"--create-only"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    ASSERT_EQ(run("plantemu", {"--create-only", "--replace", "--mode", "0640"}).status, 0);
    ASSERT_EQ(stat(("/dev/shm" + object()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(run("plantemu", {"--mode", "9"}).status, 2);

    EXPECT_EQ(run("plantemu", {"--remove"}).status, 0);
    EXPECT_FALSE(object_exists(object()));
    r = run("plantctl", {"shm", "list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(ShmCli, SetConvertsByTheVariablesKind) {
    ASSERT_EQ(run("plantemu", {"--create-only"}).status, 0);
    struct Case {
        const char* name;
        std::string text;
        int status;
        std::string expected;  // the printed value, or a piece of the error message
    };
    const std::vector<Case> cases = {
        {"SYS_MODE", "300", 0, "44"},
        {"SYS_MODE", "\xd9\xa3", 0, "3"},
        {"PUMP_SPEED", "-1", 0, "65535"},
        {"SCALE_TARE", "40000", 0, "-25536"},
        {"SCALE_TARE", "1.5", 1, "plantctl: error: conversion of 1.5 to int failed"},
        {"MIX_TEMPERATURE", "1e400", 0, "Infinity"},
        {"MIX_TEMPERATURE", " 2_5.5 ", 0, "25.5"},
        {"MIX_TEMPERATURE", "abc", 1, "plantctl: error: conversion of abc to float failed"},
        {"RECIPE_NAME", "\xc5\xbdlu\xc5\xa5ou\xc4\x8dk\xc3\xbd", 0, "\"\\u017dlu\\u0165ou\\u010dk\\u00fd\""},
        {"RECIPE_NAME", "", 0, "\"\""},
        {"RECIPE_NAME", std::string(65, 'a'), 1, "too long"},
        {"RECIPE_NAME", "\xe2\x98\x83", 1, "U+2603"},
        {"NOPE", "1", 1, "NOPE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.text);
        const KelLibSh mem;
        const auto before = mem.get(c.name);
        const auto r = run("plantctl", {"shm", "set", c.name, c.text});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out, "{\"name\": \"" + std::string(c.name) + "\", \"type\": \"" +
                                 std::string(1, mem.type(c.name)) + "\", \"value\": " + c.expected + "}\n");
            EXPECT_EQ(run("plantctl", {"shm", "get", c.name}).out, r.out);
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
            EXPECT_EQ(mem.get(c.name), before) << "a refused value was written";
        }
    }
}

TEST_F(ShmCli, ListFiltersAsTheViewerDoes) {
    ASSERT_EQ(run("plantemu", {"--create-only", "--base-ini", base_ini()}).status, 0);
    struct Case {
        const char* filter;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"sys_m|RECIPE", {"RECIPE_NAME", "SYS_MODE"}},
        {" Sys_Heart , scale_t", {}},  // a blank stands before "scale_t" in the second piece
        {"sys_heart,scale_t", {"SCALE_TARE", "SYS_HEARTBEAT"}},
        {"iorsh_ai_01_", {"IORSH_AI_01_VAL"}},
        {"nothing-like-it", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const auto r = run("plantctl", {"shm", "list", c.filter});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> got;
        for (const auto& l : lines(r.out)) got.push_back(l.substr(10, l.find('"', 10) - 10));
        EXPECT_EQ(got, c.expected);
    }
    // Pieces that are all empty select everything, in code-point order of the names.
    const auto all = lines(run("plantctl", {"shm", "list", "|"}).out);
    EXPECT_EQ(all.size(), KelLibSh().size());
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(lines(run("plantctl", {"shm", "list", ",,"}).out), all);
}

TEST_F(ShmCli, EmulatorWritesUntilStoppedAndRemovesItsTable) {
    Child emu("plantemu", {"--rate", "100", "--seed", "1"});
    const std::string banner = emu.line();
    ASSERT_NE(banner.find("holds"), std::string::npos) << banner;
    KelLibSh mem;
    const auto first = mem["SYS_HEARTBEAT"].as_int();
    // The heartbeat counts while the emulator runs; an operator's value is where it goes on from.
    mem.write("SYS_HEARTBEAT", CellValue(1'000'000));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (mem["SYS_HEARTBEAT"].as_int() <= 1'000'000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(mem["SYS_HEARTBEAT"].as_int(), 1'000'000) << "first value " << first;
    EXPECT_EQ(emu.stop(SIGTERM), 0);
    EXPECT_FALSE(object_exists(object()));
}

TEST_F(ShmCli, WatchPrintsChangesUntilInterrupted) {
    ASSERT_EQ(run("plantemu", {"--create-only"}).status, 0);
    Child watch("plantctl", {"shm", "watch", "--initial", "--interval", "10", "sys_mode|scale_tare"});
    EXPECT_EQ(watch.line(), "{\"name\": \"SCALE_TARE\", \"type\": \"M\", \"value\": -120}");
    EXPECT_EQ(watch.line(), "{\"name\": \"SYS_MODE\", \"type\": \"B\", \"value\": 2}");
    KelLibSh mem;
    mem.write("SYS_MODE", CellValue(7));
    EXPECT_EQ(watch.line(), "{\"name\": \"SYS_MODE\", \"type\": \"B\", \"value\": 7}");
    mem.write("SYS_MODE", CellValue(8));
    mem.write("PUMP_SPEED", CellValue(8));  // not watched
    EXPECT_EQ(watch.line(), "{\"name\": \"SYS_MODE\", \"type\": \"B\", \"value\": 8}");
    EXPECT_EQ(watch.stop(SIGINT), 0);
}

}  // namespace
