/*
 * Reads files whole or in pieces and writes them by replacement: new content goes to a temporary
 * file beside the target, which is renamed over it once complete, so the old content stays until
 * then. An AtomicFileWriter is constructed, takes any number of write calls and ends with one
 * commit; dropped before that, it removes its temporary file. The POSIX and Windows halves offer
 * the same functions and share the temporary names, the buffer size and the directory listing. A
 * failed open, read or write raises FileError with the path, but read_file_if_openable and
 * read_file_pieces report a file that cannot be opened through their result.
 */
#include "plantlib/files.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>

#include "windows_api.hpp"

#include <cstdio>
#include <memory>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace plantlib {

namespace fs = std::filesystem;

namespace {

// errno values (the C library's, on every platform).
std::string reason(int err) { return std::generic_category().message(err); }

// The error number is a parameter so that errno is read at the call, before the string work here
// can change it.
[[noreturn]] void fail(const std::string& path, std::string_view what, int err) {
    throw FileError(path + ": " + std::string(what) + ": " + reason(err));
}

// A name for a temporary file beside target that no other writer picks: the process id, a
// counter and a random number.
std::string temporary_name(const std::string& target) {
    // The counter is shared by all threads of the process, hence atomic; the generator exists once
    // per thread and needs no lock.
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}() ^
                                     static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    // Gives names like "plant.ini.tmp4711-0-123456". The temporary file lies in the target's
    // directory because a rename replaces a file in one step only within one file system.
    return target + ".tmp" + std::to_string(pid) + "-" + std::to_string(counter++) + "-" + std::to_string(rng() % 1000000007);
}

// copy_safe's temporary name: the destination with its last character replaced by "_"; a
// destination already ending in "_" gets another "_" so that the copy never goes straight onto it.
std::string copy_temporary_name(const std::string& dst) {
    // The name must not be empty, or back() has nothing to return; copy_safe checks this before it
    // calls.
    if (dst.back() == '_') return dst + "_";
    // "a.ini" becomes "a.in_". Bytes of the form 10xxxxxx continue a UTF-8 character, so for a
    // name ending in C3 A9 the cut moves back from A9 to C3 and no half character is left.
    std::size_t cut = dst.size() - 1;
    // The last character may take several bytes in UTF-8.
    while (cut > 0 && (static_cast<unsigned char>(dst[cut]) & 0xC0) == 0x80) --cut;
    return dst.substr(0, cut) + "_";
}

// The read buffer for a file of the given size: the whole file and one byte to see its end, at
// least 4 KiB (a file may grow while it is read), at most one piece. Plant INI files are a few
// kilobytes and read often; a megabyte buffer for each would mostly go untouched.
std::size_t piece_size(std::size_t piece, std::uintmax_t file_size) {
    // With a piece of 1 MiB, a file of 100 bytes gets 4096 bytes, one of 10000 gets 10001 and a
    // very large one the full piece. A piece of 0 is raised to 1, since a buffer of no bytes could
    // never make progress.
    const std::uintmax_t wanted = std::max<std::uintmax_t>(file_size + 1, 4096);
    return static_cast<std::size_t>(std::max<std::uintmax_t>(1, std::min<std::uintmax_t>(piece, wanted)));
}

}  // namespace

#ifndef _WIN32

