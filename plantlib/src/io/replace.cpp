/*
 * Puts a finished temporary file in the target's place and deletes one that never got there.
 * Flush, close and rename run in that order and each throws on failure, so the target is left
 * alone unless the content reached the disk first. Only the POSIX half has to sync the directory
 * itself.
 */
#include "io/replace.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "plantlib/errors.hpp"

#ifdef _WIN32
#include "io/windows_api.hpp"
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace plantlib::io {

#ifdef _WIN32

void rename_over(const std::string& temporary_path, const std::string& target, const std::string& name) {
    std::error_code ec;
    if (std::filesystem::is_directory(native_path(target), ec))
        throw FileError(name + ": cannot replace: is a directory");
    if (!MoveFileExW(native_path(temporary_path).c_str(), native_path(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw FileError(name + ": cannot replace: " + std::system_category().message(static_cast<int>(GetLastError())));
}

RemoveGuard::~RemoveGuard() {
    if (!path_.empty()) ::_wremove(native_path(path_).c_str());
}

void sync_directory_of(const std::string&) {}

#else

void sync_directory_of(const std::string& path) {
    const std::filesystem::path parent = native_path(path).parent_path();
    // A bare name such as "a.ini" has an empty parent, which stands for the current directory.
    const File dir = File::open(parent.empty() ? std::string(".") : utf8_path(parent), Open::read);
    if (dir) ::fsync(dir.fd());
}

void rename_over(const std::string& temporary_path, const std::string& target, const std::string& name) {
    if (::rename(native_path(temporary_path).c_str(), native_path(target).c_str()) != 0)
        fail(name, "cannot replace", errno);
    sync_directory_of(target);
}

RemoveGuard::~RemoveGuard() {
    if (!path_.empty()) ::unlink(native_path(path_).c_str());
}

#endif

void replace_with(File& temporary, const std::string& temporary_path, const std::string& target,
                  const std::string& name) {
    // The flush needs the descriptor still open, and a rename done before it could survive a crash
    // that the content did not.
    temporary.sync();
    temporary.close();
    rename_over(temporary_path, target, name);
}

}  // namespace plantlib::io
