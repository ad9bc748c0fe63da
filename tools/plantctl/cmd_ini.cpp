// plantctl ini: a plant INI file as the library reads it (dump) and as the library writes it
// back (format).
#include <memory>
#include <string>

#include "command.hpp"
#include "plantlib/config_parser.hpp"
#include "plantlib/json_text.hpp"

namespace {

// {"DEFAULT": {...}, "Section": {...}, ...}: the defaults first when they hold any option, then
// every section in order, each with its own options only. Written straight to text: a plant file
// can hold tens of thousands of options.
std::string dump_json(const plantlib::KelConfigParser& p) {
    std::string out = "{";
    bool first_section = true;
    auto put = [&](const std::string& name) {
        if (!first_section) out += ", ";
        first_section = false;
        plantlib::append_json_string(out, name);
        out += ": {";
        bool first = true;
        for (const auto& [k, v] : p.own_items(name)) {
            if (!first) out += ", ";
            first = false;
            plantlib::append_json_string(out, k);
            out += ": ";
            plantlib::append_json_string(out, v);
        }
        out += '}';
    };
    if (!p.own_items(plantlib::KelConfigParser::default_section).empty())
        put(std::string(plantlib::KelConfigParser::default_section));
    for (const auto& s : p.sections()) put(s);
    out += '}';
    out += plantlib::text_line_end;
    return out;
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
        plantctl::emit_raw(dump_json(plantlib::KelConfigParser(*file)));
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
