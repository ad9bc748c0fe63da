// Exchange records: slot grouping and its order, conversions, misspelt keys, the time rule around
// both daylight-saving changes, each kind's reading steps, both writer families, written files read
// back, failed writes.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "exchange/error_context.hpp"
#include "plantlib/config_parser.hpp"
#include "plantlib/exchange.hpp"
#include "plantlib/json_text.hpp"
#include "test_support.hpp"

using namespace plantlib;
using namespace plantlib::comm;
namespace ts = testing_support;

namespace {

// Builds a record as a section gives it before conversion: options in the written order, their
// values still texts.
NodeRecord raw(std::initializer_list<std::pair<const char*, const char*>> options) {
    NodeRecord r;
    for (const auto& [k, v] : options) r.set(k, v);
    return r;
}

// A reader that finds no section returns an empty optional; showing it as "null" lets such cases
// sit in the same tables of expected texts as the records.
std::string json(const std::optional<NodeRecord>& r) { return r ? to_json(*r) : "null"; }

// A document parsed from a text has no file name, so messages about it name "<string>" as the
// source.
KelConfigParser doc_of(std::string_view text) { return KelConfigParser::from_string(text); }

// A material record as the writers get it.
NodeRecord material(const char* slot, NodeRecord fields) {
    // The slot name is what the writers put before the field names: "Aggregate1" and "Weight"
    // become the option Aggregate1_Weight. The record is taken by value, so the caller's copy
    // stays unmarked.
    fields.set("_k_orig", slot);
    return fields;
}

}  // namespace

// ---- slots and grouping ------------------------------------------------------------------------

TEST(MaterialSlots, ClassesInOrderNumbersAscending) {
    // Five classes with the numbers 0 to 99 make 500 slots, so a slot stands at class index times
    // 100 plus its number: Admixture0 is at 200. Index 10 must be Aggregate10, which sorting the
    // names as text would put right after Aggregate1.
    const auto slots = generate_material_prefixes();
    ASSERT_EQ(slots.size(), 500u);
    EXPECT_EQ(slots[0], "Aggregate0");
    EXPECT_EQ(slots[10], "Aggregate10");
    EXPECT_EQ(slots[99], "Aggregate99");
    EXPECT_EQ(slots[100], "Addition0");
    EXPECT_EQ(slots[200], "Admixture0");
    EXPECT_EQ(slots[300], "Cement0");
    EXPECT_EQ(slots[499], "Water99");

    // The same slots as a record from slot name to class, which is how a material later gets its
    // "_type". The order must be that of the plain list.
    const auto classes = generate_material_prefixes_with_types();
    ASSERT_EQ(classes.size(), 500u);
    EXPECT_EQ(classes.at("Cement7"), "Cement");
    EXPECT_EQ(classes.at("Addition42"), "Addition");
    EXPECT_EQ(classes.front().first, "Aggregate0");
}

TEST(Grouping, SlotOptionsBecomeGroupsAtTheirFirstOption) {
    // Aggregate1 gets its place from its first option, and the later Aggregate1_ID joins that
    // group instead of opening a second one. Aggregate10 must not be mistaken for Aggregate1 with
    // something after it. Options that match no slot stay where they are, as plain texts.
    const NodeRecord r = deprefix_dict(raw({
        {"ID", "5"},
        {"Aggregate1_Weight", "1"},
        {"Water_Correction", "2"},  // "Water" without a number is no slot
        {"Aggregate10_Weight", "3"},
        {"Aggregate1_ID", "4"},
        {"Water0_Weight", "5"},
        {"Cement2_Silo_Major", "6"},   // the field keeps its own "_"
        {"Aggregate100_Weight", "7"},  // beyond the slot numbers
        {"Aggregate01_Weight", "8"},   // slot numbers have no leading zeros
        {"aggregate1_Weight", "9"},    // letter case counts
    }));
    EXPECT_EQ(to_json(r),
              R"({"ID": "5", "Aggregate1": {"Weight": "1", "ID": "4"}, "Water_Correction": "2", )"
              R"("Aggregate10": {"Weight": "3"}, "Water0": {"Weight": "5"}, "Cement2": {"Silo_Major": "6"}, )"
              R"("Aggregate100_Weight": "7", "Aggregate01_Weight": "8", "aggregate1_Weight": "9"})");
}

TEST(Grouping, CustomSlotListAndBareSlotName) {
    // A list given by the caller replaces the built-in slots, so Aggregate1_x is now an ordinary
    // option.
    const NodeRecord r = deprefix_dict(raw({{"A1_x", "1"}, {"Aggregate1_x", "2"}}), {"A1"});
    EXPECT_EQ(to_json(r), R"({"A1": {"x": "1"}, "Aggregate1_x": "2"})");

    // An option named exactly like a slot cannot be told apart from the slot's group.
    EXPECT_THROW_MSG(deprefix_dict(raw({{"Aggregate0", "1"}})), ValueError,
                     "option 'Aggregate0' names a material slot without a field");
    // The bare name is refused also when its group already exists; otherwise the plain value would
    // overwrite the fields collected so far.
    EXPECT_THROW_MSG(deprefix_dict(raw({{"Aggregate0_Weight", "1"}, {"Aggregate0", "1"}})), ValueError,
                     "option 'Aggregate0' names a material slot without a field");
}

// ---- conversion --------------------------------------------------------------------------------

