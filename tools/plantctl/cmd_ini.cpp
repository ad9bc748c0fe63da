// plantctl ini: a plant INI file as the library reads it (dump) and as the library writes it
// back (format).
#include <deque>
#include <memory>
#include <string>

#include "command.hpp"
#include "plantlib/config_parser.hpp"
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

// "Section": {...} with the section's own options.
void put_section(JsonBlocks& json, const plantlib::KelConfigParser& p, const std::string& name) {
    std::string* out = &json.room();
    plantlib::append_json_string(*out, name);
    *out += ": {";
    bool first = true;
    p.for_each_own(name, [&](const std::string& k, const std::string& v) {
        out = &json.room();
        if (!first) *out += ", ";
        first = false;
        plantlib::append_json_string(*out, k);
        *out += ": ";
        plantlib::append_json_string(*out, v);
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
    JsonBlocks sections;
    bool any = false;
    const KelConfigParser defaults =
        KelConfigParser::read_sections(file, [&](const KelConfigParser& p, const std::string& name) {
            if (any) sections.room() += ", ";
            any = true;
            put_section(sections, p, name);
        });
    JsonBlocks head;
    head.room() += '{';
    if (!defaults.own_items(KelConfigParser::default_section).empty()) {
        put_section(head, defaults, std::string(KelConfigParser::default_section));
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
