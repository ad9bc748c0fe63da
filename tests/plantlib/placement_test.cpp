// placemnt.ini: node-name and legacy sections merged by the silo wiring, field values, the writer's
// two names per entry, read-back, refused writes.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plantlib/config_parser.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/placement.hpp"
#include "test_support.hpp"

using namespace plantlib;
namespace ts = testing_support;

namespace {

// Renders the map through one NodeRecord, so a single string comparison checks the values, the
// order of entries and fields, and null against empty text.
std::string json(const PlacementMap& m) {
    NodeRecord r;
    for (const auto& [k, v] : m) r.set(k, v);
    return to_json(r);
}

// Each entry reads material, silo, bin: {"Cement", 2, 1} says that Cement silo 2 feeds bin 1.
SiloToBin wiring(std::initializer_list<SiloToBin::Entry> entries) {
    SiloToBin s;
    for (const auto& e : entries) s.set(e.material, e.silo, e.bin);
    return s;
}

// The fields are set in the order the reader yields them, which the read-back test needs when it
// compares records with same_order_as. The subtype is fixed at "Cement", and the writer's Type=
// line comes from it, so even a Water entry built here is written with Type=Cement.
NodeRecord placement(Value type, Value name, Value silo_minor, Value substitution) {
    NodeRecord r;
    r.set("type", std::move(type));
    r.set("subtype", "Cement");
    r.set("name", std::move(name));
    r.set("name_long", Value());
    r.set("silo_minor", std::move(silo_minor));
    r.set("substitution", std::move(substitution));
    return r;
}

// Both arguments are raw JSON: a text must bring its own quotes, and null is passed bare.
std::string entry_json(const char* type, const char* name) {
    return std::string(R"({"type": )") + type + R"(, "subtype": null, "name": )" + name +
           R"(, "name_long": null, "silo_minor": null, "substitution": null})";
}

}  // namespace