namespace {

// An open file descriptor, closed when it goes away.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    // The source is left with -1, so a descriptor has one owner and is closed once.
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset() noexcept {
        // Nothing is closed for -1, so errno from a failed open survives the move assignment in
        // AtomicFileWriter's constructor and can still be tested there.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes now and reports the result (a failed close can mean lost data).
    int close() noexcept {
        // The descriptor is forgotten even when close fails: its number may already belong to
        // another file, and the destructor must not close that one.
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_ = -1;
};

// A file that goes away unless released: the temporary file of a replacement that failed.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    ~TempFileGuard() {
        // An empty path marks a released guard. Errors of unlink are ignored, as a destructor has
        // no one to report them to.
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    void release() noexcept { path_.clear(); }

private:
    std::string path_;
};

void read_all(int fd, const std::string& path, std::string& out, off_t size_hint) {
    if (size_hint > 0) out.reserve(static_cast<std::size_t>(size_hint));
    std::size_t used = 0;
    // One byte more than the expected size leaves room for the read that finds the end: for 10000
    // bytes the first read fills 10000 of 10001 and the next returns 0, without the buffer
    // growing. With no size known it starts at 64 KiB.
    out.resize(size_hint > 0 ? static_cast<std::size_t>(size_hint) + 1 : 65536);
    for (;;) {
        // A full buffer must grow before the next read; a read of zero bytes returns 0 and would
        // be taken for the end of the file.
        if (used == out.size()) out.resize(out.size() * 2);
        const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            // A signal interrupted the call before anything was read, so it is simply repeated.
            if (errno == EINTR) continue;
            fail(path, "cannot read", errno);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    out.resize(used);
}

void write_all(int fd, const std::string& path, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // The system may accept fewer bytes than offered, so the loop goes on with the rest until
        // nothing is left.
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(path, "cannot write", errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void sync_and_close(UniqueFd& fd, const std::string& path) {
    // Comes before the rename in both callers: the content must be on disk before the target's
    // name leads to it, or a crash could leave the name with incomplete data.
    if (::fsync(fd.get()) != 0) fail(path, "cannot flush to disk", errno);
    if (fd.close() != 0) fail(path, "cannot close", errno);
}

// Makes a finished rename durable; a failure here loses nothing already visible, so it is ignored.
void sync_directory(const std::string& dir) {
    UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d) ::fsync(d.get());
}

std::string directory_of(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    // A bare file name has no parent; "." stands for it because an empty name cannot be opened as
    // a directory.
    return parent.empty() ? std::string(".") : parent.string();
}

// The file a replacement must go to: a symbolic link is followed, so the link stays a link.
std::string replacement_target(const std::string& path) {
    // symlink_status looks at the link itself, not at what it leads to. If the link cannot be
    // resolved, the path is used as given.
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path : resolved.string();
}

}  // namespace

std::optional<std::string> read_file_if_openable(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) fail(path, "cannot examine", errno);
    // Opening a directory for reading succeeds on POSIX, so it has to be told apart here. Once a
    // file is open, failures throw and no longer give an empty result.
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    std::string out;
    read_all(fd.get(), path, out, S_ISREG(st.st_mode) ? st.st_size : 0);
    return out;
}

bool read_file_pieces(const std::string& path, const std::function<void(std::string_view)>& sink,
                      std::size_t piece) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) fail(path, "cannot examine", errno);
    if (S_ISDIR(st.st_mode)) return false;
    // For something other than a regular file the size says nothing, so piece is passed in its
    // place and the buffer becomes a full piece.
    std::string buffer(piece_size(piece, S_ISREG(st.st_mode) ? static_cast<std::uintmax_t>(st.st_size) : piece), '\0');
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(path, "cannot read", errno);
        }
        if (n == 0) return true;
        // The view points into the buffer that the next read overwrites, so the sink must copy
        // what it wants to keep. An empty file returns true without a call of the sink.
        sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

std::string read_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) fail(path, "cannot open", errno);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) fail(path, "cannot examine", errno);
    if (S_ISDIR(st.st_mode)) throw FileError(path + ": cannot read: is a directory");
    std::string out;
    read_all(fd.get(), path, out, S_ISREG(st.st_mode) ? st.st_size : 0);
    return out;
}

struct AtomicFileWriter::Impl {
    // path is the caller's name and appears in messages; target is where a link leads and what the
    // rename replaces.
    std::string path, target, tmp;
    // Removes the temporary file of a writer that never committed; declared before the handle,
    // so the file is closed before it is removed.
    std::unique_ptr<TempFileGuard> guard;
    UniqueFd fd;
};

AtomicFileWriter::AtomicFileWriter(const std::string& path) : impl_(std::make_unique<Impl>()) {
    if (path.empty()) throw FileError("cannot write a file with an empty name");
    Impl& w = *impl_;
    w.path = path;
    w.target = replacement_target(path);
    struct stat old{};
    const bool existed = ::stat(w.target.c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode)) throw FileError(path + ": cannot replace: is a directory");
    // O_EXCL refuses a name already taken. Up to ten names are tried, and only for that error;
    // other errors fail at once.
    for (int attempt = 0; !w.fd; ++attempt) {
        w.tmp = temporary_name(w.target);
        // 0666 less the umask, as for any new file; an existing target's bits are copied below.
        w.fd = UniqueFd(::open(w.tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!w.fd && (errno != EEXIST || attempt > 8)) fail(path, "cannot create a temporary file beside it", errno);
    }
    // The guard is set only once the file has been created, so it cannot delete a file that
    // someone else made.
    w.guard = std::make_unique<TempFileGuard>(w.tmp);
    if (existed && ::fchmod(w.fd.get(), old.st_mode & 07777) != 0) fail(path, "cannot set permissions", errno);
}

void AtomicFileWriter::write(std::string_view bytes) {
    // The handle is empty after a commit and impl_ is null in a writer that was moved from; both
    // end here instead of in a write to nothing.
    if (!impl_ || !impl_->fd) throw FileError((impl_ ? impl_->path : std::string("a file")) + ": cannot write: already closed");
    write_all(impl_->fd.get(), impl_->path, bytes);
}

