#pragma once
// Creating and filling the Windows stand-in's table: the writer side that a control system plays
// (test fixtures). A named file mapping lives only while a handle to it is open, so the Table
// keeps its handle until it goes away; that is also when the table disappears.
//
// The names are those of $LIBSH_NAME ("/libsh"), as on Linux; libsh_table.hpp gives these the
// Linux table's names, so the emulator and the fixtures are written once.
//
//   auto t = libsh_table_win::Table::create(libsh_table_win::object_name(), 3);
//   libsh_table_win::set_item(t.items()[0], "IORSH_DI_001", 'B');
//   t.publish();     // readers that open from now on see the table
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "libsh_items.hpp"
#include "libsh_layout.h"
#include "libsh_win_name.h"

namespace libsh_table_win {

using libsh_items::get_int;
using libsh_items::get_real;
using libsh_items::object_name;
using libsh_items::put_int;
using libsh_items::put_real;
using libsh_items::put_text;
using libsh_items::value_width;
using libsh_items::with_slash;

// The file mapping's name for an object name, as the library forms it.
inline std::string mapping_name(const std::string& name) {
    char buf[300];
    libsh_win_mapping_name(name.c_str(), buf, sizeof buf);
    return buf;
}

// A mapping is gone once its last handle is closed: there is nothing left to remove.
inline bool remove_object(const std::string&) { return false; }

class Table {
public:
    // Creates the mapping for `count` records; an existing one is an error (a running control
    // system, or another fixture under the same name), also with `replace`: another process's
    // mapping cannot be taken from it. Permissions are those of the session (`mode` is for the
    // Linux table's callers). Records start zeroed and the header without its magic: call
    // publish() once they are filled.
    static Table create(const std::string& object, std::uint32_t count, unsigned mode = 0600, bool replace = false) {
        (void)mode;
        (void)replace;
        const std::string name = mapping_name(object);
        const std::uint64_t size = libsh_object_size(count);
        HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                      static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), name.c_str());
        const DWORD err = GetLastError();
        if (!h) throw std::runtime_error("shared-memory table " + name + ": cannot be created (Windows error " + std::to_string(err) + ")");
        if (err == ERROR_ALREADY_EXISTS) {
            CloseHandle(h);
            throw std::runtime_error("shared-memory table " + name + ": already exists");
        }
        void* view = MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0);
        if (!view) {
            const DWORD e = GetLastError();
            CloseHandle(h);
            throw std::runtime_error("shared-memory table " + name + ": cannot be mapped (Windows error " + std::to_string(e) + ")");
        }
        Table t;
        t.name_ = with_slash(object);
        t.handle_ = h;
        t.view_ = view;
        auto* hd = t.header();
        hd->version = LIBSH_VERSION;
        hd->header_size = sizeof(libsh_header);
        hd->item_size = sizeof(libsh_item);
        hd->count = count;
        return t;
    }

    Table() = default;
    Table(Table&& o) noexcept
        : name_(std::move(o.name_)), handle_(std::exchange(o.handle_, nullptr)), view_(std::exchange(o.view_, nullptr)) {}
    Table& operator=(Table&& o) noexcept {
        if (this != &o) {
            release();
            name_ = std::move(o.name_);
            handle_ = std::exchange(o.handle_, nullptr);
            view_ = std::exchange(o.view_, nullptr);
        }
        return *this;
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() { release(); }

    const std::string& name() const noexcept { return name_; }
    libsh_header* header() noexcept { return static_cast<libsh_header*>(view_); }
    libsh_item* items() noexcept {
        return reinterpret_cast<libsh_item*>(static_cast<char*>(view_) + sizeof(libsh_header));
    }
    std::uint32_t count() const noexcept { return static_cast<const libsh_header*>(view_)->count; }
    // Writes the magic: from now on a reader accepts the table.
    void publish() noexcept { std::memcpy(header()->magic, LIBSH_MAGIC, sizeof header()->magic); }
    // The mapping goes with its last handle, which this Table closes in any case.
    void remove_on_destroy(bool = true) noexcept {}

private:
    void release() noexcept {
        if (view_) UnmapViewOfFile(view_);
        if (handle_) CloseHandle(handle_);
        view_ = nullptr;
        handle_ = nullptr;
    }

    std::string name_;
    HANDLE handle_ = nullptr;
    void* view_ = nullptr;
};

// Names a record and gives it a type code; a name of 256 bytes fills the field with no NUL.
inline void set_item(libsh_item& it, std::string_view name, char type) {
    std::memset(it.name, 0, sizeof it.name);
    std::memcpy(it.name, name.data(), name.size() < sizeof it.name ? name.size() : sizeof it.name);
    it.type = type;
    it.length = type == 'L' ? static_cast<libsh_long>(sizeof(libsh_long)) : 0;
}

}  // namespace libsh_table_win
