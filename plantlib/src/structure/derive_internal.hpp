#pragma once
// Shared by the two phases of the structure derivation (structure_derive.cpp: entry and machine
// nodes; structure_derive_flow.cpp: flow topology and special equipment).
#include <string>
#include <string_view>
#include <utility>

#include "plantlib/config_parser.hpp"
#include "plantlib/signals.hpp"
#include "plantlib/value.hpp"

namespace plantlib::derive {

// The inputs that both phases read.
struct Inputs {
    const KelConfigParser& base;
    const KelConfigParser& settings;
    const std::string& parameters_ini_fn;
    const SiloToBin& silo_to_bin;

    // Signal names of base.ini assignments: text, its "!" form, or null when not assigned.
    Value di(std::string_view key) const;
    Value do_(std::string_view key) const;
    Value ai(std::string_view key) const;
    // (offset, coefficient) of an assigned analog input, from settings.ini.
    std::pair<Value, Value> calibration(const Value& sig) const;
    // The counter coefficient of a binary input, from settings.ini.
    Value counter_coefficient(const Value& sig) const;
    // [General] option as an integer, null when absent or not an integer.
    Value general_int(std::string_view option) const;
};

void log_debug(const std::string& message);
void log_info(const std::string& message);
void log_warning(const std::string& message);

// The node under key; KeyError naming it and what needed it otherwise.
NodeRecord& node(Structure& stru, std::string_view key, std::string_view needed_by);
// The field of a node; KeyError naming node and field otherwise.
const Value& field(const NodeRecord& rec, std::string_view key, std::string_view name);
// The node's `_type`, "" when it has none.
std::string_view type_of(const NodeRecord& rec);
// A text value that is present and not empty, else nullptr.
const std::string* text_of(const Value* v);

// Phase I: machine nodes, signals and wiring. Phase II: flow (sinks, folded and replaced bins,
// parameters) and special equipment (conveyors, chute, additional water).
void build_machine_nodes(const Inputs& in, Structure& stru);
void build_flow(const Inputs& in, Structure& stru);

}  // namespace plantlib::derive
