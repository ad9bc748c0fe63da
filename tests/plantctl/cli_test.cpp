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
