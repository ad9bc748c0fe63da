// plantctl structure derive: the plant structure derived from base.ini, parameters.ini and
// settings.ini (as records, as symbolic signal names, or as a Graphviz picture of the flow);
// plantctl parameters: parameters.ini read into node-keyed records.
#include <string>
#include <vector>

#include "command.hpp"
#include "plantlib/parameters.hpp"
#include "plantlib/signals.hpp"
#include "plantlib/structure.hpp"
#include "plantlib/structure_derive.hpp"

namespace {

using plantlib::NodeRecord;
using plantlib::Structure;
using plantlib::Value;

NodeRecord as_record(const Structure& stru) {
    NodeRecord r;
    for (const auto& [key, rec] : stru) r.set(key, Value(rec));
    return r;
}

std::string dot_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string dot_id(std::string_view s) { return "\"" + dot_escape(s) + "\""; }

const std::string* link(const NodeRecord& rec, std::string_view field) {
    const Value* v = rec.find(field);
    return v && v->is_text() && !v->as_text().empty() ? &v->as_text() : nullptr;
}

// One node per structure node labelled with key and type; solid edges follow `sink`, dashed ones
// `scale`. Nodes that neither send material anywhere nor receive any (the plant-wide pseudo
// nodes, scales, probes, thermometers, horn, semaphore) are grouped in a cluster of their own.
std::string structure_dot(const Structure& stru) {
    std::vector<bool> in_flow(stru.size(), false);
    for (std::size_t i = 0; i < stru.size(); ++i) {
        const auto& [key, rec] = stru.entry(i);
        if (const std::string* sink = link(rec, "sink")) {
            in_flow[i] = true;
            if (auto pos = stru.position(*sink)) in_flow[*pos] = true;
        }
    }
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
    out += "  subgraph cluster_outside_flow {\n";
    out += "    label=\"outside the material flow\";\n    style=dashed;\n";
    for (std::size_t i = 0; i < stru.size(); ++i)
        if (!in_flow[i]) node_line(out, stru.entry(i).first, stru.entry(i).second, "    ");
    out += "  }\n";
    for (const auto& [key, rec] : stru) {
        if (const std::string* sink = link(rec, "sink")) out += "  " + dot_id(key) + " -> " + dot_id(*sink) + ";\n";
        if (const std::string* scale = link(rec, "scale"))
            out += "  " + dot_id(key) + " -> " + dot_id(*scale) + " [style=dashed];\n";
    }
    out += "}\n";
    return out;
}

plantctl::Registration reg(45, [](CLI::App& app) {
    CLI::App* structure = nullptr;
    try {
        structure = app.get_subcommand("structure");
    } catch (const CLI::OptionNotFound&) {
        structure = app.add_subcommand("structure", "The plant structure.");
        structure->require_subcommand(1);
    }

    struct DeriveArgs {
        std::string base, parameters, settings, format = "json";
        bool symbolic_names = false;
    };
    auto d = std::make_shared<DeriveArgs>();
    CLI::App* derive = structure->add_subcommand(
        "derive", "The structure derived from base.ini, parameters.ini and settings.ini, as one JSON object.");
    derive->add_option("BASE_INI", d->base, "base.ini")->required();
    derive->add_option("PARAMETERS_INI", d->parameters, "parameters.ini")->required();
    derive->add_option("SETTINGS_INI", d->settings, "settings.ini")->required();
    auto* names = derive->add_flag("--symbolic-names", d->symbolic_names,
                                   "print signal name -> symbolic names of the derived structure instead");
    derive->add_option("--format", d->format, "json (default) or dot (a Graphviz digraph of the flow)")
        ->check(CLI::IsMember({"json", "dot"}))
        ->excludes(names);
    derive->callback([d] {
        for (const auto* fn : {&d->base, &d->parameters, &d->settings}) plantctl::require_readable_file(*fn);
        const Structure stru = plantlib::structure_from_base_ini_pre(d->base, d->parameters, d->settings);
        if (d->symbolic_names) {
            NodeRecord names;
            for (const auto& [sig, text] : plantlib::find_signal_symbolic_names(stru)) names.set(sig, text);
            plantctl::emit_json(names);
        } else if (d->format == "dot") {
            plantctl::emit_text(structure_dot(stru));
        } else {
            plantctl::emit_json(as_record(stru));
        }
    });

    struct ParamArgs {
        std::string file, silo_to_bin;
    };
    auto p = std::make_shared<ParamArgs>();
    CLI::App* params = app.add_subcommand(
        "parameters", "The parameters of a parameters.ini as one JSON object: node key -> parameter name -> value.");
    params->add_option("FILE", p->file, "parameters.ini")->required();
    params->add_option("--silo-to-bin", p->silo_to_bin,
                       "base.ini whose silo wiring decides which legacy silo sections count");
    params->callback([p] {
        plantctl::require_readable_file(p->file);
        std::optional<plantlib::SiloToBin> wiring;
        if (!p->silo_to_bin.empty()) {
            plantctl::require_readable_file(p->silo_to_bin);
            wiring = plantlib::load_silo_to_bin_mapping(p->silo_to_bin);
        }
        const auto map = plantlib::parameters_from_ini_f(p->file, wiring ? &*wiring : nullptr);
        NodeRecord out;
        for (const auto& [key, rec] : map) out.set(key, Value(rec));
        plantctl::emit_json(out);
    });
});

}  // namespace
