// The fixed translation table from parameters.ini keys to structure field names, and the mapping
// of a parameters map onto the nodes of a structure.
#include "plantlib/legacy_params.hpp"

#include <array>

#include "plantlib/dicts.hpp"

namespace plantlib {

namespace {

// The left text is the structure's field, the right one the key looked up in the node's parameters
// section. The array size is part of the type, so an added row needs a higher count to compile.
constexpr std::array<LegacyParamRow, 20> mixer_rows{{
    {"volume", "Volume"},
    // The control system names these by what the probe reads, the structure by the mixer's
    // state: an empty mixer reads the maximum.
    {"consistency_empty", "Consistency_Maximum"},
    {"consistency_full", "Consistency_Minimum"},
    {"autostop_timeout", "Idle_Duration"},
    {"horn_duration", "Horn_Duration"},
    {"semaphore_duration", "Semaphore_Duration"},
    {"horn_and_semaphore_delay", "HornAndSemaphoreDelay"},
    {"start_impulse_duration", "Pulse_Duration"},
    {"vibration", "Vibration"},
    {"vibration_duration", "Vibration_Duration"},
    {"first_pour_confirm", "FirstPour_Confirm"},
    {"additional_opening_duration_in_last_batch", "Additional_Mixer_Opening_Duration_In_Last_Batch"},
    {"lubrication_automatic", "Lubricating_Automatic"},
    {"lubrication_duration", "Lubricating_Duration"},
    {"_lubrication_interval_hours", "Lubricating_Interval"},
    {"lubrication_pulse_max", "Lubricating_Pulse_Max"},
    {"filter_clean_delay", "Diffuser_Open_Delay"},
    {"filter_clean_duration", "Diffuser_Open_Duration"},
    {"automatic_reduction_return", "AutomaticReductionReturn"},
    {"maintenance_interval_hours", "Maintenance_Interval"},
}};

// A key shared with another type need not fill the same field in each, so a row is only valid
// within its own table: the maintenance interval here has a key and a field that both differ from
// the mixer's.
constexpr std::array<LegacyParamRow, 7> lift_rows{{
    {"vibrate_after", "Vibration_Start_Delay"},
    {"check_run_duration", "Check_Run_Duration"},
    {"coming_down_delay", "Coming_Down_Delay"},
    {"wait_in_waiting_duration", "Waiting_Point_Min_Duration"},
    {"start_delay", "Start_Delay"},
    {"start_delay_of_first_batch", "Start_Delay_Of_First_Batch"},
    {"maintenance_interval_strokes", "Lift_Maintenance_Interval"},
}};

// Ten of these rows repeat mixer rows and the last two repeat lift rows. They are separate copies,
// so a changed key has to be changed in each table that holds it.
constexpr std::array<LegacyParamRow, 12> lifted_mixer_rows{{
    {"volume", "Volume"},
    {"consistency_empty", "Consistency_Maximum"},
    {"consistency_full", "Consistency_Minimum"},
    {"autostop_timeout", "Idle_Duration"},
    {"horn_duration", "Horn_Duration"},
    {"semaphore_duration", "Semaphore_Duration"},
    {"start_impulse_duration", "Pulse_Duration"},
    {"vibration", "Vibration"},
    {"vibration_duration", "Vibration_Duration"},
    {"first_pour_confirm", "FirstPour_Confirm"},
    {"check_run_duration", "Check_Run_Duration"},
    {"wait_in_waiting_duration", "Waiting_Point_Min_Duration"},
}};

// A flowmeter has no tolerance of its own: it reads the first three rows.
constexpr std::array<LegacyParamRow, 4> scale_rows{{
    {"range", "Range"},
    {"steadying_duration", "Quiet_Duration"},
    {"empty_threshold", "Tolerance_Zero"},
    {"tolerance", "Tolerance"},
}};

// Used for both FlowSilo and Silo. The two fields ending in _number are only intermediate:
// _fill_probes turns them into node references before from_legacy_params returns.
constexpr std::array<LegacyParamRow, 14> silo_rows{{
    {"humidity_theoretical", "Humidity_Theoretical"},
    {"_moisture_probe_number", "HumidityProbe_Number"},
    {"temperature", "Temperature"},
    {"_thermometer_number", "Thermometer_Number"},
    {"density_current", "Density_Current"},
    {"density_average", "Density_Average"},
    {"time_distance_to_conveyer_end", "TimeDistanceToConveyerEnd"},
    {"measure_increment_volume_delay", "MeasureIncrement_Volume_Delay"},
    {"fine_dosing_threshold", "Batch_Fine"},
    {"vibration_automatic", "Vibration_Automatic"},
    {"vibrate_after", "Vibration_Start_Delay"},
    {"aeration_automatic", "Ripple_Automatic"},
    {"aerate_after", "Ripple_Start_Delay"},
    {"automatic_pour_retries", "AutomaticPourRetries"},
}};

constexpr std::array<LegacyParamRow, 7> bin_rows{{
    {"capacity", "Capacity"},
    {"flush_weight", "Flush_Weight"},
    {"flush_duration", "Flush_Duration"},
    {"filling_delay", "Filling_Delay"},
    {"close_delay", "Close_Delay"},
    {"addition_order", "Addition_Order"},
    {"vibration_amount", "Vibration_Amount"},
}};

constexpr std::array<LegacyParamRow, 3> sbm_bin_rows{{
    {"capacity", "Capacity"},
    {"filling_delay", "Filling_Delay"},
    {"close_delay", "Close_Delay"},
}};

// The entries are views into the arrays above, not copies. Flowmeter takes the first three scale
// rows by position, so a row put before "tolerance" would shift what a flowmeter reads.
const std::array<LegacyParamType, 9> table{{
    {"Mixer", mixer_rows},
    {"Lift", lift_rows},
    {"LiftedMixer", lifted_mixer_rows},
    {"Scale", scale_rows},
    {"Flowmeter", std::span<const LegacyParamRow>(scale_rows).first(3)},
    {"FlowSilo", silo_rows},
    {"Bin", bin_rows},
    {"SBMBin", sbm_bin_rows},
    {"Silo", silo_rows},
}};

// A text field that is present and not empty.
const std::string* nonempty_text(const NodeRecord& r, std::string_view field) {
    // The result points into the record, so it is usable only while that field stays in place. A
    // missing field, another kind of value and empty text all give null, which lets callers fall
    // through to their next choice.
    const Value* v = r.find(field);
    if (!v || !v->is_text() || v->as_text().empty()) return nullptr;
    return &v->as_text();
}

// Null, zero (of any number kind, false included) and empty text name no node.
bool names_a_node(const Value& v) {
    if (v.is_null()) return false;
    // One comparison covers 0, 0.0 and false. Text is judged by emptiness alone, so the text "0"
    // does name a node.
    if (v.is_int() || v.is_real() || v.is_bool()) return v.to_double() != 0.0;
    if (v.is_text()) return !v.as_text().empty();
    return true;
}

// With the prefix "MoistureProbe", a number that str2 writes as 3 becomes the text
// "MoistureProbe3" in the reference field. Nothing here checks that such a node exists.
void replace_number_by_reference(NodeRecord& r, std::string_view number_field, std::string_view ref_field,
                                 std::string_view prefix) {
    const Value* v = r.find(number_field);
    if (!v) return;
    // Copied because the erase below removes the value that v points to.
    const Value number = *v;
    // Erased whatever the number is, so a zero leaves the record with neither the number nor a new
    // reference.
    r.erase(number_field);
    if (names_a_node(number)) r.set(std::string(ref_field), std::string(prefix) + str2(number));
}

}  // namespace

std::span<const LegacyParamType> legacy_params_map() { return table; }

// The match is exact and case-sensitive. Null means the type has no legacy parameters, which
// from_legacy_params takes as a reason to skip the node, not as an error.
const std::span<const LegacyParamRow>* legacy_params_rows(std::string_view type) {
    for (const auto& t : table)
        if (t.type == type) return &t.rows;
    return nullptr;
}

// For each node, picks the rows by type and the section by key, then copies the values found under
// the structure's names. A "Mixer" node M1 whose section has Idle_Duration 30 yields
// autostop_timeout 30 under M1. The result holds just these translated fields, not the rest of the
// node's record.
Structure from_legacy_params(const Structure& stru, const ParametersMap& params) {
    Structure result;
    for (const auto& [key, rec] : stru) {
        // _params_from_type overrides the node's own type for choosing rows, and an empty or
        // non-text override falls back to _type.
        const std::string* type = nonempty_text(rec, "_params_from_type");
        if (!type) type = nonempty_text(rec, "_type");
        if (!type) continue;
        const auto* rows = legacy_params_rows(*type);
        if (!rows) continue;
        const std::string* params_key = nonempty_text(rec, "_params_from_k");
        // _params_from_k lets a node read the section of another key; the values are still stored
        // under the node's own key.
        const NodeRecord* section = params.find(params_key ? std::string_view(*params_key) : std::string_view(key));
        if (!section) continue;
        for (const auto& row : *rows) {
            const Value* v = section->find(row.key);
            if (!v || v->is_null()) continue;
            // The result's entry is created by its first value, so a node whose section gives no
            // usable value does not appear at all.
            result[key].set(std::string(row.field), *v);
        }
    }
    return _fill_probes(result);
}

// Works on a copy of each record and keeps nodes that have neither number field unchanged.
Structure _fill_probes(const Structure& stru) {
    Structure out;
    for (const auto& [key, rec] : stru) {
        NodeRecord r = rec;
        replace_number_by_reference(r, "_moisture_probe_number", "moisture_probe", "MoistureProbe");
        replace_number_by_reference(r, "_thermometer_number", "thermometer", "Thermometer");
        out.set(key, std::move(r));
    }
    return out;
}

}  // namespace plantlib
