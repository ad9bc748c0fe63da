// The stream writers: JSON lines saved through a temporary file or appended in whole lines, and
// MessagePack files, under names outside ASCII too.
#include "plantlib/stream_writers.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "plantlib/streams.hpp"
#include "record_streams.hpp"
#include "test_support.hpp"

using namespace plantlib;
using namespace record_streams;
namespace ts = testing_support;
namespace fs = std::filesystem;

TEST(SaveToJsons, WritesThroughATemporaryFileRenamedAtTheEnd) {
    ts::TempDir dir;
    const std::string target = dir.file("out.jsons");
    const std::vector<NodeRecord> rs = {
        NodeRecord{{"t", 1.5}, {"a", "\xC3\xA9"}, {"b", List{1, 2.0, Value(), true}}},
        NodeRecord{{"t", 2}, {"x", std::numeric_limits<double>::quiet_NaN()}, {"y", 1e-05}, {"z", 1e16}},
    };
    const std::string expected = std::string(R"({"t": 1.5, "a": "\u00e9", "b": [1, 2.0, null, true]})") +
                                 std::string(text_line_end) + R"({"t": 2, "x": NaN, "y": 1e-05, "z": 1e+16})" +
                                 std::string(text_line_end);

    // Nothing happens before the first request.
    { RecordStream unused = save_to_jsons(target, stream_of(rs)); }
    EXPECT_FALSE(fs::exists(target + "_"));

    dir.write("out.jsons_", "stale");
    dir.write("out.jsons", "old");
    EXPECT_EQ(drain(save_to_jsons(target, stream_of(rs))).size(), 2u);
    EXPECT_EQ(ts::read_bytes(target), expected);
    EXPECT_FALSE(fs::exists(target + "_"));

    // Stopped halfway: the temporary file has what was handed on, the target is untouched.
    {
        RecordStream s = save_to_jsons(target, stream_of(rs));
        s.next();
    }
    EXPECT_EQ(ts::read_bytes(target), expected);
    EXPECT_EQ(ts::read_bytes(target + "_"), expected.substr(0, expected.find('\n') + 1));

    // A record JSON cannot hold: an error, the records before it stay in the temporary file.
    RecordStream bad = save_to_jsons(dir.file("new.jsons"),
                                     stream_of<NodeRecord>({rs[0], NodeRecord{{"t", 3}, {"raw", Bytes{"\x01"}}}}));
    bad.next();
    EXPECT_THROW_MSG(bad.next(), TypeError, "a byte string cannot be written as JSON");
    bad = RecordStream();
    EXPECT_FALSE(fs::exists(dir.file("new.jsons")));
    EXPECT_EQ(ts::read_bytes(dir.file("new.jsons_")), expected.substr(0, expected.find('\n') + 1));

    EXPECT_THROW_MSG(drain(save_to_jsons(dir.file("no/such/dir.jsons"), stream_of(rs))), FileError,
                     dir.file("no/such/dir.jsons_") + ": cannot open for writing: " + ts::errno_text(ENOENT));
}

#ifndef _WIN32
// Renaming a temporary file over /dev/null or a pipe would put a plain file in its place.
TEST(SaveToJsons, DevicesAndPipesAreWrittenStraight) {
    ts::TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(drain(save_to_jsons(fifo, stream_of<NodeRecord>({{{"t", 1}}, {{"t", 2}}}))).size(), 2u);
    char got[64] = {};
    const ssize_t n = ::read(reader, got, sizeof got);
    ::close(reader);
    EXPECT_EQ(std::string(got, n > 0 ? n : 0),
              R"({"t": 1})" + std::string(text_line_end) + R"({"t": 2})" + std::string(text_line_end));
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_FALSE(fs::exists(fifo + "_"));
}
#endif

TEST(AppendToJsons, AppendsWholeLinesOnly) {
    ts::TempDir dir;
    const std::string path = dir.file("log.jsons");
    append_to_jsons(path, NodeRecord{{"t", 1}});
    append_to_jsons(path, NodeRecord{{"t", 2}, {"s", "\t"}});
    EXPECT_THROW_MSG(append_to_jsons(path, NodeRecord{{"t", 3}, {"raw", Bytes{"x"}}}), TypeError,
                     "a byte string cannot be written as JSON");
    const std::string nl(text_line_end);
    EXPECT_EQ(ts::read_bytes(path), "{\"t\": 1}" + nl + "{\"t\": 2, \"s\": \"\\t\"}" + nl);
    EXPECT_EQ(lines(drain(read_jsons(path))), "{\"t\": 1}\n{\"t\": 2, \"s\": \"\\t\"}\n");
}

