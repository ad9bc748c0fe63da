#pragma once
// The table the web view's benchmarks run on: 20,000 variables shaped like a plant's, mostly
// binary and analog I/O, some reals and texts (as bench/libsh's).
#include <cstdint>
#include <cstdio>
#include <string>

#include "libsh_table.hpp"

namespace web_bench {

constexpr std::uint32_t variables = 20'000;

inline libsh_table::Table make_table(const std::string& name, std::uint32_t count = variables) {
    auto t = libsh_table::Table::create(name, count, 0600, true);
    static const char codes[] = {'B', 'B', 'B', 'B', 'W', 'W', 'D', 'M', 'L', '$'};
    for (std::uint32_t i = 0; i < count; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "IORSH_VAR_%05u", i);
        auto& it = t.items()[i];
        libsh_table::set_item(it, n, codes[i % 10]);
        if (it.type == '$')
            libsh_table::put_text(it, "Beton C25/30");
        else if (it.type == 'D')
            libsh_table::put_real(it, i * 0.5);
        else
            libsh_table::put_int(it, i % 200);
    }
    t.publish();
    return t;
}

}  // namespace web_bench
