// plantctl parameters: parameters.ini read into node-keyed records.
#include <memory>
#include <string>

#include "command.hpp"
#include "plantlib/parameters.hpp"

// Registers the command that turns a parameters file into one JSON object. The callback checks
// that the file is readable before it looks at any silo wiring.
void plantctl::add_parameters(CLI::App& app) {
    struct Options {
        std::string file, silo_to_bin;
    };
    auto o = std::make_shared<Options>();
    auto* cmd = app.add_subcommand(
        "parameters", "The parameters of a parameters.ini as one JSON object: node key -> parameter name -> value.");
    cmd->add_option("FILE", o->file, "parameters.ini")->required();
    cmd->add_option("--silo-to-bin", o->silo_to_bin,
                    "base.ini whose silo wiring decides which legacy silo sections count");
    cmd->callback([o] {
        plantlib::require_readable_file(o->file);
        // Kept in a local because the reader gets a pointer into it; without wiring it gets null.
        const auto wiring = silo_wiring(o->silo_to_bin);
        emit_json(as_record(plantlib::parameters_from_ini_f(o->file, wiring ? &*wiring : nullptr)));
    });
}
