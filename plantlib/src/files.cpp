#include "plantlib/files.hpp"

namespace plantlib {

// Filled in next; the declarations are what callers build against.
std::string read_file(const std::string& path) { throw FileError(path + ": not available yet"); }
void write_file_atomic(const std::string& path, std::string_view) { throw FileError(path + ": not available yet"); }
void copy_safe(const std::string&, const std::string& dst) { throw FileError(dst + ": not available yet"); }
NodeRecord find_files_with_age(const std::string& path, const Value&, const NodeRecord&) {
    throw FileError(path + ": not available yet");
}
NodeRecord find_files_with_t(const std::string& path, const Value& t, const NodeRecord& prev) {
    return find_files_with_age(path, t, prev);
}

}  // namespace plantlib
