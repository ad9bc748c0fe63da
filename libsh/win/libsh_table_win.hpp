#pragma once
// Creating and filling the Windows stand-in's table: the writer side that a control system plays
// (test fixtures). A named file mapping lives only while a handle to it is open, so the Table
// keeps its handle until it goes away; that is also when the table disappears.
//
//   auto t = libsh_table_win::Table::create(libsh_table_win::object_name(), 3);
//   libsh_table_win::set_item(t.items()[0], "IORSH_DI_001", 'B');
//   t.publish();     // readers that open from now on see the table
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "libsh_layout.h"
#include "libsh_win_name.h"

namespace libsh_table_win {

// The mapping's name for $LIBSH_NAME (or the default), as the library forms it.
inline std::string object_name() {
    char buf[300];
    libsh_win_object_name(buf, sizeof buf);
    return buf;
}

class Table {
public:
    // Creates the mapping for `count` records; an existing one is an error (a running control
    // system, or another fixture under the same name). Records start zeroed and the header
    // without its magic: call publish() once they are filled.
    static Table create(const std::string& name, std::uint32_t count) {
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
    Table(Table&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)), view_(std::exchange(o.view_, nullptr)) {}
    Table& operator=(Table&& o) noexcept {
        if (this != &o) {
            release();
            handle_ = std::exchange(o.handle_, nullptr);
            view_ = std::exchange(o.view_, nullptr);
        }
        return *this;
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() { release(); }

    libsh_header* header() noexcept { return static_cast<libsh_header*>(view_); }
    libsh_item* items() noexcept {
        return reinterpret_cast<libsh_item*>(static_cast<char*>(view_) + sizeof(libsh_header));
    }
    // Writes the magic: from now on a reader accepts the table.
    void publish() noexcept { std::memcpy(header()->magic, LIBSH_MAGIC, sizeof header()->magic); }

private:
    void release() noexcept {
        if (view_) UnmapViewOfFile(view_);
        if (handle_) CloseHandle(handle_);
        view_ = nullptr;
        handle_ = nullptr;
    }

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
