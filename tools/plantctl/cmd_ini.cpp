// plantctl ini: a plant INI file as the library reads it (dump) and as the library writes it
// back (format).
#include <memory>
#include <string>

#include "command.hpp"
#include "plantlib/config_parser.hpp"
#include "plantlib/json_text.hpp"

namespace {

// {"DEFAULT": {...}, "Section": {...}, ...}: the defaults first when they hold any option, then
// every section in order, each with its own options only. Plant files can hold tens of thousands
// of options, so the file is read twice, one section at a time, and never held whole: the first
// reading checks all of it and keeps the defaults, the second prints each section as it ends. So
// a file that fails to read still never leaves a partial object on the output.
void print_json(const std::string& file) {
    using plantlib::KelConfigParser;
    const KelConfigParser checked = KelConfigParser::read_sections(file, {});
    constexpr std::size_t piece = 1 << 16;
    std::string out;
    out.reserve(piece * 2);
    out += '{';
    bool first_section = true;
    auto put = [&](const KelConfigParser& p, const std::string& name) {
        if (!first_section) out += ", ";
        first_section = false;
        plantlib::append_json_string(out, name);
        out += ": {";
        bool first = true;
        p.for_each_own(name, [&](const std::string& k, const std::string& v) {
            if (!first) out += ", ";
            first = false;
            plantlib::append_json_string(out, k);
            out += ": ";
            plantlib::append_json_string(out, v);
            if (out.size() >= piece) {
                plantctl::stream_raw(out);
                out.clear();
            }
        });
        out += '}';
    };
    if (!checked.own_items(KelConfigParser::default_section).empty())
        put(checked, std::string(KelConfigParser::default_section));
    KelConfigParser::read_sections(file, put);
    out += '}';
    out += plantlib::text_line_end;
    plantctl::stream_raw(out);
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