TEST(Conversion, ByPrototype) {
    // One field for each type; the field "other" in the table below is left out of the prototype
    // on purpose.
    const Prototype proto{{"r", FieldType::Real}, {"i", FieldType::Integer}, {"s", FieldType::Text}};
    struct Case {
        const char* field;
        const char* text;
        const char* expected;  // JSON of the converted value, or nullptr for an error
        // Stays empty in the rows that convert, so only failing rows need to give it.
        const char* why = "";  // then how the text fails
    };
    // A decimal comma is turned into a point before a real is read, so "1,5,0" becomes "1.5.0" and
    // fails. Integers accept a sign and underscores, as in "+1_000", but no fraction, not even
    // ".0". Twenty nines have the form of an integer and so get a message of their own about the
    // range. An empty text becomes null whatever the type, and also for a field outside the
    // prototype.
    const Case cases[] = {
        {"r", "1,5", "1.5"},  // decimal comma
        {"r", "-0,25", "-0.25"},
        {"r", "1.5e3", "1500.0"},
        {"r", "7", "7.0"},                                // reals stay reals
        {"r", "1,5,0", nullptr, "is not a real number"},  // two commas make two points
        {"r", "1.5 kg", nullptr, "is not a real number"},
        {"i", "2", "2"},
        {"i", "+1_000", "1000"},
        {"i", "2.0", nullptr, "is not an integer"},
        {"i", "2,0", nullptr, "is not an integer"},  // the comma is mended for reals only
        {"i", "99999999999999999999", nullptr, "is out of the integer range"},
        {"s", "1,5", R"("1,5")"},
        {"s", "", "null"},
        {"r", "", "null"},
        {"i", "", "null"},
        {"other", "1,5", R"("1,5")"},  // not in the prototype: kept as text
        {"other", "", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.text);
        const NodeRecord in = raw({{c.field, c.text}});
        if (c.expected == nullptr) {
            // The message quotes the text as it was read, still with its comma: field 'r': '1,5,0'
            // is not a real number.
            EXPECT_THROW_MSG(retype_dict(in, proto), ValueError,
                             std::string("field '") + c.field + "': '" + c.text + "' " + c.why);
        } else {
            EXPECT_EQ(to_json(retype_dict(in, proto).at(c.field)), c.expected);
        }
    }
}

TEST(Conversion, ErrorNamesFieldAndGroupsStayUntouched) {
    const Prototype proto{{"Weight", FieldType::Real}};
    EXPECT_THROW_MSG(retype_dict(raw({{"Weight", "abc"}}), proto), ValueError,
                     "field 'Weight': 'abc' is not a real number");

    // The same field name stands inside a group and at the top. The conversion handles the top
    // level alone, so materials need a conversion step of their own.
    NodeRecord r;
    r.set("Aggregate0", NodeRecord{{"Weight", "1,5"}});
    r.set("Weight", "1,5");
    EXPECT_EQ(to_json(retype_dict(r, proto)), R"({"Aggregate0": {"Weight": "1,5"}, "Weight": 1.5})");
}

// ---- collecting materials --------------------------------------------------------------------------

TEST(CollectByKeys, KeyOrderOrRecordOrderAndMarking) {
    // The record's order, Cement0 before Aggregate1, is the reverse of the key list's, so the
    // results show which of the two a function follows. "x" is not among the keys, so its plain
    // integer does no harm.
    NodeRecord r;
    r.set("Cement0", NodeRecord{{"Weight", 1}});
    r.set("x", 1);
    r.set("Aggregate1", NodeRecord{{"Weight", 2}});
    const std::vector<std::string> keys{"Aggregate1", "Water0", "Cement0"};

    // Collecting writes the slot name into the groups of the record it is given, so each call
    // works on its own copy.
    NodeRecord a = r;
    // Water0 is asked for but has no group, and is passed over without an error.
    const List by_keys = collect_by_keys(a, keys);
    ASSERT_EQ(by_keys.size(), 2u);
    EXPECT_EQ(by_keys[0]["_k_orig"].as_text(), "Aggregate1");
    EXPECT_EQ(by_keys[1]["_k_orig"].as_text(), "Cement0");
    EXPECT_EQ(a.at("Cement0")["_k_orig"].as_text(), "Cement0");  // the record's group is marked

    NodeRecord b = r;
    // The variant with the trailing underscore walks the record and picks out the listed keys, so
    // Cement0 comes first.
    const List by_record = collect_by_keys_(b, keys);
    ASSERT_EQ(by_record.size(), 2u);
    EXPECT_EQ(by_record[0]["_k_orig"].as_text(), "Cement0");
    EXPECT_EQ(by_record[1]["_k_orig"].as_text(), "Aggregate1");

    EXPECT_EQ(r.at("Cement0").as_record().find("_k_orig"), nullptr);  // copies share nothing changed
    // A listed key whose value is a plain text cannot take the slot mark and is refused by name.
    NodeRecord bad = raw({{"Cement0", "1"}});
    EXPECT_THROW_MSG(collect_by_keys(bad, keys), TypeError, "value under 'Cement0' is a text, not a group of fields");
}

TEST(AddMaterialTypes, CopiesWithClass) {
    const List in{NodeRecord{{"_k_orig", "Admixture3"}}, NodeRecord{{"_k_orig", "Water0"}}};
    // The class is looked up by the slot name in "_k_orig", so a material has to be marked by the
    // collecting step before it gets here.
    const List out = add_material_types(in, generate_material_prefixes_with_types());
    EXPECT_EQ(to_json(Value(out)),
              R"([{"_k_orig": "Admixture3", "_type": "Admixture"}, {"_k_orig": "Water0", "_type": "Water"}])");
    // The new field goes into copies; the list handed in has no "_type" afterwards.
    EXPECT_EQ(in[0].as_record().find("_type"), nullptr);
    EXPECT_THROW_MSG(add_material_types(List{NodeRecord{{"Weight", 1}}}, generate_material_prefixes_with_types()),
                     KeyError, "material record without '_k_orig'");
}

TEST(CollectAndRetype, SlotListOrderAndInputUnchanged) {
    // Water comes first here and Aggregate third, so the order of the result cannot come from the
    // record. "ID" and "Note" lie between the slots to show that the other fields close up and
    // keep their own order.
    const NodeRecord grouped = deprefix_dict(raw({
        {"Water0_Weight", "165"},
        {"ID", "5"},
        {"Cement0_Weight", "300"},
        {"Aggregate1_Weight", "820,5"},
        {"Admixture0_Weight", "1,8"},
        {"Note", "x"},
    }));
    // Only the material prototype is applied: the weights become reals, but "ID" stays the text
    // "5" and is left to the prototype of the record kind. The list goes after the remaining
    // fields, and "_k_orig" and "_type" follow each material's own fields.
    const NodeRecord out = collect_and_retype_materials(grouped, recipe_prototype_mat);
    EXPECT_EQ(to_json(out), R"({"ID": "5", "Note": "x", "materials": [)"
                            R"({"Weight": 820.5, "_k_orig": "Aggregate1", "_type": "Aggregate"}, )"
                            R"({"Weight": 1.8, "_k_orig": "Admixture0", "_type": "Admixture"}, )"
                            R"({"Weight": 300.0, "_k_orig": "Cement0", "_type": "Cement"}, )"
                            R"({"Weight": 165.0, "_k_orig": "Water0", "_type": "Water"}]})");
    // The groups handed in are not marked.
    EXPECT_EQ(grouped.at("Cement0").as_record().size(), 1u);

    // "materials" is there even when the record has none.
    EXPECT_EQ(to_json(collect_and_retype_materials(raw({{"ID", "1"}}), recipe_prototype_mat)),
              R"({"ID": "1", "materials": []})");
}