// CementSilo2 and Cement_Bin1_Silo2 describe the same silo under two names. When the wiring has
// Cement silo 2 on bin 1, the legacy section's values replace those of the node-name section.
TEST(PlacementRead, LegacySectionsTakenOnlyWhenTheWiringConfirmsThem) {
    ts::TempDir dir;
    const auto fn = dir.write("placemnt.ini",
                              "[CementSilo2]\nName=CEM I\n[Cement_Bin1_Silo2]\nName=CEM II\n"
                              "[Water_Bin1_Silo1]\nName=Voda\n[Mixer1]\n[General]\n");
    // cem1 and cem2 share one key and differ only in the name, which tells which of the two
    // sections was taken.
    const std::string cem1 = std::string(R"("CementSilo2": )") + entry_json(R"("Cement")", R"("CEM I")");
    const std::string cem2 = std::string(R"("CementSilo2": )") + entry_json(R"("Cement")", R"("CEM II")");
    const std::string others = std::string(R"("Mixer1": )") + entry_json(R"("Mixer")", "null") + R"(, "General": )" +
                               entry_json("null", "null");
    // The water silo has a legacy section only. It is listed after Mixer1 and General although it
    // stands before them in the file, because confirmed legacy sections without a node-name entry
    // are added at the end.
    const std::string water = std::string(R"("WaterSilo1": )") + entry_json(R"("Water")", R"("Voda")");

    struct Case {
        const char* what;
        std::optional<SiloToBin> map;
        std::string expected;
    };
    // A legacy section whose bin or silo differs from the wiring is dropped without an error. An
    // empty wiring confirms nothing and so gives the same result as none.
    const Case cases[] = {
        {"no wiring", std::nullopt, "{" + cem1 + ", " + others + "}"},
        {"empty wiring", SiloToBin{}, "{" + cem1 + ", " + others + "}"},
        {"confirming wiring", wiring({{"Cement", 2, 1}, {"Water", 1, 1}}),
         "{" + cem2 + ", " + others + ", " + water + "}"},
        {"other bin", wiring({{"Cement", 2, 3}, {"Water", 1, 2}}), "{" + cem1 + ", " + others + "}"},
        {"other silo", wiring({{"Cement", 1, 1}}), "{" + cem1 + ", " + others + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(json(placements_from_ini_f(fn, c.map ? &*c.map : nullptr)), c.expected);
    }
}

// The section name gives the type, and the Type= option gives the subtype: Type=Sand in
// AggregateSilo01 reads as type Aggregate, subtype Sand. Numbers must be whole: "3" and "+2" are
// taken, while "x", "1.0" and an empty value read as null instead of failing.
TEST(PlacementRead, FieldValues) {
    ts::TempDir dir;
    const auto fn = dir.write("placemnt.ini",
                              "[CementSilo1]\nType=\nName=   \nLongName=CEM II/A-S 42,5 R Mokr\xE1\nSilo_Minor=x\n"
                              "Substitution=3\n"
                              "[AggregateSilo01]\nType=Sand\nSilo_Minor=\nSubstitution=1.0\n"
                              "[Cement_Bin01_Silo02]\nName=old form\nSilo_Minor=+2\n");
    const auto wired = wiring({{"Cement", 2, 1}});
    EXPECT_EQ(json(placements_from_ini_f(fn, &wired)),
              R"({"CementSilo1": {"type": "Cement", "subtype": null, "name": null, )"
              R"("name_long": "CEM II/A-S 42,5 R Mokr\u00e1", "silo_minor": null, "substitution": 3}, )"
              R"("AggregateSilo01": {"type": "Aggregate", "subtype": "Sand", "name": null, "name_long": null, )"
              R"("silo_minor": null, "substitution": null}, )"
              R"("CementSilo2": {"type": "Cement", "subtype": null, "name": "old form", "name_long": null, )"
              R"("silo_minor": 2, "substitution": null}})");

    // A file that does not exist reads as an empty map, not as an error.
    EXPECT_TRUE(placements_from_ini_f(dir.file("missing.ini")).empty());
}

// A section that looks legacy but can't be taken apart is an error only when there is a wiring to
// check it against.
TEST(PlacementRead, MalformedLegacyNamesFailOnlyWhenExamined) {
    const auto wired = wiring({{"Cement", 2, 1}});
    const char* const form = " is not of the legacy form <type>_Bin<bin>_Silo<silo>";
    // Extra parts before or after the pattern break the form. With the form intact, the bin and
    // the silo must each be a number that fits: an empty one, a letter and twenty digits, which
    // overflow 64 bits, are refused with the offending text quoted.
    const std::pair<const char*, std::string> cases[] = {
        {"Cement_Bin1_Silo2_Old", form},
        {"Cement_BinX_Silo2", ": 'X' in the legacy name is not a bin or silo number"},
        {"Cement_Bin1_Silo", ": '' in the legacy name is not a bin or silo number"},
        {"X_Cement_Bin1_Silo2", form},
        {"Cement_Bin1_Silo99999999999999999999",
         ": '99999999999999999999' in the legacy name is not a bin or silo number"},
    };
    for (const auto& [section, why] : cases) {
        SCOPED_TRACE(section);
        ts::TempDir dir;
        const auto fn = dir.write("placemnt.ini", std::string("[CementSilo2]\nName=a\n[") + section + "]\nName=b\n");
        EXPECT_THROW_MSG(placements_from_ini_f(fn, &wired), ValueError,
                         fn + ": placement section '" + section + "'" + why);
        // Without a wiring the same file loads, and the malformed section is passed over
        // unexamined.
        EXPECT_EQ(placements_from_ini_f(fn).keys(), std::vector<std::string>{"CementSilo2"});
    }
}

TEST(IniGetEmptyToNone, BlankAndMissingAreNull) {
    KelConfigParser doc = KelConfigParser::from_string("[DEFAULT]\nInherited=d\n[S]\nA=x y\nB=\n");
    // The blanks are set directly, so this case does not depend on how the parser treats white
    // space after "=".
    doc.set_text("S", "C", " \t ");
    EXPECT_EQ(ini_get_empty_to_none(doc, "S", "A"), "x y");
    EXPECT_EQ(ini_get_empty_to_none(doc, "S", "Inherited"), "d");
    for (const char* option : {"B", "C", "missing"}) EXPECT_EQ(ini_get_empty_to_none(doc, "S", option), std::nullopt);
    // A missing section gives null as well, so callers need not test for the section first.
    EXPECT_EQ(ini_get_empty_to_none(doc, "Nowhere", "A"), std::nullopt);
}

// The match is case-sensitive and only at the start of the name. "Addition" is not among the class
// words, so such a silo loses its type when it is read back from a file.
TEST(GetMaterialType, ClassWordThatBeginsTheName) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"AggregateSilo1", "Aggregate"},
        {"AdmixtureSilo2", "Admixture"},
        {"CementSilo3", "Cement"},
        {"WaterSilo1", "Water"},
        {"Mixer1", "Mixer"},
        {"Lift1", "Lift"},
        {"Miscellaneous", "Miscellaneous"},
        {"AdditionSilo1", std::nullopt},
        {"General", std::nullopt},
        {"cementSilo1", std::nullopt},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(get_material_type(name), type) << name;
}

