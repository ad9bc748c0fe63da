#pragma once
// Production exchange records: the INI sections in which the plant's programs hand recipes, orders,
// batch requests, batch evidence, interruptions and production starts to each other.
//
// A section holds a record's own fields as plain options ("ID=12") and, for kinds that list
// materials, each material's fields as "<slot>_<field>" options ("Aggregate0_Weight=820.5"). Reading
// groups the slot options into material records, converts values by the kind's prototype, collects
// the materials in slot order and derives the time "t" from "Date" and "Time". Writing flattens a
// record back into a section.
//
// Two writer families exist and differ in what they write (see the comments at each):
//   comm::generic_to_ini / comm::dict_to_ini     booleans "True"/"False", top-level "_" names written
//   utils::nested_dict_to_ini / utils::dict_to_ini  booleans "1"/"0", "_" names skipped everywhere
//
// Every file writer builds and encodes the whole document before it touches the file and then
// replaces the file in one step, so a failed write leaves the old file as it was.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plantlib/value.hpp"

namespace plantlib {
class KelConfigParser;
}

namespace plantlib::comm {

// ---------------------------------------------------------------------------------------------
// Material slots

// Material classes in slot-list order.
inline constexpr std::array<std::string_view, 5> material_classes = {"Aggregate", "Addition", "Admixture", "Cement",
                                                                     "Water"};
inline constexpr int slots_per_class = 100;

// "Aggregate0" … "Aggregate99", "Addition0" … "Water99": 500 slots, classes in the order above and
// numbers ascending within a class. This order is the order of a record's "materials".
std::vector<std::string> generate_material_prefixes();
// Slot → class ("Cement7" → "Cement"), in slot-list order.
OrderedMap<std::string> generate_material_prefixes_with_types();

// The same two, built once and shared (what the readers use).
const std::vector<std::string>& material_slots();
const OrderedMap<std::string>& material_slot_classes();

// ---------------------------------------------------------------------------------------------
// Prototypes

enum class FieldType { Integer, Real, Text };
// Field name → type. Row order has no effect: records keep the order of their section.
using Prototype = OrderedMap<FieldType>;
// (wrong name, right name) pairs for fix_dict_keys.
using KeyFixes = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------------------------------------
// Reading steps. Each returns a new record and leaves its input as it was, except the two
// collect_by_keys forms, which mark the groups they return.

// Groups the slot options of a raw section record: "Aggregate1_Weight" → group "Aggregate1" with
// field "Weight". A group takes the position of its slot's first option; other options stay as
// they are ("Water_Correction" is no slot option: "Water" without a number is no slot).
// An option named exactly like a slot with no field after it ("Aggregate0") cannot be told apart
// from a group and raises ValueError naming it.
NodeRecord deprefix_dict(const NodeRecord& raw, const std::vector<std::string>& slots);
NodeRecord deprefix_dict(const NodeRecord& raw);

// Converts text values by the prototype: the empty text becomes null; a real field accepts a
// decimal comma ("1,5" → 1.5) and otherwise the INI real grammar; an integer field takes the INI
// integer grammar ("2.0" is refused); a text field keeps its text. Names outside the prototype keep
// their value (text, null for empty text, or a slot group untouched). Values that are not text are
// left as they are. A text that is not the required number raises ValueError naming field and text.
NodeRecord retype_dict(const NodeRecord& record, const Prototype& prototype);

// The record's groups under the given keys (keys the record lacks are passed over), in the order of
// the keys; each group in the record gets "_k_orig" = its key, and the returned values share it.
// A value under a key that is not a record raises TypeError.
List collect_by_keys(NodeRecord& record, const std::vector<std::string>& keys);
// The same in the order of the record's own keys.
List collect_by_keys_(NodeRecord& record, const std::vector<std::string>& keys);

// Copies of the material records with "_type" set to the class of their "_k_orig". A material
// without "_k_orig", or one whose slot the map does not know, raises KeyError.
List add_material_types(const List& materials, const OrderedMap<std::string>& slot_classes);

// Takes the slot groups out of the record and appends "materials": the groups in slot-list order,
// each converted by the material prototype and given "_k_orig" and "_type". "materials" is there,
// possibly empty, whatever the record held.
NodeRecord collect_and_retype_materials(const NodeRecord& record, const Prototype& material_prototype,
                                        const std::vector<std::string>& slots);
NodeRecord collect_and_retype_materials(const NodeRecord& record, const Prototype& material_prototype);

// For each (wrong, right) pair in order: when the record holds the wrong name and not the right
// one, the value moves to the right name at the end of the record. When both are there, both stay.
NodeRecord fix_dict_keys(const NodeRecord& record, const KeyFixes& fixes);

// The record with "t" appended: unchanged when it has "t" (null included); "t" = null when "Date"
// or "Time" is missing or null; otherwise exchange_time(Date, Time).
NodeRecord add_timestamp_if_not_present(const NodeRecord& record);

// POSIX seconds of a plant wall-clock reading: Date "DD.MM.YYYY" and Time "H:mm" (when the Time
// text is 4 or 5 characters long) or "H:mm:ss" (any other length), taken in the zone Europe/Prague.
// - An hour that occurs twice when summer time ends is taken in its first occurrence (summer time).
// - A reading that does not exist because summer time begins (31.03.2024 2:30) is taken with the
//   offset in force before the change (winter time), as a clock not yet put forward would show
//   it: 2:30 gives 01:30 UTC. The record stays readable and distinct readings stay distinct.
// - Nothing else is accepted: no blanks, no trailing text, no one-digit day or month, hour 0-23,
//   minutes and seconds 00-59, a calendar day that exists. Anything else raises ValueError
//   quoting the text.
// The zone comes from the system's time-zone database; when it cannot be loaded, Error says so.
double exchange_time(std::string_view date, std::string_view time);

// How far the plant's wall clock (the zone of exchange_time) is ahead of UTC at that instant
// (POSIX seconds), in seconds: 3600 in winter, 7200 in summer time. The plant's local time of a
// record's "t" is t + plant_utc_offset(t); across the change back from summer time the same wall
// clock reading comes twice, an hour apart. Error when the zone cannot be loaded.
int plant_utc_offset(double posix_seconds);

// ---------------------------------------------------------------------------------------------
// Exchange writers

// Writes the record into the section (created when missing): a list value is a list of material
// records, each written by dict_to_ini below (the list's own name is not written); any other value
// becomes option name = its text, booleans as "True"/"False", null as the empty text, numbers in
// their number text. Top-level names beginning with "_" are written like any other. An option the
// section already holds keeps its place; the section's other options stay.
// The whole record is checked before the document changes: a list element that is not a record
// (TypeError) or has no text "_k_orig" (KeyError), and a value that is no option value (a nested
// record, bytes: TypeError) refuse the record and leave the document as it was.
void generic_to_ini(const NodeRecord& record, KelConfigParser& doc, const std::string& section);
// Writes one material record as "<_k_orig>_<field>" options, skipping fields beginning with "_".
void dict_to_ini(const NodeRecord& material, KelConfigParser& doc, const std::string& section);
// Reads the file (Windows-1250; a missing file reads as empty), applies generic_to_ini and replaces
// the file with the whole document. Everything else in the file stays.
void generic_to_ini_f(const NodeRecord& record, const std::string& fn, const std::string& section);

// ---------------------------------------------------------------------------------------------
// Record kinds

inline const Prototype recipe_prototype{
    {"ID", FieldType::Integer},
    {"Number", FieldType::Text},
    {"Name", FieldType::Text},
    {"Class", FieldType::Text},
    {"Consistency_Class", FieldType::Text},
    {"Variant", FieldType::Text},
    {"Comment", FieldType::Text},
    {"ACCAWR", FieldType::Real},
    {"K_ratio", FieldType::Real},
    {"Batch_Moisture", FieldType::Real},
    {"Batch_Volume_Limit", FieldType::Real},
    {"Mixing_Duration", FieldType::Real},
    {"Mixer_Opening_Duration", FieldType::Real},
    {"Mixer_SemiOpening_Duration", FieldType::Real},
    {"Mixer_SemiOpening2_Duration", FieldType::Real},
    {"Lift_Pour_Duration", FieldType::Real},
    {"Lift_SemiPour_Duration", FieldType::Real},
    {"Water_Temperature", FieldType::Real},
    {"Warm_Water", FieldType::Integer},
};

inline const Prototype recipe_prototype_mat{
    {"ID", FieldType::Integer},         {"Bin", FieldType::Integer}, {"Silo_Major", FieldType::Integer},
    {"Silo_Minor", FieldType::Integer}, {"Name", FieldType::Text},   {"Long_Name", FieldType::Text},
    {"Weight", FieldType::Real},        {"Delay", FieldType::Real},  {"Internal_Humidity", FieldType::Real},
    {"Dehydrate", FieldType::Real},
};

inline const Prototype order_prototype{
    {"ID", FieldType::Integer},
    {"t", FieldType::Real},
    {"Date", FieldType::Text},
    {"Time", FieldType::Text},
    {"Price", FieldType::Real},
    {"Number", FieldType::Text},
    {"Volume", FieldType::Real},
    {"User", FieldType::Text},
    {"Comment", FieldType::Text},
    {"Surname", FieldType::Text},
    {"WaterCorrection_Mode", FieldType::Text},
    {"VehicleIdentificationNumber", FieldType::Text},
    {"ConstructionSite", FieldType::Text},
    {"State", FieldType::Text},
    {"Print", FieldType::Text},
    {"Cancel", FieldType::Text},
    {"Place", FieldType::Text},
    {"ContinuousMode", FieldType::Integer},
};

inline const Prototype batch_request_prototype{
    {"ID", FieldType::Integer},
    {"t", FieldType::Real},
    {"Date", FieldType::Text},
    {"Time", FieldType::Text},
    {"Batch_Moisture", FieldType::Real},
    {"ContinuousMode", FieldType::Integer},
    {"Batch_Volume_Limit", FieldType::Real},
    {"Sequence", FieldType::Integer},
    {"Total", FieldType::Integer},
    {"Volume", FieldType::Real},
    {"Water_Correction", FieldType::Real},
    {"Water_Temperature", FieldType::Real},
    {"Water_Temperature_Calculated", FieldType::Real},
    {"Consistency_Target", FieldType::Real},
};

inline const KeyFixes batch_request_fixes{{"Water_Corection", "Water_Correction"}};

inline const Prototype batch_request_prototype_mat{
    {"ID", FieldType::Integer},         {"Bin", FieldType::Integer},      {"Silo_Major", FieldType::Integer},
    {"Silo_Minor", FieldType::Integer}, {"Weight", FieldType::Real},      {"Delay", FieldType::Real},
    {"Humidity", FieldType::Real},      {"Temperature", FieldType::Real}, {"Density", FieldType::Real},
};

inline const Prototype batch_evidence1_prototype{
    {"ID", FieldType::Integer},
    {"t", FieldType::Real},
    {"Date", FieldType::Text},
    {"Time", FieldType::Text},
    {"Water_Correction", FieldType::Real},
    {"ProductionMode", FieldType::Text},
};

inline const Prototype batch_evidence1_prototype_mat{
    {"ID", FieldType::Integer},         {"Bin", FieldType::Integer}, {"Silo_Major", FieldType::Integer},
    {"Silo_Minor", FieldType::Integer}, {"Weight", FieldType::Real}, {"Humidity", FieldType::Real},
};

inline const Prototype batch_evidence2_prototype{
    {"Total", FieldType::Integer},
    {"Volume", FieldType::Real},
    {"Mixing_Duration", FieldType::Real},
    {"Consistency", FieldType::Real},
    {"Water_AdditionalKg", FieldType::Real},
    {"Water_AdditionalSec", FieldType::Real},
    {"ID", FieldType::Integer},
    {"t", FieldType::Real},
    {"Date", FieldType::Text},
    {"Time", FieldType::Text},
    {"Water_Correction", FieldType::Real},
    {"ProductionMode", FieldType::Text},
};

inline const Prototype continuous_evidence_prototype{
    {"t", FieldType::Real},
    {"Volume", FieldType::Real},
    {"Truck_Sequence", FieldType::Integer},
};

inline const Prototype continuous_evidence_prototype_mat = batch_evidence1_prototype_mat;

inline const Prototype interruption_prototype{
    {"ID", FieldType::Integer},         {"batch_count", FieldType::Integer},    {"batches_sent", FieldType::Text},
    {"batches_dosed", FieldType::Text}, {"batches_completed", FieldType::Text},
};

inline const Prototype production_start_prototype{
    {"t", FieldType::Real},
    {"batch_count", FieldType::Integer},
    {"ContinuousMode", FieldType::Integer},
};

// Class of each material subtype.
inline const OrderedMap<std::string> subtype_to_type{
    {"Addition", "Cement"},  {"Admixture", "Admixture"}, {"Aggregate", "Aggregate"}, {"Cement", "Cement"},
    {"CleanWater", "Water"}, {"RecycledWater", "Water"}, {"Water", "Water"},
};

// Readers: the record of the section, or nullopt when the document (file) has no such section.
// A missing file reads as a file without sections. Conversion and time errors raise ValueError
// naming the section (and for the file forms the file); dialect errors reach the caller as raised.
std::optional<NodeRecord> recipe_from_ini(const KelConfigParser& doc, const std::string& section = "Recipe");
std::optional<NodeRecord> recipe_from_ini_f(const std::string& fn, const std::string& section = "Recipe");
std::optional<NodeRecord> order_from_ini(const KelConfigParser& doc, const std::string& section = "Order");
std::optional<NodeRecord> order_from_ini_f(const std::string& fn, const std::string& section = "Order");
std::optional<NodeRecord> batch_request_from_ini(const KelConfigParser& doc,
                                                 const std::string& section = "Batch_Request");
std::optional<NodeRecord> batch_request_from_ini_f(const std::string& fn, const std::string& section = "Batch_Request");
std::optional<NodeRecord> batch_evidence1_from_ini(const KelConfigParser& doc,
                                                   const std::string& section = "Batch_Evidence1");
std::optional<NodeRecord> batch_evidence1_from_ini_f(const std::string& fn,
                                                     const std::string& section = "Batch_Evidence1");
std::optional<NodeRecord> batch_evidence2_from_ini(const KelConfigParser& doc,
                                                   const std::string& section = "Batch_Evidence2");
std::optional<NodeRecord> batch_evidence2_from_ini_f(const std::string& fn,
                                                     const std::string& section = "Batch_Evidence2");
std::optional<NodeRecord> continuous_evidence_from_ini(const KelConfigParser& doc,
                                                       const std::string& section = "Continuous_Evidence");
std::optional<NodeRecord> continuous_evidence_from_ini_f(const std::string& fn,
                                                         const std::string& section = "Continuous_Evidence");
std::optional<NodeRecord> interruption_from_ini(const KelConfigParser& doc,
                                                const std::string& section = "Interruption");
std::optional<NodeRecord> interruption_from_ini_f(const std::string& fn, const std::string& section = "Interruption");
std::optional<NodeRecord> production_start_from_ini(const KelConfigParser& doc,
                                                    const std::string& section = "Production_Start");
std::optional<NodeRecord> production_start_from_ini_f(const std::string& fn,
                                                      const std::string& section = "Production_Start");

// Section name → record for the kinds Order, Recipe, Batch_Request, Batch_Evidence1 and
// Batch_Evidence2, in that order, leaving out those whose section is missing. The file is parsed
// once, so all records come from one version of it.
OrderedMap<NodeRecord> read_complete_ini(const std::string& fn);

// Per-kind writers; they only pass on to generic_to_ini / generic_to_ini_f.
void recipe_to_ini(const NodeRecord& record, KelConfigParser& doc, const std::string& section = "Recipe");
void recipe_to_ini_f(const NodeRecord& record, const std::string& fn, const std::string& section = "Recipe");
void order_to_ini(const NodeRecord& record, KelConfigParser& doc, const std::string& section = "Order");
void order_to_ini_f(const NodeRecord& record, const std::string& fn, const std::string& section = "Order");
void batch_request_to_ini(const NodeRecord& record, KelConfigParser& doc, const std::string& section = "Batch_Request");
void batch_request_to_ini_f(const NodeRecord& record, const std::string& fn,
                            const std::string& section = "Batch_Request");
void batch_evidence1_to_ini(const NodeRecord& record, KelConfigParser& doc,
                            const std::string& section = "Batch_Evidence1");
void batch_evidence1_to_ini_f(const NodeRecord& record, const std::string& fn,
                              const std::string& section = "Batch_Evidence1");
void batch_evidence2_to_ini(const NodeRecord& record, KelConfigParser& doc,
                            const std::string& section = "Batch_Evidence2");
void batch_evidence2_to_ini_f(const NodeRecord& record, const std::string& fn,
                              const std::string& section = "Batch_Evidence2");
void interruption_to_ini_f(const NodeRecord& record, const std::string& fn,
                           const std::string& section = "Interruption");
void production_start_to_ini_f(const NodeRecord& record, const std::string& fn,
                               const std::string& section = "Production_Start");

}  // namespace plantlib::comm

namespace plantlib::utils {

// The general record writers. Names beginning with "_" are skipped at every level; values go
// through the dialect's own rendering (booleans "1"/"0", null as the empty text).

// Writes the record's fields as options of the section (created when missing), each named
// "<prefix>_<name>" when a prefix is given, else by the name itself.
void dict_to_ini(const NodeRecord& record, KelConfigParser& doc, const std::string& section,
                 const std::optional<std::string>& prefix = std::nullopt);
// As dict_to_ini, but a list value is a list of material records, each written with its "_k_orig"
// as prefix (the list's own name is not written). An element without a text "_k_orig" raises.
void nested_dict_to_ini(const NodeRecord& record, KelConfigParser& doc, const std::string& section);
// File forms: read the file (Windows-1250, missing reads as empty), write, replace the file whole.
void dict_to_ini_f(const NodeRecord& record, const std::string& fn, const std::string& section,
                   const std::optional<std::string>& prefix = std::nullopt);
void nested_dict_to_ini_f(const NodeRecord& record, const std::string& fn, const std::string& section);

}  // namespace plantlib::utils
