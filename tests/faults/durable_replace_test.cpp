// Writers that replace a file make the new content durable before it takes the old one's place:
// the temporary file goes to the disk, then it is renamed over the target, then the directory that
// holds the rename goes to the disk. Without the first step a power cut after the rename can leave
// the target empty or short, although no reader ever saw it so. Nothing a test can read tells the
// steps apart, so this program puts its own fsync, fdatasync and rename in front of the C library's
// (the library is linked into it statically) and keeps a journal of what the writers ask the system.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "plantlib/files.hpp"
#include "plantlib/stream_writers.hpp"
#include "plantlib/streams.hpp"
#include "test_support.hpp"

namespace {

struct Call {
    std::string what;  // "fsync", "fdatasync" or "rename"
    std::string path;  // what was flushed (as the system names the open file) or renamed
    std::string to;    // where it was renamed to
};

// Calls are noted while a journal is set.
std::vector<Call>* journal = nullptr;

std::string path_of(int fd) {
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "fd " + std::to_string(fd);
}

template <class Fn>
Fn next_definition(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    static const auto real = next_definition<int (*)(int)>("fsync");
    if (journal) journal->push_back({"fsync", path_of(fd), {}});
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto real = next_definition<int (*)(int)>("fdatasync");
    if (journal) journal->push_back({"fdatasync", path_of(fd), {}});
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static const auto real = next_definition<int (*)(const char*, const char*)>("rename");
    if (journal) journal->push_back({"rename", from, to});
    return real(from, to);
}

namespace {

namespace fs = std::filesystem;
using namespace plantlib;

std::string describe(const std::vector<Call>& calls) {
    std::string s;
    for (const auto& c : calls) s += "\n  " + c.what + " " + c.path + (c.to.empty() ? "" : " -> " + c.to);
    return s;
}

TEST(DurableReplace, TemporaryFileReachesTheDiskBeforeTheRenameAndTheRenameAfterIt) {
    testing_support::TempDir dir;
    const fs::path where = fs::canonical(dir.path());
    const std::string src = dir.write("src.ini", "new");
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> writers = {
        {"write_file_atomic", [](const std::string& target) { write_file_atomic(target, "new"); }},
        {"AtomicFileWriter",
         [](const std::string& target) {
             AtomicFileWriter w(target);
             w.write("new");
             w.commit();
         }},
        {"copy_safe", [&](const std::string& target) { copy_safe(src, target); }},
        {"save_to_jsons",
         [](const std::string& target) {
             std::vector<NodeRecord> records(3, NodeRecord{{"t", Value(1.0)}});
             for (auto& r : save_to_jsons(target, stream_of(std::move(records)))) (void)r;
         }},
    };
    for (const auto& [name, write] : writers) {
        SCOPED_TRACE(name);
        const std::string target = dir.write(std::string(name) + ".out", "old");
        std::vector<Call> calls;
        journal = &calls;
        write(target);
        journal = nullptr;
        ASSERT_EQ(calls.size(), 3u) << describe(calls);
        const Call &flush = calls[0], &move = calls[1], &flush_dir = calls[2];
        EXPECT_EQ(flush.what, "fsync") << describe(calls);
        EXPECT_EQ(move.what, "rename") << describe(calls);
        EXPECT_EQ(flush.path, (where / fs::path(move.path).filename()).string()) << describe(calls);
        EXPECT_EQ(move.to, target);
        EXPECT_EQ(flush_dir.what, "fsync");
        EXPECT_EQ(flush_dir.path, where.string());
        const bool lines = name == std::string("save_to_jsons");
        EXPECT_EQ(testing_support::read_bytes(target).substr(0, 3), lines ? "{\"t" : "new");
    }
}

// A growing recording is its own file from the start: every flush takes what it holds to the disk,
// data only (the size, not the times), and so does its end, whether finished or dropped.
TEST(DurableReplace, GrowingStreamReachesTheDiskAtEveryFlushAndAtItsEnd) {
    testing_support::TempDir dir;
    const fs::path where = fs::canonical(dir.path());
    for (const char* name : {"rec.jsons", "rec.msgpack.xz"}) {
        for (const bool finished : {true, false}) {
            SCOPED_TRACE(std::string(name) + (finished ? " finished" : " dropped"));
            const std::string target = dir.file(name);
            std::vector<Call> calls;
            journal = &calls;
            {
                KelStreamWriter w(target, StreamPlacement::grow_overwrite);
                for (int flush = 0; flush < 3; ++flush) {
                    w.write(NodeRecord{{"t", Value(1.0 + flush)}});
                    w.flush();
                }
                w.write(NodeRecord{{"t", Value(9.0)}});
                if (finished) w.finish();
            }
            journal = nullptr;
            std::vector<std::string> data_flushes;
            for (const auto& c : calls)
                if (c.what == "fdatasync") data_flushes.push_back(c.path);
            EXPECT_EQ(data_flushes, std::vector<std::string>(4, (where / name).string())) << describe(calls);
            std::size_t n = 0;
            for (const auto& r : read_stream_file(target)) n += r.contains("t") ? 1 : 0;
            EXPECT_EQ(n, 4u);
        }
    }
}

}  // namespace
