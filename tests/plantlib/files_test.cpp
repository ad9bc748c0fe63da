// File helpers: atomic replacement, whole-file reads, copy_safe and the directory scan.
#include "plantlib/files.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.hpp"

using namespace plantlib;
using testing_support::errno_text;
using testing_support::read_bytes;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

#ifndef _WIN32
mode_t mode_of(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

bool running_as_root() { return ::geteuid() == 0; }
#endif

// Windows (and wine) may not let a test make symbolic links; the parts about links need them.
bool make_symlink(const std::string& target, const std::string& link) {
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    return !ec;
}

}  // namespace

TEST(WriteFileAtomic, ReplacesWholeAndKeepsPermissions) {
    TempDir dir;
    const std::string fn = dir.file("base.ini");
    write_file_atomic(fn, "first");
    EXPECT_EQ(read_bytes(fn), "first");
#ifndef _WIN32
    ::chmod(fn.c_str(), 0640);
#endif
    write_file_atomic(fn, std::string("sec\0ond", 7));
    EXPECT_EQ(read_bytes(fn), std::string("sec\0ond", 7));
#ifndef _WIN32
    EXPECT_EQ(mode_of(fn), 0640u);
#endif
    write_file_atomic(fn, "");
    EXPECT_EQ(read_bytes(fn), "");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"base.ini"});  // no temporary left

    // A link keeps being a link; the file it points to is replaced.
    const std::string link = dir.file("link.ini");
    if (!make_symlink("base.ini", link)) GTEST_SKIP() << "symbolic links cannot be made here";
    write_file_atomic(link, "via link");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_bytes(fn), "via link");
}

TEST(WriteFileAtomic, FailuresLeaveTargetAndNoTemporary) {
    TempDir dir;
    const std::string far = dir.file("no/such/dir/x.ini");
    EXPECT_THROW_MSG(write_file_atomic(far, "x"), FileError,
                     far + ": cannot create a temporary file beside it: " + errno_text(ENOENT));
    EXPECT_THROW_MSG(write_file_atomic(dir.path().string(), "x"), FileError,
                     dir.path().string() + ": cannot replace: is a directory");
    EXPECT_THROW(write_file_atomic("", "x"), FileError);
#ifndef _WIN32
    if (!running_as_root()) {
        const std::string fn = dir.write("ro/keep.ini", "old");
        ::chmod(dir.file("ro").c_str(), 0555);
        EXPECT_THROW_MSG(write_file_atomic(fn, "new"), FileError,
                         fn + ": cannot create a temporary file beside it: " + errno_text(EACCES));
        ::chmod(dir.file("ro").c_str(), 0755);
        EXPECT_EQ(read_bytes(fn), "old");
        EXPECT_EQ(names_in(dir.file("ro")), std::vector<std::string>{"keep.ini"});
    }
#endif
}

TEST(ReadFile, OpenableOrNot) {
    TempDir dir;
    const std::string fn = dir.write("a.bin", std::string("x\0y", 3));
    EXPECT_EQ(read_file(fn), std::string("x\0y", 3));
    EXPECT_EQ(read_file_if_openable(fn), std::string("x\0y", 3));
    EXPECT_THROW_MSG(read_file(dir.file("missing")), FileError,
                     dir.file("missing") + ": cannot open: " + errno_text(ENOENT));
    EXPECT_THROW_MSG(read_file(dir.path().string()), FileError, dir.path().string() + ": cannot read: is a directory");
    EXPECT_FALSE(read_file_if_openable(dir.file("missing")));
    EXPECT_FALSE(read_file_if_openable(dir.path().string()));
}

// copy_safe copies under the destination's name with its last character replaced by "_", then
// renames over the destination.
TEST(CopySafe, ReplacesDestination) {
    TempDir dir;
    const std::string src = dir.write("src.ini", "new content");
#ifndef _WIN32
    ::chmod(src.c_str(), 0604);
#endif
    struct Case {
        const char* dst;
        const char* stale_temporary;  // a leftover of that name is overwritten and gone afterwards
    };
    for (const auto& c : std::vector<Case>{{"base.ini", "base.in_"}, {"odd_", "odd__"}, {"d\u00e1", "d_"}}) {
        SCOPED_TRACE(c.dst);
        const std::string dst = dir.write(c.dst, "old");
        dir.write(c.stale_temporary, "stale stale stale stale");
        copy_safe(src, dst);
        EXPECT_EQ(read_bytes(dst), "new content");
#ifndef _WIN32
        EXPECT_EQ(mode_of(dst), 0604u);
#endif
        EXPECT_FALSE(fs::exists(dir.file(c.stale_temporary)));
    }
}

