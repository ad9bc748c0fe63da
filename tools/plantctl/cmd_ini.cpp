// plantctl ini: a plant INI file as the library reads it (dump) and as the library writes it
// back (format).
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "command.hpp"
#include "plantlib/config_parser.hpp"
#include "plantlib/cp1250.hpp"
#include "plantlib/json_text.hpp"

namespace {

// The JSON text in blocks of about 1 MiB: one growing string would be copied as it grows and,
// while it grows, held twice.
class JsonBlocks {
public:
    std::string& room() {
        if (blocks_.empty() || blocks_.back().size() >= block) {
            blocks_.emplace_back();
            blocks_.back().reserve(block + block / 8);
        }
        return blocks_.back();
    }
    void print() const {
        for (const auto& b : blocks_) plantctl::stream_raw(b);
    }

private:
    static constexpr std::size_t block = std::size_t(1) << 20;
    std::deque<std::string> blocks_;  // a deque: room() hands out references that must stay valid
};

// The JSON string of Windows-1250 bytes, each byte's escape taken from a table: the same text as
// decoding to UTF-8 and escaping that, without the pass through UTF-8. The table is made by
// that very pass, byte by byte, so the two cannot differ.
class Cp1250Json {
public:
    Cp1250Json() {
        std::string json;
        for (unsigned b = 0; b < 256; ++b) {
            std::string utf8;
            try {
                utf8 = plantlib::cp1250_decode(std::string_view(reinterpret_cast<const char*>(&b), 1));
            } catch (const plantlib::CodecError&) {
                continue;  // undefined: the reader refuses such a file before any byte is written
            }
            json.clear();
            plantlib::append_json_string(json, utf8);
            const std::string_view escape = std::string_view(json).substr(1, json.size() - 2);
            std::memcpy(text_[b], escape.data(), escape.size());
            len_[b] = static_cast<std::uint8_t>(escape.size());
        }
    }

    void append(std::string& out, std::string_view bytes) const {
        const std::size_t at = out.size();
        // Room for the longest escape of every byte, eight bytes written for each.
        out.resize(at + 2 + bytes.size() * 6 + 2);
        char* o = out.data() + at;
        *o++ = '"';
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            std::memcpy(o, text_[b], 8);
            o += len_[b];
        }
        *o++ = '"';
        out.resize(static_cast<std::size_t>(o - out.data()));
    }

private:
    char text_[256][8] = {};
    std::uint8_t len_[256] = {};
};

// "Section": {...} with the section's own options, names and values in Windows-1250.
void put_section(JsonBlocks& json, const Cp1250Json& cp1250, const plantlib::KelConfigParser& p,
                 const std::string& name) {
    std::string* out = &json.room();
    cp1250.append(*out, name);
    *out += ": {";
    bool first = true;
    p.for_each_own(name, [&](const std::string& k, const std::string& v) {
        out = &json.room();
        if (!first) *out += ", ";
        first = false;
        cp1250.append(*out, k);
        *out += ": ";
        cp1250.append(*out, v);
    });
    *out += '}';
}

// {"DEFAULT": {...}, "Section": {...}, ...}: the defaults first when they hold any option, then
// every section in order, each with its own options only. Plant files can hold tens of thousands
// of options: the file is read once, one section at a time, each section going out to JSON text
// in memory as it ends (the text is smaller than the parsed file), and the text is printed once
// the whole file has read well. So a file that fails to read never leaves a partial object on
// the output.
void print_json(const std::string& file) {
    using plantlib::KelConfigParser;
    const Cp1250Json cp1250;
    JsonBlocks sections;
    bool any = false;
    const KelConfigParser defaults =
        KelConfigParser::read_sections_raw(file, [&](const KelConfigParser& p, const std::string& name) {
            if (any) sections.room() += ", ";
            any = true;
            put_section(sections, cp1250, p, name);
        });
    JsonBlocks head;
    head.room() += '{';
    if (!defaults.own_items(KelConfigParser::default_section).empty()) {
        put_section(head, cp1250, defaults, std::string(KelConfigParser::default_section));
        if (any) head.room() += ", ";
    }
    head.print();
    sections.print();
    std::string end = "}";
    end += plantlib::text_line_end;
    plantctl::stream_raw(end);
}

void add_ini(CLI::App& app) {
    auto* ini = app.add_subcommand("ini", "Plant INI files (Windows-1250) as the library reads and writes them.");
    ini->require_subcommand(1);

    auto file = std::make_shared<std::string>();
    auto* dump = ini->add_subcommand(
        "dump", "Print the file as one JSON object: \"DEFAULT\" first when it holds options, then every section "
                "in order, each mapping option name to value text (the section's own options only).");
    dump->add_option("FILE", *file, "INI file")->required();
    dump->callback([file] {
        plantctl::require_readable_file(*file);
        print_json(*file);
    });

    auto* format = ini->add_subcommand(
        "format", "Print the file as the library writes it back (Windows-1250 bytes, comments dropped, "
                  "\"name=value\" lines, continuation lines after a tab).");
    format->add_option("FILE", *file, "INI file")->required();
    format->callback([file] {
        plantctl::require_readable_file(*file);
        plantctl::emit_raw(plantlib::KelConfigParser(*file).to_bytes());
    });
}

const plantctl::Registration reg(10, add_ini);

}  // namespace
