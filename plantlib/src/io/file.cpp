#include "io/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>

#include "plantlib/errors.hpp"

#ifdef _WIN32
#include <io.h>

#include "io/windows_api.hpp"
#else
#include <unistd.h>
#endif

namespace plantlib::io {

std::filesystem::path native_path(std::string_view utf8) {
    if (utf8.find('\0') != std::string_view::npos) return {};
#ifdef _WIN32
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
    return std::filesystem::path(utf8);
#endif
}

#ifdef _WIN32
std::string utf8_path(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}
#else
std::string utf8_path(const std::filesystem::path& p) { return p.string(); }
#endif

std::string reason(int err) { return std::generic_category().message(err); }

void fail(const std::string& name, std::string_view what, int err) {
    // The error number comes in as an argument, so building the message cannot change it through
    // errno.
    throw FileError(name + ": " + std::string(what) + ": " + reason(err));
}

namespace {

#ifdef _WIN32
// The C runtime's own names: a strict C++ build does not declare the POSIX ones. Its counts are
// unsigned int, so one call moves at most INT_MAX bytes.
int sys_read(int fd, char* buf, std::size_t n) {
    return ::_read(fd, buf, static_cast<unsigned>(std::min<std::size_t>(n, INT_MAX)));
}
int sys_write(int fd, const char* buf, std::size_t n) {
    return ::_write(fd, buf, static_cast<unsigned>(std::min<std::size_t>(n, INT_MAX)));
}
int sys_close(int fd) { return ::_close(fd); }
int sys_sync(int fd) { return ::_commit(fd); }
int sys_sync_data(int fd) { return ::_commit(fd); }

int open_flags(Open how) {
    // Binary: no CR LF translation and no end at a Ctrl-Z.
    const int always = _O_BINARY | _O_NOINHERIT;
    switch (how) {
        case Open::read: return always | _O_RDONLY;
        case Open::create_new: return always | _O_WRONLY | _O_CREAT | _O_EXCL;
        case Open::truncate:
        case Open::truncate_no_follow: return always | _O_WRONLY | _O_CREAT | _O_TRUNC;
        case Open::append: return always | _O_WRONLY | _O_CREAT | _O_APPEND;
    }
    return always;
}

int system_open(const std::string& path, Open how, unsigned mode) {
    // Of the POSIX mode bits only 0200, write permission for the owner, has a counterpart here;
    // without it a new file is read-only.
    const int pmode = (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
    return ::_wopen(native_path(path).c_str(), open_flags(how), pmode);
}
#else
int open_flags(Open how) {
    switch (how) {
        case Open::read: return O_RDONLY | O_CLOEXEC;
        case Open::create_new: return O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
        case Open::truncate: return O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
        // O_NOFOLLOW concerns the last part of the path; links among the directories before it are
        // still followed.
        case Open::truncate_no_follow: return O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
        case Open::append: return O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    }
    return O_CLOEXEC;
}

int system_open(const std::string& path, Open how, unsigned mode) {
    return ::open(native_path(path).c_str(), open_flags(how), static_cast<mode_t>(mode));
}

ssize_t sys_read(int fd, char* buf, std::size_t n) { return ::read(fd, buf, n); }
ssize_t sys_write(int fd, const char* buf, std::size_t n) { return ::write(fd, buf, n); }
int sys_close(int fd) { return ::close(fd); }
int sys_sync(int fd) { return ::fsync(fd); }
int sys_sync_data(int fd) { return ::fdatasync(fd); }
#endif

}  // namespace

File File::open(const std::string& path, Open how, unsigned mode) {
    File f;
    f.label_ = path;
    f.fd_ = system_open(path, how, mode);
    // errno is read straight after the failed call, before another call can overwrite it.
    if (f.fd_ < 0) f.error_ = errno;
    return f;
}

File open_for_reading(const std::string& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(native_path(path), ec);
    if (ec || !std::filesystem::exists(st)) throw FileError(path + ": no such file");
    if (std::filesystem::is_directory(st)) throw FileError(path + ": is a directory");
    File f = File::open(path, Open::read);
    if (!f) throw FileError(path + ": cannot be opened for reading");
    return f;
}

// The source is left with -1, so its destructor has nothing to close and the descriptor keeps a
// single owner.
File::File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)), error_(o.error_), label_(std::move(o.label_)) {}

