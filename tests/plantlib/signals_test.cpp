/*
 * Checks how channel numbers in base.ini become IORSH signal names, and how calibrations are
 * looked up from such names. The readers of single options come first, then the two maps built
 * from the signal sections, the silo wiring drawn from the names of outputs, and the offsets and
 * coefficients found by the digits that end a signal name. Input is INI text, parsed in memory or
 * written to a temporary directory, and its source name leads many of the error messages compared
 * here. The last test runs the map and wiring builders over the sample plant's base.ini.
 */
#include "plantlib/signals.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plantlib/config_parser.hpp"
#include "plantlib/errors.hpp"
#include "test_support.hpp"

using namespace plantlib;
namespace ts = testing_support;

namespace {

using Sig = std::optional<std::string>;

// The second argument is the source name that error messages start with; no such file is opened.
KelConfigParser ini_of(std::string_view text) { return KelConfigParser::from_string(text, "base.ini"); }

// A vector keeps the iteration order, so comparing the result checks the order of the map as well
// as its content.
std::vector<std::pair<std::string, std::string>> entries(const SignalNameMap& m) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : m) out.emplace_back(k, v);
    return out;
}

std::vector<SiloToBin::Entry> entries(const SiloToBin& m) { return {m.begin(), m.end()}; }

}  // namespace

