#pragma once
// Creating and filling the stand-in's shared-memory object: the writer side that a control system
// plays (the emulator, test fixtures). The library itself only opens what was created here.
//
//   auto t = libsh_table::Table::create(libsh_table::object_name(), 3);
//   libsh_table::set_item(t.items()[0], "IORSH_DI_001", 'B');
//   ...
//   t.publish();     // readers that open from now on see the table
//
// On Windows the same names stand for the Windows stand-in's table (win/libsh_table_win.hpp).
#ifdef _WIN32
#include "libsh_table_win.hpp"
namespace libsh_table = libsh_table_win;
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "libsh_items.hpp"
#include "libsh_layout.h"

namespace libsh_table {

using libsh_items::get_int;
using libsh_items::get_real;
using libsh_items::object_name;
using libsh_items::put_int;
using libsh_items::put_real;
using libsh_items::put_text;
using libsh_items::value_width;
using libsh_items::with_slash;

[[noreturn]] inline void fail(const std::string& name, const char* what, int err) {
    throw std::system_error(err, std::generic_category(), "shared-memory table " + name + ": " + what);
}

// Removes the object. False when there was none; throws for any other failure.
inline bool remove_object(const std::string& name) {
    const std::string n = with_slash(name);
    if (shm_unlink(n.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    fail(n, "cannot be removed", errno);
}

// A created object, mapped read-write. Move-only; unmaps when it goes away, and removes the
// object too when remove_on_destroy() was asked for.
class Table {
public:
    // Creates the object for `count` records with exactly `mode` as its permissions (the umask
    // does not widen or narrow them). An existing object is an error unless `replace` is set.
    // Records start zeroed and the header without its magic: call publish() once they are filled.
    static Table create(const std::string& name, std::uint32_t count, mode_t mode = 0600, bool replace = false) {
        Table t;
        t.name_ = with_slash(name);
        int fd = shm_open(t.name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST && replace) {
            remove_object(t.name_);
            fd = shm_open(t.name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        }
        if (fd < 0) {
            if (errno == EEXIST) fail(t.name_, "already exists (a running control system, or a left-over one)", EEXIST);
            fail(t.name_, "cannot be created", errno);
        }
        t.size_ = libsh_object_size(count);
        const bool ok = fchmod(fd, mode) == 0 && ftruncate(fd, static_cast<off_t>(t.size_)) == 0;
        const int err = errno;
        void* map = ok ? mmap(nullptr, t.size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        const int map_err = errno;
        close(fd);
        if (!ok || map == MAP_FAILED) {
            shm_unlink(t.name_.c_str());
            fail(t.name_, "cannot be sized or mapped", ok ? map_err : err);
        }
        t.map_ = map;
        auto* h = t.header();
        h->version = LIBSH_VERSION;
        h->header_size = sizeof(libsh_header);
        h->item_size = sizeof(libsh_item);
        h->count = count;
        return t;
    }

    Table() = default;
    Table(Table&& o) noexcept
        : name_(std::move(o.name_)), map_(std::exchange(o.map_, nullptr)), size_(o.size_), remove_(o.remove_) {}
    Table& operator=(Table&& o) noexcept {
        if (this != &o) {
            release();
            name_ = std::move(o.name_);
            map_ = std::exchange(o.map_, nullptr);
            size_ = o.size_;
            remove_ = o.remove_;
        }
        return *this;
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() { release(); }

    const std::string& name() const noexcept { return name_; }
    libsh_header* header() noexcept { return static_cast<libsh_header*>(map_); }
    libsh_item* items() noexcept {
        return reinterpret_cast<libsh_item*>(static_cast<char*>(map_) + sizeof(libsh_header));
    }
    std::uint32_t count() const noexcept { return static_cast<const libsh_header*>(map_)->count; }

    // Writes the magic: from now on a reader accepts the table.
    void publish() noexcept { std::memcpy(header()->magic, LIBSH_MAGIC, sizeof header()->magic); }
    // Removes the object when this Table goes away.
    void remove_on_destroy(bool on = true) noexcept { remove_ = on; }

private:
    void release() noexcept {
        if (map_) munmap(map_, size_);
        map_ = nullptr;
        if (remove_ && !name_.empty()) shm_unlink(name_.c_str());
        remove_ = false;
    }

    std::string name_;
    void* map_ = nullptr;
    std::size_t size_ = 0;
    bool remove_ = false;
};

// Names a record and gives it a type code; a name of 256 bytes fills the field with no NUL, a
// longer one is cut.
inline void set_item(libsh_item& it, std::string_view name, char type) {
    std::memset(it.name, 0, sizeof it.name);
    std::memcpy(it.name, name.data(), name.size() < sizeof it.name ? name.size() : sizeof it.name);
    it.type = type;
    it.length = value_width(type);
}

}  // namespace libsh_table
#endif  // _WIN32
