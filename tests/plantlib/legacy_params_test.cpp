// The mapping of parameters.ini values onto structure node fields.
#include "plantlib/legacy_params.hpp"

#include <gtest/gtest.h>

#include <set>

#include "test_support.hpp"

using namespace plantlib;

namespace {

// Lists the field names of a type in row order. The type must be in the map: for an unknown one
// legacy_params_rows returns null, which is dereferenced here without a check.
std::vector<std::string> fields(std::string_view type) {
    std::vector<std::string> out;
    for (const auto& row : *legacy_params_rows(type)) out.emplace_back(row.field);
    return out;
}

}  // namespace

TEST(LegacyParamsMap, TypesAndRowCounts) {
    std::vector<std::pair<std::string, std::size_t>> shape;
    for (const auto& t : legacy_params_map()) shape.emplace_back(t.type, t.rows.size());
    // The order of the types is compared as well as the row counts, so adding, removing or moving
    // an entry means changing this list.
    EXPECT_EQ(shape, (std::vector<std::pair<std::string, std::size_t>>{{"Mixer", 20},
                                                                       {"Lift", 7},
                                                                       {"LiftedMixer", 12},
                                                                       {"Scale", 4},
                                                                       {"Flowmeter", 3},
                                                                       {"FlowSilo", 14},
                                                                       {"Bin", 7},
                                                                       {"SBMBin", 3},
                                                                       {"Silo", 14}}));
    // A type without rows gives a null pointer, not an empty list.
    EXPECT_EQ(legacy_params_rows("Conveyer"), nullptr);
    // Within a type a field and a key occur once each.
    for (const auto& t : legacy_params_map()) {
        // The sets start empty for each type, because the same field may occur in several types,
        // as in Silo and FlowSilo. Within one type, two rows with the same field would compete for
        // one place in the record. insert reports a repeated name by returning false in second.
        std::set<std::string_view> f, k;
        for (const auto& r : t.rows) {
            EXPECT_TRUE(f.insert(r.field).second) << t.type << " " << r.field;
            EXPECT_TRUE(k.insert(r.key).second) << t.type << " " << r.key;
        }
    }
    // The order matters here too, since converted records list their fields in row order.
    EXPECT_EQ(fields("Flowmeter"), (std::vector<std::string>{"range", "steadying_duration", "empty_threshold"}));
    EXPECT_EQ(fields("SBMBin"), (std::vector<std::string>{"capacity", "filling_delay", "close_delay"}));
    EXPECT_EQ(fields("FlowSilo"), fields("Silo"));
}

TEST(LegacyParams, FoundValuesInRowOrderUnderFieldNames) {
    Structure stru;
    stru.set("Mixer1", NodeRecord{{"_type", "Mixer"}});
    ParametersMap params;
    // File order differs from row order; unknown keys and nulls are passed over.
    params.set("Mixer1", NodeRecord{{"Lubricating_Interval", 8},
                                    {"Unknown", 1},
                                    {"Idle_Duration", 120},
                                    {"Horn_Duration", Value()},
                                    {"Consistency_Maximum", 40},
                                    {"Consistency_Minimum", 10},
                                    {"Volume", 3.0}});
    // The rows are walked in order and each key is looked up in the node's section, so volume
    // comes first although it is last in the section. The row alone settles the target:
    // Consistency_Maximum with 40 goes to consistency_empty, and Consistency_Minimum with 10 to
    // consistency_full.
    const Structure out = from_legacy_params(stru, params);
    // The result holds only the converted fields; even _type is not carried over from the
    // structure. same_order_as also compares the order of the fields.
    EXPECT_TRUE(out.at("Mixer1").same_order_as(NodeRecord{{"volume", 3.0},
                                                          {"consistency_empty", 40},
                                                          {"consistency_full", 10},
                                                          {"autostop_timeout", 120},
                                                          {"_lubrication_interval_hours", 8}}));
    // The value must pass through without conversion, so 3.0 may not turn into the integer 3.
    EXPECT_TRUE(out.at("Mixer1").at("volume").is_real());
    EXPECT_EQ(stru.at("Mixer1").size(), 1u);  // input untouched
}

TEST(LegacyParams, NodesWithoutFoundValuesAreLeftOut) {
    Structure stru;
    // These types have no rows. Their nodes still get sections with plausible keys below, which
    // shows that the type leaves them out and not a lack of values.
    for (const char* type :
         {"General", "Final", "Other", "Conveyer", "Horn", "Semaphore", "MoistureProbe", "Thermometer", "Chute"})
        stru.set(type + std::string("1"), NodeRecord{{"_type", type}});
    stru.set("Lift1", NodeRecord{{"_type", "Lift"}});   // all its keys null or missing
    stru.set("Lift2", NodeRecord{{"_type", "Lift"}});   // no section
    stru.set("NoType", NodeRecord{{"sink", "Final"}});  // no _type at all
    ParametersMap params;
    // Gives a section to every node first. The two lines after the loop then change the Lift
    // cases, so they must stay behind it.
    for (const auto& [key, rec] : stru) params.set(key, NodeRecord{{"Volume", 1}, {"Range", 1}, {"Capacity", 1}});
    // Replaces the whole section: Start_Delay is null, and Volume is not a key of the Lift rows,
    // so nothing is found.
    params.set("Lift1", NodeRecord{{"Start_Delay", Value()}, {"Volume", 1}});
    params.erase("Lift2");
    EXPECT_TRUE(from_legacy_params(stru, params).empty());
}