// Names outside ASCII reach the system as they are: on Windows as UTF-16, not through the ANSI
// code page, which would make a file of another name that only this library could find again.
TEST(StreamFiles, NamesOutsideAsciiAreTheSystemsNames) {
    ts::TempDir dir;
    const std::vector<NodeRecord> rs = {NodeRecord{{"t", 1}}, NodeRecord{{"t", 2}, {"s", "\xC4\x8D"}}};
    const std::string saved = dir.file("Z\u00e1znam_\u010derpadla.jsons");
    const std::string written = dir.file("Z\u00e1znam_\u010derpadla.msgpack");
    const std::string appended = dir.file("P\u0159\u00edlohy.jsons");
    EXPECT_EQ(drain(save_to_jsons(saved, stream_of(rs))).size(), 2u);
    KelStreamWriter w(written);
    for (const NodeRecord& r : rs) w.write(r);
    w.finish();
    for (const NodeRecord& r : rs) append_to_jsons(appended, r);
    // Stopped early: the temporary file keeps its name too.
    {
        RecordStream s = save_to_jsons(appended, stream_of(rs));
        s.next();
    }

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::u8string n = e.path().filename().u8string();
        names.emplace_back(n.begin(), n.end());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"P\u0159\u00edlohy.jsons", "P\u0159\u00edlohy.jsons_",
                                        "Z\u00e1znam_\u010derpadla.jsons", "Z\u00e1znam_\u010derpadla.msgpack"}));
    for (const std::string& path : {saved, written, appended}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(lines(drain(read_stream_file(path))), "{\"t\": 1}\n{\"t\": 2, \"s\": \"\\u010d\"}\n");
    }
}

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Each form: the old target stays until finish(), then the whole new stream reads back and no
// temporary file is left. A record JSON cannot hold is refused and leaves nothing of itself; a
// finished writer takes nothing more. Enough records to pass the writer's buffer several times.
TEST(KelStreamWriter, EveryFormReplacesTheTargetAtFinishOnly) {
    const struct {
        const char* name;
        StreamForm form;
        bool xz;
    } forms[] = {
        {"rec.jsons", StreamForm::jsons, false},
        {"rec.jsons.xz", StreamForm::jsons_xz, true},
        {"rec.msgpack", StreamForm::msgpack, false},
        {"rec.msgpack.xz", StreamForm::msgpack_xz, true},
    };
    std::vector<NodeRecord> rs;
    for (int i = 0; i < 20000; ++i)
        rs.push_back(NodeRecord{{"t", 1705305600.0 + i * 0.25},
                                {"n", i},
                                {"s", i % 7 ? "\xC4\x8D" : ""},
                                {"l", List{i % 2 == 0, Value()}}});
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
#ifdef PLANTLIB_NO_LZMA
        if (f.xz) continue;
#endif
        ts::TempDir dir;
        const std::string target = dir.write(f.name, "old");
        KelStreamWriter w(target);
        EXPECT_EQ(w.form(), f.form);
        for (const NodeRecord& r : rs) w.write(r);
        if (f.form == StreamForm::jsons || f.form == StreamForm::jsons_xz)
            EXPECT_THROW_MSG(w.write(NodeRecord{{"t", 0}, {"raw", Bytes{"x"}}}), TypeError,
                             "a byte string cannot be written as JSON");
        EXPECT_EQ(w.records(), rs.size());
        EXPECT_EQ(ts::read_bytes(target), "old");
        w.finish();
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{f.name});
        const std::vector<NodeRecord> back = drain(read_stream_file(target));
        ASSERT_EQ(back.size(), rs.size());
        EXPECT_EQ(lines(back), lines(rs));
        EXPECT_THROW(w.write(rs[0]), Error);
        EXPECT_THROW(w.finish(), Error);
    }
}

TEST(KelStreamWriter, DroppedWriterLeavesTheTargetAndNoTemporaryFile) {
    ts::TempDir dir;
    const std::string target = dir.write("rec.msgpack", "old");
    {
        KelStreamWriter w(target);
        w.write(NodeRecord{{"t", 1}});
        KelStreamWriter moved = std::move(w);
        moved.write(NodeRecord{{"t", 2}});
    }
    EXPECT_EQ(ts::read_bytes(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"rec.msgpack"});
}

