// parameters.ini: key functions, legacy section names, the value rule, reading both generations of
// section names, and writing under both with the change counter.
#include "plantlib/parameters.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "plantlib/config_parser.hpp"
#include "test_support.hpp"

using namespace plantlib;
using testing_support::platform_lines;
using testing_support::read_bytes;
using testing_support::TempDir;

namespace {

SiloToBin cement3_to(int bin) {
    SiloToBin m;
    m.set("Cement", 3, bin);
    return m;
}

std::string opt(const std::optional<std::string>& s) { return s ? *s : "<none>"; }

}  // namespace

TEST(ParametersKeys, NodeTypeMaterialAndIndex) {
    struct Case {
        const char* key;
        const char* type;
        const char* material;
        std::optional<std::int64_t> index;
    };
    const Case cases[] = {
        {"AggregateBin1", "Bin", "Aggregate", 1},
        {"Cement_Bin2_Silo3", "Bin", "Cement", 3},  // "Bin" is tested before "Silo"
        {"WaterScale12", "Scale", "Water", 12},
        {"CementSilo07", "Silo", "Cement", 7},
        {"Lift2", "Lift", "Lift", 2},
        {"Miscellaneous", "Miscellaneous", "Miscellaneous", std::nullopt},
        {"Mixer1", "Mixer", "Mixer", 1},
        {"AdditionBin1", "Bin", "<none>", 1},  // "Addition" is no material
        {"AggregateReservoir1", "<none>", "Aggregate", 1},
        {"Conveyer1", "<none>", "<none>", 1},
        {"WaterAdditionalSilo", "Silo", "Water", std::nullopt},
        {"", "<none>", "<none>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(opt(get_node_type(c.key)), c.type);
        EXPECT_EQ(opt(get_material(c.key)), c.material);
        EXPECT_EQ(get_index(c.key), c.index);
    }
    EXPECT_EQ(get_index(std::nullopt), std::nullopt);
}

TEST(ParametersKeys, LegacySectionNames) {
    const SiloToBin wired = cement3_to(2);
    const SiloToBin empty;
    struct Case {
        const char* key;
        const SiloToBin* map;
        const char* legacy;
    };
    const Case cases[] = {
        {"AggregateBin1", nullptr, "Aggregate_Bin1"},
        {"WaterScale2", nullptr, "Water_Scale2"},
        {"CementSilo3", &wired, "Cement_Bin2_Silo3"},
        {"CementSilo3", &empty, "<none>"},
        {"CementSilo3", nullptr, "<none>"},
        {"CementSilo4", &wired, "<none>"},
        {"Lift1", nullptr, "Lift"},
        {"Lift2", nullptr, "Lift"},
        {"Mixer2", nullptr, "Mixer"},
        {"Miscellaneous", nullptr, "Miscellaneous"},
        {"Conveyer1", nullptr, "<none>"},
        {"AggregateReservoir1", nullptr, "<none>"},
        {"WaterAdditionalSilo", &wired, "<none>"},
        // A bin or scale without a material word or a number has no legacy name.
        {"AdditionBin1", nullptr, "<none>"},
        {"AggregateBin", nullptr, "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(opt(calc_legacy_section(c.key, c.map)), c.legacy);
    }
}

TEST(ParametersValueRule, ConvertsByThePresenceOfAPoint) {
    EXPECT_TRUE(from_str("").is_null());
    EXPECT_TRUE(from_str("7").is_int());
    EXPECT_EQ(from_str("7"), Value(7));
    EXPECT_EQ(from_str("-3"), Value(-3));
    for (const char* real : {"2.0", "2.", ".5", "1.5e3"}) {
        SCOPED_TRACE(real);
        EXPECT_TRUE(from_str(real).is_real());
    }
    EXPECT_EQ(from_str("1.5e3").as_real(), 1500.0);
    for (const char* bad : {"1,5", "1e3", "abc", "1.2.3", "inf"})
        EXPECT_THROW_MSG(from_str(bad), ValueError, std::string("not a number: '") + bad + "'");
}

TEST(ParametersRead, SectionNamesOfBothGenerations) {
    TempDir dir;
    const auto fn = dir.write("parameters.ini",
                              "[General]\nChanges=4\n"
                              "[Aggregate_Bin1]\nCapacity=1.5\nClose_Delay=2\n"
                              "[Lift]\nStart_Delay=3\n"
                              "[Mixer]\nVolume=\n"
                              "[Miscellaneous]\nConveyer_Finish_Duration=30\n"
                              "[Cement_Bin02_Silo03]\nBatch_Fine=5\n"
                              "[AggregateBin1]\nCapacity=2.5\n");
    const ParametersMap p = parameters_from_ini_f(fn);
    EXPECT_EQ(p.keys(), (std::vector<std::string>{"AggregateBin1", "Lift1", "Mixer1", "Miscellaneous", "CementSilo3"}));
    // The later section wins whole, at the place of the first.
    EXPECT_TRUE(p.at("AggregateBin1").same_order_as(NodeRecord{{"Capacity", 2.5}}));
    EXPECT_TRUE(p.at("Mixer1").at("Volume").is_null());
    EXPECT_EQ(p.at("CementSilo3").at("Batch_Fine"), Value(5));
}

TEST(ParametersRead, LegacySiloSectionsNeedTheWiringToAgree) {
    TempDir dir;
    const auto fn = dir.write("parameters.ini", "[Cement_Bin2_Silo3]\nBatch_Fine=5\n");
    const SiloToBin to2 = cement3_to(2), to1 = cement3_to(1), empty;
    SiloToBin other;
    other.set("Cement", 4, 2);
    EXPECT_TRUE(parameters_from_ini_f(fn, &to2).contains("CementSilo3"));
    EXPECT_TRUE(parameters_from_ini_f(fn, &to1).empty());
    EXPECT_TRUE(parameters_from_ini_f(fn, &other).empty());
    EXPECT_TRUE(parameters_from_ini_f(fn, &empty).contains("CementSilo3"));
    EXPECT_TRUE(parameters_from_ini_f(fn, nullptr).contains("CementSilo3"));
}

TEST(ParametersRead, DefaultsFollowEachSectionsOwnOptions) {
    TempDir dir;
    const auto fn = dir.write("parameters.ini", "[DEFAULT]\nRange=100\n[WaterScale1]\nTolerance=0.5\n");
    const ParametersMap p = parameters_from_ini_f(fn);
    const NodeRecord& r = p.at("WaterScale1");
    EXPECT_EQ(r.keys(), (std::vector<std::string>{"Tolerance", "Range"}));
}

TEST(ParametersRead, MissingFileAndGeneralOnlyAreEmpty) {
    TempDir dir;
    EXPECT_TRUE(parameters_from_ini_f(dir.file("none.ini")).empty());
    EXPECT_TRUE(parameters_from_ini_f(dir.write("p.ini", "[General]\nChanges=1\n")).empty());
}

TEST(ParametersRead, Failures) {
    TempDir dir;
    struct Case {
        const char* text;
        const char* message;  // after the file's name
    };
    const Case cases[] = {
        {"[Mixer]\nVolume=1,5\n", "section [Mixer], option 'Volume': not a number: '1,5'"},
        {"[Mixer]\nVolume=1e3\n", "section [Mixer], option 'Volume': not a number: '1e3'"},
        {"[Cement_Bin2_Silo3_x]\nA=1\n",
         "section [Cement_Bin2_Silo3_x]: a silo section name must read <material>_Bin<b>_Silo<s>"},
        {"[Cement_BinX_Silo3]\nA=1\n", "section [Cement_BinX_Silo3]: 'X' is not a decimal number"},
        {"[Cement_Bin2_Silo]\nA=1\n", "section [Cement_Bin2_Silo]: '' is not a decimal number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto fn = dir.write("bad.ini", c.text);
        EXPECT_THROW_MSG(parameters_from_ini_f(fn), ValueError, fn + ": " + c.message);
    }
}

TEST(ParametersWrite, ChangeCounter) {
    TempDir dir;
    const auto fn = dir.file("parameters.ini");
    parameters_to_ini_f({}, fn);
    EXPECT_EQ(read_bytes(fn), platform_lines("[General]\nChanges=1\n\n"));
    parameters_to_ini_f({}, fn);
    EXPECT_EQ(read_bytes(fn), platform_lines("[General]\nChanges=2\n\n"));
    for (const char* old : {"[General]\nChanges=abc\n", "[Other]\nA=1\n", "[General]\nChanges=9223372036854775807\n"}) {
        SCOPED_TRACE(old);
        dir.write("parameters.ini", old);
        parameters_to_ini_f({}, fn);
        EXPECT_EQ(read_bytes(fn), platform_lines("[General]\nChanges=1\n\n"));
    }
}

TEST(ParametersWrite, BothGenerationsAndSharedLegacySections) {
    TempDir dir;
    const auto fn = dir.file("parameters.ini");
    ParametersMap p;
    p.set("Lift1", NodeRecord{{"A", 1}, {"B", 2}});
    p.set("Lift2", NodeRecord{{"A", 5}});
    p.set("CementSilo3", NodeRecord{{"Batch_Fine", 2.5}, {"Flag", true}, {"Empty", Value()}});
    parameters_to_ini_f(p, fn);
    EXPECT_EQ(read_bytes(fn), platform_lines("[General]\nChanges=1\n\n"
                                             "[Lift]\nA=5\nB=2\n\n"
                                             "[Lift1]\nA=1\nB=2\n\n"
                                             "[Lift2]\nA=5\n\n"
                                             "[CementSilo3]\nBatch_Fine=2.5\nFlag=1\nEmpty=\n\n"));

    const SiloToBin wired = cement3_to(2);
    parameters_to_ini_f(ParametersMap{{"CementSilo3", NodeRecord{{"Batch_Fine", 2.5}}}}, fn, &wired);
    EXPECT_EQ(read_bytes(fn), platform_lines("[General]\nChanges=2\n\n"
                                             "[Cement_Bin2_Silo3]\nBatch_Fine=2.5\n\n"
                                             "[CementSilo3]\nBatch_Fine=2.5\n\n"));
}

TEST(ParametersWrite, ReadsBackUnderNodeKeys) {
    TempDir dir;
    const auto fn = dir.file("parameters.ini");
    const SiloToBin wired = cement3_to(2);
    ParametersMap p;
    p.set("Mixer1", NodeRecord{{"Volume", 3.0}, {"Idle_Duration", 120}});
    p.set("Mixer2", NodeRecord{{"Volume", 2.0}});
    p.set("AggregateBin1", NodeRecord{{"Capacity", 1.5}, {"Flag", false}, {"Empty", Value()}});
    p.set("CementSilo3", NodeRecord{{"Batch_Fine", -4}});
    p.set("Conveyer1", NodeRecord{{"X", 1e-4}});
    parameters_to_ini_f(p, fn, &wired);
    const ParametersMap back = parameters_from_ini_f(fn, &wired);
    ASSERT_EQ(back.keys(), p.keys());
    for (const auto& [key, rec] : p) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(back.at(key).same_order_as(rec));
    }
    EXPECT_TRUE(back.at("AggregateBin1").at("Flag").is_int());
}

TEST(ParametersWrite, TextThatCannotBeReadBack) {
    TempDir dir;
    const auto fn = dir.file("parameters.ini");
    parameters_to_ini_f(ParametersMap{{"Mixer1", NodeRecord{{"Name", "abc"}, {"Tiny", 1e-5}}}}, fn);
    EXPECT_NE(read_bytes(fn).find(platform_lines("Name=abc\nTiny=1e-05\n")), std::string::npos);
    EXPECT_THROW_MSG(parameters_from_ini_f(fn), ValueError,
                     fn + ": section [Mixer], option 'Name': not a number: 'abc'");
}

TEST(ParametersWrite, FailedWriteLeavesTheFileIntact) {
    TempDir dir;
    const auto fn = dir.write("parameters.ini", "[General]\nChanges=7\n");
    // Not representable in Windows-1250.
    EXPECT_THROW(parameters_to_ini_f(ParametersMap{{"Mixer1", NodeRecord{{"Name", "\xe2\x82\xac\xe4\xb8\xad"}}}}, fn),
                 Error);
    EXPECT_EQ(read_bytes(fn), "[General]\nChanges=7\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // A file that does not parse is not replaced either.
    dir.write("parameters.ini", "no header\n");
    EXPECT_THROW(parameters_to_ini_f({}, fn), Error);
    EXPECT_EQ(read_bytes(fn), "no header\n");
}