TEST(LegacyParams, BorrowedParametersAndEmptyOverrides) {
    Structure stru;
    // _params_from_k names the section to read and _params_from_type the type whose rows apply.
    // The node thus reads WaterScale1 by the Scale rows, but its result is stored under its own
    // name.
    stru.set("WaterFlowmeter1",
             NodeRecord{{"_type", "Flowmeter"}, {"_params_from_k", "WaterScale1"}, {"_params_from_type", "Scale"}});
    // Empty texts count as no override: the node reads its own section by the rows of its own
    // type.
    stru.set("AggregateBin1", NodeRecord{{"_type", "Bin"}, {"_params_from_k", ""}, {"_params_from_type", ""}});
    stru.set("AdmixtureFlowmeter1", NodeRecord{{"_type", "Flowmeter"}});
    ParametersMap params;
    params.set("WaterScale1", NodeRecord{{"Range", 500}, {"Tolerance", 2}, {"Quiet_Duration", 1.5}});
    params.set("AggregateBin1", NodeRecord{{"Capacity", 3}});
    params.set("AdmixtureFlowmeter1", NodeRecord{{"Tolerance", 2}, {"Tolerance_Zero", 0.1}});
    const Structure out = from_legacy_params(stru, params);
    // WaterScale1 supplies values but is no node of the structure, so it gets no entry of its own.
    EXPECT_EQ(out.keys(), (std::vector<std::string>{"WaterFlowmeter1", "AggregateBin1", "AdmixtureFlowmeter1"}));
    EXPECT_TRUE(out.at("WaterFlowmeter1")
                    .same_order_as(NodeRecord{{"range", 500}, {"steadying_duration", 1.5}, {"tolerance", 2}}));
    EXPECT_TRUE(out.at("AggregateBin1").same_order_as(NodeRecord{{"capacity", 3}}));
    // A flowmeter of its own reads the Flowmeter rows, which have no tolerance.
    EXPECT_TRUE(out.at("AdmixtureFlowmeter1").same_order_as(NodeRecord{{"empty_threshold", 0.1}}));
}

// A probe or thermometer number is turned into the name of a node by appending it to a fixed
// prefix. Zero, whether integer or real, means no reference and the field is dropped; null is
// passed over like any other missing value.
TEST(LegacyParams, ProbeAndThermometerNumbersBecomeReferences) {
    struct Case {
        const char* name;
        Value probe, thermometer;
        NodeRecord expected;
    };
    // The number is appended as it is written out, so the integer 3 gives "MoistureProbe3" but the
    // real 3.0 gives "MoistureProbe3.0".
    const Case cases[] = {
        {"integers", 3, 2,
         NodeRecord{{"density_current", 1.2}, {"moisture_probe", "MoistureProbe3"}, {"thermometer", "Thermometer2"}}},
        {"real", 3.0, Value(), NodeRecord{{"density_current", 1.2}, {"moisture_probe", "MoistureProbe3.0"}}},
        {"zeros", 0, 0.0, NodeRecord{{"density_current", 1.2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Structure stru;
        stru.set("CementSilo1", NodeRecord{{"_type", "Silo"}});
        ParametersMap params;
        // The thermometer stands before the probe here, while the expected records have them the
        // other way round, following the rows.
        params.set("CementSilo1", NodeRecord{{"Thermometer_Number", c.thermometer},
                                             {"HumidityProbe_Number", c.probe},
                                             {"Density_Current", 1.2}});
        EXPECT_TRUE(from_legacy_params(stru, params).at("CementSilo1").same_order_as(c.expected));
    }
    // Numbers that were the only found values leave an empty record behind.
    Structure stru;
    stru.set("CementSilo1", NodeRecord{{"_type", "Silo"}});
    ParametersMap params;
    // Both keys count as found although zero yields no field. That separates this node from one
    // with no found values, which would have no entry at all.
    params.set("CementSilo1", NodeRecord{{"HumidityProbe_Number", 0}, {"Thermometer_Number", 0}});
    const Structure out = from_legacy_params(stru, params);
    // Ends the test if the entry is missing, so that at is not called for an absent key.
    ASSERT_TRUE(out.contains("CementSilo1"));
    EXPECT_TRUE(out.at("CementSilo1").empty());
}
