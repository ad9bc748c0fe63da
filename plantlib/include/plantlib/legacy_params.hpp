#pragma once
// The translation from the control system's parameter keys ("Idle_Duration", "HumidityProbe_Number")
// to the field names of structure nodes (autostop_timeout, moisture_probe), by node type.
#include <span>
#include <string_view>

#include "plantlib/parameters.hpp"
#include "plantlib/value.hpp"

namespace plantlib {

// One row of the table: the structure field that receives the value of a parameters key.
struct LegacyParamRow {
    std::string_view field;
    std::string_view key;
};

// The rows of one node type, in the order in which found fields are appended to a node.
struct LegacyParamType {
    std::string_view type;
    std::span<const LegacyParamRow> rows;
};

// The whole table: "Mixer", "Lift", "LiftedMixer", "Scale", "Flowmeter", "FlowSilo", "Bin",
// "SBMBin", "Silo", in this order.
std::span<const LegacyParamType> legacy_params_map();

// The rows of a type, or nullptr when the table does not know the type.
const std::span<const LegacyParamRow>* legacy_params_rows(std::string_view type);

// For every node of stru (in structure order) the parameter values that params holds for it,
// under the node's field names. A node reads the rows of its `_params_from_type` (else `_type`)
// under the parameters key `_params_from_k` (else its own key); empty text counts as absent.
// Missing sections, missing keys and null values are not found; a node with nothing found is
// left out. Probe and thermometer numbers become node references (_fill_probes). Neither input
// is changed.
Structure from_legacy_params(const Structure& stru, const ParametersMap& params);

// Replaces `_moisture_probe_number` by `moisture_probe` = "MoistureProbe<n>" and
// `_thermometer_number` by `thermometer` = "Thermometer<n>" (n in its number text, so a real 3.0
// gives "MoistureProbe3.0"); a null, zero or empty number sets no reference. Both number fields
// are removed either way; keys and their order are kept.
Structure _fill_probes(const Structure& stru);

}  // namespace plantlib
