// The library's side of the comparisons with independent implementations (oracle scripts beside
// this file): prints or writes what the library makes, for a script to check with Python's
// standard library, python3-msgpack and xz.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "plantlib/exchange.hpp"
#include "plantlib/filter.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/number_text.hpp"
#include "plantlib/stream_writers.hpp"
#include "plantlib/streams.hpp"

namespace {

// Every code point whose lower case differs from it: "<hex> <hex of the lower case>..." a line.
int print_lower() {
    std::string text;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        text.clear();
        // UTF-8 of one code point, by hand, so the check does not lean on the code under test.
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (c >> 18));
            text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
        const std::string lower = plantlib::unicode_lower(text);
        if (lower == text) continue;
        std::printf("%X", static_cast<unsigned>(c));
        for (unsigned char b : lower) std::printf(" %02X", b);
        std::printf("\n");
    }
    return 0;
}

// JSON lines from standard input, written to the file with the stream writer of its name's form.
int write_stream(const std::string& path) {
    plantlib::KelStreamWriter out(path);
    for (const auto& r : plantlib::read_jsons_raw(std::cin, "standard input")) out.write(r);
    out.finish();
    return 0;
}

// The same, written as a recording grows: in place, flushed after every `every` records; after
// each flush prints the number of records so far and the file's size then.
int grow_stream(const std::string& path, int every) {
    plantlib::KelStreamWriter out(path, plantlib::StreamPlacement::grow);
    for (const auto& r : plantlib::read_jsons_raw(std::cin, "standard input")) {
        out.write(r);
        if (out.records() % static_cast<std::size_t>(every) == 0) {
            out.flush();
            std::printf("%zu %llu\n", out.records(), static_cast<unsigned long long>(std::filesystem::file_size(path)));
        }
    }
    out.finish();
    return 0;
}

// Reals given as the hex of their 64 bits, one a line: "<number text> <JSON text> <hex of the
// number text read back>" a line.
int print_reals() {
    for (std::string line; std::getline(std::cin, line);) {
        const std::uint64_t bits = std::stoull(line, nullptr, 16);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        const std::string text = plantlib::format_real(d);
        const std::optional<double> back = plantlib::parse_real(text);
        std::uint64_t back_bits = 0;
        if (back) std::memcpy(&back_bits, &*back, sizeof back_bits);
        std::printf("%s %s %016llX\n", text.c_str(), plantlib::to_json(plantlib::Value(d)).c_str(),
                    static_cast<unsigned long long>(back_bits));
    }
    return 0;
}

// Texts given as the hex of their UTF-8 bytes, one a line: the JSON string of each a line.
int print_strings() {
    for (std::string line; std::getline(std::cin, line);) {
        std::string text;
        for (std::size_t i = 0; i + 1 < line.size(); i += 2)
            text += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        std::string out;
        plantlib::append_json_string(out, text);
        std::printf("%s\n", out.c_str());
    }
    return 0;
}

// The plant clock's offset from UTC of each POSIX second read a line: "<seconds> <offset>".
int print_plant_offsets() {
    for (std::string line; std::getline(std::cin, line);) {
        const long long t = std::stoll(line);
        std::printf("%lld %d\n", t, plantlib::comm::plant_utc_offset(static_cast<double>(t)));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 2 && std::strcmp(argv[1], "lower") == 0) return print_lower();
        if (argc == 3 && std::strcmp(argv[1], "write") == 0) return write_stream(argv[2]);
        if (argc == 4 && std::strcmp(argv[1], "grow") == 0) return grow_stream(argv[2], std::atoi(argv[3]));
        if (argc == 2 && std::strcmp(argv[1], "reals") == 0) return print_reals();
        if (argc == 2 && std::strcmp(argv[1], "strings") == 0) return print_strings();
        if (argc == 2 && std::strcmp(argv[1], "plant-offsets") == 0) return print_plant_offsets();
        std::fprintf(stderr,
                     "usage: oracle_tool lower | write FILE < JSON-LINES | grow FILE EVERY < JSON-LINES | reals < HEX "
                     "| strings < HEX | plant-offsets < SECONDS\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "oracle_tool: %s\n", e.what());
        return 1;
    }
}
