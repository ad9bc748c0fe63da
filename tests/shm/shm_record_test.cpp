// plantctl shm record and plantemu --replay end to end: a live table recorded, read back with the
// library's readers, played back into a table of its own.

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "child_process.hpp"
#include "plantlib/cp1250.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/libsh.hpp"
#include "plantlib/stream_writers.hpp"
#include "program_run.hpp"
#include "shm_fixture.hpp"
#include "test_support.hpp"

using namespace plantlib;
namespace ts = testing_support;
using namespace std::chrono_literals;
using testing_support::Child;

namespace {

std::vector<NodeRecord> read_all(const std::string& path) {
    std::vector<NodeRecord> out;
    for (auto& r : read_stream_file(path)) out.push_back(std::move(r));
    return out;
}

Value as_value(const CellValue& v) {
    if (v.is_int()) return Value(v.as_int());
    if (v.is_real()) return Value(v.as_real());
    return Value(std::string(v.as_bytes()));
}

std::string base_ini() { return (ts::sample_plant() / "set" / "base.ini").string(); }

class ShmRecord : public shm_fixture::ShmTest {};

TEST_F(ShmRecord, RecordsTheLiveTableAndReplaysIt) {
    ts::TempDir dir;
    const std::string full = dir.file("session.msgpack.xz"), changes = dir.file("changes.jsons");
    std::set<std::string> recorded;
    {
        Child emu("plantemu", {"--base-ini", base_ini(), "--rate", "50", "--seed", "7"});
        ASSERT_NE(emu.line(), "");
        // Both at once: the full samples and the changes of the same two seconds.
        Child changes_run("plantctl", {"shm", "record", "sys_heart|mix|iorsh_ai_01", "-o", changes, "--duration", "2",
                                       "--changes-only"});
        const auto r = ts::run_program(ts::program_path("plantctl"),
                                       {"shm", "record", "sys_heart|mix|iorsh_ai_01", "-o", full, "--duration", "2"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(changes_run.stop(0), 0);  // signal 0: just wait for it
        const KelLibSh mem;
        for (const auto& name : mem)
            if (name.starts_with("SYS_HEART") || name.starts_with("MIX") || name.starts_with("IORSH_AI_01"))
                recorded.insert(name);
        EXPECT_EQ(r.out, "{\"file\": \"" + full +
                             "\", \"records\": 21, \"variables\": " + std::to_string(recorded.size()) + "}\n");
        EXPECT_EQ(emu.stop(SIGTERM), 0);
    }

    // Samples 0.1 s apart (give or take the machine), every one holding every recorded variable.
    const auto samples = read_all(full);
    ASSERT_EQ(samples.size(), 21u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        ASSERT_EQ(samples[i].size(), recorded.size() + 1);
        EXPECT_EQ(samples[i].begin()->first, "t");
        for (const auto& name : recorded) EXPECT_TRUE(samples[i].contains(name)) << name;
        if (i > 0) {
            EXPECT_NEAR(samples[i].at("t").as_real() - samples[0].at("t").as_real(), 0.1 * static_cast<double>(i),
                        0.08);
        }
    }
    EXPECT_LT(samples.front().at("SYS_HEARTBEAT").as_int(), samples.back().at("SYS_HEARTBEAT").as_int());
    EXPECT_TRUE(samples.front().at("IORSH_AI_01_VAL").is_real());

    // The changes: one full record, then only what moved; the heartbeat moves at every sample.
    const auto changed = read_all(changes);
    ASSERT_GE(changed.size(), 15u);
    EXPECT_EQ(changed.front().size(), recorded.size() + 1);
    for (std::size_t i = 1; i < changed.size(); ++i) {
        EXPECT_TRUE(changed[i].contains("SYS_HEARTBEAT"));
        EXPECT_NE(changed[i].at("SYS_HEARTBEAT"), changed[i - 1].at("SYS_HEARTBEAT"));
    }

    // Replayed four times as fast, with the base.ini's codes for its signals: after the last
    // record the table holds the last sample's values.
    Child replay("plantemu", {"--replay", full, "--speed", "4", "--base-ini", base_ini()});
    ASSERT_NE(replay.line(), "");
    std::this_thread::sleep_for(1500ms);
    const KelLibSh mem;
    EXPECT_EQ(std::set<std::string>(mem.begin(), mem.end()), recorded);
    EXPECT_EQ(mem.type("IORSH_AI_01"), 'W');
    EXPECT_EQ(mem.type("IORSH_AI_01_VAL"), 'D');
    EXPECT_EQ(mem.type("SYS_HEARTBEAT"), 'L');
    for (const auto& name : recorded) EXPECT_EQ(as_value(mem.get(name).value()), samples.back().at(name)) << name;
    EXPECT_EQ(replay.stop(SIGTERM), 0);
    EXPECT_FALSE(std::filesystem::exists("/dev/shm" + object()));
}

TEST_F(ShmRecord, ReplayWritesEachRecordAtItsTimeMergingFiles) {
    ts::TempDir dir;
    // A text with Windows-1250 letters, an integer and a real: the table takes their kinds.
    const std::string a = dir.write("a.jsons",
                                    "{\"t\": 100, \"COUNT\": 1, \"NAME\": \"\\u017dlu\\u0165\"}\n"
                                    "{\"t\": 101.5, \"COUNT\": 2}\n");
    const std::string b = dir.write("b.jsons", "{\"t\": 100.75, \"LEVEL\": 2.5, \"NAME\": \"k\\u016f\\u0148\"}\n");
    Child replay("plantemu", {"--replay", a, b});
    ASSERT_NE(replay.line(), "");
    const KelLibSh mem;
    EXPECT_EQ(mem.types().size(), 3u);
    EXPECT_EQ(mem.type("COUNT"), 'L');
    EXPECT_EQ(mem.type("NAME"), '$');
    EXPECT_EQ(mem.type("LEVEL"), 'D');
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(mem.get("COUNT"), CellValue(std::int64_t{1}));
    EXPECT_EQ(mem.get("NAME"), CellValue::bytes(cp1250_encode("\xc5\xbdlu\xc5\xa5")));
    EXPECT_EQ(mem.get("LEVEL"), CellValue(0.0));
    std::this_thread::sleep_for(800ms);  // past 0.75 s: the second file's record
    EXPECT_EQ(mem.get("LEVEL"), CellValue(2.5));
    EXPECT_EQ(mem.get("NAME"), CellValue::bytes(cp1250_encode("k\xc5\xaf\xc5\x88")));
    EXPECT_EQ(mem.get("COUNT"), CellValue(std::int64_t{1}));
    std::this_thread::sleep_for(1000ms);  // past 1.5 s: the last record, which then stays
    EXPECT_EQ(mem.get("COUNT"), CellValue(std::int64_t{2}));
    EXPECT_EQ(replay.stop(SIGTERM), 0);
}

TEST_F(ShmRecord, LoopStartsOver) {
    ts::TempDir dir;
    const std::string a = dir.write("a.jsons", "{\"t\": 0, \"STEP\": 1}\n{\"t\": 0.3, \"STEP\": 2}\n");
    Child replay("plantemu", {"--replay", a, "--loop"});
    ASSERT_NE(replay.line(), "");
    const KelLibSh mem;
    std::vector<std::int64_t> seen;
    for (int i = 0; i < 60; ++i) {
        const auto v = mem.get("STEP")->as_int();
        if (seen.empty() || seen.back() != v) seen.push_back(v);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[1], seen[3]);
    EXPECT_EQ(replay.stop(SIGTERM), 0);
}

// The file is there from the start and grows: after a second and more it holds the samples so
// far, readable; an interruption then ends it whole, and nothing else is left in the directory.
TEST_F(ShmRecord, InterruptedRecordingGrewInPlaceAndEndsWhole) {
    ts::TempDir dir;
    Child emu("plantemu", {"--rate", "50"});
    ASSERT_NE(emu.line(), "");
    for (const char* name : {"cut.jsons.xz", "cut.msgpack"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.file(name), copy = dir.file(std::string("copy.") + name);
        Child rec("plantctl", {"shm", "record", "-o", out, "--period", "0.05"});
        // The recorder flushes once a second: what it flushed is readable while it runs. Looked at
        // until it shows, since a loaded machine (the sanitizers, a full test run) may start the
        // recorder late.
        std::vector<NodeRecord> early;
        for (const auto deadline = std::chrono::steady_clock::now() + 20s;
             early.size() < 10 && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(300ms);
            if (!std::filesystem::exists(out)) continue;
            // What a reader sees while the recording runs (a copy, so the xz form's end is a cut).
            std::filesystem::copy_file(out, copy, std::filesystem::copy_options::overwrite_existing);
            early.clear();
            try {
                for (auto& r : read_stream_file(copy)) early.push_back(std::move(r));
            } catch (const ParseError& e) {
                EXPECT_NE(std::string(e.what()).find("compressed data is cut off"), std::string::npos) << e.what();
            }
        }
        ASSERT_TRUE(std::filesystem::exists(out)) << "the file exists while it is written";
        EXPECT_GE(early.size(), 10u);
        std::filesystem::remove(copy);
        EXPECT_EQ(rec.stop(SIGTERM), 0);
        const auto records = read_all(out);
        EXPECT_GE(records.size(), early.size() + 1);
        for (const auto& r : records) EXPECT_TRUE(r.contains("SYS_HEARTBEAT"));
    }
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);
    // The whole xz container, as xz itself sees it.
    EXPECT_EQ(std::system(("xz -t '" + dir.file("cut.jsons.xz") + "'").c_str()), 0);
}

// streams cat --follow shows a running recording as it grows, and ends by itself when the
// recorder ends an xz stream.
TEST_F(ShmRecord, FollowShowsARunningRecording) {
    ts::TempDir dir;
    Child emu("plantemu", {"--rate", "50"});
    ASSERT_NE(emu.line(), "");
    const std::string out = dir.file("live.jsons.xz");
    Child rec("plantctl", {"shm", "record", "SYS_HEART", "-o", out, "--period", "0.1"});
    for (int i = 0; i < 100 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(20ms);
    Child follow("plantctl", {"streams", "cat", "--follow", out});
    // The first records come while the recorder still runs.
    const std::string first = follow.line();
    EXPECT_TRUE(first.starts_with("{\"t\": ")) << first;
    EXPECT_NE(first.find("SYS_HEARTBEAT"), std::string::npos) << first;
    EXPECT_EQ(rec.stop(SIGINT), 0);
    std::vector<std::string> shown = {first};
    for (std::string l = follow.line(); !l.empty(); l = follow.line()) shown.push_back(l);
    EXPECT_EQ(follow.stop(0), 0);  // it has ended by itself
    std::string all;
    for (const auto& r : read_all(out)) all += to_json(r) + "\n";
    std::string followed;
    for (const auto& l : shown) followed += l + "\n";
    EXPECT_EQ(followed, all);
}

TEST_F(ShmRecord, RefusesWhatItCannotWrite) {
    ts::TempDir dir;
    const auto full_disk = [&](const std::string& name) {
        std::filesystem::create_symlink("/dev/full", dir.file(name));
        return dir.file(name);
    };
    Child emu("plantemu", {});
    ASSERT_NE(emu.line(), "");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"shm", "record", "-o", dir.file("x.csv"), "--duration", "0"}, 1, "cannot tell the stream form"},
        {{"shm", "record", "-o", dir.file("no/such/dir/x.jsons"), "--duration", "0"}, 1, "no/such/dir/x.jsons"},
        {{"shm", "record", "-o", dir.file("x.jsons"), "--period", "0"}, 2, "period"},
        {{"shm", "record"}, 2, "output"},
        {{"shm", "record", "-o", dir.write("old.jsons", "yesterday\n"), "--duration", "0"},
         1,
         "old.jsons exists; --overwrite to replace it"},
        // A disk that takes nothing: the last write fails when the stream ends, and so must the
        // command, without a summary of a recording that is not there.
        {{"shm", "record", "-o", full_disk("full.jsons"), "--duration", "0", "--overwrite"},
         1,
         "full.jsons: cannot write: No space left on device"},
        {{"shm", "record", "-o", full_disk("full.msgpack.xz"), "--duration", "0", "--overwrite"},
         1,
         "full.msgpack.xz: cannot write: No space left on device"},
    };
    for (const auto& c : cases) {
        const auto r = ts::run_program(ts::program_path("plantctl"), c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(ts::read_bytes(dir.file("old.jsons")), "yesterday\n");
    auto r = ts::run_program(ts::program_path("plantctl"),
                             {"shm", "record", "-o", dir.file("old.jsons"), "--duration", "0", "--overwrite"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_all(dir.file("old.jsons")).size(), 1u);
    r = ts::run_program(ts::program_path("plantemu"), {"--replay", dir.file("none.jsons")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("none.jsons"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// With --changes-only a sample in which nothing changed writes no record: a table that stands
// still gives its first record alone, however many samples the recording takes.
TEST_F(ShmRecord, ChangesOnlyWritesNoRecordForASampleWithoutChange) {
    make({{"STILL_COUNT", 'L', shm_fixture::raw<std::int64_t>(5)}, {"STILL_TEXT", '$', "idle"}});
    ts::TempDir dir;
    const std::string out = dir.file("still.jsons");
    const auto r = ts::run_program(ts::program_path("plantctl"), {"shm", "record", "still", "-o", out, "--period",
                                                                  "0.05", "--duration", "0.5", "--changes-only"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto records = read_all(out);
    ASSERT_EQ(records.size(), 1u) << r.out;
    EXPECT_EQ(records[0].keys(), (std::vector<std::string>{"t", "STILL_COUNT", "STILL_TEXT"}));
}

// At another speed than 1 the pause before the replay starts over is divided by the speed, as the
// records' offsets are: recorded, each value stands 0.8 s (the last as long as the others did on
// average); four times as fast, 0.2 s.
TEST_F(ShmRecord, LoopKeepsTheSpeedWhenItStartsOver) {
    ts::TempDir dir;
    const std::string a = dir.write("a.jsons", "{\"t\": 0, \"STEP\": 1}\n{\"t\": 0.8, \"STEP\": 2}\n");
    Child replay("plantemu", {"--replay", a, "--loop", "--speed", "4"});
    ASSERT_NE(replay.line(), "");
    const KelLibSh mem;
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<std::int64_t, Clock::time_point>> changes;  // each new value and when it came
    for (const auto end = Clock::now() + 2s; Clock::now() < end; std::this_thread::sleep_for(5ms)) {
        const auto v = mem.get("STEP")->as_int();
        if (changes.empty() || changes.back().first != v) changes.emplace_back(v, Clock::now());
    }
    ASSERT_GE(changes.size(), 4u);
    // The first value seen may have stood for a while before the watch began.
    for (std::size_t i = 1; i + 1 < changes.size(); ++i) {
        const std::chrono::duration<double> stood = changes[i + 1].second - changes[i].second;
        SCOPED_TRACE("STEP " + std::to_string(changes[i].first) + ", change " + std::to_string(i));
        EXPECT_GT(stood.count(), 0.05);
        EXPECT_LT(stood.count(), 0.6);
    }
    EXPECT_EQ(replay.stop(SIGTERM), 0);
}

}  // namespace