TEST(PlacementWrite, BothNamesPerEntry) {
    ts::TempDir dir;
    // The old content is no INI text, which shows that the writer replaces the file without
    // parsing it.
    const auto fn = dir.write("placemnt.ini", "stale, not even INI\n");
    PlacementMap m;
    m.set("CementSilo2", placement("Cement", "CEM I", 1, Value()));
    m.set("Silo07", placement("Water", "Voda", 2, 5));  // the section name comes from type and number
    // Only the cement silo is wired, so it alone gets the extra legacy section, written ahead of
    // its node-name section. The water silo gets one section.
    const auto wired = wiring({{"Cement", 2, 1}});

    placements_to_ini_f(m, fn, &wired);
    const std::string cem = "Name=CEM I\nLongName=\nType=Cement\nSilo_Minor=1\nSubstitution=\n\n";
    EXPECT_EQ(ts::read_bytes(fn),
              ts::platform_lines("[Cement_Bin1_Silo2]\n" + cem + "[CementSilo2]\n" + cem +
                                 "[WaterSilo7]\nName=Voda\nLongName=\nType=Cement\nSilo_Minor=2\nSubstitution=5\n\n"));

    const std::string node_only = ts::platform_lines(
        "[CementSilo2]\n" + cem + "[WaterSilo7]\nName=Voda\nLongName=\nType=Cement\nSilo_Minor=2\nSubstitution=5\n\n");
    placements_to_ini_f(m, fn);
    EXPECT_EQ(ts::read_bytes(fn), node_only);
    const SiloToBin empty;
    placements_to_ini_f(m, fn, &empty);
    EXPECT_EQ(ts::read_bytes(fn), node_only);

    // Missing text fields are written empty.
    PlacementMap bare;
    // name, name_long and subtype may be absent from a record. type, silo_minor and substitution
    // must be present, though the last may be null, as here.
    bare.set("CementSilo1", NodeRecord{{"type", "Cement"}, {"silo_minor", 1}, {"substitution", Value()}});
    placements_to_ini_f(bare, fn);
    EXPECT_EQ(ts::read_bytes(fn),
              ts::platform_lines("[CementSilo1]\nName=\nLongName=\nType=\nSilo_Minor=1\nSubstitution=\n\n"));

    // An empty map still writes, and leaves a file of zero bytes.
    placements_to_ini_f(PlacementMap{}, fn);
    EXPECT_EQ(ts::read_bytes(fn), "");
}

// Cement and Aggregate are wired, so the writer makes five sections for three entries, and the
// reader must merge them back into three.
TEST(PlacementWrite, ReadBackWithTheSameWiring) {
    ts::TempDir dir;
    const auto fn = dir.file("placemnt.ini");
    PlacementMap m;
    NodeRecord cement = placement("Cement", "CEM II/B-S 32,5 R", 1, 3);
    // These Czech letters exist in Windows-1250, the encoding of the file, so they survive the
    // round trip.
    cement.set("name_long", "Směsný cement");
    m.set("CementSilo1", cement);
    // Null fields are written as empty values and must come back as null, not as empty text.
    m.set("AggregateSilo3", placement("Aggregate", Value(), Value(), Value()));
    m.set("AdditionSilo4", placement("Addition", "Popílek", 1, Value()));
    const auto wired = wiring({{"Cement", 1, 2}, {"Aggregate", 3, 1}});

    placements_to_ini_f(m, fn, &wired);
    const PlacementMap back = placements_from_ini_f(fn, &wired);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_TRUE(back.at("CementSilo1").same_order_as(cement));
    EXPECT_TRUE(back.at("AggregateSilo3").same_order_as(m.at("AggregateSilo3")));
    NodeRecord addition = m.at("AdditionSilo4");
    addition.set("type", Value());  // "Addition" is no class word of a section name
    EXPECT_TRUE(back.at("AdditionSilo4").same_order_as(addition));
}

// The writer must accept the whole map before it touches the file. A missing field is refused with
// the field's name in the message, a bad key with the key itself.
TEST(PlacementWrite, RefusedEntriesLeaveTheFileAsItWas) {
    NodeRecord no_type = placement("Cement", "a", 1, 1);
    no_type.erase("type");
    NodeRecord no_minor = placement("Cement", "a", 1, 1);
    no_minor.erase("silo_minor");
    NodeRecord no_subst = placement("Cement", "a", 1, 1);
    no_subst.erase("substitution");
    const struct {
        const char* what;
        const char* key;
        NodeRecord record;
        const char* needle;
    } cases[] = {
        {"no type", "CementSilo1", no_type, "'type'"},
        {"no silo_minor", "CementSilo1", no_minor, "'silo_minor'"},
        {"no substitution", "CementSilo1", no_subst, "'substitution'"},
        {"null type", "General", placement(Value(), "a", 1, 1), "'General'"},
        {"key without number", "CementSilo", placement("Cement", "a", 1, 1), "'CementSilo'"},
        {"character outside Windows-1250", "CementSilo1", placement("Cement", "水泥", 1, 1), "U+"},
        {"list as a value", "CementSilo1", placement("Cement", List{1}, 1, 1), "Name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ts::TempDir dir;
        const std::string before = "[CementSilo1]\nName=kept\n";
        const auto fn = dir.write("placemnt.ini", before);
        PlacementMap m;
        // A valid entry goes in first, so a writer that wrote entry by entry would already have
        // changed the file when it met the bad one.
        m.set("AggregateSilo1", placement("Aggregate", "fine", 1, 1));
        m.set(c.key, c.record);
        // Only a part of the message is compared, hence the explicit catch; the needle names the
        // field, key, option or character at fault.
        try {
            placements_to_ini_f(m, fn);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
        }
        EXPECT_EQ(ts::read_bytes(fn), before);
        // One directory entry means that no temporary file is left behind by the failed write.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
}