// ---- misspelt keys -------------------------------------------------------------------------------------

TEST(FixDictKeys, MovesOnlyWhenTheRightNameIsAbsent) {
    // Pairs run from the wrong name to the right one.
    const KeyFixes fixes{{"Water_Corection", "Water_Correction"}};
    struct Case {
        NodeRecord in;
        const char* expected;
    };
    // A renamed field keeps its value but moves to the end of the record. When both spellings are
    // there, neither is touched, because moving one would overwrite the other.
    const Case cases[] = {
        {raw({{"Water_Corection", "0,5"}, {"ID", "1"}}), R"({"ID": "1", "Water_Correction": "0,5"})"},
        {raw({{"Water_Corection", "0,5"}, {"Water_Correction", "1"}}),
         R"({"Water_Corection": "0,5", "Water_Correction": "1"})"},
        {raw({{"Water_Correction", "1"}, {"ID", "1"}}), R"({"Water_Correction": "1", "ID": "1"})"},
        {raw({{"ID", "1"}}), R"({"ID": "1"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_json(fix_dict_keys(c.in, fixes)), c.expected);
    }
    // Pairs apply in order, so a chain of renamings works.
    EXPECT_EQ(to_json(fix_dict_keys(raw({{"a", "1"}}), {{"a", "b"}, {"b", "c"}})), R"({"c": "1"})");
}

// ---- time ----------------------------------------------------------------------------------------------

TEST(ExchangeTime, WallClockInPragueAcrossBothChanges) {
    struct Case {
        const char* date;
        const char* time;
        double t;
    };
    // Prague is one hour ahead of UTC in winter, so 8:05 on 01.02.2024 is 07:05 UTC, and 1:00 on
    // 01.01.1970 is 0. On 31.03.2024 the missing 2:30 gives 1711848600, which is 1800 seconds
    // after 3:00 and so the same instant as 3:30. On 27.10.2024 the step from 2:59:59 to 3:00 is
    // 3601 seconds, because the second pass through that hour cannot be reached from a wall-clock
    // reading.
    const Case cases[] = {
        {"01.02.2024", "8:05", 1706771100.0},  // winter, +1
        {"01.02.2024", "08:05", 1706771100.0},
        {"15.07.2024", "14:30:15", 1721046615.0},  // summer, +2
        {"01.01.1970", "1:00", 0.0},
        {"29.02.2024", "0:00", 1709161200.0},
        // Summer time begins 31.03.2024 at 2:00, when clocks go to 3:00.
        {"31.03.2024", "1:59:59", 1711846799.0},
        {"31.03.2024", "3:00", 1711846800.0},
        {"31.03.2024", "2:30", 1711848600.0},  // does not exist: winter offset, 01:30 UTC
        // Summer time ends 27.10.2024 at 3:00, when clocks go back to 2:00.
        {"27.10.2024", "1:59:59", 1729987199.0},
        {"27.10.2024", "2:00", 1729987200.0},  // first occurrence (summer), 00:00 UTC
        {"27.10.2024", "2:30", 1729989000.0},
        {"27.10.2024", "2:59:59", 1729990799.0},
        {"27.10.2024", "3:00", 1729994400.0},  // winter again, 02:00 UTC
        // The zone files list changes up to 2037; later years follow the zone's standing rule.
        {"29.03.2037", "1:59:59", 2121901199.0},
        {"29.03.2037", "2:30", 2121903000.0},
        {"29.03.2037", "3:00", 2121901200.0},
        {"25.10.2037", "1:59:59", 2140041599.0},
        {"25.10.2037", "2:00", 2140041600.0},
        {"25.10.2037", "2:59:59", 2140045199.0},
        {"25.10.2037", "3:00", 2140048800.0},
        {"28.03.2038", "1:59:59", 2153350799.0},
        {"28.03.2038", "2:30", 2153352600.0},
        {"28.03.2038", "3:00", 2153350800.0},
        {"31.10.2038", "1:59:59", 2172095999.0},
        {"31.10.2038", "2:00", 2172096000.0},
        {"31.10.2038", "2:59:59", 2172099599.0},
        {"31.10.2038", "3:00", 2172103200.0},
        {"15.07.2041", "12:00", 2257495200.0},
        {"27.03.2050", "1:59:59", 2531955599.0},
        {"27.03.2050", "2:30", 2531957400.0},
        {"27.03.2050", "3:00", 2531955600.0},
        {"30.10.2050", "1:59:59", 2550700799.0},
        {"30.10.2050", "2:00", 2550700800.0},
        {"30.10.2050", "2:59:59", 2550704399.0},
        {"30.10.2050", "3:00", 2550708000.0},
        {"30.03.2098", "1:59:59", 4046979599.0},
        {"30.03.2098", "2:30", 4046981400.0},
        {"30.03.2098", "3:00", 4046979600.0},
        {"26.10.2098", "1:59", 4065119940.0},
        {"26.10.2098", "1:59:59", 4065119999.0},
        {"26.10.2098", "2:00", 4065120000.0},
        {"26.10.2098", "2:59:59", 4065123599.0},
        {"26.10.2098", "3:00", 4065127200.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.time);
        // Exact comparison is sound here: whole seconds of this size have exact doubles.
        EXPECT_EQ(exchange_time(c.date, c.time), c.t);
    }
}

// The plant clock's offset from UTC changes at 01:00 UTC on the last Sundays of March and October,
// also in years past the compiled zone file's table (its rule then); the offset and exchange_time
// agree: a wall-clock reading less the offset at its time is the reading's instant.
TEST(ExchangeTime, PlantClockOffsetAcrossTheChanges) {
    // The pairs around a change lie one second apart, so an offset that switches a second early or
    // late is caught.
    const struct {
        double t;
        int offset;
    } cases[] = {
        {1705305600.0, 3600},  // 2024-01-15 08:00 UTC
        {1719792000.0, 7200},  // 2024-07-01
        {1711846799.0, 3600},  // 2024-03-31 00:59:59 UTC, 01:59:59 on the winter clock
        {1711846800.0, 7200},  // 03:00 summer time
        {1729990799.0, 7200},  // 2024-10-27 00:59:59 UTC, 02:59:59 summer time
        {1729990800.0, 3600},  // 02:00 again, winter time
        {1729990799.5, 7200},  // a fraction of a second counts with its whole second
        {4065123599.0, 7200},  // 2098-10-26 00:59:59 UTC, past the table
        {4065123600.0, 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(plant_utc_offset(c.t), c.offset);
    }
    // The reading as if it were UTC.
    const struct {
        const char* date;
        const char* time;
        double reading;
    } readings[] = {{"15.01.2024", "8:00", 1705305600.0},
                    {"31.03.2024", "3:00", 1711854000.0},
                    {"27.10.2024", "1:59:59", 1729994399.0},
                    {"27.10.2024", "3:00", 1729998000.0}};
    // The hour skipped in March cannot be in this table: 2:30 on 31.03.2024 gives 1711848600,
    // whose offset is 7200, so adding it would read 3:30 and not 2:30.
    for (const auto& r : readings) {
        SCOPED_TRACE(std::string(r.date) + " " + r.time);
        const double t = exchange_time(r.date, r.time);
        // For 3:00 on 31.03.2024 this is 1711846800 + 7200 = 1711854000.
        EXPECT_EQ(t + plant_utc_offset(t), r.reading);
    }
}

TEST(ExchangeTime, TextsOutsideThePatternRaise) {
    // Only the hour may have one digit; day, month, minute and second need two and the year four.
    // The numbers must also exist, so 24:00, minute 60, second 60 and 29.02.2023 fail, and a
    // trailing blank on either text is not trimmed away.
    const std::pair<const char*, const char*> cases[] = {
        {"01.02.2024", "8:05:3"},  // six characters: read with seconds
        {"1.02.2024", "8:05"},     // one-digit day
        {"01.2.2024", "8:05"},      {"01.02.24", "8:05"},    {"31.02.2024", "8:05"},  // no such day
        {"29.02.2023", "8:05"},     {"01.13.2024", "8:05"},  {"01.02.2024", "24:00"}, {"01.02.2024", "8:60"},
        {"01.02.2024", "8:05:60"},  {"01.02.2024", "8:5"},   {"01.02.2024", "8.05"},  {"01.02.2024", "123:05"},
        {"01.02.2024", "8:05:00 "}, {"01.02.2024 ", "8:05"}, {"2024-02-01", "8:05"},  {"", "8:05"},
    };
    for (const auto& [d, t] : cases) {
        SCOPED_TRACE(std::string(d) + "|" + t);
        // Both texts go into the message as they came, joined by one blank, so an empty date shows
        // as ' 8:05'.
        EXPECT_THROW_MSG(exchange_time(d, t), ValueError,
                         std::string("date and time '") + d + " " + t +
                             "' do not have the form DD.MM.YYYY H:mm[:ss] of an existing day");
    }
}

TEST(TimestampRule, OnlyAddedWhenMissing) {
    struct Case {
        NodeRecord in;
        const char* expected;
    };
    // raw() stores texts only, so the null is added afterwards; it stands for an option that was
    // present but empty.
    NodeRecord null_t = raw({{"Date", "01.02.2024"}, {"Time", "8:05"}});
    null_t.set("t", Value());
    NodeRecord null_date = raw({{"Time", "8:05"}});
    null_date.set("Date", Value());
    // A "t" that is present is left alone, even when it is null or not a number. The date is then
    // not read at all, which is why "bad" causes no error beside an existing "t". Without "t", a
    // missing or null Date or Time gives a null "t" instead of a failure.
    const Case cases[] = {
        {raw({{"Date", "01.02.2024"}, {"Time", "8:05"}, {"ID", "1"}}),
         R"({"Date": "01.02.2024", "Time": "8:05", "ID": "1", "t": 1706771100.0})"},
        {null_t, R"({"Date": "01.02.2024", "Time": "8:05", "t": null})"},
        {raw({{"t", "x"}, {"Date", "bad"}}), R"({"t": "x", "Date": "bad"})"},
        {raw({{"Date", "01.02.2024"}}), R"({"Date": "01.02.2024", "t": null})"},
        {null_date, R"({"Time": "8:05", "Date": null, "t": null})"},
        {NodeRecord{}, R"({"t": null})"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json(add_timestamp_if_not_present(c.in)), c.expected);
}

// ---- record kinds ----------------------------------------------------------------------------------

TEST(RecordKinds, EachKindAppliesItsOwnSteps) {
    // The same options under every kind's section show which steps each reader runs.
    const char* body = "ID=7\nDate=01.02.2024\nTime=8:05\nVolume=1,5\nAggregate0_Weight=820,5\nExtra=\n";
    std::string text;
    // Eight sections with the same options in one document; each reader must pick out its own.
    for (const char* s : {"Recipe", "Order", "Batch_Request", "Batch_Evidence1", "Batch_Evidence2",
                          "Continuous_Evidence", "Interruption", "Production_Start"})
        text += std::string("[") + s + "]\n" + body;
    const KelConfigParser doc = doc_of(text);

    // What the slot option becomes in kinds that collect materials: a converted field inside the
    // list, 820,5 read as 820.5. In the other kinds the option stays flat, in its old place and
    // with its comma.
    const std::string mat = R"("materials": [{"Weight": 820.5, "_k_orig": "Aggregate0", "_type": "Aggregate"}])";
    const std::string flat = R"("Aggregate0_Weight": "820,5")";
    const std::string when = R"("Date": "01.02.2024", "Time": "8:05")";
    const std::string t = R"("t": 1706771100.0)";
    struct Case {
        const char* kind;
        std::function<std::optional<NodeRecord>(const KelConfigParser&)> read;
        std::string expected;
    };
    // Three steps vary independently. The prototype decides the types: continuous evidence keeps
    // "ID" as text but reads "Volume" as a real. Recipe, batch request, batch evidence 1 and
    // continuous evidence collect materials. Recipe, interruption and production start get no
    // computed "t". An empty option such as "Extra" becomes null in every kind.
    const Case cases[] = {
        {"recipe", [](auto& d) { return recipe_from_ini(d); },
         R"({"ID": 7, )" + when + R"(, "Volume": "1,5", "Extra": null, )" + mat + "}"},
        {"order", [](auto& d) { return order_from_ini(d); },
         R"({"ID": 7, )" + when + R"(, "Volume": 1.5, )" + flat + R"(, "Extra": null, )" + t + "}"},
        {"batch request", [](auto& d) { return batch_request_from_ini(d); },
         R"({"ID": 7, )" + when + R"(, "Volume": 1.5, "Extra": null, )" + mat + ", " + t + "}"},
        {"batch evidence 1", [](auto& d) { return batch_evidence1_from_ini(d); },
         R"({"ID": 7, )" + when + R"(, "Volume": "1,5", "Extra": null, )" + mat + ", " + t + "}"},
        {"batch evidence 2", [](auto& d) { return batch_evidence2_from_ini(d); },
         R"({"ID": 7, )" + when + R"(, "Volume": 1.5, )" + flat + R"(, "Extra": null, )" + t + "}"},
        {"continuous evidence", [](auto& d) { return continuous_evidence_from_ini(d); },
         R"({"ID": "7", )" + when + R"(, "Volume": 1.5, "Extra": null, )" + mat + ", " + t + "}"},
        {"interruption", [](auto& d) { return interruption_from_ini(d); },
         R"({"ID": 7, )" + when + R"(, "Volume": "1,5", )" + flat + R"(, "Extra": null})"},
        {"production start", [](auto& d) { return production_start_from_ini(d); },
         R"({"ID": "7", )" + when + R"(, "Volume": "1,5", )" + flat + R"(, "Extra": null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(json(c.read(doc)), c.expected);
    }
}

TEST(RecordKinds, FieldsWithSpecialHandling) {
    struct Case {
        const char* what;
        const char* text;
        std::function<std::optional<NodeRecord>(const KelConfigParser&)> read;
        const char* expected;
    };
    // The rows fix the order of the steps. The misspelt name is mended before conversion, so 0,5
    // arrives as the real 0.5; when both spellings are present the wrong one stays and, unknown to
    // the prototype, remains text. An empty "t" counts as present and is not computed from Date
    // and Time. A slot whose options are all empty still gives a material, with null fields.
    const Case cases[] = {
        {"a given t wins over Date and Time", "[Order]\nt=1700000000.5\nDate=01.02.2024\nTime=8:05\n",
         [](auto& d) { return order_from_ini(d); }, R"({"t": 1700000000.5, "Date": "01.02.2024", "Time": "8:05"})"},
        {"an empty t stays null", "[Order]\nt=\nDate=01.02.2024\nTime=8:05\n",
         [](auto& d) { return order_from_ini(d); }, R"({"t": null, "Date": "01.02.2024", "Time": "8:05"})"},
        {"misspelt correction mended before materials and t",
         "[Batch_Request]\nWater_Corection=0,5\nAggregate0_Weight=1\nID=3\n",
         [](auto& d) { return batch_request_from_ini(d); },
         R"({"ID": 3, "Water_Correction": 0.5, "materials": [{"Weight": 1.0, "_k_orig": "Aggregate0", )"
         R"("_type": "Aggregate"}], "t": null})"},
        {"both spellings stay", "[Batch_Request]\nWater_Corection=0,5\nWater_Correction=1\n",
         [](auto& d) { return batch_request_from_ini(d); },
         R"({"Water_Corection": "0,5", "Water_Correction": 1.0, "materials": [], "t": null})"},
        {"production start: no computed t", "[Production_Start]\nDate=01.02.2024\nTime=8:05\n",
         [](auto& d) { return production_start_from_ini(d); }, R"({"Date": "01.02.2024", "Time": "8:05"})"},
        {"production start: t is a real", "[Production_Start]\nt=1700000000,5\nbatch_count=3\n",
         [](auto& d) { return production_start_from_ini(d); }, R"({"t": 1700000000.5, "batch_count": 3})"},
        {"recipe: t stays text", "[Recipe]\nt=1700000000\n", [](auto& d) { return recipe_from_ini(d); },
         R"({"t": "1700000000", "materials": []})"},
        {"interruption: lists of batches are text", "[Interruption]\nbatches_sent=1,2,3\nt=5\n",
         [](auto& d) { return interruption_from_ini(d); }, R"({"batches_sent": "1,2,3", "t": "5"})"},
        {"empty slot options give null fields", "[Recipe]\nCement1_Weight=\nCement1_Name=\n",
         [](auto& d) { return recipe_from_ini(d); },
         R"({"materials": [{"Weight": null, "Name": null, "_k_orig": "Cement1", "_type": "Cement"}]})"},
        {"inherited defaults come after the section's own options", "[DEFAULT]\nPlace=Brno\n[Order]\nID=1\n",
         [](auto& d) { return order_from_ini(d); }, R"({"ID": 1, "Place": "Brno", "t": null})"},
        {"another section name", "[Order]\nID=1\n", [](auto& d) { return order_from_ini(d, "Order2"); }, "null"},
    };
    // Each text is parsed into a document of its own, so one case cannot lend sections or defaults
    // to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(json(c.read(doc_of(c.text))), c.expected);
    }
}

TEST(RecordKinds, MaterialsFollowTheSlotListNotTheSection) {
    // "ID" occurs both as a field of the recipe and as a field of a material; the two do not mix,
    // and both become integers.
    const auto r = recipe_from_ini(
        doc_of("[Recipe]\nID=5\nCement0_Weight=300\nAggregate1_Weight=820,5\nAggregate1_ID=3\nComment=\n"));
    EXPECT_EQ(json(r), R"({"ID": 5, "Comment": null, "materials": [)"
                       R"({"Weight": 820.5, "ID": 3, "_k_orig": "Aggregate1", "_type": "Aggregate"}, )"
                       R"({"Weight": 300.0, "_k_orig": "Cement0", "_type": "Cement"}]})");
}

TEST(RecordKinds, ErrorsNameFileAndSection) {
    ts::TempDir dir;
    // Three sections in one file: Order is sound, while Recipe and Batch_Request fail in different
    // steps, one in converting a weight and the other in reading the date.
    const auto fn = dir.write(
        "x.ini", "[Order]\nID=1\n[Recipe]\nAggregate0_Weight=12kg\n[Batch_Request]\nDate=1.1.2024\nTime=8:00\n");
    // The message is put together from the outside in: the file, then the section, then what the
    // conversion said about the field.
    const std::string weight = fn + ": section 'Recipe': field 'Weight': '12kg' is not a real number";
    EXPECT_THROW_MSG(recipe_from_ini_f(fn), ValueError, weight);
    EXPECT_THROW_MSG(batch_request_from_ini_f(fn), ValueError,
                     fn + ": section 'Batch_Request': date and time '1.1.2024 8:00' do not have the form "
                          "DD.MM.YYYY H:mm[:ss] of an existing day");
    // One bad section makes the whole reading fail, and no partial result comes back. Recipe is
    // reported because it is read before Batch_Request.
    EXPECT_THROW_MSG(read_complete_ini(fn), ValueError, weight);
    // A reader for one kind converts its own section alone, so the errors in the other two do not
    // reach it.
    EXPECT_EQ(json(order_from_ini_f(fn)), R"({"ID": 1, "t": null})");

    const auto dup = dir.write("dup.ini", "[Order]\nID=1\nID=2\n");
    // A file that does not parse fails before any section is read, and the parser's own error
    // class comes through to the caller.
    EXPECT_THROW(order_from_ini_f(dup), DuplicateOptionError);
}

// The context the readers put before an error's message leaves its class and data as they were,
// so that a caller can still catch a missing option as one and ask which it was.
TEST(RecordKinds, ContextKeepsTheErrorsClass) {
    const auto doc = doc_of("[Order]\nID=1\n");
    try {
        // in_context runs the callable and, if it throws, puts the given text before the message.
        // The failure line after it is reached only when nothing was thrown.
        detail::in_context("x.ini: ", [&] { return doc.get("Order", "Date"); });
        ADD_FAILURE() << "no error";
    } catch (const MissingOptionError& e) {
        EXPECT_EQ(e.section(), "Order");
        EXPECT_EQ(e.option(), "Date");
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the message begins with the context.
        EXPECT_EQ(std::string(e.what()).rfind("x.ini: ", 0), 0u) << e.what();
    }
    try {
        detail::in_context("x.ini: ", [&] { return doc.items("Recipe"); });
        ADD_FAILURE() << "no error";
    } catch (const MissingSectionError& e) {
        EXPECT_EQ(e.section(), "Recipe");
        EXPECT_NE(std::string(e.what()).find("x.ini: "), std::string::npos) << e.what();
    }
    const auto bad = doc_of("[Order]\nID=x\n");
    // The context stands before the source name that the parser puts in itself, so both appear,
    // the outer one first.
    EXPECT_THROW_MSG(detail::in_context("x.ini: ", [&] { return bad.getint("Order", "ID"); }), NotANumberError,
                     "x.ini: <string>: section 'Order', option 'ID': not an integer: 'x'");
}

TEST(ReadCompleteIni, KnownKindsInFixedOrder) {
    ts::TempDir dir;
    // A file with one known section must not give entries for the kinds it lacks, neither empty
    // nor null ones.
    const auto only_order = dir.write("o.ini", "[Order]\nID=1\n");
    EXPECT_EQ(json(recipe_from_ini_f(only_order)), "null");
    EXPECT_EQ(read_complete_ini(only_order).keys(), std::vector<std::string>{"Order"});

    // The sections are written in a different order from the one expected, and three of them,
    // Interruption, Production_Start and Continuous_Evidence, are kinds this function leaves out.
    const auto all =
        dir.write("all.ini",
                  "[Interruption]\nID=1\n[Batch_Evidence2]\nID=2\n[Recipe]\nID=3\n[Production_Start]\n"
                  "[Continuous_Evidence]\n[Order]\nID=4\n[Batch_Evidence1]\nID=5\n[Batch_Request]\nID=6\n");
    const auto m = read_complete_ini(all);
    EXPECT_EQ(m.keys(),
              (std::vector<std::string>{"Order", "Recipe", "Batch_Request", "Batch_Evidence1", "Batch_Evidence2"}));
    // The records in the result have gone through their kind's conversion: the ID is an integer,
    // not the text "5".
    EXPECT_EQ(m.at("Batch_Evidence1").at("ID"), Value(5));

    // A file that does not exist reads like one without sections: an empty result here and null
    // from a single reader, with no error.
    EXPECT_TRUE(read_complete_ini(dir.file("missing.ini")).empty());
    EXPECT_EQ(json(order_from_ini_f(dir.file("missing.ini"))), "null");
}

TEST(RecordKinds, SampleFilesRead) {
    const auto comm_dir = ts::sample_plant() / "comm";
    const auto recipe = recipe_from_ini_f((comm_dir / "recipe.ini").string());
    ASSERT_TRUE(recipe);
    // The expected text is UTF-8, so accented letters and the dash also show that the file was
    // decoded on reading.
    EXPECT_EQ(recipe->at("Comment").as_text(), "Základy – rodinné domy, čerpáno");
    const auto& mats = recipe->at("materials").as_list();
    ASSERT_EQ(mats.size(), 5u);
    EXPECT_EQ(mats[0]["_k_orig"].as_text(), "Aggregate0");  // the file lists Cement0 first
    EXPECT_EQ(mats[4]["_k_orig"].as_text(), "Water0");

    const auto request = batch_request_from_ini_f((comm_dir / "batch_request.ini").string());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->at("Water_Correction"), Value(-2.5));
    // This is 14:31:00 on 15.07.2024 by the plant clock in summer time, 45 seconds after the
    // 14:30:15 in the time table above.
    EXPECT_EQ(request->at("t"), Value(1721046660.0));

    const auto evidence = continuous_evidence_from_ini_f((comm_dir / "continuous_evidence.ini").string());
    ASSERT_TRUE(evidence);
    // The same instant as 2:30 on 27.10.2024 in the time table: a reading from the repeated hour,
    // taken as its first pass.
    EXPECT_EQ(evidence->at("t"), Value(1729989000.0));

    // Exactly one entry means that the file's section was recognised and nothing else was made up
    // beside it.
    for (const char* f : {"order.ini", "batch_evidence1.ini", "batch_evidence2.ini"})
        EXPECT_EQ(read_complete_ini((comm_dir / f).string()).size(), 1u) << f;
    // These two kinds are not part of read_complete_ini's result, so their files are read with
    // their own readers.
    EXPECT_TRUE(interruption_from_ini_f((comm_dir / "interruption.ini").string()));
    EXPECT_TRUE(production_start_from_ini_f((comm_dir / "production_start.ini").string()));
}

// ---- writers -----------------------------------------------------------------------------------------

TEST(Writers, BothFamiliesSideBySide) {
    // One record with a value for each difference between the families: a boolean, a null, a name
    // beginning with "_", a very small real, and a material that has a boolean too.
    NodeRecord rec;
    rec.set("ID", 5);
    rec.set("Ok", true);
    rec.set("Note", Value());
    rec.set("_hidden", 1);
    rec.set("Ratio", 1e-05);
    rec.set("materials",
            List{material("Aggregate1", NodeRecord{{"Weight", 820.5}, {"Wet", false}, {"_type", "Aggregate"}})});

    KelConfigParser exchange_doc;
    // This family writes booleans as True and False and keeps "_hidden" at the top level. In a
    // material "_k_orig" turns into the prefix, and neither it nor "_type" is written as an
    // option. A null becomes an empty option, which the readers turn back into null.
    generic_to_ini(rec, exchange_doc, "S");
    EXPECT_EQ(exchange_doc.write(),
              "[S]\nID=5\nOk=True\nNote=\n_hidden=1\nRatio=1e-05\nAggregate1_Weight=820.5\nAggregate1_Wet=False\n\n");

    KelConfigParser general_doc;
    // The general family writes booleans as 1 and 0 and leaves out names that begin with "_", at
    // the top level as well as in materials.
    utils::nested_dict_to_ini(rec, general_doc, "S");
    EXPECT_EQ(general_doc.write(),
              "[S]\nID=5\nOk=1\nNote=\nRatio=1e-05\nAggregate1_Weight=820.5\nAggregate1_Wet=0\n\n");

    // The plain forms: one material, one flat record with and without a prefix.
    KelConfigParser one;
    // Without a qualifier this is the exchange writer for a single material, which takes its
    // prefix from "_k_orig"; the two calls below, qualified with utils, take an optional prefix as
    // an argument.
    dict_to_ini(material("Cement0", NodeRecord{{"Weight", 300.0}, {"Ok", true}}), one, "M");
    NodeRecord flat{{"A", true}, {"_b", 2}, {"C", "x"}};
    // The prefix and the name are joined with "_", so "A" becomes Silo_A; "_b" is left out with or
    // without a prefix.
    utils::dict_to_ini(flat, one, "P", std::string("Silo"));
    utils::dict_to_ini(flat, one, "Q");
    EXPECT_EQ(one.write(),
              "[M]\nCement0_Weight=300.0\nCement0_Ok=True\n\n[P]\nSilo_A=1\nSilo_C=x\n\n[Q]\nA=1\nC=x\n\n");
}

TEST(Writers, ExistingOptionsKeepTheirPlace) {
    // The section holds a slot that the new record lacks, and another section follows it, so the
    // expected text shows where new options go.
    KelConfigParser doc = doc_of("[Recipe]\nID=1\nAggregate2_Weight=5\nName=old\n[Order]\nID=9\n");
    NodeRecord rec{{"Name", "new"}, {"ID", 2}};
    rec.set("materials", List{material("Aggregate1", NodeRecord{{"Weight", 1.5}})});
    // "ID" and "Name" are changed in place, although the record has them in the other order.
    // Aggregate2_Weight stays because writing does not clear the section, and the new
    // Aggregate1_Weight goes to the end of its own section, not of the document.
    recipe_to_ini(rec, doc);
    EXPECT_EQ(doc.write(), "[Recipe]\nID=2\nAggregate2_Weight=5\nName=new\nAggregate1_Weight=1.5\n\n[Order]\nID=9\n\n");
}

TEST(Writers, BadRecordsRefusedBeforeTheDocumentChanges) {
    struct Case {
        const char* what;
        std::function<void(KelConfigParser&)> write;
        const char* needle;
    };
    const NodeRecord no_slot{{"ID", 1}, {"materials", List{NodeRecord{{"Weight", 1}}}}};
    // The first material is good and the second is not. A writer that checked while writing would
    // already have stored ID and Aggregate0_Weight before it failed.
    NodeRecord no_slot_late{{"ID", 1}};
    no_slot_late.set("materials", List{material("Aggregate0", NodeRecord{{"Weight", 1}}), NodeRecord{{"Weight", 2}}});
    // Here "materials" is a list, but its item is a number, so the error has to name the field
    // instead of a missing slot.
    const NodeRecord not_a_record{{"ID", 1}, {"materials", List{Value(3)}}};
    const NodeRecord nested{{"ID", 1}, {"sub", NodeRecord{{"x", 1}}}};
    const Case cases[] = {
        {"generic, material without slot", [&](auto& d) { generic_to_ini(no_slot, d, "Recipe"); }, "_k_orig"},
        {"generic, second material without slot", [&](auto& d) { generic_to_ini(no_slot_late, d, "Recipe"); },
         "_k_orig"},
        {"generic, list of numbers", [&](auto& d) { generic_to_ini(not_a_record, d, "Recipe"); }, "'materials'"},
        {"generic, nested record", [&](auto& d) { generic_to_ini(nested, d, "Recipe"); }, "'sub'"},
        {"nested, material without slot", [&](auto& d) { utils::nested_dict_to_ini(no_slot, d, "Recipe"); }, "_k_orig"},
        {"material alone",
         [&](auto& d) {
             dict_to_ini(NodeRecord{{"Weight", 1}}, d, "Recipe");
         },
         "_k_orig"},
        {"general, list value", [&](auto& d) { utils::dict_to_ini(no_slot, d, "Recipe"); }, "'materials'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The document has no Recipe section, so a section created before the check would show in
        // the comparison at the end even if it were empty.
        KelConfigParser doc = doc_of("[Order]\nID=9\n");
        try {
            c.write(doc);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            // The message must name what was wrong with the record: the missing slot mark or the
            // field that cannot be written.
            EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
        }
        EXPECT_EQ(doc.write(), "[Order]\nID=9\n\n");
    }
}

TEST(WriterFiles, RecordReadBackAndRestOfFileKept) {
    ts::TempDir dir;
    const auto sample = recipe_from_ini_f((ts::sample_plant() / "comm" / "recipe.ini").string());
    ASSERT_TRUE(sample);

    // A fresh file holds just the one section.
    const auto fresh = dir.file("fresh.ini");
    // Written and read again, the record must give the same JSON: same types, nulls and order of
    // fields and materials. The order holds because reading follows the slot list, not the order
    // in the file.
    recipe_to_ini_f(*sample, fresh);
    EXPECT_EQ(json(recipe_from_ini_f(fresh)), json(sample));

    // An existing file keeps its other sections, and slot options this record no longer has.
    const auto fn = dir.write("x.ini", "; comment\n[Order]\nID=9\n[Recipe]\nID=1\nAggregate2_Weight=5\n");
    // Writing to an existing file reads it, sets the record's options and writes the whole
    // document again. The comment line at its top is not carried over, which is why the result
    // begins with [Order].
    recipe_to_ini_f(*sample, fn);
    const auto back = recipe_from_ini_f(fn);
    ASSERT_TRUE(back);
    // The sample's five materials and the old Aggregate2, which the sample does not have and which
    // therefore stayed in the section.
    EXPECT_EQ(back->at("materials").as_list().size(), 6u);
    EXPECT_EQ(json(order_from_ini_f(fn)), R"({"ID": 9, "t": null})");
    EXPECT_TRUE(
        ts::read_bytes(fn).starts_with(ts::platform_lines("[Order]\nID=9\n\n[Recipe]\nID=17\nAggregate2_Weight=5\n")));
    // Windows-1250 on disk.
    EXPECT_NE(ts::read_bytes(fn).find("Z\xE1klady"), std::string::npos);

    const auto order = dir.file("order.ini");
    order_to_ini_f(NodeRecord{{"ID", 1}}, order);
    EXPECT_EQ(ts::read_bytes(order), ts::platform_lines("[Order]\nID=1\n\n"));
    // Each further call opens the same file and adds its section after those already there, so the
    // final text also proves that no call dropped an earlier section.
    batch_request_to_ini_f(NodeRecord{{"ID", 2}}, order);
    batch_evidence1_to_ini_f(NodeRecord{{"ID", 3}}, order);
    batch_evidence2_to_ini_f(NodeRecord{{"ID", 4}}, order);
    interruption_to_ini_f(NodeRecord{{"ID", 5}}, order);
    production_start_to_ini_f(NodeRecord{{"batch_count", 6}}, order);
    utils::dict_to_ini_f(NodeRecord{{"Ok", true}}, order, "Flags");
    // The same option is written twice: first as 1 and then as 0 by the nested writer, which
    // replaces the value instead of adding a second line.
    utils::nested_dict_to_ini_f(NodeRecord{{"Ok", false}}, order, "Flags");
    EXPECT_EQ(ts::read_bytes(order),
              ts::platform_lines("[Order]\nID=1\n\n[Batch_Request]\nID=2\n\n[Batch_Evidence1]\nID=3\n\n"
                                 "[Batch_Evidence2]\nID=4\n\n[Interruption]\nID=5\n\n"
                                 "[Production_Start]\nbatch_count=6\n\n[Flags]\nOk=0\n\n"));
}

TEST(WriterFiles, FailedWritesLeaveTheFileAsItWas) {
    struct Case {
        const char* what;
        const char* content;
        std::function<void(const std::string&)> write;
    };
    // Refused while the record is checked, before encoding begins; the rows with Chinese
    // characters or an emoji fail later, when the text is turned into bytes.
    const NodeRecord no_slot{{"ID", 1}, {"materials", List{NodeRecord{{"Weight", 1}}}}};
    // The rows fail at different stages: reading the old file, checking the record, and encoding
    // the new text. For the encoding rows the file must stay as it was until the whole text has
    // been encoded, since opening it for writing first would already have emptied it.
    const Case cases[] = {
        {"character outside Windows-1250", "[Order]\nID=9\n",
         [](const std::string& fn) {
             order_to_ini_f(NodeRecord{{"Comment", "水泥"}}, fn);
         }},
        {"character outside Windows-1250 in a material", "[Recipe]\nID=9\n",
         [](const std::string& fn) {
             recipe_to_ini_f(NodeRecord{{"materials", List{material("Cement0", NodeRecord{{"Name", "水泥"}})}}}, fn);
         }},
        {"material without slot", "[Recipe]\nID=9\n", [&](const std::string& fn) { recipe_to_ini_f(no_slot, fn); }},
        {"general writer, material without slot", "[Recipe]\nID=9\n",
         [&](const std::string& fn) { utils::nested_dict_to_ini_f(no_slot, fn, "Recipe"); }},
        {"general writer, character outside Windows-1250", "[Recipe]\nID=9\n",
         [](const std::string& fn) {
             utils::dict_to_ini_f(NodeRecord{{"N", "😀"}}, fn, "Recipe");
         }},
        {"file that does not parse", "[Order]\nID=1\nID=2\n",
         [](const std::string& fn) {
             order_to_ini_f(NodeRecord{{"ID", 3}}, fn);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so that the count of its entries below concerns this case
        // alone.
        ts::TempDir dir;
        const auto fn = dir.write("x.ini", c.content);
        // The base class is enough here because the stages throw different errors; what matters in
        // this table is the state of the file.
        EXPECT_THROW(c.write(fn), Error);
        // The bytes are compared with the literal itself, so even a rewrite that changed nothing
        // but line ends or added a blank line would show.
        EXPECT_EQ(ts::read_bytes(fn), c.content);
        // One entry, the file itself: a temporary file left behind by a failed write would make it
        // two.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
    // A refused record never creates the file.
    ts::TempDir dir;
    // For a file that does not exist yet the check must also come before anything is created, so
    // an empty new.ini would count as a failure.
    EXPECT_THROW(recipe_to_ini_f(no_slot, dir.file("new.ini")), KeyError);
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.ini")));
}
