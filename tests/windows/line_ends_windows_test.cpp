// The platform's text line end on Windows: INI, JSON-lines and log files are written with CR LF,
// and every reader takes LF, CR LF and a lone CR alike.
#include <string>
#include <vector>

#include "plantlib/config_parser.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/logging.hpp"
#include "plantlib/stream_writers.hpp"
#include "plantlib/streams.hpp"
#include "test_support.hpp"

using namespace plantlib;
using testing_support::read_bytes;
using testing_support::TempDir;

namespace {

TEST(LineEnds, TheTextLineEndIsCrLf) { EXPECT_EQ(text_line_end, "\r\n"); }

TEST(LineEnds, IniFilesAreWrittenWithCrLfAndAnyFormReadsBack) {
    TempDir dir;
    KelConfigParser p;
    p.add_section("General");
    p.set("General", "Changes", Value(std::int64_t{3}));
    p.set("General", "Name", Value(std::string("a\n\nb")));
    const std::string path = dir.file("out.ini");
    p.write_file(path);
    EXPECT_EQ(read_bytes(path), "[General]\r\nChanges=3\r\nName=a\r\n\t\r\n\tb\r\n\r\n");

    for (const std::string eol : {"\n", "\r\n", "\r"}) {
        const std::string text = "[General]" + eol + "Changes=3" + eol + "Name=a" + eol + "\t" + eol + "\tb" + eol;
        KelConfigParser q(dir.write("in.ini", text));
        EXPECT_EQ(q.get("General", "Changes"), "3");
        EXPECT_EQ(q.get("General", "Name"), "a\n\nb");
    }
}

TEST(LineEnds, JsonLinesAreWrittenWithCrLfAndAnyFormReadsBack) {
    TempDir dir;
    NodeRecord r1, r2;
    r1.set("t", Value(std::int64_t{1}));
    r2.set("t", Value(2.5));
    // Saving over an existing file replaces it here as on Linux, although a plain rename would not.
    const std::string saved = dir.write("s.jsons", "{\"t\": 0}\r\n");
    for (auto& r : save_to_jsons(saved, stream_of<NodeRecord>({r1, r2}))) (void)r;
    EXPECT_EQ(read_bytes(saved), "{\"t\": 1}\r\n{\"t\": 2.5}\r\n");

    const std::string appended = dir.file("a.jsons");
    append_to_jsons(appended, r1);
    append_to_jsons(appended, r2);
    EXPECT_EQ(read_bytes(appended), "{\"t\": 1}\r\n{\"t\": 2.5}\r\n");

    for (const std::string eol : {"\n", "\r\n", "\r"}) {
        std::vector<std::int64_t> ts;
        for (auto& r : read_jsons(dir.write("in.jsons", "{\"t\": 1}" + eol + eol + "{\"t\": 2}" + eol)))
            ts.push_back(r.find("t")->as_int());
        EXPECT_EQ(ts, (std::vector<std::int64_t>{1, 2})) << "line end of " << eol.size() << " bytes";
    }
}

TEST(LineEnds, LogFileLinesEndWithCrLf) {
    TempDir dir;
    const std::string path = dir.file("x.log");
    logging_setup(LogLevelArg(20), path, false);
    log_info("first");
    log_info("second");
    logging_reset();
    const std::string text = read_bytes(path);
    EXPECT_NE(text.find(": INFO: first\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(": INFO: second\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\r\r"), std::string::npos) << text;
}

// The log file's name reaches the system as UTF-16, its directory made on the way.
TEST(LineEnds, LogFileNameOutsideAscii) {
    TempDir dir;
    const std::string path = dir.file("z\u00e1znamy/\u010derpadlo.log");
    logging_setup(LogLevelArg(20), path, false);
    log_info("first");
    logging_reset();
    EXPECT_NE(read_bytes(path).find(": INFO: first\r\n"), std::string::npos);
}

}  // namespace
