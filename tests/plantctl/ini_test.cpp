// plantctl ini dump / format, run as a program on tricky files: what is printed, and that every
// failure is exit status 1 with one error line and nothing on standard output.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plantlib/config_parser.hpp"
#include "plantlib/json_text.hpp"
#include "program_run.hpp"
#include "test_support.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using testing_support::read_bytes;
using testing_support::TempDir;

namespace {

using Outcome = testing_support::ProgramRun;

Outcome run(const std::vector<std::string>& args) { return testing_support::run_plantctl(args); }

// The dump as the library reads the file: its decoding and its JSON escaping.
std::string json_of(const plantlib::KelConfigParser& p) {
    std::string json = "{";
    auto put = [&](const std::string& section) {
        if (json.size() > 1) json += ", ";
        plantlib::append_json_string(json, section);
        json += ": {";
        bool first = true;
        for (const auto& [k, v] : p.own_items(section)) {
            if (!first) json += ", ";
            first = false;
            plantlib::append_json_string(json, k);
            json += ": ";
            plantlib::append_json_string(json, v);
        }
        json += "}";
    };
    if (!p.own_items("DEFAULT").empty()) put("DEFAULT");
    for (const auto& s : p.sections()) put(s);
    return json + "}\n";
}

}  // namespace

// dump: one JSON object, "DEFAULT" first when it holds options, then the sections in order, each
// with its own options only; the file is Windows-1250 and read by the dialect's rules.
TEST(PlantctlIni, Dump) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"comment inside a value", "[A]\nx=1\n  two\n; note\n  three\n", R"({"A": {"x": "1\ntwo\nthree"}})"},
        {"inline comment is text", "[A] ; main\nx=2 ; two\n", R"({"A": {"x": "2 ; two"}})"},
        {"indented look-alikes", "[A]\nx=1\n  y=2\n  [B]\n", R"({"A": {"x": "1\ny=2\n[B]"}})"},
        {"CR, LF and CR LF", "[A]\rx=1\r\ny=2\nz=3\r", R"({"A": {"x": "1", "y": "2", "z": "3"}})"},
        {"no-break spaces", "[A]\n\xa0x\xa0=\xa0\x8a\xa0\n", R"({"A": {"x": "\u0160"}})"},
        {"defaults first, own options only", "[A]\na=1\n[DEFAULT]\nd=2\n",
         R"({"DEFAULT": {"d": "2"}, "A": {"a": "1"}})"},
        {"empty sections and file", "[A]\n[B]\n", R"({"A": {}, "B": {}})"},
        {"nothing", "", "{}"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fn = dir.write("f.ini", c.bytes);
        const Outcome r = run({"ini", "dump", fn});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.json + "\n");
        EXPECT_EQ(r.err, "");
    }
}

// dump writes each byte's escape from a table of its own, and the sections' text in pieces made
// on several threads: every byte the code page defines, in section names, option names and
// values, and a file of many pieces, cut inside sections and between them, come out as the
// library's decoding and JSON escaping give them, in order.
TEST(PlantctlIni, DumpMatchesTheLibrary) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        if (b != '\n' && b != '\r' && b != ']' && b != '=' && b != ':' && b != 0x81 && b != 0x83 && b != 0x88 &&
            b != 0x90 && b != 0x98)
            all += static_cast<char>(b);
    std::string many = "[DEFAULT]\nd=\x8a\n";
    for (int s = 0; s < 3000; ++s) {
        many += "[S" + std::to_string(s) + "]\n";
        for (int o = 0; o < s % 13; ++o) many += "o" + std::to_string(o) + " = v\xe1" + std::string(o * 7, 'x') + "\n";
    }
    // A section longer than a piece, an empty one right behind it, and a value of many pieces.
    many += "[Big]\n";
    for (int o = 0; o < 4000; ++o) many += "b" + std::to_string(o) + "=\x8a" + std::string(o % 50, 'y') + "\n";
    many += "[EmptyAfterBig]\n[Long]\nv=" + std::string(300000, '\xe8') + "\n  \x9a\n";
    TempDir dir;
    for (const std::string& bytes : {"[S" + all + "]\nx" + all + "x=x" + all + "x\n", many}) {
        const std::string fn = dir.write("f.ini", bytes);
        const Outcome r = run({"ini", "dump", fn});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, json_of(plantlib::KelConfigParser(fn)));
    }
    // A failure after many sections were written still leaves nothing on the output.
    const std::string fn = dir.write("bad.ini", many + "[S7]\n");
    const Outcome r = run({"ini", "dump", fn});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("section 'S7' already exists"), std::string::npos) << r.err;
}

