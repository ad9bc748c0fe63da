// plantctl's command line itself: the version, mistyped commands, and the bash completion, which
// reads the commands and options from plantctl's own help.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plantlib/version.hpp"
#include "program_run.hpp"
#include "test_support.hpp"

namespace ts = testing_support;

TEST(PlantctlCommandLine, Version) {
    const auto r = ts::run_plantctl({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "plantctl " PLANTLIB_VERSION "\n");  // line ends as read back by run_plantctl
    EXPECT_EQ(r.err, "");
}

// A word where a command must stand is named as an unknown command, with the commands before it,
// or as an unknown option; a missing command and a command's own options keep CLI11's messages.
TEST(PlantctlCommandLine, UnknownCommands) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"frobnicate", "--help"}, "unknown command 'frobnicate'"},
        {{"ini", "dumpp", "x.ini"}, "unknown command 'ini dumpp'"},
        {{"structure", "hjson2"}, "unknown command 'structure hjson2'"},
        {{"ini"}, "A subcommand is required"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"ini", "-x", "dump"}, "unknown option '-x'"},
        {{"streams", "cat", "--frobnicate", "x.jsons"}, "not expected: --frobnicate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto r = ts::run_plantctl(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A command's own arguments are not commands, even where they look like one.
    const auto r = ts::run_plantctl({"ini", "dump", "ini"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("plantctl: error: ini: no such file"), std::string::npos) << r.err;
}

// A usage error is plantctl's own line and the help to read, whatever path plantctl was started
// by: the tests start it by its full path.
TEST(PlantctlCommandLine, UsageErrorsNameTheProgramAndTheHelp) {
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"frobnicate"}, "plantctl: unknown command 'frobnicate'\nRun 'plantctl --help' for more information.\n"},
        {{"shm", "set"}, "plantctl: NAME is required\nRun 'plantctl shm set --help' for more information.\n"},
        {{"ini", "-x"}, "plantctl: unknown option '-x'\nRun 'plantctl ini --help' for more information.\n"},
        {{"help", "shm", "sett"},
         "plantctl: unknown command 'shm sett'\nRun 'plantctl shm --help' for more information.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto r = ts::run_plantctl(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.said);
    }
}

// "plantctl help COMMAND..." prints what "plantctl COMMAND... --help" prints.
TEST(PlantctlCommandLine, HelpCommand) {
    const std::vector<std::vector<std::string>> commands = {{}, {"shm"}, {"shm", "set"}, {"streams", "cat"}};
    for (const auto& words : commands) {
        std::vector<std::string> asked = {"help"};
        asked.insert(asked.end(), words.begin(), words.end());
        std::vector<std::string> flagged = words;
        flagged.push_back("--help");
        SCOPED_TRACE(asked.size() > 1 ? asked[1] : "plantctl");
        const auto help = ts::run_plantctl(asked);
        const auto flag = ts::run_plantctl(flagged);
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_EQ(help.out, flag.out);
        std::string usage = "Usage: plantctl";
        for (const auto& w : words) usage += " " + w;
        EXPECT_NE(help.out.find(usage), std::string::npos) << help.out;
    }
    EXPECT_NE(ts::run_plantctl({"--help"}).out.find("help "), std::string::npos) << "help is not listed";
}

#ifndef _WIN32
TEST(PlantctlCommandLine, BashCompletion) {
    const std::string script = (ts::source_dir() / "tools" / "plantctl" / "plantctl.bash-completion").string();
    const std::string plantctl = ts::program_path("plantctl").string();
    const struct {
        std::string words;  // the command line up to the cursor, the word at the cursor last
        std::string want;
    } cases[] = {
        {"'' ini ''", "dump format"},
        {"'' str", "structure streams"},  // in the order of --help
        {"'' structure ''", "hjson derive"},
        {"'' streams cat f.jsons --t", "--till"},
        {"'' --v", "--version"},
        {"'' ini dump ''", ""},  // a file name: left to bash
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const std::string body = "source '" + script + "'; COMP_WORDS=(" + c.words + "); COMP_WORDS[0]='" + plantctl +
                                 "'; COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _plantctl; echo \"${COMPREPLY[*]}\"";
        const auto r = ts::run_program("/bin/bash", {"-c", body});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.want + "\n");
    }
}
#endif