void AtomicFileWriter::commit() {
    if (!impl_ || !impl_->fd) throw FileError((impl_ ? impl_->path : std::string("a file")) + ": cannot replace: already closed");
    Impl& w = *impl_;
    // The order matters: flush and close, then rename, then release the guard. If the rename
    // fails, the guard is still armed and removes the temporary file while the target stays as it
    // was.
    sync_and_close(w.fd, w.path);
    if (::rename(w.tmp.c_str(), w.target.c_str()) != 0) fail(w.path, "cannot replace", errno);
    w.guard->release();
    sync_directory(directory_of(w.target));
}

void write_file_atomic(const std::string& path, std::string_view bytes) {
    AtomicFileWriter w(path);
    w.write(bytes);
    w.commit();
}

void copy_safe(const std::string& src, const std::string& dst) {
    if (dst.empty()) throw FileError("copy of " + src + ": the destination name is empty");
    UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) fail(src, "cannot open", errno);
    struct stat st{};
    if (::fstat(in.get(), &st) != 0) fail(src, "cannot examine", errno);
    if (S_ISDIR(st.st_mode)) throw FileError(src + ": cannot copy: is a directory");

    // Unlike the writer's random names this one follows from dst alone, so a later copy to the
    // same destination reuses and overwrites a leftover.
    const std::string tmp = copy_temporary_name(dst);
    // An existing file of the temporary name is overwritten; a link there is not followed, so the
    // copy can never land in some other file.
    UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) fail(tmp, "cannot create", errno);
    TempFileGuard guard(tmp);
    // The file is created for its owner only and gets the source's permission bits before any
    // content; fchmod is not reduced by the umask.
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) fail(tmp, "cannot set permissions", errno);
    std::string buffer(1 << 18, '\0');
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(src, "cannot read", errno);
        }
        if (n == 0) break;
        write_all(out.get(), tmp, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    sync_and_close(out, tmp);
    if (::rename(tmp.c_str(), dst.c_str()) != 0) fail(dst, "cannot replace", errno);
    guard.release();
    sync_directory(directory_of(dst));
}

#else  // _WIN32

namespace {

// Going through char8_t makes the path read the bytes as UTF-8; built from a plain string, they
// would be taken in the system's code page.
fs::path native(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    ~TempFileGuard() {
        if (!path_.empty()) _wremove(native(path_).c_str());
    }
    void release() noexcept { path_.clear(); }

private:
    std::string path_;
};

// Serves both readers: with must_open a directory or a file that does not open throws, otherwise
// the result is empty. It is therefore never empty when must_open is true, which read_file relies
// on when it dereferences it.
std::optional<std::string> read_open(const std::string& path, bool must_open) {
    std::error_code ec;
    if (fs::is_directory(native(path), ec)) {
        if (must_open) throw FileError(path + ": cannot read: is a directory");
        return std::nullopt;
    }
    UniqueFile f(_wfopen(native(path).c_str(), L"rb"));
    if (!f) {
        if (must_open) fail(path, "cannot open", errno);
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) out.append(buf, n);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    if (std::ferror(f.get())) fail(path, "cannot read", errno);
    return out;
}

void replace_with(const std::string& tmp, const std::string& target) {
    std::error_code ec;
    if (fs::is_directory(native(target), ec)) throw FileError(target + ": cannot replace: is a directory");
    // Write-through makes the call return only after the move has reached the disk; the POSIX half
    // syncs the directory for this.
    if (!MoveFileExW(native(tmp).c_str(), native(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw FileError(target + ": cannot replace: " + std::system_category().message(static_cast<int>(GetLastError())));
}

}  // namespace

std::optional<std::string> read_file_if_openable(const std::string& path) { return read_open(path, false); }

std::string read_file(const std::string& path) { return *read_open(path, true); }

bool read_file_pieces(const std::string& path, const std::function<void(std::string_view)>& sink,
                      std::size_t piece) {
    std::error_code ec;
    if (fs::is_directory(native(path), ec)) return false;
    UniqueFile f(_wfopen(native(path).c_str(), L"rb"));
    if (!f) return false;
    const std::uintmax_t size = fs::file_size(native(path), ec);
    // If the size cannot be determined, piece is used in its place.
    std::string buffer(piece_size(piece, ec ? piece : size), '\0');
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f.get())) > 0) sink(std::string_view(buffer.data(), n));
    if (std::ferror(f.get())) fail(path, "cannot read", errno);
    return true;
}

