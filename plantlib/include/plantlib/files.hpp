#pragma once
// File operations every writer of the library goes through: whole-file reads, atomic replacement,
// a copy that replaces its destination in one step, and a scan of a directory for new files.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plantlib/errors.hpp"
#include "plantlib/value.hpp"

namespace plantlib {

// The whole file as bytes. FileError naming the path and the system's reason.
std::string read_file(const std::string& path);

// As read_file, but a file that cannot be opened (missing, no permission, a directory) gives
// std::nullopt; a read that fails once the file is open still raises FileError.
std::optional<std::string> read_file_if_openable(const std::string& path);

// A file named to be read (on a command line, say), which must be there: FileError "<path>: no
// such file", "is a directory" or "cannot be opened for reading". The INI reader reads a missing
// file as empty; a program that was given the file says so with this first.
void require_readable_file(const std::string& path);

// Reads the file piece by piece (each at most `piece` bytes), handing the pieces to sink in order,
// so that a large file never has to be held whole. Returns false, without calling sink, when the
// file cannot be opened (missing, no permission, a directory); a read that fails once the file is
// open raises FileError.
bool read_file_pieces(const std::string& path, const std::function<void(std::string_view)>& sink,
                      std::size_t piece = std::size_t(1) << 20);

// Replaces the file at path by bytes in one step: the bytes go to a fresh temporary file in the
// same directory, are flushed to disk, and the temporary file is renamed over the target. Readers
// see the old or the new content, never a part. On any failure the target is untouched, the
// temporary file removed and FileError raised naming the path and the reason. An existing
// target keeps its permission bits; a target that is a symbolic link has the file it points to
// replaced, the link itself stays.
void write_file_atomic(const std::string& path, std::string_view bytes);

// A file written piece by piece and put in place in one step, for writers whose document is too
// long to hold whole (a recording): the pieces go to a fresh temporary file beside the target,
// commit() flushes it to disk and renames it over the target as write_file_atomic does (an existing
// target keeps its permission bits; a symbolic link has the file it points to replaced). Until
// commit() the target is untouched; a writer dropped without commit() removes the temporary file.
// Failures raise FileError naming the target and the reason. Move-only.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const std::string& path);
    AtomicFileWriter(AtomicFileWriter&&) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&&) noexcept;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

    void write(std::string_view bytes);
    void commit();
    const std::string& path() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Replaces dst by a copy of src (content and permission bits) in one step: the copy is made
// under a temporary name beside dst (dst with its last character replaced by "_", "base.ini"
// gives "base.in_"; a dst ending in "_" gets one more "_" instead), then renamed over dst.
// A missing or unreadable source, an unwritable directory or a failed copy raise FileError with
// dst untouched and the partial copy removed. Once the copy is written, a failure to put it in
// place (its flush to disk, or the rename: dst is a directory, say) raises FileError and leaves dst
// unchanged and the copy behind under the temporary name; the next copy overwrites it. An empty
// dst raises FileError.
void copy_safe(const std::string& src, const std::string& dst);

// The plain files in directory path (a link to a plain file counts), in listing order, each
// mapped to its time in files_with_age when it is there, else to t. Names no longer in the
// directory are dropped. FileError when the directory cannot be listed.
NodeRecord find_files_with_age(const std::string& path, const Value& t,
                               const NodeRecord& files_with_age = NodeRecord());
// The same operation under its second name.
NodeRecord find_files_with_t(const std::string& path, const Value& t, const NodeRecord& files_with_age = NodeRecord());

}  // namespace plantlib