TEST(CopySafe, FailuresLeaveDestination) {
    TempDir dir;
    const std::string dst = dir.write("base.ini", "old");
    const std::string missing = dir.file("missing.ini"), folder = dir.path().string();
#ifdef _WIN32
    // The system copies, and its own text of the error follows the names.
    EXPECT_THROW_MSG_HAS(copy_safe(missing, dst), FileError,
                         missing + ": cannot copy to " + dir.file("base.in_") + ": ");
    EXPECT_THROW_MSG(copy_safe(folder, dst), FileError, folder + ": cannot read: is a directory");
    EXPECT_THROW_MSG_HAS(copy_safe(dst, dir.file("no/dir/x.ini")), FileError,
                         dst + ": cannot copy to " + dir.file("no/dir/x.in_") + ": ");
#else
    EXPECT_THROW_MSG(copy_safe(missing, dst), FileError, missing + ": cannot open: " + errno_text(ENOENT));
    EXPECT_THROW_MSG(copy_safe(folder, dst), FileError, folder + ": cannot copy: is a directory");
    EXPECT_THROW_MSG(copy_safe(dst, dir.file("no/dir/x.ini")), FileError,
                     dir.file("no/dir/x.in_") + ": cannot create: " + errno_text(ENOENT));
#endif
    EXPECT_THROW(copy_safe(dst, ""), FileError);
    EXPECT_EQ(read_bytes(dst), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"base.ini"});
    // A link at the temporary name is never written through.
    const std::string victim = dir.write("victim", "keep");
    if (!make_symlink("victim", dir.file("other.in_"))) GTEST_SKIP() << "symbolic links cannot be made here";
    EXPECT_THROW(copy_safe(dst, dir.file("other.ini")), FileError);
    EXPECT_EQ(read_bytes(victim), "keep");
}

// Plain files only (links to plain files count), in listing order, known ones keep their time,
// new ones get t, vanished ones are dropped.
TEST(FindFilesWithAge, KeepsKnownTimes) {
    TempDir dir;
    dir.write("a", "");
    dir.write("b", "");
    fs::create_directory(dir.file("c"));
    if (!make_symlink("a", dir.file("link-to-a"))) GTEST_SKIP() << "symbolic links cannot be made here";
    fs::create_symlink("c", dir.file("link-to-c"));
    fs::create_symlink("gone", dir.file("dangling"));
    const NodeRecord prev{{"a", 100.0}, {"x", 50.0}};

    const NodeRecord got = find_files_with_age(dir.path().string(), 200.0, prev);
    std::vector<std::string> listing;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const auto n = e.path().filename().string();
        if (n == "a" || n == "b" || n == "link-to-a") listing.push_back(n);
    }
    EXPECT_EQ(got.keys(), listing);
    EXPECT_EQ(got.at("a"), Value(100.0));
    EXPECT_EQ(got.at("b"), Value(200.0));
    EXPECT_EQ(got.at("link-to-a"), Value(200.0));
    EXPECT_EQ(find_files_with_t(dir.path().string(), 7, NodeRecord()).at("a"), Value(7));

    // The rest is the file system library's text of the error, which differs by platform.
    EXPECT_THROW_MSG_HAS(find_files_with_age(dir.file("nope"), 1.0), FileError, dir.file("nope") + ": cannot list: ");
    EXPECT_THROW(find_files_with_age(dir.file("a"), 1.0), FileError);
}

// Names outside ASCII in both directions: the directory's and the files' (on Windows UTF-16 to
// the system, UTF-8 back).
TEST(FindFilesWithAge, NamesOutsideAscii) {
    TempDir dir;
    dir.write("\u010derpadla/Z\u00e1znam.jsons", "");
    const NodeRecord got = find_files_with_age(dir.file("\u010derpadla"), 1.0);
    EXPECT_EQ(got.keys(), std::vector<std::string>{"Z\u00e1znam.jsons"});
}

// A name holding a NUL names no file, though the system reads a path only up to its first NUL:
// no helper may read, create or replace the file named by the part before it.
TEST(FileHelpers, TextWithNulNamesNoFile) {
    using namespace std::string_literals;
    TempDir dir;
    const std::string a = dir.write("a.ini", "old"), src = dir.write("src.ini", "new");
    const std::string junk = "\0junk"s;
    EXPECT_FALSE(read_file_if_openable(a + junk));
    std::string read_back;
    EXPECT_FALSE(read_file_pieces(a + junk, [&](std::string_view piece) { read_back += piece; }));
    EXPECT_EQ(read_back, "");
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"read_file", [&] { (void)read_file(a + junk); }},
        {"write_file_atomic, a new name", [&] { write_file_atomic(dir.file("fresh") + junk, "new"); }},
        {"write_file_atomic, an existing name", [&] { write_file_atomic(a + junk, "new"); }},
        {"copy_safe onto an existing name", [&] { copy_safe(src, a + junk); }},
        {"copy_safe onto a name ending in NUL", [&] { copy_safe(src, a + "\0"s); }},
        {"copy_safe from a source", [&] { copy_safe(src + junk, dir.file("b.ini")); }},
        {"find_files_with_age", [&] { (void)find_files_with_age(dir.path().string() + junk, 1.0); }},
    };
    for (const auto& [what, call] : refused) {
        SCOPED_TRACE(what);
        EXPECT_THROW(call(), FileError);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.ini", "src.ini"}));
        EXPECT_EQ(read_bytes(a), "old");
    }
}

// Once the copy is written, a rename that fails leaves the destination as it was and the copy
// under the temporary name; a later copy overwrites it and gets through.
TEST(CopySafe, FailedReplacementKeepsTheCopy) {
    TempDir dir;
    const std::string src = dir.write("src.ini", "new content");
    const std::string dst = dir.file("base.ini");
    dir.write("base.ini/inside", "kept");
    EXPECT_THROW_MSG_HAS(copy_safe(src, dst), FileError, dst + ": cannot replace: ");
    EXPECT_EQ(read_bytes(dir.file("base.ini/inside")), "kept");
    EXPECT_EQ(read_bytes(dir.file("base.in_")), "new content");

    fs::remove_all(dst);
    dir.write("src.ini", "newer");
    copy_safe(src, dst);
    EXPECT_EQ(read_bytes(dst), "newer");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"base.ini", "src.ini"}));
}
