#pragma once
// The table's name and the values of its records, for the programs that fill the table
// (emulator, test fixtures), on every platform: the record layout comes from libsh_layout.h.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "libsh_layout.h"

namespace libsh_items {

inline std::string with_slash(std::string name) {
    if (name.empty() || name.front() != '/') name.insert(name.begin(), '/');
    return name;
}

// The object's name: $LIBSH_NAME or the default, always with one leading "/".
inline std::string object_name() {
    const char* env = std::getenv(LIBSH_NAME_ENV);
    return with_slash(env && *env ? env : LIBSH_DEFAULT_NAME);
}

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

}  // namespace libsh_items
