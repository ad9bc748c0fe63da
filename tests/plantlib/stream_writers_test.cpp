// The stream writers: JSON lines saved through a temporary file or appended in whole lines, and
// MessagePack files, under names outside ASCII too.
#include "plantlib/stream_writers.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <string>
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
                                 std::string(text_line_end) +
                                 R"({"t": 2, "x": NaN, "y": 1e-05, "z": 1e+16})" + std::string(text_line_end);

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
    EXPECT_EQ(names, (std::vector<std::string>{"P\u0159\u00edlohy.jsons", "P\u0159\u00edlohy.jsons_",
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
        rs.push_back(NodeRecord{{"t", 1705305600.0 + i * 0.25}, {"n", i}, {"s", i % 7 ? "\xC4\x8D" : ""},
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
        {"a.jsons", StreamForm::jsons},       {"a.jsons.xz", StreamForm::jsons_xz},
        {"a.msgpack", StreamForm::msgpack},   {"a.msgpack.xz", StreamForm::msgpack_xz},
        {"a.JSONS", std::nullopt},            {"a.dat", std::nullopt},
        {"a.jsons.gz", std::nullopt},         {"jsons", std::nullopt},
        {"a.xz", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stream_form_of(c.name), c.form);
        if (!c.form) EXPECT_THROW_MSG_HAS(KelStreamWriter{std::string(c.name)}, ValueError, std::string(c.name) + ": cannot tell");
    }
}
