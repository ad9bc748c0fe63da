// plantctl exchange: production exchange records as JSON.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"
#include "plantlib/exchange.hpp"

namespace {

using Reader = std::optional<plantlib::NodeRecord> (*)(const std::string&, const std::string&);

// Pairs a reader with the section it reads when --section is not given. Readers of one signature
// let a kind be chosen by lookup, with no branch for each.
struct Kind {
    Reader read;
    const char* section;
};

// The table serves twice: its keys are the values --kind accepts, and the callback looks the
// chosen one up here. A new row therefore reaches both places.
const std::map<std::string, Kind>& kinds() {
    namespace comm = plantlib::comm;
    static const std::map<std::string, Kind> k = {
        {"recipe", {comm::recipe_from_ini_f, "Recipe"}},
        {"order", {comm::order_from_ini_f, "Order"}},
        {"batch_request", {comm::batch_request_from_ini_f, "Batch_Request"}},
        {"batch_evidence1", {comm::batch_evidence1_from_ini_f, "Batch_Evidence1"}},
        {"batch_evidence2", {comm::batch_evidence2_from_ini_f, "Batch_Evidence2"}},
        {"continuous_evidence", {comm::continuous_evidence_from_ini_f, "Continuous_Evidence"}},
        {"interruption", {comm::interruption_from_ini_f, "Interruption"}},
        {"production_start", {comm::production_start_from_ini_f, "Production_Start"}},
    };
    // Built on the first call and kept for the life of the process, so references into it stay
    // valid.
    return k;
}

}  // namespace

void plantctl::add_exchange(CLI::App& app) {
    struct Options {
        std::string file, kind, section;
    };
    // Parsing fills the options and runs the callback after this function has returned, so the
    // callback shares ownership of them.
    auto o = std::make_shared<Options>();
    auto* cmd =
        app.add_subcommand("exchange",
                           "Read production exchange records. Without --kind: the Order, Recipe, Batch_Request, "
                           "Batch_Evidence1 and Batch_Evidence2 sections present, as one map from section to record. "
                           "With --kind: that kind's record, or null when its section is missing.");
    cmd->add_option("FILE", o->file, "exchange INI file (Windows-1250)")->required();
    std::vector<std::string> names;
    for (const auto& [name, kind] : kinds()) names.push_back(name);
    auto* kind = cmd->add_option("--kind", o->kind, "record kind to read")->check(CLI::IsMember(names));
    cmd->add_option("--section", o->section, "section to read instead of the kind's own (needs --kind)")->needs(kind);
    cmd->callback([o] {
        plantlib::require_readable_file(o->file);
        // Without a kind the whole file is read and --section plays no part, since it needs
        // --kind.
        if (o->kind.empty()) {
            emit_json(as_record(plantlib::comm::read_complete_ini(o->file)));
            return;
        }
        // IsMember has refused every name outside the table by now, so at() finds its row.
        const Kind& k = kinds().at(o->kind);
        const auto record = k.read(o->file, o->section.empty() ? k.section : o->section);
        // A reader that returns nothing prints as JSON null and is no error.
        emit_json(record ? plantlib::Value(*record) : plantlib::Value());
    });
}