struct AtomicFileWriter::Impl {
    std::string path, tmp;
    // Before the handle: an open file cannot be removed on Windows, so it closes first.
    std::unique_ptr<TempFileGuard> guard;
    UniqueFile f;
};

AtomicFileWriter::AtomicFileWriter(const std::string& path) : impl_(std::make_unique<Impl>()) {
    if (path.empty()) throw FileError("cannot write a file with an empty name");
    Impl& w = *impl_;
    w.path = path;
    w.tmp = temporary_name(path);
    w.guard = std::make_unique<TempFileGuard>(w.tmp);
    // The "x" in the mode refuses an existing file. The guard was set before, so on failure it is
    // released below, or it would delete a file this writer did not create.
    w.f.reset(_wfopen(native(w.tmp).c_str(), L"wbx"));
    if (!w.f) {
        w.guard->release();
        fail(path, "cannot create a temporary file beside it", errno);
    }
}

void AtomicFileWriter::write(std::string_view bytes) {
    if (!impl_ || !impl_->f) throw FileError((impl_ ? impl_->path : std::string("a file")) + ": cannot write: already closed");
    if (std::fwrite(bytes.data(), 1, bytes.size(), impl_->f.get()) != bytes.size()) fail(impl_->path, "cannot write", errno);
}

void AtomicFileWriter::commit() {
    if (!impl_ || !impl_->f) throw FileError((impl_ ? impl_->path : std::string("a file")) + ": cannot replace: already closed");
    Impl& w = *impl_;
    // fflush hands the C library's buffer to the system and _commit brings it to disk; the other
    // way round the last bytes would be missed.
    if (std::fflush(w.f.get()) != 0 || _commit(_fileno(w.f.get())) != 0) fail(w.path, "cannot flush to disk", errno);
    // release() gives up ownership first, so the file is not closed a second time by the
    // destructor.
    if (std::fclose(w.f.release()) != 0) fail(w.path, "cannot close", errno);
    replace_with(w.tmp, w.path);
    w.guard->release();
}

void write_file_atomic(const std::string& path, std::string_view bytes) {
    AtomicFileWriter w(path);
    w.write(bytes);
    w.commit();
}

void copy_safe(const std::string& src, const std::string& dst) {
    if (dst.empty()) throw FileError("copy of " + src + ": the destination name is empty");
    const std::string tmp = copy_temporary_name(dst);
    std::error_code ec;
    if (fs::is_directory(native(src), ec)) throw FileError(src + ": cannot read: is a directory");
    // A leftover at the temporary name goes first (a link itself, never what it points to), so the
    // copy always makes a new file.
    DeleteFileW(native(tmp).c_str());
    TempFileGuard guard(tmp);
    // TRUE makes the copy fail if the name exists. The guard is already set, so a copy that breaks
    // off leaves no partial file behind.
    if (!CopyFileW(native(src).c_str(), native(tmp).c_str(), TRUE))
        throw FileError(src + ": cannot copy to " + tmp + ": " +
                        std::system_category().message(static_cast<int>(GetLastError())));
    replace_with(tmp, dst);
    guard.release();
}

#endif  // _WIN32

// These are defaulted here and not in the header because unique_ptr needs the complete Impl to
// destroy it.
AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&&) noexcept = default;
AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&&) noexcept = default;
AtomicFileWriter::~AtomicFileWriter() = default;
// Must not be called on a writer that was moved from, whose impl_ is null.
const std::string& AtomicFileWriter::path() const noexcept { return impl_->path; }

// Carries values over from one listing to the next: a file known in files_with_age keeps its
// value, a new one gets t, and a name no longer in the directory drops out. With {a: 5}, t = 9 and
// files a and b the result is {a: 5, b: 9}.
NodeRecord find_files_with_age(const std::string& path, const Value& t, const NodeRecord& files_with_age) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) throw FileError(path + ": cannot list: " + ec.message());
    NodeRecord out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) throw FileError(path + ": cannot list: " + ec.message());
        const std::string name = it->path().filename().string();
        std::error_code sec;
        // The status follows links, so a link to a regular file counts. A file that vanished since
        // it was listed has no such status and is skipped without an error.
        if (!fs::is_regular_file(fs::status(fs::path(path) / it->path().filename(), sec))) continue;
        const Value* known = files_with_age.find(name);
        out.set(name, known ? *known : t);
    }
    // An increment that fails turns the iterator into the end iterator, which leaves the loop;
    // without this test a listing cut short would pass for a complete one.
    if (ec) throw FileError(path + ": cannot list: " + ec.message());
    return out;
}

NodeRecord find_files_with_t(const std::string& path, const Value& t, const NodeRecord& files_with_age) {
    return find_files_with_age(path, t, files_with_age);
}

}  // namespace plantlib
