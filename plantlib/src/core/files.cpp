#include "plantlib/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "io/file.hpp"
#include "io/replace.hpp"

#ifdef _WIN32
#include "io/windows_api.hpp"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace plantlib {

namespace fs = std::filesystem;

namespace {

using io::fail;

// A name for a temporary file beside target that no other writer picks: the process id, a
// counter and a random number.
std::string temporary_name(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    return target + ".tmp" + std::to_string(pid) + "-" + std::to_string(counter++) + "-" +
           std::to_string(rng() % 1000000007);
}

// copy_safe's temporary name: the destination with its last character replaced by "_"; a
// destination already ending in "_" gets another "_" so that the copy never goes straight onto it,
// and so does one ending in a NUL, which names no file and whose temporary name must name none.
std::string copy_temporary_name(const std::string& dst) {
    if (dst.back() == '_' || dst.back() == '\0') return dst + "_";
    std::size_t cut = dst.size() - 1;
    // The last character may take several bytes in UTF-8.
    while (cut > 0 && (static_cast<unsigned char>(dst[cut]) & 0xC0) == 0x80) --cut;
    return dst.substr(0, cut) + "_";
}

// The read buffer for a file of the given size: the whole file and one byte to see its end, at
// least 4 KiB (a file may grow while it is read), at most one piece. Plant INI files are a few
// kilobytes and read often; a megabyte buffer for each would mostly go untouched.
std::size_t piece_size(std::size_t piece, std::uintmax_t file_size) {
    const std::uintmax_t wanted = std::max<std::uintmax_t>(file_size + 1, 4096);
    return static_cast<std::size_t>(std::max<std::uintmax_t>(1, std::min<std::uintmax_t>(piece, wanted)));
}

}  // namespace

void require_readable_file(const std::string& path) { io::open_for_reading(path); }

std::optional<std::string> read_file_if_openable(const std::string& path) {
    io::File f = io::File::open(path, io::Open::read);
    if (!f) return std::nullopt;
    const io::File::Info info = f.info();
    if (info.directory) return std::nullopt;
    return f.read_all(info.size);
}

bool read_file_pieces(const std::string& path, const std::function<void(std::string_view)>& sink, std::size_t piece) {
    io::File f = io::File::open(path, io::Open::read);
    if (!f) return false;
    const io::File::Info info = f.info();
    if (info.directory) return false;
    std::string buffer(piece_size(piece, info.regular ? info.size : piece), '\0');
    for (;;) {
        const std::size_t n = f.read_some(buffer.data(), buffer.size());
        if (n == 0) return true;
        sink(std::string_view(buffer.data(), n));
    }
}

std::string read_file(const std::string& path) {
    io::File f = io::File::open(path, io::Open::read);
#ifdef _WIN32
    // Windows refuses to open a directory at all.
    std::error_code ec;
    if (!f && fs::is_directory(io::native_path(path), ec)) throw FileError(path + ": cannot read: is a directory");
#endif
    if (!f) fail(path, "cannot open", f.error());
    const io::File::Info info = f.info();
    if (info.directory) throw FileError(path + ": cannot read: is a directory");
    return f.read_all(info.size);
}

#ifndef _WIN32

namespace {

// The file a replacement must go to: a symbolic link is followed, so the link stays a link.
std::string replacement_target(const std::string& path) {
    std::error_code ec;
    const fs::path native = io::native_path(path);
    if (!fs::is_symlink(fs::symlink_status(native, ec))) return path;
    const fs::path resolved = fs::weakly_canonical(native, ec);
    return ec ? path : io::utf8_path(resolved);
}

}  // namespace

#endif

struct AtomicFileWriter::Impl {
    std::string path, target, tmp;
    // Removes the temporary file of a writer that never committed; declared before the handle,
    // so the file is closed before it is removed (Windows cannot remove an open file).
    std::unique_ptr<io::RemoveGuard> guard;
    io::File file;
};

AtomicFileWriter::AtomicFileWriter(const std::string& path) : impl_(std::make_unique<Impl>()) {
    if (path.empty()) throw FileError("cannot write a file with an empty name");
    Impl& w = *impl_;
    w.path = path;
#ifdef _WIN32
    w.target = path;
#else
    w.target = replacement_target(path);
    struct stat old {};
    const bool existed = ::stat(io::native_path(w.target).c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode)) throw FileError(path + ": cannot replace: is a directory");
