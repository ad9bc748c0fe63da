// The library's side of the comparisons with independent implementations (oracle scripts beside
// this file): prints or writes what the library makes, for a script to check with Python's
// standard library, python3-msgpack and xz.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "plantlib/exchange.hpp"
#include "plantlib/filter.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/number_text.hpp"
#include "plantlib/sparkplug.hpp"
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

// Sparkplug payloads in a line of tokens, the form the oracle script writes and reads: payload
// fields "ts=", "seq=", "hist=1" (the metrics flagged historical on the way), then per metric "M"
// and its fields "name=<hex>", "alias=", "mts=", "dt=", "h=1", "null=1", "p=<hex key>:<hex value>"
// (repeated), and one value "int=", "long=", "float=<hex bits>", "double=<hex bits>", "bool=",
// "str=<hex>".
std::string from_hex(std::string_view h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return out;
}
std::string to_hex(std::string_view b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
template <class T>
std::string bits_hex(T v) {
    char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    std::string le(b, sizeof v);
    return to_hex(std::string(le.rbegin(), le.rend()));
}
template <class T>
T hex_bits(std::string_view h) {
    const std::uint64_t u = std::stoull(std::string(h), nullptr, 16);
    T v;
    if constexpr (sizeof(T) == 4) {
        const auto u32 = static_cast<std::uint32_t>(u);
        std::memcpy(&v, &u32, sizeof v);
    } else {
        std::memcpy(&v, &u, sizeof v);
    }
    return v;
}

int sparkplug_encode() {
    using namespace plantlib::sparkplug;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream in(line);
        Payload p;
        bool historical = false;
        Metric* m = nullptr;
        for (std::string tok; in >> tok;) {
            if (tok == "M") {
                m = &p.metrics.emplace_back();
                continue;
            }
            const auto eq = tok.find('=');
            const std::string key = tok.substr(0, eq), val = tok.substr(eq + 1);
            if (!m) {
                if (key == "ts") p.timestamp = std::stoull(val);
                if (key == "seq") p.seq = std::stoull(val);
                if (key == "hist") historical = val == "1";
                continue;
            }
            if (key == "name") m->name = from_hex(val);
            if (key == "alias") m->alias = std::stoull(val);
            if (key == "mts") m->timestamp = std::stoull(val);
            if (key == "dt") m->datatype = static_cast<std::uint32_t>(std::stoul(val));
            if (key == "h") m->is_historical = val == "1";
            if (key == "null") m->is_null = val == "1";
            if (key == "p") {
                const auto colon = val.find(':');
                m->properties.emplace_back(from_hex(val.substr(0, colon)), from_hex(val.substr(colon + 1)));
            }
            if (key == "int") m->value = static_cast<std::uint32_t>(std::stoul(val));
            if (key == "long") m->value = static_cast<std::uint64_t>(std::stoull(val));
            if (key == "float") m->value = hex_bits<float>(val);
            if (key == "double") m->value = hex_bits<double>(val);
            if (key == "bool") m->value = val == "1";
            if (key == "str") m->value = from_hex(val);
        }
        std::string bytes;
        if (historical) {
            std::string metrics;
            for (const auto& x : p.metrics) append_metric(metrics, x);
            bytes = payload_with_metrics(p.timestamp.value_or(0), metrics, p.seq.value_or(0), true);
        } else {
            bytes = encode_payload(p);
        }
        std::printf("%s\n", to_hex(bytes).c_str());
    }
    return 0;
}

// Payloads as hex, one a line: each decoded, in the token form, or "error <message>".
int sparkplug_decode() {
    using namespace plantlib::sparkplug;
    for (std::string line; std::getline(std::cin, line);) {
        Payload p;
        try {
            p = decode_payload(from_hex(line));
        } catch (const plantlib::ParseError& e) {
            std::printf("error %s\n", e.what());
            continue;
        }
        std::string out;
        if (p.timestamp) out += " ts=" + std::to_string(*p.timestamp);
        if (p.seq) out += " seq=" + std::to_string(*p.seq);
        for (const auto& m : p.metrics) {
            out += " M";
            if (m.name) out += " name=" + to_hex(*m.name);
            if (m.alias) out += " alias=" + std::to_string(*m.alias);
            if (m.timestamp) out += " mts=" + std::to_string(*m.timestamp);
            if (m.datatype) out += " dt=" + std::to_string(*m.datatype);
            if (m.is_historical) out += " h=1";
            if (m.is_null) out += " null=1";
            for (const auto& [k, v] : m.properties) out += " p=" + to_hex(k) + ":" + to_hex(v);
            switch (m.value.index()) {
                case 1: out += " int=" + std::to_string(std::get<std::uint32_t>(m.value)); break;
                case 2: out += " long=" + std::to_string(std::get<std::uint64_t>(m.value)); break;
                case 3: out += " float=" + bits_hex(std::get<float>(m.value)); break;
                case 4: out += " double=" + bits_hex(std::get<double>(m.value)); break;
                case 5: out += std::string(" bool=") + (std::get<bool>(m.value) ? "1" : "0"); break;
                case 6: out += " str=" + to_hex(std::get<std::string>(m.value)); break;
                default: break;
            }
        }
        std::printf("%s\n", out.empty() ? "" : out.c_str() + 1);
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
        if (argc == 2 && std::strcmp(argv[1], "sparkplug-encode") == 0) return sparkplug_encode();
        if (argc == 2 && std::strcmp(argv[1], "sparkplug-decode") == 0) return sparkplug_decode();
        std::fprintf(
            stderr,
            "usage: oracle_tool lower | write FILE < JSON-LINES | grow FILE EVERY < JSON-LINES | reals < HEX "
            "| strings < HEX | plant-offsets < SECONDS | sparkplug-encode < TOKENS | sparkplug-decode < HEX\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "oracle_tool: %s\n", e.what());
        return 1;
    }
}
