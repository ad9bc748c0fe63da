// plantctl ini: a plant INI file as the library reads it (dump) and as the library writes it
// back (format).
#include <memory>
#include <string>
#include <string_view>

#include "command.hpp"
#include "plantlib/config_parser.hpp"

// Registers the two INI subcommands, exactly one of which must be given. Both fill the same string
// with their FILE argument, and each callback shares ownership of it because it runs during
// parsing, after this function has returned. Dump hands the JSON text on piece by piece as the
// library produces it, while format parses the whole file first and then emits the resulting bytes
// raw, so that Windows-1250 text is not re-encoded on the way.
void plantctl::add_ini(CLI::App& app) {
    auto* ini = app.add_subcommand("ini", "Plant INI files (Windows-1250) as the library reads and writes them.");
    ini->require_subcommand(1);

    auto file = std::make_shared<std::string>();
    auto* dump = ini->add_subcommand(
        "dump",
        "Print the file as one JSON object: \"DEFAULT\" first when it holds options, then every section "
        "in order, each mapping option name to value text (the section's own options only).");
    dump->add_option("FILE", *file, "INI file")->required();
    dump->callback(
        [file] { plantlib::write_ini_as_json(*file, [](std::string_view text) { plantctl::stream_raw(text); }); });

    auto* format =
        ini->add_subcommand("format",
                            "Print the file as the library writes it back (Windows-1250 bytes, comments dropped, "
                            "\"name=value\" lines, continuation lines after a tab).");
    format->add_option("FILE", *file, "INI file")->required();
    format->callback([file] {
        plantlib::require_readable_file(*file);
        plantctl::emit_raw(plantlib::KelConfigParser(*file).to_bytes());
    });
}