// The form is the name's ending, letter case included; .dat is read as JSON lines but not written.
TEST(KelStreamWriter, FormByName) {
    const struct {
        const char* name;
        std::optional<StreamForm> form;
    } cases[] = {
        {"a.jsons", StreamForm::jsons},
        {"a.jsons.xz", StreamForm::jsons_xz},
        {"a.msgpack", StreamForm::msgpack},
        {"a.msgpack.xz", StreamForm::msgpack_xz},
        {"a.JSONS", std::nullopt},
        {"a.dat", std::nullopt},
        {"a.jsons.gz", std::nullopt},
        {"jsons", std::nullopt},
        {"a.xz", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stream_form_of(c.name), c.form);
        if (!c.form)
            EXPECT_THROW_MSG_HAS(KelStreamWriter{std::string(c.name)}, ValueError,
                                 std::string(c.name) + ": cannot tell");
    }
}

// ---- Recordings: growing files, and following them ----

namespace {

std::vector<NodeRecord> samples(int from, int to) {
    std::vector<NodeRecord> out;
    for (int i = from; i < to; ++i)
        out.push_back(
            NodeRecord{{"t", 1705305600.0 + i * 0.1}, {"SYS_HEARTBEAT", Value(std::int64_t{i})}, {"TEXT", "x}y"}});
    return out;
}

// What read_stream_file gets from a file before it raises, and what it raises ("" for nothing).
std::pair<std::string, std::string> read_until_error(const std::string& path) {
    std::vector<NodeRecord> got;
    std::string error;
    try {
        for (auto& r : read_stream_file(path)) got.push_back(std::move(r));
    } catch (const Error& e) {
        error = e.what();
    }
    return {lines(got), error};
}

bool is_xz(const std::string& name) { return name.ends_with(".xz"); }

}  // namespace

// A growing file holds every record written before the last flush(), readable at any moment of the
// writing: the file as a crash would leave it is that prefix (xz: then the cut-off error), never a
// record less, and the finished file is the whole stream.
TEST(GrowingStreams, FlushMakesTheRecordsSoFarReadableFromTheCutOffFile) {
    ts::TempDir dir;
    for (const char* name : {"rec.jsons", "rec.msgpack", "rec.jsons.xz", "rec.msgpack.xz"}) {
        SCOPED_TRACE(name);
        if (is_xz(name)) SKIP_WITHOUT_XZ();
        const std::string path = dir.file(name), crashed = dir.file(std::string("crashed.") + name);
        KelStreamWriter w(path, StreamPlacement::grow);
        EXPECT_TRUE(fs::exists(path)) << "the file exists from the start";
        std::vector<NodeRecord> written;
        for (int round = 0; round < 3; ++round) {
            for (const NodeRecord& r : samples(round * 5, round * 5 + 5)) {
                w.write(r);
                written.push_back(r);
            }
            w.flush();
            const std::string flushed = lines(written);
            // Written but not flushed: it may be in the file, or not yet.
            w.write(samples(90 + round, 91 + round).front());
            written.push_back(samples(90 + round, 91 + round).front());
            dir.write(std::string("crashed.") + name, ts::read_bytes(path));
            const auto [got, error] = read_until_error(crashed);
            if (!got.starts_with(flushed) || !lines(written).starts_with(got))
                ADD_FAILURE() << "after round " << round << " the cut-off file reads as\n" << got;
            EXPECT_EQ(error, is_xz(name) ? crashed + ": damaged xz data: compressed data is cut off" : "");
        }
        w.finish();
        EXPECT_EQ(read_until_error(path), std::make_pair(lines(written), std::string()));
    }
}

