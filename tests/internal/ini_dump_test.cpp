// The INI dump's ways of reading a file: in parts side by side, each from a line that begins with
// '[' on, or at once. A file that reads well is read in parts and never again at once: reading it
// twice gives the same text, so only the count tells a part that began in the wrong place.
#include "ini/json_dump.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using plantlib::ini_detail::DumpPlan;
using plantlib::ini_detail::DumpReport;

struct Dump {
    std::string text;
    DumpReport report;
};

Dump dump(const std::string& fn, const DumpPlan& plan) {
    plantlib::io::File f = plantlib::io::open_for_reading(fn);
    Dump d;
    d.report = plantlib::ini_detail::write_json(
        f, fn, [&](std::string_view s) { d.text += s; }, plan);
    return d;
}

TEST(IniDump, WellFormedFileIsReadInPartsAlone) {
    std::string base;
    for (int s = 0; base.size() < 600u << 10; ++s) {
        base += "[S" + std::to_string(s) + "]\r\n";
        for (int o = 0; o < 12; ++o)
            base +=
                "o" + std::to_string(o) + " = \xe8[" + std::to_string(s) + "]\x9a" + std::string(o * 3, 'x') + "\r\n";
        base += "text =\r\n  line one\r\n\r\n  line two\r\n\r\n";
    }
    const std::size_t middle = base.find("[S", base.size() / 2);
    const std::string defaults_between = base.substr(0, middle) + "[DEFAULT]\r\nd = 1\r\n" + base.substr(middle);
    struct Case {
        const char* name;
        std::string bytes;
        bool read_again;  // the parts do not join up: the file is read again at once
    };
    const Case cases[] = {
        {"sections only", base, false},
        {"line ends LF",
         [&] {
             std::string lf;
             for (char c : base)
                 if (c != '\r') lf += c;
             return lf;
         }(),
         false},
        {"\"DEFAULT\" in the middle", defaults_between, false},
        // Every line that begins with '[' but the first is an option: no part can begin well.
        {"options named with '['",
         [] {
             std::string s = "[S]\r\n";
             for (int o = 0; s.size() < 600u << 10; ++o)
                 s += "[o" + std::to_string(o) + " = \xe8" + std::to_string(o) + "\r\n";
             return s;
         }(),
         true},
    };
    testing_support::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fn = dir.write("f.ini", c.bytes);
        const Dump at_once = dump(fn, {.threads = 1});
        EXPECT_EQ(at_once.report.parts, 0u);
        const Dump in_parts = dump(fn, {.threads = 4, .part_size = 64 << 10, .piece_size = 16 << 10});
        EXPECT_EQ(in_parts.report.parts, 4u);
        EXPECT_EQ(in_parts.report.read_whole_again, c.read_again);
        EXPECT_EQ(in_parts.text, at_once.text);
    }
}

}  // namespace
