// plantctl streams cat end to end: the sample recording, errors, names outside ASCII, the plant's
// local time, the progress bar.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "plantlib/json_text.hpp"
#include "plantlib/stream_writers.hpp"
#include "plantlib/streams.hpp"
#include "program_run.hpp"
#include "record_streams.hpp"
#include "test_support.hpp"
#ifndef _WIN32
#include "child_process.hpp"
#endif

using namespace plantlib;
using namespace record_streams;
namespace ts = testing_support;
namespace fs = std::filesystem;

namespace {

using CliRun = ts::ProgramRun;

// Runs the plantctl program with given arguments and judges it by three things: exit status,
// standard output and standard error. The tests write small recordings into a temporary directory,
// or take the sample ones, run the command and compare its output byte for byte or reparse it for
// its "t" values. Status 0 stands for success, 1 for input that is absent or unreadable, 2 for
// wrong usage. With -o, records gather in a file named like the target plus "_", and the target
// changes when the run succeeds. The follower test differs: it keeps a child process running while
// a writer extends the file.
CliRun plantctl(const std::vector<std::string>& args) { return ts::run_plantctl(args); }

}  // namespace

TEST(PlantctlStreams, CatMergesTheFormsOfTheSampleRecording) {
    // The second input is an xz file, so the merge cannot be tried in a build that lacks xz
    // support.
    SKIP_WITHOUT_XZ();
    ASSERT_TRUE(fs::exists(ts::program_path("plantctl"))) << "build plantctl first";
    const fs::path rec = ts::sample_plant() / "signalsrecorder";
    const std::string jsons = (rec / "signals_20240115.jsons").string();
    const std::string mpxz = (rec / "signals_20240115_b.msgpack.xz").string();

    CliRun r = plantctl({"streams", "cat", jsons});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ts::read_bytes(jsons));  // written exactly as the recorder wrote it

    // The second file is MessagePack under xz, yet the merged output is parsed as JSON lines: cat
    // converts whatever it reads. The count shows that no record is lost or doubled, and is_sorted
    // lets records of the two files share a time.
    r = plantctl({"streams", "cat", jsons, mpxz});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    const auto merged = t_values(drain(read_jsons_raw(in)));
    EXPECT_EQ(merged.size(), 600u);
    EXPECT_TRUE(std::is_sorted(merged.begin(), merged.end()));

    // Both limits belong to the window, hence GE and LE. Looking at the first and last record is
    // enough as long as the output is in time order, which the merge above has checked. The
    // emptiness check has to abort the test, because front() and back() of an empty vector are
    // undefined.
    r = plantctl({"streams", "cat", jsons, mpxz, "--since", "1705305614", "--till", "1705305616"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream win(r.out);
    const auto window = t_values(drain(read_jsons_raw(win)));
    ASSERT_FALSE(window.empty());
    EXPECT_GE(window.front(), 1705305614);
    EXPECT_LE(window.back(), 1705305616);
}

TEST(PlantctlStreams, ErrorsKeepEarlierRecordsAndLeaveTheTargetAlone) {
    ASSERT_TRUE(fs::exists(ts::program_path("plantctl"))) << "build plantctl first";
    ts::TempDir dir;
    const std::string bad = dir.write("bad.jsons", "{\"t\": 1}\n{\"t\": 2}\n{\"t\": 3,}\n{\"t\": 4}\n");
    CliRun r = plantctl({"streams", "cat", bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"t\": 1}\n{\"t\": 2}\n");
    EXPECT_TRUE(r.err.starts_with("plantctl: error: ")) << r.err;
    EXPECT_NE(r.err.find("bad.jsons, line 3"), std::string::npos) << r.err;

    // The target exists beforehand with known content, so a failed run that truncated or replaced
    // it would show. The two records read before the error are found in out.jsons_ instead.
    const std::string out = dir.write("out.jsons", "previous\n");
    r = plantctl({"streams", "cat", bad, "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ts::read_bytes(out), "previous\n");
    EXPECT_EQ(ts::read_bytes(out + "_"), ts::platform_lines("{\"t\": 1}\n{\"t\": 2}\n"));

    // The same target once more, now with readable input: "previous" gives way to the new record,
    // and nothing goes to standard output when -o is given.
    const std::string good = dir.write("good.jsons", "{\"t\": 1}\n");
    r = plantctl({"streams", "cat", good, "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ts::read_bytes(out), ts::platform_lines("{\"t\": 1}\n"));

    // Status 2 marks a command line that is wrong in itself, 1 a file that cannot be used. The
    // time rows separate two refusals: 2024-02-30 08:00 has the right form but no such day exists,
    // while 8:00 without its leading zero already fails the form.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* needle;
    } cases[] = {
        {{"streams", "cat", good, dir.file("missing.jsons")}, 1, "missing.jsons"},
        {{"streams", "cat", dir.write("x.csv", "")}, 1, "unknown stream form"},
        {{"streams", "cat", good, "--progress"}, 2, "--since and --till"},
        {{"streams", "cat", good, "--since", "soon"}, 2, "--since: 'soon'"},
        {{"streams", "cat", good, "--since", "inf"}, 2, "--since: 'inf'"},
        {{"streams", "cat", good, "--till", "2024-02-30 08:00"}, 2, "--till: '2024-02-30 08:00': not an existing day"},
        {{"streams", "cat", good, "--till", "2024-01-15 24:00"}, 2, "not an existing day and time of day"},
        {{"streams", "cat", good, "--till", "2024-01-15"}, 2, "YYYY-MM-DD HH:MM[:SS]"},
        {{"streams", "cat", good, "--till", "2024-01-15 8:00"}, 2, "YYYY-MM-DD HH:MM[:SS]"},
        {{"streams", "cat", good, "--till", "15.01.2024 08:00"}, 2, "YYYY-MM-DD HH:MM[:SS]"},
        {{"streams", "cat", "--follow", good, bad}, 2, "--follow: follows one file, not 2"},
        {{"streams", "cat", "--follow", dir.file("missing.jsons")}, 1, "missing.jsons: no such file"},
    };
    for (const auto& c : cases) {
        // A usage error ends at once; a follower that missed one would wait for ever.
        r = ts::run_plantctl(c.args, {}, std::chrono::seconds(10));
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
        // Holds for the row with a good file before a missing one too: the missing name has to be
        // noticed before the first record of the good file is printed.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;
    }
}

// Names outside ASCII on plantctl's command line are the files' names: on Windows its arguments
// are taken as UTF-16, not in the ANSI code page, which has no room for most of them.
TEST(PlantctlStreams, NamesOutsideAsciiOnTheCommandLine) {
    ASSERT_TRUE(fs::exists(ts::program_path("plantctl"))) << "build plantctl first";
    ts::TempDir dir;
    // The name goes through the test's own file writing and then through the command line, so both
    // must agree on its encoding for the file to be found.
    const std::string in = dir.write("Z\u00e1znam_\u010derpadla.jsons", "{\"t\": 1}\n{\"t\": 2}\n");
    CliRun r = plantctl({"streams", "cat", in});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"t\": 1}\n{\"t\": 2}\n");

    // The name after -o has to survive in the same way as an input name. It is read back under the
    // name the test asked for, so a file created under a garbled name would fail here.
    const std::string out = dir.file("P\u0159\u00edlohy.jsons");
    r = plantctl({"streams", "cat", in, "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ts::read_bytes(out), ts::platform_lines("{\"t\": 1}\n{\"t\": 2}\n"));

    // An error names the file as it was given.
    const std::string missing = dir.file("Chyb\u00ed.jsons");
    r = plantctl({"streams", "cat", missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(missing + ": no such file"), std::string::npos) << r.err;
}

// A record that JSON cannot represent stops the output after the records before it, and no part
// of it reaches standard output or the -o file.
TEST(PlantctlStreams, ByteStringsRaiseWithWholeRecordsBeforeThem) {
    ASSERT_TRUE(fs::exists(ts::program_path("plantctl"))) << "build plantctl first";
    ts::TempDir dir;
    // The rows share their first four bytes, 81-a1-74-00, which come out as the record {"t": 0}.
    // The rest of a row is a second record with a byte string as value, as key, or deeper inside.
    const struct {
        const char* name;
        std::string hex;
        std::string needle;
    } cases[] = {
        {"byte-string value", "81-a1-74-00-81-a1-62-c4-01-78", "a byte string cannot be written as JSON"},
        {"byte-string key", "81-a1-74-00-81-c4-01-6b-01", "a byte-string map key cannot be written as JSON"},
        {"byte-string key spelt like text", "81-a1-74-00-82-a1-6b-01-c4-01-6b-02", "byte-string map key"},
        {"nested byte string", "81-a1-74-00-82-a1-74-01-a1-6c-92-01-c4-00", "a byte string cannot"},
    };
    // Rounds reuse the same file names. That works for the check on out.jsons because no round may
    // create it: each run has to fail, and a failed run leaves its whole records in out.jsons_.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.write("bytes.msgpack", from_hex(c.hex));
        CliRun r = plantctl({"streams", "cat", in});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "{\"t\": 0}\n");
        EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;

        const std::string out = dir.file("out.jsons");
        r = plantctl({"streams", "cat", in, "-o", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(fs::exists(ts::utf8_path(out)));
        EXPECT_EQ(ts::read_bytes(out + "_"), ts::platform_lines("{\"t\": 0}\n"));
    }
}

// The same undecodable byte stops every form of a JSON-lines recording after the records before it.
TEST(PlantctlStreams, UndecodableUtf8InEveryJsonLinesForm) {
    ASSERT_TRUE(fs::exists(ts::program_path("plantctl"))) << "build plantctl first";
    ts::TempDir dir;
    // The byte 0xFF cannot occur in UTF-8. It follows the eight characters of "garbage ", hence
    // column 9 in the message. The line is not JSON either, so the expected text also fixes that
    // the encoding is complained about first.
    const std::string text = "{\"t\": 1}\ngarbage \xFF\n{\"t\": 2}\n";
    // The same text under two extensions: .dat has to be read as JSON lines just like .jsons, with
    // the same line and column in the error.
    std::vector<std::string> files = {dir.write("a.jsons", text), dir.write("a.dat", text)};
#ifndef PLANTLIB_NO_LZMA
    files.push_back(dir.write("a.jsons.xz", xz_compress(text)));
#endif
    for (const auto& f : files) {
        CliRun r = plantctl({"streams", "cat", f});
        EXPECT_EQ(r.status, 1) << f;
        EXPECT_EQ(r.out, "{\"t\": 1}\n") << f;
        EXPECT_NE(r.err.find(", line 2, column 9: text is not valid UTF-8"), std::string::npos) << r.err;
    }
}

// --since and --till take POSIX seconds or the plant's wall-clock time (Europe/Prague: UTC+1 in
// winter, UTC+2 in summer), with a blank or a "T" between date and time.
TEST(PlantctlStreams, SinceTillInThePlantsLocalTime) {
    ts::TempDir dir;
    // 2024-01-15 07:59:59, 08:00:00, 08:01:00, 08:01:01 and 2024-07-15 07:59:59, 08:00:00 plant time.
    const std::string f = dir.write("s.jsons",
                                    "{\"t\": 1705301999}\n{\"t\": 1705302000}\n{\"t\": 1705302060}\n"
                                    "{\"t\": 1705302061}\n{\"t\": 1721023199}\n{\"t\": 1721023200}\n");
    // Both limits are inclusive, to the second: 08:00 to 08:01:00 gives 1705302000 and 1705302060
    // but neither 1705301999 nor 1705302061. Equal limits select the single record at that second.
    // The July row needs the summer offset: 08:00 is then 06:00 UTC, 1721023200, and with the
    // winter offset the limit would be 3600 seconds later and match nothing.
    const struct {
        const char *since, *till;
        std::string out;
    } cases[] = {
        {"2024-01-15 08:00", "2024-01-15T08:01:00", "{\"t\": 1705302000}\n{\"t\": 1705302060}\n"},
        {"1705302000", "1705302060.0", "{\"t\": 1705302000}\n{\"t\": 1705302060}\n"},
        {"2024-01-15T08:01:01", "1705302061", "{\"t\": 1705302061}\n"},
        {"2024-07-15 08:00:00", "2024-07-15 08:00", "{\"t\": 1721023200}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.since) + " .. " + c.till);
        const CliRun r = plantctl({"streams", "cat", f, "--since", c.since, "--till", c.till});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(PlantctlStreams, ProgressBarOnStandardError) {
    ASSERT_TRUE(fs::exists(ts::program_path("plantctl"))) << "build plantctl first";
    ts::TempDir dir;
    // The record at 50 lies halfway between the limits 0 and 100, so " 50%" must appear. It is the
    // second of three records, so a bar that counted records would not show that figure there.
    const std::string f = dir.write("s.jsons", "{\"t\": 0}\n{\"t\": 50}\n{\"t\": 100}\n");
    CliRun r = plantctl({"streams", "cat", f, "--since", "0", "--till", "100", "--progress"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The bar must not mix with the records, or output piped to another program would be spoilt.
    EXPECT_EQ(r.out, "{\"t\": 0}\n{\"t\": 50}\n{\"t\": 100}\n");
    EXPECT_NE(r.err.find(" 50%"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("100%\n")) << r.err;
}

#ifndef _WIN32
namespace {

// Interrupted, a follower reads what the file holds by then, prints it and ends well: Ctrl+C and
// the service manager's SIGTERM are how it is meant to end.
TEST(PlantctlStreams, FollowerEndsAtASignalWithEveryRecordPrinted) {
    ts::TempDir dir;
    // The four rows cover both record formats, plain and under xz, and try each signal on a plain
    // and a compressed file.
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"a.jsons", SIGINT}, {"b.msgpack", SIGTERM}, {"c.jsons.xz", SIGTERM}, {"d.msgpack.xz", SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        KelStreamWriter w(path, StreamPlacement::grow);
        std::string expected;
        // Writes records from up to but not including to, and appends the same records as JSON
        // lines to expected, so that the file and the expected output grow together. Times advance
        // by 0.1 s, and N numbers the records.
        const auto add = [&](int from, int to) {
            for (int i = from; i < to; ++i) {
                const NodeRecord r{{"t", Value(1705305600.0 + i / 10.0)}, {"N", Value(std::int64_t{i})}};
                w.write(r);
                expected += to_json(r) + "\n";
            }
            // Without the flush, records could stay in the writer's buffers where the follower
            // cannot see them, and the reads below would wait for lines that never come.
            w.flush();
        };
        add(0, 2000);
        ts::Child follow("plantctl", {"streams", "cat", "--follow", path});
        std::string shown;
        // Reading 2000 lines first makes sure that the follower is running and has caught up
        // before it is signalled. A signal sent straight after the start might arrive before the
        // program is ready to handle it.
        for (int i = 0; i < 2000; ++i) shown += follow.line() + "\n";
        // More records, and the signal at once: they are in the file before it comes.
        add(2000, 2500);
        EXPECT_EQ(follow.stop(c.signal), 0);
        // Collects what the follower printed between the last line read and its end. An empty line
        // means that nothing more came, and the time limit keeps a failure from hanging the test.
        for (std::string l = follow.line(std::chrono::seconds(5)); !l.empty(); l = follow.line(std::chrono::seconds(5)))
            shown += l + "\n";
        // One comparison of the whole text catches records that are missing, repeated, reordered
        // or cut off at the signal.
        EXPECT_EQ(shown, expected);
    }
}

}  // namespace
#endif