File& File::operator=(File&& o) noexcept {
    // Without this test, moving a handle onto itself would close its own file.
    if (this != &o) {
        reset();
        fd_ = std::exchange(o.fd_, -1);
        error_ = o.error_;
        label_ = std::move(o.label_);
    }
    return *this;
}

// Asks about the descriptor and not the path, so the answer fits the opened file even if the path
// has since been given to another.
File::Info File::info() const {
#ifdef _WIN32
    struct _stat64 st {};
    if (::_fstat64(fd_, &st) != 0) fail(label_, "cannot examine", errno);
    const bool directory = (st.st_mode & _S_IFMT) == _S_IFDIR, regular = (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail(label_, "cannot examine", errno);
    const bool directory = S_ISDIR(st.st_mode), regular = S_ISREG(st.st_mode);
#endif
    Info i;
    i.directory = directory;
    i.regular = regular;
    i.size = regular && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // Besides the read, write and execute bits, 07777 keeps the set-user-ID, set-group-ID and
    // sticky bits.
    i.mode = static_cast<unsigned>(st.st_mode) & 07777;
    return i;
}

std::size_t File::read_some(char* buf, std::size_t n) {
    for (;;) {
        const auto got = sys_read(fd_, buf, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        // EINTR means that a signal arrived before any data did, so the same read is tried again.
        if (errno != EINTR) fail(label_, "cannot read", errno);
    }
}

std::string File::read_all(std::uint64_t size_hint) {
    std::string out;
    std::size_t used = 0;
    out.resize(size_hint > 0 ? static_cast<std::size_t>(size_hint) + 1 : 65536);
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2);
        const std::size_t n = read_some(out.data() + used, out.size() - used);
        if (n == 0) break;
        used += n;
    }
    out.resize(used);
    return out;
}

std::size_t File::read_at(char* buf, std::size_t n, std::uint64_t offset) const {
    std::size_t got = 0;
    while (got < n) {
#ifdef _WIN32
        // A read at an offset of its own is what an overlapped read is, on a handle opened for
        // plain reading too; the C runtime has no pread.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + got);
        at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
        DWORD k = 0;
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n - got, 1u << 30));
        if (!ReadFile(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)), buf + got, ask, &k, &at)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF) break;
            throw FileError(label_ + ": cannot read: " + std::system_category().message(static_cast<int>(code)));
        }
#else
        const ssize_t k = ::pread(fd_, buf + got, n - got, static_cast<off_t>(offset + got));
        if (k < 0) {
            if (errno == EINTR) continue;
            fail(label_, "cannot read", errno);
        }
#endif
        if (k == 0) break;
        got += static_cast<std::size_t>(k);
    }
    return got;
}

void File::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = sys_write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(label_, "cannot write", errno);
        }
        // Drops what was written: if 4 of 10 bytes went out, the next round offers the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void File::sync() {
    if (sys_sync(fd_) != 0) fail(label_, "cannot flush to disk", errno);
}

void File::sync_data() {
    if (sys_sync_data(fd_) != 0) fail(label_, "cannot flush to disk", errno);
}

void File::close() {
    // The handle gives up the descriptor before closing it. If fail() throws, the destructor then
    // does not close the same number again, which might by that time belong to another file.
    const int fd = std::exchange(fd_, -1);
    if (sys_close(fd) != 0) fail(label_, "cannot close", errno);
}

// May be called repeatedly, as a closed handle is left alone. The destructor and move assignment
// use it, and neither may throw.
void File::reset() noexcept {
    if (fd_ >= 0) sys_close(fd_);
    fd_ = -1;
}

}  // namespace plantlib::io