// A large file is read in parts side by side, each from a line that begins with '[' on: what it
// prints is what the library gives reading the whole file at once, and where that fails, the
// same error. Options whose names begin with '[', a section or "DEFAULT" given twice far apart,
// and errors far into the file all stand where parts may begin.
TEST(PlantctlIni, LargeFileReadInPartsReadsAsAWhole) {
    std::string base;
    for (int s = 0; base.size() < 3u << 20; ++s) {
        base += "[S" + std::to_string(s) + "]\r\n";
        for (int o = 0; o < 20; ++o)
            base += "o" + std::to_string(o) + " = \xe8[" + std::to_string(s) + "." + std::to_string(o) + "]\x9a" +
                    std::string(o * 3, 'x') + "\r\n";
        base += "text =\r\n  line one\r\n\r\n  line two\r\n\r\n";
    }
    std::string brackets = base;  // an option named "[b" in every section
    for (std::size_t at = 0; (at = brackets.find("\r\no5 = ", at)) != std::string::npos; at += 9)
        brackets.replace(at, 2, "\r\n[b=1\r\n");
    const std::size_t middle = base.find("[S", base.size() / 2);
    const std::string defaults_between = base.substr(0, middle) + "[DEFAULT]\r\nd = 1\r\n" + base.substr(middle);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"sections only", base},
        {"\"DEFAULT\" in the middle", defaults_between},
        {"options named with '['", brackets},
        {"a section given twice", base + "[S7]\r\n"},
        {"\"DEFAULT\" twice, empty", "[DEFAULT]\r\n" + base + "[DEFAULT]\r\n"},
        {"\"DEFAULT\" twice", defaults_between + "[DEFAULT]\r\ne = 2\r\n"},
        {"a bad line at the end", base + "[Z]\r\nnothing\r\n"},
        {"an undefined byte at the end", base + "[Z]\r\nx=\x98\r\n"},
        {"an option given twice at the end", base + "[Z]\r\nx=1\r\nx=2\r\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fn = dir.write("f.ini", c.bytes);
        const Outcome r = run({"ini", "dump", fn});
        std::string error;
        try {
            const plantlib::KelConfigParser whole(fn);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, json_of(whole));
        } catch (const plantlib::Error& e) {
            error = e.what();
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "plantctl: error: " + error + "\n");
        }
    }
}

#ifndef _WIN32
// Input that can be read only once, a pipe, is dumped as the same bytes in a file are, errors
// included.
TEST(PlantctlIni, DumpReadsAPipe) {
    std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early fails the test, not the writer
    TempDir dir;
    std::string bytes;
    for (int s = 0; bytes.size() < 2u << 20; ++s) bytes += "[S" + std::to_string(s) + "]\nx = \x8a\n  two\n";
    for (const std::string& tail : {std::string(), std::string("[S1]\n")}) {
        const std::string file = dir.write("f.ini", bytes + tail), fifo = dir.file("fifo");
        std::filesystem::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << bytes + tail; });
        const Outcome piped = run({"ini", "dump", fifo});
        writer.join();
        const Outcome filed = run({"ini", "dump", file});
        EXPECT_EQ(piped.status, filed.status);
        EXPECT_EQ(piped.out, filed.out);
        EXPECT_EQ(piped.err.substr(piped.err.find(',') + 1), filed.err.substr(filed.err.find(',') + 1));
    }
}
#endif

// format: the file as the writer gives it back, in Windows-1250.
TEST(PlantctlIni, Format) {
    TempDir dir;
    const std::string fn =
        dir.write("f.ini", "# top\r\n[A]\r\nN\xe1zev = \x8a\r\n\r\n  two\r\n[DEFAULT]\r\nd : 1\r\n[B]\r\n");
    const Outcome r = run({"ini", "format", fn});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[DEFAULT]\nd=1\n\n[A]\nN\xe1zev=\x8a\n\t\n\ttwo\n\n[B]\n\n");
}

// Every reading failure is bad input: exit 1, one "plantctl: error:" line naming the problem,
// nothing on standard output. A file that cannot be opened is bad input here too.
TEST(PlantctlIni, Errors) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* needle;
    };
    const std::vector<Case> cases = {
        {"missing header", "x=1\n", "line 1: no section header"},
        {"duplicate section", "[A]\n[A]\n", "line 2: section 'A' already exists"},
        {"duplicate option", "[A]\nx=1\nx=2\n", "line 3: option 'x' in section 'A'"},
        {"bad lines", "[A]\nnothing\n=x\n", "line 2: 'nothing'; line 3: '=x'"},
        {"undefined byte", "[A]\nx=\x81\n", "0x81"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fn = dir.write("bad.ini", c.bytes);
        for (const char* sub : {"dump", "format"}) {
            const Outcome r = run({"ini", sub, fn});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind("plantctl: error: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("bad.ini"), std::string::npos) << r.err;
        }
    }
    for (const std::string& fn : {dir.file("missing.ini"), dir.path().string()}) {
        const Outcome r = run({"ini", "dump", fn});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(fn), std::string::npos) << r.err;
    }
    EXPECT_EQ(run({"ini", "dump"}).status, 2);
    // A character the code page lacks cannot come from a Windows-1250 file, so format never meets
    // it; reading UTF-8 is not offered on the command line.
}
