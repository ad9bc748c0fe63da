// plantctl placements: the placement file as JSON.
#include <memory>
#include <string>

#include "command.hpp"
#include "plantlib/placement.hpp"

// Registers the command that prints placements by node name. Its callback checks the placement
// file, then loads the optional silo wiring, then reads the placements.
void plantctl::add_placements(CLI::App& app) {
    struct Options {
        std::string file, base_ini;
    };
    auto o = std::make_shared<Options>();
    auto* cmd = app.add_subcommand(
        "placements",
        "Read placemnt.ini as a map from node name to placement. Legacy silo sections are taken only "
        "with --silo-to-bin, when base.ini's silo wiring confirms their bin.");
    cmd->add_option("FILE", o->file, "placement INI file (Windows-1250)")->required();
    cmd->add_option("--silo-to-bin", o->base_ini, "base.ini whose silo wiring confirms legacy sections");
    cmd->callback([o] {
        plantlib::require_readable_file(o->file);
        // The local must outlive the read, which takes a pointer into it, or null when there is no
        // wiring to confirm legacy sections with.
        const auto wiring = silo_wiring(o->base_ini);
        emit_json(as_record(plantlib::placements_from_ini_f(o->file, wiring ? &*wiring : nullptr)));
    });
}