#endif
    for (int attempt = 0; !w.file; ++attempt) {
        w.tmp = temporary_name(w.target);
        // 0666 less the umask, as for any new file; an existing target's bits are copied below.
        w.file = io::File::open(w.tmp, io::Open::create_new);
        if (!w.file && (w.file.error() != EEXIST || attempt > 8))
            fail(path, "cannot create a temporary file beside it", w.file.error());
    }
    w.file.set_label(path);
    w.guard = std::make_unique<io::RemoveGuard>(w.tmp);
#ifndef _WIN32
    if (existed && ::fchmod(w.file.fd(), old.st_mode & 07777) != 0) fail(path, "cannot set permissions", errno);
#endif
}

void AtomicFileWriter::write(std::string_view bytes) {
    if (!impl_ || !impl_->file)
        throw FileError((impl_ ? impl_->path : std::string("a file")) + ": cannot write: already closed");
    impl_->file.write_all(bytes);
}

void AtomicFileWriter::commit() {
    if (!impl_ || !impl_->file)
        throw FileError((impl_ ? impl_->path : std::string("a file")) + ": cannot replace: already closed");
    Impl& w = *impl_;
    io::replace_with(w.file, w.tmp, w.target, w.path);
    w.guard->release();
}

void write_file_atomic(const std::string& path, std::string_view bytes) {
    AtomicFileWriter w(path);
    w.write(bytes);
    w.commit();
}

#ifndef _WIN32

void copy_safe(const std::string& src, const std::string& dst) {
    if (dst.empty()) throw FileError("copy of " + src + ": the destination name is empty");
    io::File in = io::File::open(src, io::Open::read);
    if (!in) fail(src, "cannot open", in.error());
    const io::File::Info info = in.info();
    if (info.directory) throw FileError(src + ": cannot copy: is a directory");

    const std::string tmp = copy_temporary_name(dst);
    // An existing file of the temporary name is overwritten; a link there is not followed, so the
    // copy can never land in some other file.
    io::File out = io::File::open(tmp, io::Open::truncate_no_follow, 0600);
    if (!out) fail(tmp, "cannot create", out.error());
    io::RemoveGuard guard(tmp);
    if (::fchmod(out.fd(), info.mode) != 0) fail(tmp, "cannot set permissions", errno);
    std::string buffer(1 << 18, '\0');
    for (;;) {
        const std::size_t n = in.read_some(buffer.data(), buffer.size());
        if (n == 0) break;
        out.write_all(std::string_view(buffer.data(), n));
    }
    // The copy is whole: a replacement that fails now leaves it behind (the next copy overwrites it).
    guard.release();
    io::replace_with(out, tmp, dst, dst);
}

#else  // _WIN32

void copy_safe(const std::string& src, const std::string& dst) {
    if (dst.empty()) throw FileError("copy of " + src + ": the destination name is empty");
    const std::string tmp = copy_temporary_name(dst);
    std::error_code ec;
    if (fs::is_directory(io::native_path(src), ec)) throw FileError(src + ": cannot read: is a directory");
    // A leftover at the temporary name goes first (a link itself, never what it points to), so the
    // copy always makes a new file.
    DeleteFileW(io::native_path(tmp).c_str());
    io::RemoveGuard guard(tmp);
    if (!CopyFileW(io::native_path(src).c_str(), io::native_path(tmp).c_str(), TRUE))
        throw FileError(src + ": cannot copy to " + tmp + ": " +
                        std::system_category().message(static_cast<int>(GetLastError())));
    // The copy is whole: a replacement that fails now leaves it behind (the next copy overwrites it).
    guard.release();
    io::rename_over(tmp, dst, dst);
}

#endif  // _WIN32

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&&) noexcept = default;
AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&&) noexcept = default;
AtomicFileWriter::~AtomicFileWriter() = default;
const std::string& AtomicFileWriter::path() const noexcept { return impl_->path; }

NodeRecord find_files_with_age(const std::string& path, const Value& t, const NodeRecord& files_with_age) {
    std::error_code ec;
    const fs::path dir = io::native_path(path);
    fs::directory_iterator it(dir, ec);
    if (ec) throw FileError(path + ": cannot list: " + ec.message());
    NodeRecord out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) throw FileError(path + ": cannot list: " + ec.message());
        const std::string name = io::utf8_path(it->path().filename());
        std::error_code sec;
        if (!fs::is_regular_file(fs::status(dir / it->path().filename(), sec))) continue;
        const Value* known = files_with_age.find(name);
        out.set(name, known ? *known : t);
    }
    if (ec) throw FileError(path + ": cannot list: " + ec.message());
    return out;
}

NodeRecord find_files_with_t(const std::string& path, const Value& t, const NodeRecord& files_with_age) {
    return find_files_with_age(path, t, files_with_age);
}

}  // namespace plantlib
