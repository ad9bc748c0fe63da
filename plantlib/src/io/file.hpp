#pragma once
// The library's one file handle and its one way from a UTF-8 path to the system's. Internal.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace plantlib::io {

// Paths are UTF-8 throughout the library; Windows wants UTF-16, which a plain std::string path
// would reach through the ANSI code page and lose every character outside it. Every text that
// becomes a path of the system goes through here. The system reads a path up to its first NUL,
// so "a.ini\0junk" would reach it as "a.ini", a file that the text does not name: a text that
// holds a NUL gives the empty path instead, which names no file on any system (a look-up finds
// nothing, an open fails with ENOENT as for any missing file).
std::filesystem::path native_path(std::string_view utf8);
std::string utf8_path(const std::filesystem::path& p);

// The C library's text for an errno value, the same on every platform.
std::string reason(int err);
// FileError "<name>: <what>: <reason>".
[[noreturn]] void fail(const std::string& name, std::string_view what, int err);

enum class Open {
    read,
    create_new,  // a new file; an existing one is an error (EEXIST)
    truncate,    // created or emptied
    append,      // created or added to at its end
    // As truncate, but a symbolic link at the path is refused, never followed (POSIX only: on
    // Windows the same as truncate).
    truncate_no_follow,
};

// An open file, closed when it goes away. Bytes as stored on every platform (no line-end
// translation) and never inherited by child processes. Errors name the file by its label, the
// path it was opened with unless set otherwise.
class File {
public:
    File() = default;
    // A failed open gives a closed handle and error() tells why; the caller knows what to say.
    // New files get `mode` less the umask (on Windows only its owner-write bit counts).
    static File open(const std::string& path, Open how, unsigned mode = 0666);

    File(File&& o) noexcept;
    File& operator=(File&& o) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { reset(); }

    explicit operator bool() const noexcept { return fd_ >= 0; }
    int fd() const noexcept { return fd_; }
    int error() const noexcept { return error_; }
    const std::string& label() const noexcept { return label_; }
    void set_label(std::string label) { label_ = std::move(label); }

    struct Info {
        bool directory = false;
        bool regular = false;
        std::uint64_t size = 0;  // of a regular file
        unsigned mode = 0;       // permission bits
    };
    Info info() const;  // FileError "cannot examine"

    // Up to n bytes, 0 only at the end; interrupted reads are retried. FileError "cannot read".
    std::size_t read_some(char* buf, std::size_t n);
    // Everything from the position to the end, for a file of about size_hint bytes (0: unknown).
    // FileError "cannot read".
    std::string read_all(std::uint64_t size_hint = 0);
    // Up to n bytes from offset on, fewer only at the end of the file; several threads may read
    // one file so at once. Where read_some goes on afterwards is the system's choice (Windows
    // moves it, POSIX does not). FileError "cannot read".
    std::size_t read_at(char* buf, std::size_t n, std::uint64_t offset) const;
    // Everything or FileError "cannot write"; interrupted and partial writes go on.
    void write_all(std::string_view bytes);
    // To the disk. FileError "cannot flush to disk".
    void sync();
    // The data to the disk, and of the metadata only what reading it back needs (the size), which
    // spares a growing file's every flush an update of its times. FileError "cannot flush to disk".
    void sync_data();
    // Closes now and reports a failure, which can mean data lost. FileError "cannot close".
    void close();
    // Closes without asking how it went.
    void reset() noexcept;

private:
    int fd_ = -1;
    int error_ = 0;
    std::string label_;
};

// A file named to be read, which must be there: FileError "<path>: no such file", "is a
// directory" or "cannot be opened for reading" (where the INI reader reads a missing file as
// empty, a command that was given the file says so).
File open_for_reading(const std::string& path);

}  // namespace plantlib::io
