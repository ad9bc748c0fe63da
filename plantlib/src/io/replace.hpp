#pragma once
// The one way a writer puts a file in place: everything goes to a temporary file beside the
// target, which then replaces the target in one step. How the temporary file is named and made
// is the writer's rule; the step that puts it in place is this one. Internal.
#include <string>

#include "io/file.hpp"

namespace plantlib::io {

// Flushes the temporary file to disk, closes it, renames it over target and makes the rename
// itself durable (the directory is synced; on Windows the move is written through). Readers of
// target see the old or the new content, never a part. Failures raise FileError: flushing and
// closing name the file's label, the rename names `name`.
void replace_with(File& temporary, const std::string& temporary_path, const std::string& target,
                  const std::string& name);

// The last step alone, for a temporary file made some other way (a system copy): the rename over
// target, made durable.
void rename_over(const std::string& temporary_path, const std::string& target, const std::string& name);

// Makes a new directory entry for path durable (on Windows the system does it itself). A failure
// is not reported: it loses nothing already visible.
void sync_directory_of(const std::string& path);

// Removes a file when it goes away, unless released: the temporary file of a replacement that
// did not happen.
class RemoveGuard {
public:
    explicit RemoveGuard(std::string path) : path_(std::move(path)) {}
    RemoveGuard(const RemoveGuard&) = delete;
    RemoveGuard& operator=(const RemoveGuard&) = delete;
    ~RemoveGuard();
    void release() noexcept { path_.clear(); }

private:
    std::string path_;
};

}  // namespace plantlib::io
