// plantctl silo-to-bin: the silo wiring of a base.ini.
#include <memory>
#include <string>

#include "command.hpp"
#include "plantlib/signals.hpp"

// Prints which bin each silo of a base.ini is wired to, as one JSON object. The callback checks
// the file, loads the mapping and turns its entries into record fields.
void plantctl::add_silo_to_bin(CLI::App& app) {
    auto base_ini = std::make_shared<std::string>();
    auto* cmd = app.add_subcommand(
        "silo-to-bin",
        "The silo wiring of a base.ini as one JSON object: \"<material class>/<silo>\" -> bin number, "
        "in the order Aggregate, Cement, Water, Admixture, then silo.");
    cmd->add_option("BASE_INI", *base_ini, "base.ini (Windows-1250)")->required();
    cmd->callback([base_ini] {
        plantlib::require_readable_file(*base_ini);
        plantlib::NodeRecord out;
        // Fields are set in the order the loader returns them. Cement silo 2 becomes the key
        // "Cement/2".
        for (const auto& e : plantlib::load_silo_to_bin_mapping(*base_ini))
            out.set(e.material + "/" + std::to_string(e.silo), plantlib::Value(e.bin));
        emit_json(out);
    });
}
