// plantctl signals / silo-to-bin / structure hjson / symbolic-names: the I/O signal maps of a
// base.ini, its silo wiring, the structure file, and the symbolic names as the viewer loads them.
//
// "structure" is a group that other command files extend: this file registers first (order 40)
// and creates it; later registrations find it with app.get_subcommand("structure") and add their
// own sub-commands to it.
#include <memory>
#include <sstream>
#include <string>

#include "command.hpp"
#include "plantlib/signals.hpp"
#include "plantlib/structure.hpp"
#include "plantlib/symbolic_names.hpp"

namespace {

using plantlib::NodeRecord;
using plantlib::SignalNameMap;
using plantlib::Value;

// Turns a name map into a printable record, keeping the map's order. The overload below does the
// same for a structure, so the callbacks can pass either without choosing a function.
NodeRecord as_record(const SignalNameMap& names) {
    NodeRecord r;
    r.reserve(names.size());
    for (const auto& [k, v] : names) r.set(k, Value(v));
    return r;
}

// Each node record becomes a nested object under its node key, in the structure's own order.
NodeRecord as_record(const plantlib::Structure& stru) {
    NodeRecord r;
    r.reserve(stru.size());
    for (const auto& [k, rec] : stru) r.set(k, Value(rec));
    return r;
}

void add_signals(CLI::App& app) {
    struct Options {
        std::string base_ini;
        bool base_to_ior = false;
    };
    // Shared with the callback, which runs during parsing when this function has long returned; a
    // local object would be gone by then.
    auto o = std::make_shared<Options>();
    auto* cmd = app.add_subcommand(
        "signals",
        "The signal maps of a base.ini as one JSON object: signal variable name -> base.ini key "
        "(ior_to_base), or with --base-to-ior base.ini key -> signal variable name.");
    cmd->add_option("BASE_INI", o->base_ini, "base.ini (Windows-1250)")->required();
    cmd->add_flag("--base-to-ior", o->base_to_ior, "print base.ini key -> signal variable name instead");
    cmd->callback([o] {
        plantctl::require_readable_file(o->base_ini);
        const auto maps = plantlib::build_signal_maps(o->base_ini);
        // One call builds both directions; the flag merely selects which of them is printed.
        plantctl::emit_json(as_record(o->base_to_ior ? maps.base_to_ior : maps.ior_to_base));
    });
}

void add_silo_to_bin(CLI::App& app) {
    auto base_ini = std::make_shared<std::string>();
    auto* cmd = app.add_subcommand(
        "silo-to-bin",
        "The silo wiring of a base.ini as one JSON object: \"<material class>/<silo>\" -> bin number, "
        "in the order Aggregate, Cement, Water, Admixture, then silo.");
    cmd->add_option("BASE_INI", *base_ini, "base.ini (Windows-1250)")->required();
    cmd->callback([base_ini] {
        plantctl::require_readable_file(*base_ini);
        NodeRecord out;
        // Material and silo number are joined into one key because JSON keys are single strings
        // and the same silo number may occur under several materials. An entry with material
        // Cement, silo 2 and bin 5 becomes "Cement/2": 5. The entries keep the order of the
        // mapping.
        for (const auto& e : plantlib::load_silo_to_bin_mapping(*base_ini))
            out.set(e.material + "/" + std::to_string(e.silo), Value(e.bin));
        plantctl::emit_json(out);
    });
}

void add_structure_hjson(CLI::App& app) {
    // Creates the group with its first sub-command. Because one sub-command is required, plain
    // "structure" is refused by the parser, and the commands that other registrations add later
    // count towards that requirement too.
    auto* structure = app.add_subcommand("structure", "The plant structure.");
    structure->require_subcommand(1);

    struct Options {
        std::string file;
        bool symbolic_names = false;
        bool sources = false;
    };
    auto o = std::make_shared<Options>();
    auto* cmd = structure->add_subcommand(
        "hjson", "A structure file (structure.hjson) as one JSON object: node key -> node record, in file order.");
    cmd->add_option("FILE", o->file, "structure.hjson (UTF-8 Hjson)")->required();
    // The option is kept so that --sources can be declared incompatible with it. The parser
    // refuses both flags together, so the order of the branches in the callback does not hide one
    // of them.
    auto* names = cmd->add_flag("--symbolic-names", o->symbolic_names,
                                "print signal variable name -> the node fields that use it instead");
    cmd->add_flag("--sources", o->sources,
                  "link the nodes first: every record gains _sources, the nodes that feed it (sink) and "
                  "then those it weighs (scale)")
        ->excludes(names);
    cmd->callback([o] {
        plantctl::require_readable_file(o->file);
        // All three output forms start from this parsed structure; the flags decide only what is
        // derived from it.
        const plantlib::Structure stru = plantlib::structure_from_structure_hjson_pre(o->file);
        if (o->symbolic_names) {
            plantctl::emit_json(as_record(plantlib::find_signal_symbolic_names(stru)));
        } else if (o->sources) {
            // Read from the inside out: the factory is made from the structure, the records become
            // node instances, and add_sources links those. The line after it turns the linked
            // nodes back into plain records, since as_record works on records and not on
            // instances.
            const auto nodes = plantlib::add_sources(plantlib::instances_from_dicts(stru, plantlib::plain_cls_factory(stru)));
            plantctl::emit_json(as_record(plantlib::records_of(nodes)));
        } else {
            plantctl::emit_json(as_record(stru));
        }
    });
}

void add_symbolic_names(CLI::App& app) {
    auto* cmd = app.add_subcommand(
        "symbolic-names",
        "The symbolic names exactly as varlens loads them at start-up, searched from the current "
        "directory: ../set/structure.hjson, /kelsys/set/structure.hjson, then the base.ini "
        "locations. One JSON object, variable name -> symbolic text; the line printed when no "
        "base.ini is found comes first.");
    // Takes no file argument: the result depends on the directory in which the command is run.
    cmd->callback([] {
        std::ostringstream printed;
        // The loader writes its message into this buffer, so the command can send it out itself,
        // ahead of the JSON. The shm filter calls the same loader but drops the text.
        const SignalNameMap names = plantlib::startup_symbolic_names(printed);
        plantctl::emit_text(printed.str());
        plantctl::emit_json(as_record(names));
    });
}

// The structure group is created inside add_structure_hjson, so that call has to stay in this
// early registration for the later ones to find the group.
plantctl::Registration reg(40, [](CLI::App& app) {
    add_signals(app);
    add_silo_to_bin(app);
    add_structure_hjson(app);
    add_symbolic_names(app);
});

}  // namespace
