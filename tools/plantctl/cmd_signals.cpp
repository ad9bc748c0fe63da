// plantctl signals: the I/O signal maps of a base.ini.
#include <memory>
#include <string>

#include "command.hpp"
#include "plantlib/signals.hpp"

// Prints one of the two signal maps built from a base.ini as a JSON object. Parsing fills a shared
// Options, and the callback then checks the file, builds the maps and emits the chosen one.
void plantctl::add_signals(CLI::App& app) {
    struct Options {
        std::string base_ini;
        bool base_to_ior = false;
    };
    auto o = std::make_shared<Options>();
    auto* cmd =
        app.add_subcommand("signals",
                           "The signal maps of a base.ini as one JSON object: signal variable name -> base.ini key "
                           "(ior_to_base), or with --base-to-ior base.ini key -> signal variable name.");
    cmd->add_option("BASE_INI", o->base_ini, "base.ini (Windows-1250)")->required();
    cmd->add_flag("--base-to-ior", o->base_to_ior, "print base.ini key -> signal variable name instead");
    // Holds the options by shared pointer, because it runs after this function has returned.
    cmd->callback([o] {
        plantlib::require_readable_file(o->base_ini);
        const auto maps = plantlib::build_signal_maps(o->base_ini);
        emit_json(as_record(o->base_to_ior ? maps.base_to_ior : maps.ior_to_base));
    });
}