TEST(GrowingStreams, AnExistingFileIsRefusedOrOverwrittenAndADroppedWriterEndsItsStream) {
    SKIP_WITHOUT_XZ();
    ts::TempDir dir;
    const std::string path = dir.write("rec.jsons.xz", "yesterday");
    EXPECT_THROW_MSG(KelStreamWriter(path, StreamPlacement::grow), FileExistsError, path + " exists");
    EXPECT_EQ(ts::read_bytes(path), "yesterday");
    {
        KelStreamWriter w(path, StreamPlacement::grow_overwrite);
        for (const NodeRecord& r : samples(0, 3)) w.write(r);
        // Dropped without finish(), as when the recording loop raises: the stream is still whole.
    }
    EXPECT_EQ(read_until_error(path), std::make_pair(lines(samples(0, 3)), std::string()));
    // The atomic writer replaces, and leaves nothing beside the target.
    KelStreamWriter w(path);
    w.write(samples(7, 8).front());
    w.finish();
    EXPECT_EQ(read_until_error(path).first, lines(samples(7, 8)));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A follower reads what is there, then waits at the end of the data: an incomplete last line or
// object waits for its end. `idle` is asked each time; here it appends the next piece of the file,
// so the test steps the writer deterministically.
// The counter shows how far a reader has come through its file: at the end, the whole file (the
// compressed bytes in the xz forms), for both the reader and the follower.
TEST(GrowingStreams, ReadCountersReachTheFileSize) {
    ts::TempDir dir;
    for (const char* name : {"c.jsons", "c.msgpack", "c.jsons.xz", "c.msgpack.xz"}) {
        SCOPED_TRACE(name);
        if (is_xz(name)) SKIP_WITHOUT_XZ();
        const std::string path = dir.file(name);
        {
            KelStreamWriter w(path);
            for (const NodeRecord& r : samples(0, 400)) w.write(r);
            w.finish();
        }
        const auto size = fs::file_size(path);
        auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
        RecordStream s = read_stream_file(path, counter);
        EXPECT_EQ(counter->load(), 0u) << "nothing is read before the first record is asked for";
        EXPECT_EQ(drain(std::move(s)).size(), 400u);
        EXPECT_EQ(counter->load(), size);
        auto followed = std::make_shared<std::atomic<std::uint64_t>>(0);
        EXPECT_EQ(drain(follow_stream_file(
                            path, [] { return true; }, followed))
                      .size(),
                  400u);
        EXPECT_EQ(followed->load(), size);
    }
}

TEST(FollowStreams, IncompleteTailsWaitForTheirEndUntilIdleSaysStop) {
    ts::TempDir dir;
    std::string msgpack_bytes;
    for (const NodeRecord& r : samples(0, 3)) append_msgpack(msgpack_bytes, r);
    const std::string jsons_bytes = lines(samples(0, 3));
    for (const auto& [name, bytes] :
         {std::pair<std::string, std::string>{"f.jsons", jsons_bytes}, {"f.msgpack", msgpack_bytes}}) {
        SCOPED_TRACE(name);
        // Cut in the middle of the first record, and of the second at its last byte.
        const std::size_t second_end =
            name.ends_with(".jsons") ? jsons_bytes.find('\n', jsons_bytes.find('\n') + 1) + 1 : bytes.size() * 2 / 3;
        const std::vector<std::size_t> cuts = {5, second_end - 1, bytes.size()};
        const std::string path = dir.write(name, bytes.substr(0, cuts[0]));
        std::size_t step = 0;
        int idles = 0;
        RecordStream s = follow_stream_file(path, [&] {
            ++idles;
            if (step + 1 == cuts.size()) return true;
            std::ofstream(path, std::ios::binary | std::ios::app)
                << bytes.substr(cuts[step], cuts[step + 1] - cuts[step]);
            ++step;
            return false;
        });
        EXPECT_EQ(lines(drain(std::move(s))), lines(samples(0, 3)));
        EXPECT_EQ(idles, 3);
    }
}

TEST(FollowStreams, AnXzFollowerEndsWithTheStreamItsWriterFinishes) {
    SKIP_WITHOUT_XZ();
    ts::TempDir dir;
    const std::string path = dir.file("f.msgpack.xz");
    KelStreamWriter w(path, StreamPlacement::grow);
    int written = 0;
    bool finished = false;
    RecordStream s = follow_stream_file(path, [&] {
        if (finished) {
            ADD_FAILURE() << "the follower waits after the end of the stream";
            return true;
        }
        if (written == 6) {
            w.finish();
            finished = true;
        } else {
            for (const NodeRecord& r : samples(written, written + 2)) w.write(r);
            w.flush();
            written += 2;
        }
        return false;
    });
    EXPECT_EQ(lines(drain(std::move(s))), lines(samples(0, 6)));
    EXPECT_THROW_MSG(follow_stream_file(dir.file("x.csv"), [] { return true; }), ValueError,
                     dir.file("x.csv") +
                         ": unknown stream form (expected .jsons, .dat, .jsons.xz, .dat.xz, "
                         ".msgpack or .msgpack.xz)");
}
