#pragma once
// Creating and filling the stand-in's shared-memory object: the writer side that a control system
// plays (the emulator, test fixtures). The library itself only opens what was created here.
//
//   auto t = libsh_table::Table::create(libsh_table::object_name(), 3);
//   libsh_table::set_item(t.items()[0], "IORSH_DI_001", 'B');
//   ...
//   t.publish();     // readers that open from now on see the table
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

#include "libsh_layout.h"

namespace libsh_table {

// The object's name: $LIBSH_NAME or the default, always with one leading "/".
inline std::string object_name() {
    const char* env = std::getenv(LIBSH_NAME_ENV);
    std::string name = env && *env ? env : LIBSH_DEFAULT_NAME;
    if (name.front() != '/') name.insert(name.begin(), '/');
    return name;
}

inline std::string with_slash(std::string name) {
    if (name.empty() || name.front() != '/') name.insert(name.begin(), '/');
    return name;
}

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

// Width in bytes of a value of the type code (what the `length` field holds).
inline int value_width(char type) {
    switch (type) {
        case 'B': case 'O': case 'H': return 1;
        case 'M': case 'W': return 2;
        case 'L': return static_cast<int>(sizeof(libsh_long));
        case 'D': return 8;
        default: return 64;
    }
}

// Names a record and gives it a type code; a name of 256 bytes fills the field with no NUL, a
// longer one is cut.
inline void set_item(libsh_item& it, std::string_view name, char type) {
    std::memset(it.name, 0, sizeof it.name);
    std::memcpy(it.name, name.data(), name.size() < sizeof it.name ? name.size() : sizeof it.name);
    it.type = type;
    it.length = value_width(type);
}

// Stores an integer into an integer cell, reduced to the cell's width.
inline void put_int(libsh_item& it, std::int64_t v) {
    const auto u = static_cast<std::uint64_t>(v);
    switch (it.type) {
        case 'M': case 'W': { const auto x = static_cast<std::uint16_t>(u); std::memcpy(it.data, &x, sizeof x); break; }
        case 'L': { const auto x = static_cast<libsh_long>(u); std::memcpy(it.data, &x, sizeof x); break; }
        default: { const auto x = static_cast<std::uint8_t>(u); std::memcpy(it.data, &x, sizeof x); break; }
    }
}

// Reads an integer cell with its signedness.
inline std::int64_t get_int(const libsh_item& it) {
    switch (it.type) {
        case 'M': { std::int16_t x; std::memcpy(&x, it.data, sizeof x); return x; }
        case 'W': { std::uint16_t x; std::memcpy(&x, it.data, sizeof x); return x; }
        case 'L': { libsh_long x; std::memcpy(&x, it.data, sizeof x); return x; }
        default: return it.data[0];
    }
}

inline void put_real(libsh_item& it, double v) { std::memcpy(it.data, &v, sizeof v); }
inline double get_real(const libsh_item& it) {
    double v;
    std::memcpy(&v, it.data, sizeof v);
    return v;
}

// Stores a text's bytes with one NUL after them when shorter than the field (longer ones are cut).
inline void put_text(libsh_item& it, std::string_view bytes) {
    const std::size_t n = bytes.size() < sizeof it.data ? bytes.size() : sizeof it.data;
    std::memcpy(it.data, bytes.data(), n);
    if (n < sizeof it.data) it.data[n] = 0;
}

}  // namespace libsh_table