// Binary names pad the channel to three digits and analog ones to two, and longer numbers are kept
// whole: 1000 gives IORSH_DI_1000. A minus marks an inverted binary signal with "!", while an
// analog name just loses the sign.
TEST(SignalReaders, ValueForms) {
    // ddo holds the expected output name, as do is a keyword of C++.
    struct Case {
        std::string value;
        Sig di, ddo, ai;
    };
    // The sign is taken from the text, since "-0" still gives an inverted channel 0. The
    // unassigned marks "x", "255" and the empty value are matched as text too: "0255" and "-255"
    // are real assignments to channel 255. The lowest 64-bit number checks that its magnitude, one
    // more than the signed type can hold, is formed without overflow.
    const std::vector<Case> cases = {
        {"5", "IORSH_DI_005", "IORSH_DO_005", "IORSH_AI_05"},
        {"-12", "!IORSH_DI_012", "!IORSH_DO_012", "IORSH_AI_12"},
        {"-0", "!IORSH_DI_000", "!IORSH_DO_000", "IORSH_AI_00"},
        {"-255", "!IORSH_DI_255", "!IORSH_DO_255", "IORSH_AI_255"},
        {"0255", "IORSH_DI_255", "IORSH_DO_255", "IORSH_AI_255"},
        {"+7", "IORSH_DI_007", "IORSH_DO_007", "IORSH_AI_07"},
        {"100", "IORSH_DI_100", "IORSH_DO_100", "IORSH_AI_100"},
        {"1000", "IORSH_DI_1000", "IORSH_DO_1000", "IORSH_AI_1000"},
        {"-9223372036854775808", "!IORSH_DI_9223372036854775808", "!IORSH_DO_9223372036854775808",
         "IORSH_AI_9223372036854775808"},
        {"x", std::nullopt, std::nullopt, std::nullopt},
        {"255", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("value '" + c.value + "'");
        const auto ini = ini_of("[S]\nK=" + c.value + "\n");
        EXPECT_EQ(get_di_sig(ini, "S", "K"), c.di);
        EXPECT_EQ(get_do_sig(ini, "S", "K"), c.ddo);
        EXPECT_EQ(get_ai_sig(ini, "S", "K"), c.ai);
    }
    // A missing option or section is not assigned; an option in DEFAULT is seen by every section.
    const auto ini = ini_of("[DEFAULT]\nD=3\n[S]\nK=1\n");
    EXPECT_EQ(get_di_sig(ini, "S", "Missing"), std::nullopt);
    EXPECT_EQ(get_do_sig(ini, "Missing", "K"), std::nullopt);
    EXPECT_EQ(get_ai_sig(ini, "Missing", "K"), std::nullopt);
    EXPECT_EQ(get_di_sig(ini, "S", "D"), "IORSH_DI_003");
}

// Only a lower-case "x" means unassigned; "X" is an error like any other text. Decimals and
// hexadecimal forms are not integers here.
TEST(SignalReaders, TextThatIsNotANumber) {
    for (const std::string value : {"X", "abc", "5.0", "1,5", "0x10"}) {
        SCOPED_TRACE(value);
        const auto ini = ini_of("[BinaryInput_Signals]\nI_Mxr1on=" + value + "\n");
        // The message gives source, section, option and the raw value, and is the same for all
        // three readers.
        const std::string message =
            "base.ini: section 'BinaryInput_Signals', option 'I_Mxr1on': not an integer: '" + value + "'";
        EXPECT_THROW_MSG(get_di_sig(ini, "BinaryInput_Signals", "I_Mxr1on"), NotANumberError, message);
        EXPECT_THROW_MSG(get_do_sig(ini, "BinaryInput_Signals", "I_Mxr1on"), NotANumberError, message);
        EXPECT_THROW_MSG(get_ai_sig(ini, "BinaryInput_Signals", "I_Mxr1on"), NotANumberError, message);
    }
}

// The first part holds a plain signal, the second an inverted one with its "!" removed, so at most
// one of them is set.
TEST(SignalReaders, PositiveAndNegativeParts) {
    using Pair = std::pair<Sig, Sig>;
    EXPECT_EQ(sig_to_pos_and_neg(std::nullopt), (Pair{std::nullopt, std::nullopt}));
    EXPECT_EQ(sig_to_pos_and_neg("!IORSH_DI_012"), (Pair{std::nullopt, "IORSH_DI_012"}));
    EXPECT_EQ(sig_to_pos_and_neg("IORSH_DI_012"), (Pair{"IORSH_DI_012", std::nullopt}));
    // Empty text counts as a signal that is present, unlike null, and goes to the positive part.
    EXPECT_EQ(sig_to_pos_and_neg(""), (Pair{"", std::nullopt}));
}

// The two maps are filled side by side but are not exact inverses once a key or a channel is
// repeated.
TEST(SignalMaps, OrderAliasesAndReplacement) {
    ts::TempDir dir;
    // The sections stand out of order on purpose, and the lines end in CR LF. Values that mean
    // unassigned (Unused, O_Horn, O_Semaphore, O_Empty) leave no entry, and General is not a
    // signal section.
    const auto fn = dir.write("base.ini",
                              "[General]\r\nApplication=x\r\n"
                              "[AnalogOutput_Signals]\r\nValve=7\r\n"
                              "[AnalogInput_Signals]\r\nConsistency=3\r\nNegative=-5\r\nUnused=x\r\n"
                              "[BinaryInput_Signals]\r\nI_Mxr1on=5\r\nI_Lft1fuseOK=-12\r\nI_Same=5\r\n"
                              "[BinaryOutput_Signals]\r\nO_Horn=x\r\nO_Semaphore=255\r\nO_Empty=\r\n"
                              "O_Big=1000\r\nI_Mxr1on=6\r\n");
    const auto maps = build_signal_maps(fn);
    using E = std::vector<std::pair<std::string, std::string>>;
    // Sections DI, DO, AI, AO whatever their order in the file; a key in two sections keeps the
    // later section's name at its first place; a channel named twice keeps the later key.
    EXPECT_EQ(entries(maps.base_to_ior), (E{{"I_Mxr1on", "IORSH_DO_006"},
                                            {"I_Lft1fuseOK", "IORSH_DI_012"},
                                            {"I_Same", "IORSH_DI_005"},
                                            {"O_Big", "IORSH_DO_1000"},
                                            {"Consistency_val", "IORSH_AI_03_VAL"},
                                            {"Consistency", "IORSH_AI_03"},
                                            {"Negative_val", "IORSH_AI_05_VAL"},
                                            {"Negative", "IORSH_AI_05"},
                                            {"Valve", "IORSH_AO_07"}}));
    // I_Mxr1on and I_Same both name input 5, so IORSH_DI_005 leads to I_Same, the later key.
    // IORSH_DO_006 follows IORSH_DO_1000 because it is a new name here, placed in file order.
    EXPECT_EQ(entries(maps.ior_to_base), (E{{"IORSH_DI_005", "I_Same"},
                                            {"IORSH_DI_012", "I_Lft1fuseOK"},
                                            {"IORSH_DO_1000", "O_Big"},
                                            {"IORSH_DO_006", "I_Mxr1on"},
                                            {"IORSH_AI_03_VAL", "Consistency_val"},
                                            {"IORSH_AI_03", "Consistency"},
                                            {"IORSH_AI_05_VAL", "Negative_val"},
                                            {"IORSH_AI_05", "Negative"},
                                            {"IORSH_AO_07", "Valve"}}));
}

TEST(SignalMaps, MissingFileAndBadValue) {
    ts::TempDir dir;
    const auto maps = build_signal_maps(dir.file("absent.ini"));
    EXPECT_TRUE(maps.base_to_ior.empty());
    EXPECT_TRUE(maps.ior_to_base.empty());
    // The bad value stands in the last section read, after a good one: one unreadable assignment
    // fails the whole build and no partial maps are returned.
    const auto bad = dir.write("base.ini", "[BinaryInput_Signals]\nI_PC=1\n[AnalogOutput_Signals]\nValve=X\n");
    EXPECT_THROW_MSG(build_signal_maps(bad), NotANumberError,
                     bad + ": section 'AnalogOutput_Signals', option 'Valve': not an integer: 'X'");
}

// The wiring is read from option names such as O_CEM2intoBin3, which puts Cement silo 2 on bin 3.
// The value matters only in that "x" and "255" mean the output is not wired.
TEST(SiloWiring, HighestWiredBinWins) {
    ts::TempDir dir;
    struct Case {
        std::string outputs;
        std::vector<SiloToBin::Entry> want;
    };
    // With bins 1 and 3 both wired the result is 3; with bin 3 unassigned it falls back to 1.
    const std::vector<Case> cases = {
        {"O_CEM2intoBin1=17\nO_CEM2intoBin3=18\n", {{"Cement", 2, 3}}},
        {"O_CEM2intoBin1=17\nO_CEM2intoBin3=x\n", {{"Cement", 2, 1}}},
        {"O_CEM2intoBin1=17\nO_CEM2intoBin3=255\n", {{"Cement", 2, 1}}},
        // Empty and non-numeric values still wire the silo.
        {"O_WTR1intoBin2=\nO_ADM3intoBin4=abc\n", {{"Water", 1, 2}, {"Admixture", 3, 4}}},
        // Two-digit silos and bins are not looked at.
        {"O_AGG1intoBin10=4\nO_AGG10intoBin1=5\n", {}},
        // Class order, then silo, whatever the file order.
        {"O_ADM1intoBin1=1\nO_AGG9intoBin9=2\nO_AGG1intoBin2=3\nO_CEM1intoBin1=4\n",
         {{"Aggregate", 1, 2}, {"Aggregate", 9, 9}, {"Cement", 1, 1}, {"Admixture", 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputs);
        const auto fn = dir.write("base.ini", "[BinaryOutput_Signals]\n" + c.outputs);
        EXPECT_EQ(entries(load_silo_to_bin_mapping(fn)), c.want);
    }
    // The section may be empty as long as it exists: options from DEFAULT then count as its own.
    const auto defaults = dir.write("defaults.ini", "[DEFAULT]\nO_AGG2intoBin1=3\n[BinaryOutput_Signals]\n");
    EXPECT_EQ(load_silo_to_bin_mapping(defaults).find("Aggregate", 2), 1);

    // Unlike the signal maps, which are simply empty for an absent file, the wiring insists on its
    // section, so an absent file is reported as a missing section.
    const auto no_section = dir.write("nosection.ini", "[BinaryInput_Signals]\nI_PC=1\n");
    EXPECT_THROW_MSG(load_silo_to_bin_mapping(no_section), MissingSectionError,
                     no_section + ": no section 'BinaryOutput_Signals'");
    EXPECT_THROW_MSG(load_silo_to_bin_mapping(dir.file("absent.ini")), MissingSectionError,
                     dir.file("absent.ini") + ": no section 'BinaryOutput_Signals'");
}

TEST(Calibrations, AnalogAndCounter) {
    const auto settings = KelConfigParser::from_string(
        "[AnalogInput_Offsets]\nOffset5=-12\nOffset23=4\nOffset123=9\nOffset7=abc\n"
        "[AnalogInput_Coefficients]\nCoefficient5=0.25\nCoefficient23=2\nCoefficient123=3\nCoefficient7=1\n"
        "[Counter_Coefficients]\nCounter5=0.5\n",
        "settings.ini");
    // The zero padding is dropped for the lookup: "05" leads to Offset5 and Coefficient5.
    auto cal = get_ai_offset_coeff(settings, "IORSH_AI_05");
    EXPECT_EQ(cal.offset, -12);
    EXPECT_EQ(cal.coefficient, 0.25);
    // An input from 100 up uses the slot of its last two digits: settings.ini has slots 0..99.
    cal = get_ai_offset_coeff(settings, "IORSH_AI_123");
    EXPECT_EQ(cal.offset, 4);
    EXPECT_EQ(cal.coefficient, 2.0);
    // A bad number is reported under the settings option, not under the signal asked for.
    EXPECT_THROW_MSG(get_ai_offset_coeff(settings, "IORSH_AI_07"), NotANumberError,
                     "settings.ini: section 'AnalogInput_Offsets', option 'Offset7': not an integer: 'abc'");
    EXPECT_THROW_MSG(get_ai_offset_coeff(settings, "IORSH_AI_09"), MissingOptionError,
                     "settings.ini: no option 'Offset9' in section 'AnalogInput_Offsets'");
    // A parser made without a source name leaves the prefix out of the message.
    EXPECT_THROW_MSG(get_ai_offset_coeff(KelConfigParser(), "IORSH_AI_05"), MissingSectionError,
                     "no section 'AnalogInput_Offsets'");
    // The name must end in two digits, so neither a bare prefix nor the single digit "7" will do.
    EXPECT_THROW_MSG(get_ai_offset_coeff(settings, "IORSH_AI_"), ValueError,
                     "signal name 'IORSH_AI_' does not end in a two-digit channel number");
    EXPECT_THROW_MSG(get_counter_coeff(settings, "7"), ValueError,
                     "signal name '7' does not end in a two-digit channel number");

    // The counter slot fits the remainder of the channel divided by 8: 21 and 13 both give
    // Counter5, and 14 gives Counter6. The digits are taken from the end of the name, so a leading
    // "!" makes no difference.
    EXPECT_EQ(get_counter_coeff(settings, "IORSH_DI_021"), 0.5);
    EXPECT_EQ(get_counter_coeff(settings, "!IORSH_DI_013"), 0.5);
    EXPECT_THROW_MSG(get_counter_coeff(settings, "IORSH_DI_014"), MissingOptionError,
                     "settings.ini: no option 'Counter6' in section 'Counter_Coefficients'");
}

// The sample plant's base.ini: every assignment parses, and the wiring is the plant's.
TEST(SamplePlant, SignalMapsAndWiring) {
    const auto base_ini = (ts::sample_plant() / "set" / "base.ini").string();
    const auto maps = build_signal_maps(base_ini);
    EXPECT_EQ(maps.base_to_ior.at("I_Lft1fuseOK"), "IORSH_DI_020");
    EXPECT_EQ(maps.ior_to_base.at("IORSH_AI_06_VAL"), "Consistency_val");
    EXPECT_EQ(maps.ior_to_base.at("IORSH_AO_01"), "Water_Valve_Position");
    // A signal without a channel has no entry at all, so callers must test for the key before
    // using at().
    EXPECT_FALSE(maps.base_to_ior.contains("Thermometer2"));

    // Several silos may share a bin (Aggregate 1 and 2 both feed bin 1), so the map can't be
    // turned round to find one silo for a bin. The list has to follow the class order, then the
    // silo number.
    const std::vector<SiloToBin::Entry> want = {
        {"Aggregate", 1, 1}, {"Aggregate", 2, 1}, {"Aggregate", 3, 2}, {"Aggregate", 4, 2}, {"Cement", 1, 1},
        {"Cement", 2, 1},    {"Water", 1, 1},     {"Water", 2, 2},     {"Admixture", 1, 1}, {"Admixture", 2, 2},
    };
    EXPECT_EQ(entries(load_silo_to_bin_mapping(base_ini)), want);
}
