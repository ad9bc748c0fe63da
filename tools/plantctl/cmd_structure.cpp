// plantctl structure: the plant structure, read from a structure file (hjson) or derived from
// base.ini, parameters.ini and settings.ini (derive: as records, as symbolic signal names, or as a
// Graphviz picture of the flow).
#include <memory>
#include <string>
#include <vector>

#include "command.hpp"
#include "plantlib/signals.hpp"
#include "plantlib/structure.hpp"
#include "plantlib/structure_derive.hpp"
#include "plantlib/symbolic_names.hpp"

namespace {

using plantctl::as_record;
using plantctl::emit_json;
using plantctl::emit_text;
using plantlib::NodeRecord;
using plantlib::require_readable_file;
using plantlib::Structure;
using plantlib::Value;

// Loads a plant structure, from an hjson file or derived from three ini files, and prints it. Both
// subcommands first obtain a Structure and then choose an output: the records, the symbolic names
// of the signals or, for `derive`, Graphviz text. The Graphviz text is built in two passes, the
// first marking the nodes in the material flow and the second writing nodes and edges. The small
// dot_ helpers quote keys, so that any key can serve as a node name.
std::string dot_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Always quoted, so keys with blanks, slashes or a leading digit need no special case.
std::string dot_id(std::string_view s) { return "\"" + dot_escape(s) + "\""; }

// Returns the node key held in a link field, or null when the field is missing, is not text or is
// empty. The pointer leads into `rec` and is valid only as long as that record is.
const std::string* link(const NodeRecord& rec, std::string_view field) {
    const Value* v = rec.find(field);
    return v && v->is_text() && !v->as_text().empty() ? &v->as_text() : nullptr;
}

// One node per structure node labelled with key and type; solid edges follow `sink`, dashed ones
// `scale`. Nodes that neither send material anywhere nor receive any (the plant-wide pseudo
// nodes, scales, probes, thermometers, horn, semaphore) are grouped in a cluster of their own.
std::string structure_dot(const Structure& stru) {
    // Indexed by position in the structure, in step with stru.entry(i).
    std::vector<bool> in_flow(stru.size(), false);
    for (std::size_t i = 0; i < stru.size(); ++i) {
        const auto& [key, rec] = stru.entry(i);
        if (const std::string* sink = link(rec, "sink")) {
            in_flow[i] = true;
            // The target counts as in the flow even if it has no sink of its own, as the last node
            // of a chain. A sink that names no node of the structure marks only its sender.
            if (auto pos = stru.position(*sink)) in_flow[*pos] = true;
        }
    }
    // Key and type are escaped separately and joined by a literal \n, which Graphviz reads as a
    // line break in the label. Escaping the joined text would double that backslash and print it
    // instead. A missing or non-text type shows as "?".
    auto node_line = [&](std::string& out, const std::string& key, const NodeRecord& rec, std::string_view indent) {
        const Value* type = rec.find("_type");
        const std::string type_text = type && type->is_text() ? type->as_text() : "?";
        out += indent;
        out += dot_id(key) + " [label=" + "\"" + dot_escape(key) + "\\n" + dot_escape(type_text) + "\"" + "];\n";
    };
    std::string out = "digraph plant {\n";
    out += "  graph [fontname=\"Helvetica\", fontsize=10];\n";
    out += "  node [shape=box, fontname=\"Helvetica\", fontsize=10];\n";
    for (std::size_t i = 0; i < stru.size(); ++i)
        if (in_flow[i]) node_line(out, stru.entry(i).first, stru.entry(i).second, "  ");
    // Graphviz draws a frame around a subgraph only if its name begins with "cluster".
    out += "  subgraph cluster_outside_flow {\n";
    out += "    label=\"outside the material flow\";\n    style=dashed;\n";
    for (std::size_t i = 0; i < stru.size(); ++i)
        if (!in_flow[i]) node_line(out, stru.entry(i).first, stru.entry(i).second, "    ");
    out += "  }\n";
    // Edges come after all the node lines. An edge to a key outside the structure is still
    // written, and Graphviz then adds a plain node for it.
    for (const auto& [key, rec] : stru) {
        if (const std::string* sink = link(rec, "sink")) out += "  " + dot_id(key) + " -> " + dot_id(*sink) + ";\n";
        if (const std::string* scale = link(rec, "scale"))
            out += "  " + dot_id(key) + " -> " + dot_id(*scale) + " [style=dashed];\n";
    }
    out += "}\n";
    return out;
}

void add_hjson(CLI::App& structure) {
    struct Options {
        std::string file;
        bool symbolic_names = false;
        bool sources = false;
    };
    auto o = std::make_shared<Options>();
    auto* cmd = structure.add_subcommand(
        "hjson", "A structure file (structure.hjson) as one JSON object: node key -> node record, in file order.");
    cmd->add_option("FILE", o->file, "structure.hjson (UTF-8 Hjson)")->required();
    // Kept in a variable so that --sources can exclude it; CLI11 refuses the two together, and the
    // order of the branches below does not matter.
    auto* names = cmd->add_flag("--symbolic-names", o->symbolic_names,
                                "print signal variable name -> the node fields that use it instead");
    cmd->add_flag("--sources", o->sources,
                  "link the nodes first: every record gains _sources, the nodes that feed it (sink) and "
                  "then those it weighs (scale)")
        ->excludes(names);
    cmd->callback([o] {
        require_readable_file(o->file);
        const Structure stru = plantlib::structure_from_structure_hjson_pre(o->file);
        if (o->symbolic_names) {
            emit_json(as_record(plantlib::find_signal_symbolic_names(stru)));
        } else if (o->sources) {
            // The records are first made into node instances, which add_sources links to each
            // other; records_of turns them back into records for printing.
            const auto nodes =
                plantlib::add_sources(plantlib::instances_from_dicts(stru, plantlib::plain_cls_factory(stru)));
            emit_json(as_record(plantlib::records_of(nodes)));
        } else {
            emit_json(as_record(stru));
        }
    });
}

void add_derive(CLI::App& structure) {
    struct Options {
        // The default is set here and not through the parser, so it does not count as a given
        // --format and --symbolic-names can be used alone.
        std::string base, parameters, settings, format = "json";
        bool symbolic_names = false;
    };
    auto o = std::make_shared<Options>();
    CLI::App* derive = structure.add_subcommand(
        "derive", "The structure derived from base.ini, parameters.ini and settings.ini, as one JSON object.");
    derive->add_option("BASE_INI", o->base, "base.ini")->required();
    derive->add_option("PARAMETERS_INI", o->parameters, "parameters.ini")->required();
    derive->add_option("SETTINGS_INI", o->settings, "settings.ini")->required();
    auto* names = derive->add_flag("--symbolic-names", o->symbolic_names,
                                   "print signal name -> symbolic names of the derived structure instead");
    derive->add_option("--format", o->format, "json (default) or dot (a Graphviz digraph of the flow)")
        ->check(CLI::IsMember({"json", "dot"}))
        ->excludes(names);
    derive->callback([o] {
        // All three files are checked before any is parsed, so an unreadable one is reported
        // first.
        for (const auto* fn : {&o->base, &o->parameters, &o->settings}) require_readable_file(*fn);
        const Structure stru = plantlib::structure_from_base_ini_pre(o->base, o->parameters, o->settings);
        if (o->symbolic_names) {
            emit_json(as_record(plantlib::find_signal_symbolic_names(stru)));
        } else if (o->format == "dot") {
            // The picture is text for Graphviz, so it bypasses the JSON output.
            emit_text(structure_dot(stru));
        } else {
            emit_json(as_record(stru));
        }
    });
}

}  // namespace

void plantctl::add_structure(CLI::App& app) {
    auto* structure = app.add_subcommand("structure", "The plant structure.");
    // `structure` does nothing by itself; exactly one of the subcommands added below must be
    // named.
    structure->require_subcommand(1);
    add_hjson(*structure);
    add_derive(*structure);
}
