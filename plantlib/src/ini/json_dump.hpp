#pragma once
// write_ini_as_json with the choices it makes itself set from outside, and what it did: for the
// tests and the fuzz targets, which compare its ways of reading a file. Internal.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "io/file.hpp"

namespace plantlib::ini_detail {

// 0 everywhere: the choices of write_ini_as_json.
struct DumpPlan {
    unsigned threads = 0;         // at most; 0: as many as the process may run at once, up to four
    std::uint64_t part_size = 0;  // a file of two parts' size or more is read in parts side by side
    std::size_t piece_size = 0;   // of the file's text behind each piece of JSON text
};

struct DumpReport {
    unsigned parts = 0;             // the file was read in this many parts side by side (0: at once)
    bool read_whole_again = false;  // the parts failed or did not join up: read again at once
};

// The JSON text of the file open as `file`, named fn in messages.
DumpReport write_json(io::File& file, const std::string& fn, const std::function<void(std::string_view)>& write,
                      const DumpPlan& plan);

}  // namespace plantlib::ini_detail
