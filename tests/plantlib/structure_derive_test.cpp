// The plant structure derived from base.ini, settings.ini and parameters.ini: machine nodes and
// their signals, silo wiring, sinks, bins folded into lifts or replaced by flowmeters, the
// parameters merge, weighing conveyor, first conveyor, chute and additional water, the log lines
// that announce the decisions, the failures, and the sample plant end to end.
#include "plantlib/structure_derive.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <vector>

#include "plantlib/config_parser.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/logging.hpp"
#include "plantlib/structure.hpp"
#include "test_support.hpp"

using namespace plantlib;
using testing_support::TempDir;

namespace {

// An INI document built in the test: sections and options in order of first setting.
class Ini {
public:
    // Setting an option that is already there rewrites its value in place, so a test can override
    // what small_plant or add_bin put in without writing the option twice. After small_plant,
    // set("Structure", "Mixers", "2") turns the one Mixers line from 1 into 2 and keeps its
    // position. Returning *this allows chained calls.
    Ini& set(const std::string& section, const std::string& option, const std::string& value) {
        auto& opts = sections_[section];
        for (auto& [k, v] : opts)
            if (k == option) {
                v = value;
                return *this;
            }
        opts.emplace_back(option, value);
        // The map sorts sections by name, so order_ alone holds the order in which text() writes
        // them. A section enters it once, with its first option.
        if (std::find(order_.begin(), order_.end(), section) == order_.end()) order_.push_back(section);
        return *this;
    }
    // Signals by their key's prefix: "I_" binary input, "O_" binary output, else analog input.
    Ini& sig(const std::string& key, const std::string& value) {
        // The prefix includes the underscore, so names without one of the two, such as
        // "Consistency" or "Thermometer3", end up in the analog section.
        const char* section = key.starts_with("I_")   ? "BinaryInput_Signals"
                              : key.starts_with("O_") ? "BinaryOutput_Signals"
                                                      : "AnalogInput_Signals";
        return set(section, key, value);
    }
    // Taking out the last option leaves the section itself: text() still writes its header. That
    // is how a test gets a [General] without Application, which is a different input from having
    // no [General] at all; the other overload makes that one.
    Ini& erase(const std::string& section, const std::string& option) {
        auto& opts = sections_[section];
        std::erase_if(opts, [&](const auto& kv) { return kv.first == option; });
        return *this;
    }
    // The name has to leave order_ together with the map entry, because text() looks up each name
    // in order_ with at(), which throws for a key that is not in the map.
    Ini& erase(const std::string& section) {
        std::erase(order_, section);
        sections_.erase(section);
        return *this;
    }
    // Values go out byte for byte with no escaping, so a test can put Windows-1250 bytes, blanks
    // or an empty value into the file exactly as it wants them read.
    std::string text() const {
        std::string out;
        for (const auto& s : order_) {
            out += "[" + s + "]\n";
            for (const auto& [k, v] : sections_.at(s)) out += k + "=" + v + "\n";
        }
        return out;
    }

private:
    std::vector<std::string> order_;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> sections_;
};

// One mixer and nothing else: no lifts, conveyors, reservoirs, probes, scales, bins or silos.
Ini small_plant() {
    // The zeros are written out because an absent count is an error, not a zero: without [Water]
    // Scales the derivation stops. The mixer's output also has a second use, as it creates
    // [BinaryOutput_Signals], a section the derivation insists on. The two input sections may be
    // absent and are not created here.
    Ini b;
    b.set("General", "Application", "Test");
    b.set("Structure", "Mixers", "1").set("Structure", "Lifts", "0");
    b.set("Structure", "Conveyers", "0").set("Structure", "Reservoirs", "0");
    for (const char* mat : {"Aggregate", "Admixture", "Cement", "Water"})
        b.set(mat, "Scales", "0").set(mat, "Bins", "0").set(mat, "Silos", "0");
    b.set("Aggregate", "MoistureProbes", "0");
    b.sig("O_Mxr1on", "1");
    return b;
}

// A bin of material `mat` with an opening output, weighed by scale 1 of that class.
void add_bin(Ini& b, const std::string& mat, const std::string& abbrev, int i, int silos = 0) {
    // Each call sets the material's bin count to i, so bins are added in ascending order and the
    // last call decides the count. It also sets Scales back to 1, so a test that wants two scales
    // sets that afterwards. The silos argument goes into the bin's own section; the material's
    // Silos count stays as it was. The opening output is 100 + i, for example 102 for bin 2,
    // whatever the material.
    const std::string n = std::to_string(i);
    b.set(mat, "Bins", n).set(mat, "Scales", "1");
    b.set(mat + "_Bin" + n, "CorrespondingScale", "1").set(mat + "_Bin" + n, "Silos", std::to_string(silos));
    b.sig("O_Bin" + n + abbrev + "open", std::to_string(100 + i));
}

// Offset and coefficient of analog input `channel`.
void calibrate(Ini& settings, int channel, const std::string& offset, const std::string& coefficient) {
    // The channel is part of the option name: channel 7 gives Offset7 and Coefficient7. The first
    // call also creates both sections, which changes the failure for another channel from an
    // absent section to an absent option.
    settings.set("AnalogInput_Offsets", "Offset" + std::to_string(channel), offset);
    settings.set("AnalogInput_Coefficients", "Coefficient" + std::to_string(channel), coefficient);
}

// The log lines of one derivation as "LEVEL: message", time stamps cut off.
class LogCapture {
public:
    // The level is debug because nearly all the lines the tests compare are DEBUG lines. The
    // members are initialised before this body runs, so the log path is ready here; the destructor
    // resets logging before the directory member is destroyed.
    LogCapture() { logging_setup(LogLevel::debug, file_, false); }
    ~LogCapture() { logging_reset(); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream f(file_);
        for (std::string line; std::getline(f, line);) {
            // The cut is at the first colon followed by a blank, so colons inside a time of day do
            // not count. A line without that separator is kept whole, so nothing logged disappears
            // from the comparison.
            const auto sep = line.find(": ");
            out.push_back(sep == std::string::npos ? line : line.substr(sep + 2));
        }
        return out;
    }

private:
    // Must stay declared before file_, whose initialiser calls dir_.file(): members are
    // initialised in the order of their declaration.
    TempDir dir_;
    std::string file_ = dir_.file("derive.log");
};

struct Derived {
    Structure stru;
    std::vector<std::string> log;

    std::string json(const std::string& key) const { return to_json(stru.at(key)); }
    // The log lines that contain `part`, in order.
    std::vector<std::string> log_with(std::string_view part) const {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.find(part) != std::string::npos) out.push_back(l);
        return out;
    }
};

// The derivation from the files written into dir, whose names the derivation's messages carry.
Derived derive_in(const TempDir& dir, const Ini& base, const Ini& settings = Ini(), const Ini& params = Ini()) {
    // All three files are written even when the Ini is empty, so a default argument means an empty
    // file, not an absent one.
    const auto b = dir.write("base.ini", base.text());
    const auto s = dir.write("settings.ini", settings.text());
    const auto p = dir.write("parameters.ini", params.text());
    Derived d;
    {
        // The block ends the capture before the result is returned. When the derivation throws,
        // the capture's destructor still runs, so a failure test does not leave logging pointed at
        // its temporary file.
        LogCapture capture;
        // The derivation takes parameters before settings, while derive_in takes settings before
        // parameters. All three are paths of the same type, so the compiler would accept a swap
        // without a word.
        d.stru = structure_from_base_ini_pre(b, p, s);
        d.log = capture.lines();
    }
    return d;
}

// For tests that do not need to know the file paths. A test that expects a path in an error
// message makes its own TempDir and calls derive_in, because the directory made here is gone by
// the time the caller could name it.
Derived derive(const Ini& base, const Ini& settings = Ini(), const Ini& params = Ini()) {
    TempDir dir;
    return derive_in(dir, base, settings, params);
}

using Lines = std::vector<std::string>;
using Keys = std::vector<std::string>;

// Keys from position `from` on; a negative position counts from the end.
template <class Map>
Keys keys_from(const Map& m, long from) {
    // With ten keys, -2 gives start 8 and so the last two keys, while 4 skips General, Final,
    // Other and the single mixer. The position is not clamped, so it has to lie within the number
    // of keys; first_keys, in contrast, caps its count at the size.
    const Keys all = m.keys();
    const long start = from < 0 ? static_cast<long>(all.size()) + from : from;
    return Keys(all.begin() + start, all.end());
}
Keys first_keys(const NodeRecord& r, std::size_t n) {
    const Keys all = r.keys();
    return Keys(all.begin(), all.begin() + static_cast<long>(std::min(n, all.size())));
}

}  // namespace

// ---- machine nodes ---------------------------------------------------------------------------------

TEST(DeriveMachines, GeneralFinalAndOther) {
    // The free path input shows two ways of treating a signal. Its sign selects the field name,
    // sig_freepath for 5 and sig_freepath_inv for -5, and when it is unassigned ("x") the field is
    // left out. The malfunction input, which is not set at all, appears as null instead.
    struct Case {
        const char* freepath;
        const char* other;
    };
    const Case cases[] = {
        {"-5",
         R"({"_type": "Other", "sig_powering_off": "IORSH_DI_002", "sig_other_malfunction": null, )"
         R"("sig_cnv_fuse_ok": null, "sig_cnv_fuse_not_ok": "IORSH_DI_004", "sig_freepath_inv": "IORSH_DI_005"})"},
        {"5", R"({"_type": "Other", "sig_powering_off": "IORSH_DI_002", "sig_other_malfunction": null, )"
              R"("sig_cnv_fuse_ok": null, "sig_cnv_fuse_not_ok": "IORSH_DI_004", "sig_freepath": "IORSH_DI_005"})"},
        {"x", R"({"_type": "Other", "sig_powering_off": "IORSH_DI_002", "sig_other_malfunction": null, )"
              R"("sig_cnv_fuse_ok": null, "sig_cnv_fuse_not_ok": "IORSH_DI_004"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.freepath);
        Ini b = small_plant();
        b.set("General", "Application", "Beton\xe1rna");  // Windows-1250
        // The -4 shows the sign choosing between two fields: it goes to sig_cnv_fuse_not_ok as
        // plain IORSH_DI_004, with no "!" in front, and sig_cnv_fuse_ok stays null.
        b.sig("I_PC", "1").sig("I_PoweringOff", "2").sig("I_CnvFuseOK", "-4").sig("I_FreePath", c.freepath);
        const Derived d = derive(b);
        EXPECT_EQ(d.json("General"),
                  R"({"_type": "General", "sig_pc": "IORSH_DI_001", "__plant_name": "Beton\u00e1rna"})");
        EXPECT_EQ(d.json("Final"), R"({"_type": "Final"})");
        EXPECT_EQ(d.json("Other"), c.other);
    }
    // Only the option goes, the [General] section stays. A plant without a name is accepted and
    // gets a null __plant_name.
    Ini no_name = small_plant();
    no_name.erase("General", "Application");
    EXPECT_TRUE(derive(no_name).stru.at("General").at("__plant_name").is_null());
}

TEST(DeriveMachines, MixersShareThePlantWideSignals) {
    Ini b = small_plant();
    b.set("Structure", "Mixers", "2");
    // "yes" is not an integer, and for this option that gives null instead of a failure. The
    // counts in [Structure] are stricter: Lifts=one ends the derivation.
    b.set("General", "ConsistencyIsDecimal", "1").set("General", "HydraulicBay", "yes");
    b.sig("O_Mxr1on", "1").sig("O_Mxr2on", "6").sig("I_Mxr1on", "-6");
    // The two inputs of a mixer are gathered into the one list sigs_is_open, semi before opened.
    // "x" marks an input as unassigned and it is left out of the list, so mixer 2 has a single
    // entry, not a null beside it.
    b.sig("I_Mxr1semi", "7").sig("I_Mxr1opened", "8").sig("I_Mxr2semi", "x").sig("I_Mxr2opened", "12");
    b.sig("O_Exhaust", "10").sig("Consistency", "6");
    Ini s;
    calibrate(s, 6, "200", "0.0125");
    const Derived d = derive(b, s);
    // I_Mxr1on is -6 and has no opposite field to go to, so the inversion is kept in the signal
    // name as "!IORSH_DI_006". The offset 200 stays an integer and the coefficient 0.0125 a real,
    // as they are written in settings.ini.
    EXPECT_EQ(
        d.json("Mixer1"),
        R"({"_type": "Mixer", "sig_start": "IORSH_DO_001", "sig_stop": null, "sig_open": null, "sig_close": null, )"
        R"("sig_is_running": "!IORSH_DI_006", "sigs_is_open": ["IORSH_DI_007", "IORSH_DI_008"], "sig_is_closed": null, )"
        R"("sig_is_cover_open": null, "sig_lubricate": null, "sig_exhaust": "IORSH_DO_010", )"
        R"("sig_consistency": "IORSH_AI_06", "consistency_coefficient": 0.0125, "consistency_offset": 200, )"
        R"("sig_moisture": null, "moisture_coefficient": null, "moisture_offset": null, "sink": "Final", )"
        R"("consistency_is_decimal": 1, "continuing_closing_of_bay": null, "hydraulic_bay": null})");
    // Start and open signals belong to this mixer, while the exhaust output, the consistency input
    // with its calibration and the options from [General] are the same as for mixer 1.
    EXPECT_EQ(
        d.json("Mixer2"),
        R"({"_type": "Mixer", "sig_start": "IORSH_DO_006", "sig_stop": null, "sig_open": null, "sig_close": null, )"
        R"("sig_is_running": null, "sigs_is_open": ["IORSH_DI_012"], "sig_is_closed": null, )"
        R"("sig_is_cover_open": null, "sig_lubricate": null, "sig_exhaust": "IORSH_DO_010", )"
        R"("sig_consistency": "IORSH_AI_06", "consistency_coefficient": 0.0125, "consistency_offset": 200, )"
        R"("sig_moisture": null, "moisture_coefficient": null, "moisture_offset": null, "sink": "Final", )"
        R"("consistency_is_decimal": 1, "continuing_closing_of_bay": null, "hydraulic_bay": null})");
    EXPECT_EQ(d.log_with("mixers"), Lines{"DEBUG: creating 2 mixers"});
}

TEST(DeriveMachines, MixerFilterCleaningPrefersTheDiffuser) {
    struct Case {
        const char* shake_off;
        const char* diffuser;
        const char* expected;  // JSON of sigs_filter_clean, "" when absent
    };
    // "x", an empty value and 255 all count as unassigned. When both outputs are assigned only the
    // diffuser is used: 11 and 12 give a list holding just IORSH_DO_012, and the shake-off output
    // serves when the diffuser has none.
    const Case cases[] = {
        {"x", "255", ""},
        {"11", "x", R"(["IORSH_DO_011"])"},
        {"11", "12", R"(["IORSH_DO_012"])"},
        {"", "12", R"(["IORSH_DO_012"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shake_off) + "/" + c.diffuser);
        Ini b = small_plant();
        b.sig("O_FilterShakeOff", c.shake_off).sig("O_OpenDiffuser", c.diffuser);
        const Derived d = derive(b);
        const NodeRecord& m = d.stru.at("Mixer1");
        // find() gives a null pointer for a field that is not there, which lets the test tell an
        // absent field from one that holds null. The first case expects it to be absent.
        const Value* f = m.find("sigs_filter_clean");
        EXPECT_EQ(f ? to_json(*f) : "", c.expected);
        if (f) {
            EXPECT_EQ(m.keys().back(), "sigs_filter_clean");
        }
    }
}

TEST(DeriveMachines, LiftInputsSplitByPolarity) {
    Ini b = small_plant();
    b.set("Structure", "Lifts", "1").set("General", "WaitWithTop", "1");
    // For each of these inputs the sign picks one field of a pair, and the other stays null. Rope
    // at -18 goes to sig_is_not_rope_loose. The zone input is named for the good state while its
    // fields are named for an open door, so the positive 19 goes to sig_is_not_door_open. No "!"
    // is left in any of them.
    b.sig("O_Lft1up", "12").sig("I_Lft1rope", "-18").sig("I_Lft1zoneOK", "19").sig("I_Lft1fuseOK", "20");
    const Derived d = derive(b);
    EXPECT_EQ(
        d.json("Lift1"),
        R"({"_type": "Lift", "sig_go_up": "IORSH_DO_012", "sig_go_down": null, "sig_go_wait": null, )"
        R"("sig_vibrator": null, "sig_is_down": null, "sig_is_waiting": null, "sig_is_up": null, "sig_is_total": null, )"
        R"("sig_is_rope_loose": null, "sig_is_not_rope_loose": "IORSH_DI_018", )"
        R"("sig_is_door_open": null, "sig_is_not_door_open": "IORSH_DI_019", )"
        R"("sig_is_fuse_ok": "IORSH_DI_020", "sig_is_not_fuse_ok": null, "wait_with_top": 1, "sink": "Mixer1"})");
    EXPECT_EQ(d.log_with("lifts"), Lines{"DEBUG: creating 1 lifts"});
}

TEST(DeriveMachines, ConveyerReservoirHornSemaphore) {
    Ini b = small_plant();
    b.set("Structure", "Conveyers", "1").set("Structure", "Reservoirs", "1");
    // The reservoir needs its opening output. It has no scale, so a reservoir without an output
    // could not be replaced by a flowmeter and the derivation would stop.
    b.sig("O_Cnv1AGGon", "16").sig("I_Cnv1AGGempty", "22").sig("O_Rsv1AGGopen", "18").sig("I_Rsv1AGGclosed", "24");
    b.sig("O_Horn", "19").sig("O_Semaphore", "-20");
    const Derived d = derive(b);
    // Nodes come out in the order they are created, and other tests rely on that when they take
    // keys from a fixed position or from the end.
    EXPECT_EQ(d.stru.keys(), (Keys{"General", "Final", "Other", "Mixer1", "Conveyer1", "AggregateReservoir1",
                                   "TruckChangeHorn", "Semaphore1"}));
    // With no lift, the conveyor feeds the reservoir. Its length of 5 is the default, and the fuse
    // field is null because no malfunction input is assigned.
    EXPECT_EQ(
        d.json("Conveyer1"),
        R"({"_type": "Conveyer", "sig_start": "IORSH_DO_016", "sig_stop": null, "sig_is_running": null, )"
        R"("sig_is_empty": "IORSH_DI_022", "length_sec": 5, "sink": "AggregateReservoir1", "sig_fuse_malfunction": null})");
    EXPECT_EQ(d.json("AggregateReservoir1"),
              R"({"_type": "Bin", "sig_open": "IORSH_DO_018", "sig_is_closed": "IORSH_DI_024", "sink": "Mixer1"})");
    EXPECT_EQ(d.json("TruckChangeHorn"), R"({"_type": "Horn", "sig_out": "IORSH_DO_019"})");
    EXPECT_EQ(d.json("Semaphore1"), R"({"_type": "Semaphore", "sig_green": "!IORSH_DO_020"})");
    // The counted kinds are announced even when the count is 0. The horn and the semaphore have no
    // count, and get a line because their outputs are assigned.
    EXPECT_EQ(d.log_with("creating"),
              (Lines{"DEBUG: creating 1 mixers", "DEBUG: creating 0 lifts", "DEBUG: creating 1 conveyers",
                     "DEBUG: creating 1 reservoirs", "DEBUG: creating horn", "DEBUG: creating semaphore",
                     "DEBUG: creating 0 moisture probes"}));
}

TEST(DeriveMachines, MoistureProbesWithTheirFallbacks) {
    Ini s;
    calibrate(s, 7, "410", "0.5");
    calibrate(s, 8, "398", "0.25");

    // A count of 0 is a count: no probe and no warning.
    Derived d = derive(small_plant(), s);
    EXPECT_TRUE(d.log_with("WARNING: Moisture").empty());

    // Old control systems name both the count and the inputs "Humidity".
    Ini b = small_plant();
    b.erase("Aggregate", "MoistureProbes").set("Aggregate", "HumidityProbes", "2");
    // Probe 1 has only the old name and takes channel 7. Probe 2 has both and must take channel 8
    // from the new name; slot 9 has no calibration in these settings, so choosing the old name
    // there would end in an error and not pass unnoticed.
    b.sig("Humidity_Probe1", "7").sig("Moisture_Probe2", "8").sig("Humidity_Probe2", "9");
    d = derive(b, s);
    EXPECT_EQ(d.json("MoistureProbe1"),
              R"({"_type": "MoistureProbe", "sig": "IORSH_AI_07", "offset": 410, "coefficient": 0.5})");
    EXPECT_EQ(d.json("MoistureProbe2"),
              R"({"_type": "MoistureProbe", "sig": "IORSH_AI_08", "offset": 398, "coefficient": 0.25})");
    // The search text leaves out the p so that it matches both "Probe" and "probe". The fallback
    // for the count is decided and logged first, then that for each input; probe 2 needs none and
    // so has no line.
    EXPECT_EQ(
        d.log_with("robe"),
        (Lines{"WARNING: MoistureProbes not found, probably running old version of control. trying HumidityProbes",
               "DEBUG: creating 2 moisture probes",
               "WARNING: Moisture_Probe1 not found, probably running old version of control. trying Humidity_Probe1"}));

    // A count that is not a number counts as absent.
    b.set("Aggregate", "MoistureProbes", "two");
    // "two" sends the derivation back to HumidityProbes=2, so the last node is again the second
    // probe. The count of lifts, written as a word, is an error instead.
    EXPECT_EQ(derive(b, s).stru.keys().back(), "MoistureProbe2");
}

TEST(DeriveMachines, ThermometersAllowGapsUpToTwenty) {
    Ini b = small_plant();
    // Numbers 1, 2, 4 and 6 are not set and 5 holds 255, which counts as unassigned, yet number 7
    // is still found: a gap does not end the search. Number 21 lies past the limit and makes no
    // node, which is also why channel 12 needs no calibration.
    b.sig("Thermometer3", "10").sig("Thermometer7", "11").sig("Thermometer21", "12").sig("Thermometer5", "255");
    Ini s;
    calibrate(s, 10, "-48", "0.01");
    calibrate(s, 11, "-50", "0.02");
    const Derived d = derive(b, s);
    EXPECT_EQ(keys_from(d.stru, -2), (Keys{"Thermometer3", "Thermometer7"}));
    EXPECT_EQ(d.json("Thermometer7"),
              R"({"_type": "Thermometer", "sig": "IORSH_AI_11", "offset": -50, "coefficient": 0.02})");
    EXPECT_EQ(d.log_with("thermometer"), (Lines{"DEBUG: creating thermometer 3", "DEBUG: creating thermometer 7"}));
}

TEST(DeriveMachines, AnalogInputsFromHundredUpUseTheSlotOfTheirLastTwoDigits) {
    // settings.ini has the calibration slots 0..99 and nothing else.
    Ini b = small_plant();
    // Channels 111 to 130 go with slots 11 to 30. Each slot's offset is made equal to its own
    // number below, so the offset in the result tells which slot was read: 11 for channel 111, 30
    // for channel 130.
    for (int i = 1; i <= 20; ++i) b.sig("Thermometer" + std::to_string(i), std::to_string(110 + i));
    Ini s;
    for (int slot = 0; slot < 100; ++slot) calibrate(s, slot, std::to_string(slot), "0.5");
    const Derived d = derive(b, s);
    EXPECT_EQ(d.json("Thermometer1"),
              R"({"_type": "Thermometer", "sig": "IORSH_AI_111", "offset": 11, "coefficient": 0.5})");
    EXPECT_EQ(d.json("Thermometer20"),
              R"({"_type": "Thermometer", "sig": "IORSH_AI_130", "offset": 30, "coefficient": 0.5})");
}

TEST(DeriveMachines, ScalesBinsAndSilosOfAClass) {
    Ini b = small_plant();
    b.set("General", "AdmixtureBinsOpenWithoutTension", "1");
    add_bin(b, "Cement", "CEM", 1, 2);
    // The bins name 2 and 5 silos. With the material's own Silos option taken out below, the
    // larger number counts, not the sum, so five silos are created and a warning is logged.
    add_bin(b, "Cement", "CEM", 2, 5);
    // Scales has to be set after the add_bin calls, since each of them puts it back to 1. Scale 1
    // has no input and stays a bare node without a failure; scale 2 has channel 2 and gets that
    // channel's calibration.
    b.set("Cement", "Scales", "2").erase("Cement", "Silos").sig("Cement_Scale2", "2");
    b.set("Cement_Bin2", "CorrespondingScale", "2").set("Cement_Bin2", "OverflowsToBin", "1");
    // An OverflowsToBin of 0 means no overflow, so bin 1 gets no overflows_to field, while bin 2
    // with 1 names CementBin1.
    b.set("Cement_Bin1", "OverflowsToBin", "0").set("Cement_Bin1", "Target", "X");
    add_bin(b, "Admixture", "ADM", 1);
    b.set("Admixture", "Silos", "1");
    Ini s;
    calibrate(s, 2, "35", "0.25");
    const Derived d = derive(b, s);
    // Position 4 is the first node after General, Final, Other and Mixer1. Admixture comes before
    // Cement, and within a material the scales come first, then the bins, then the silos.
    EXPECT_EQ(keys_from(d.stru, 4),
              (Keys{"AdmixtureScale1", "AdmixtureBin1", "AdmixtureSilo1", "CementScale1", "CementScale2", "CementBin1",
                    "CementBin2", "CementSilo1", "CementSilo2", "CementSilo3", "CementSilo4", "CementSilo5"}));
    EXPECT_EQ(d.json("CementScale1"), R"({"_type": "Scale"})");
    EXPECT_EQ(d.json("CementScale2"), R"({"_type": "Scale", "sig": "IORSH_AI_02", "offset": 35, "coefficient": 0.25})");
    const NodeRecord& bin1 = d.stru.at("CementBin1");
    const NodeRecord& bin2 = d.stru.at("CementBin2");
    EXPECT_EQ(first_keys(bin1, 3), (Keys{"_type", "scale", "_target"}));
    EXPECT_EQ(bin1.at("_target"), Value("X"));  // only admixture bins give theirs up
    EXPECT_EQ(first_keys(bin2, 3), (Keys{"_type", "scale", "overflows_to"}));
    EXPECT_EQ(bin2.at("scale"), Value("CementScale2"));
    EXPECT_EQ(bin2.at("overflows_to"), Value("CementBin1"));
    // The option stands in [General], but its field goes only to the admixture bin; the cement bin
    // in the same plant must not have it.
    EXPECT_EQ(d.stru.at("AdmixtureBin1").at("_open_without_tension"), Value(1));
    EXPECT_FALSE(bin1.contains("_open_without_tension"));
    EXPECT_EQ(d.json("CementSilo5"), R"({"_type": "Silo"})");
    EXPECT_EQ(
        d.log_with("Cement"),
        (Lines{"WARNING: number of silos not specified for Cement! falling back to maximum value from individual bins.",
               "DEBUG: maximum value of silos for Cement is 5", "DEBUG: setting sink of CementBin1 to Mixer1",
               "DEBUG: setting sink of CementBin2 to Mixer1"}));
}

TEST(DeriveMachines, SiloWiringFastAndAid) {
    Ini b = small_plant();
    add_bin(b, "Aggregate", "AGG", 1, 3);
    b.set("Aggregate", "Silos", "3");
    // The closed input's sign picks the field here too: 29 gives silo 1 a sig_is_closed, -31 gives
    // silo 3 a sig_is_open without "!". Silos 1 and 3 are the ones wired into bin 1, which matters
    // for the fast output below.
    b.sig("O_AGG1intoBin1", "28").sig("I_AGG1intoBin1closed", "29");
    b.sig("O_AGG3intoBin1", "30").sig("I_AGG3intoBin1closed", "-31");
    b.sig("O_AGG2intoBin2", "32");  // into a bin that does not exist
    b.sig("O_Bin1AGGopen", "21").sig("I_Bin1AGGclosed", "-25").sig("O_Bin1AGGfilter", "33");
    // No FastSilo list is given, so the fast output goes to every silo wired into bin 1, that is 1
    // and 3, and an INFO line says so. The aid output is one signal with two uses: as sig_vibrator
    // for the silos in the vibration list and as sig_aeration for those in the aeration list.
    b.sig("O_Bin1AGGfast", "23").sig("O_Bin1AGGaid", "24");
    // Blanks around the items are accepted, so " 2 ,3" means silos 2 and 3.
    b.set("Aggregate_Bin1", "VibrationSilo", "1").set("Aggregate_Bin1", "AerationSilo", " 2 ,3");
    const Derived d = derive(b);
    EXPECT_EQ(
        d.json("AggregateBin1"),
        R"({"_type": "Bin", "scale": "AggregateScale1", "sig_open": "IORSH_DO_021", "sig_close": null, )"
        R"("sig_is_open": "IORSH_DI_025", "sig_is_closed": null, "sig_flush": null, "sig_vibrator": null, )"
        R"("sig_requirement": null, "sig_is_granted": null, "sigs_filter_clean": ["IORSH_DO_033"], "sink": "Mixer1"})");
    EXPECT_EQ(d.json("AggregateSilo1"),
              R"({"_type": "Silo", "sig_open": "IORSH_DO_028", "sig_is_closed": "IORSH_DI_029", "sig_is_open": null, )"
              R"("sink": "AggregateBin1", "sig_fast": "IORSH_DO_023", "sig_vibrator": "IORSH_DO_024"})");
    // Named by bin 1's aeration list before its own output into bin 2 is wired.
    EXPECT_EQ(d.json("AggregateSilo2"),
              R"({"_type": "Silo", "sig_aeration": "IORSH_DO_024", "sig_open": "IORSH_DO_032", "sig_is_closed": null, )"
              R"("sig_is_open": null, "sink": "AggregateBin2"})");
    EXPECT_EQ(d.json("AggregateSilo3"),
              R"({"_type": "Silo", "sig_open": "IORSH_DO_030", "sig_is_closed": null, "sig_is_open": "IORSH_DI_031", )"
              R"("sink": "AggregateBin1", "sig_fast": "IORSH_DO_023", "sig_aeration": "IORSH_DO_024"})");
    EXPECT_EQ(
        d.log_with("INFO"),
        Lines{
            "INFO: sig_fast found for Aggregate_Bin1 but FastSilo not specified, defaulting to all bin silos [1, 3]"});
}

TEST(DeriveMachines, FastSiloListAndTheLastBinWins) {
    Ini b = small_plant();
    add_bin(b, "Aggregate", "AGG", 1);
    add_bin(b, "Aggregate", "AGG", 2);
    b.set("Aggregate", "Silos", "4");
    // Silo 1 has an output into both bins. Bin 2 is handled later and overwrites the output, the
    // closed input and the sink, so nothing of output 28 is left in the result.
    b.sig("O_AGG1intoBin1", "28").sig("O_AGG1intoBin2", "29").sig("I_AGG1intoBin2closed", "-30");
    // A list without an output still marks its silos: 2 and 4 get a sig_fast that is null, whereas
    // silo 3, which is in no list, has no such field.
    b.set("Aggregate_Bin1", "FastSilo", "2, 4");  // no fast output assigned
    b.sig("O_Bin2AGGfast", "x");                  // neither list nor output: no fast silos
    const Derived d = derive(b);
    EXPECT_EQ(d.json("AggregateSilo1"),
              R"({"_type": "Silo", "sig_open": "IORSH_DO_029", "sig_is_closed": null, "sig_is_open": "IORSH_DI_030", )"
              R"("sink": "AggregateBin2"})");
    EXPECT_EQ(d.json("AggregateSilo2"), R"({"_type": "Silo", "sig_fast": null})");
    EXPECT_EQ(d.json("AggregateSilo4"), R"({"_type": "Silo", "sig_fast": null})");
    EXPECT_EQ(d.json("AggregateSilo3"), R"({"_type": "Silo"})");
    EXPECT_TRUE(d.log_with("INFO").empty());
}

TEST(DeriveMachines, Failures) {
    struct Case {
        const char* name;
        std::function<void(Ini&, Ini&)> change;
        const char* message;
        const char* file = nullptr;  // the file the message begins with
    };
    // The cases begin with absent sections and counts and go on to signals, calibration, bins and
    // silo lists. Messages about reading an option start with the path of the file; those about
    // the derived structure, such as a silo that does not exist, carry no path and leave the file
    // member null.
    const Case cases[] = {
        {"no General", [](Ini& b, Ini&) { b.erase("General"); }, "no section 'General'", "base.ini"},
        {"no BinaryOutput_Signals", [](Ini& b, Ini&) { b.erase("BinaryOutput_Signals"); },
         "no section 'BinaryOutput_Signals'", "base.ini"},
        {"no mixer count", [](Ini& b, Ini&) { b.erase("Structure", "Mixers"); },
         "no option 'Mixers' in section 'Structure'", "base.ini"},
        {"lift count not a number", [](Ini& b, Ini&) { b.set("Structure", "Lifts", "one"); },
         "section 'Structure', option 'Lifts': not an integer: 'one'", "base.ini"},
        {"no probe count at all", [](Ini& b, Ini&) { b.erase("Aggregate", "MoistureProbes"); },
         "no option 'HumidityProbes' in section 'Aggregate'", "base.ini"},
        {"probe without input",
         [](Ini& b, Ini&) { b.set("Aggregate", "MoistureProbes", "1").sig("Moisture_Probe1", "x"); },
         "MoistureProbe1: neither Moisture_Probe1 nor Humidity_Probe1 is assigned in [AnalogInput_Signals], so the "
         "probe has no calibration"},
        {"probe without calibration",
         [](Ini& b, Ini& s) {
             // Slot 8 is calibrated instead of 7 so that both calibration sections exist. The
             // failure is then about the option Offset7 and not about an absent section.
             b.set("Aggregate", "MoistureProbes", "1").sig("Moisture_Probe1", "7");
             calibrate(s, 8, "0", "1.0");
         },
         "no option 'Offset7' in section 'AnalogInput_Offsets'", "settings.ini"},
        {"no coefficient",
         [](Ini& b, Ini& s) {
             b.sig("Consistency", "6");
             // The offset for channel 6 is there and the coefficient section exists with another
             // channel's option, so the lookup gets past the offset and stops at Coefficient6.
             s.set("AnalogInput_Offsets", "Offset6", "1").set("AnalogInput_Coefficients", "Coefficient5", "1.0");
         },
         "no option 'Coefficient6' in section 'AnalogInput_Coefficients'", "settings.ini"},
        {"scale count missing", [](Ini& b, Ini&) { b.erase("Water", "Scales"); },
         "no option 'Scales' in section 'Water'", "base.ini"},
        {"bin count missing", [](Ini& b, Ini&) { b.erase("Cement", "Bins"); }, "no option 'Bins' in section 'Cement'",
         "base.ini"},
        {"bin section missing", [](Ini& b, Ini&) { b.set("Cement", "Bins", "1"); }, "no section 'Cement_Bin1'",
         "base.ini"},
        {"corresponding scale missing",
         [](Ini& b, Ini&) {
             add_bin(b, "Cement", "CEM", 1);
             b.erase("Cement_Bin1", "CorrespondingScale");
         },
         "no option 'CorrespondingScale' in section 'Cement_Bin1'", "base.ini"},
        {"bin silo count missing",
         [](Ini& b, Ini&) {
             add_bin(b, "Cement", "CEM", 1);
             b.erase("Cement_Bin1", "Silos");
         },
         "no option 'Silos' in section 'Cement_Bin1'", "base.ini"},
        {"signal not a number", [](Ini& b, Ini&) { b.sig("O_Horn", "abc"); },
         "section 'BinaryOutput_Signals', option 'O_Horn': not an integer: 'abc'", "base.ini"},
        {"into-bin output of a missing silo",
         [](Ini& b, Ini&) {
             // The material's Silos count is still 0 from small_plant, so the output names a silo
             // that was never created. An output into a bin that does not exist is accepted, but
             // an output from such a silo is not.
             add_bin(b, "Cement", "CEM", 1);
             b.sig("O_CEM5intoBin1", "40");
         },
         "no node 'CementSilo5' in the structure (named by O_CEM5intoBin1)"},
        {"fast silo missing",
         [](Ini& b, Ini&) {
             // The list is followed even though no fast output is assigned, so a wrong silo number
             // fails here as well.
             add_bin(b, "Cement", "CEM", 1);
             b.set("Cement_Bin1", "FastSilo", "3");
         },
         "no node 'CementSilo3' in the structure (named by [Cement_Bin1] FastSilo)"},
        {"aeration list item not a number",
         [](Ini& b, Ini&) {
             // The trailing comma makes a second, empty item, and that is the one reported. Silo 1
             // exists, so the first item is valid.
             add_bin(b, "Cement", "CEM", 1);
             b.set("Cement", "Silos", "1").set("Cement_Bin1", "AerationSilo", "1,");
         },
         "[Cement_Bin1] AerationSilo=1,: '' is not a silo number"},
        {"vibration list item not a number",
         [](Ini& b, Ini&) {
             add_bin(b, "Cement", "CEM", 1);
             b.set("Cement", "Silos", "1").set("Cement_Bin1", "VibrationSilo", "one");
         },
         "[Cement_Bin1] VibrationSilo=one: 'one' is not a silo number"},
        {"more than ten bins",
         [](Ini& b, Ini&) {
             // Bin 11 gets a node but no signal fields, since those are filled for numbers 1 to
             // 10, and the derivation stops at its absent sig_open.
             for (int i = 1; i <= 11; ++i) add_bin(b, "Water", "WTR", i);
         },
         "node 'WaterBin11' has no field 'sig_open': only bins 1 to 10 of a material get their signals"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ini b = small_plant(), s;
        c.change(b, s);
        // Made anew for each case and outside derive_in, because the expected message has to
        // contain the path of this directory.
        TempDir dir;
        EXPECT_THROW_MSG(derive_in(dir, b, s), Error,
                         c.file ? dir.file(c.file) + ": " + c.message : std::string(c.message));
    }
}

// ---- flow ------------------------------------------------------------------------------------------

TEST(DeriveFlow, SinksDependOnWhatThePlantHas) {
    struct Case {
        const char *conveyers, *lifts, *reservoirs;
        const char *bin_sink, *conveyer_sink, *bin_log;
    };
    // An aggregate bin flows into the conveyor if there is one, else into the lift, else into the
    // mixer. The conveyor flows into the lift, else the reservoir, else the mixer. So 1/0/1 gives
    // bin to Conveyer1 to AggregateReservoir1 to Mixer1. An empty conveyer_sink means the plant
    // has no conveyor to look at.
    const Case cases[] = {
        {"1", "1", "1", "Conveyer1", "Lift1", "overriding sink of AggregateBin1 to Conveyer1"},
        {"1", "0", "1", "Conveyer1", "AggregateReservoir1", "overriding sink of AggregateBin1 to Conveyer1"},
        {"1", "0", "0", "Conveyer1", "Mixer1", "overriding sink of AggregateBin1 to Conveyer1"},
        {"0", "1", "1", "Lift1", "", "overriding sink of AggregateBin1 to Lift1"},
        {"0", "0", "1", "Mixer1", "", "setting sink of AggregateBin1 to Mixer1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.conveyers) + c.lifts + c.reservoirs);
        Ini b = small_plant();
        b.set("Structure", "Conveyers", c.conveyers).set("Structure", "Lifts", c.lifts);
        b.set("Structure", "Reservoirs", c.reservoirs).sig("O_Rsv1AGGopen", "18");
        add_bin(b, "Aggregate", "AGG", 1);
        add_bin(b, "Water", "WTR", 1);
        const Derived d = derive(b);
        EXPECT_EQ(d.stru.at("AggregateBin1").at("sink"), Value(c.bin_sink));
        EXPECT_EQ(d.stru.at("WaterBin1").at("sink"), Value("Mixer1"));
        if (*c.conveyer_sink) {
            EXPECT_EQ(d.stru.at("Conveyer1").at("sink"), Value(c.conveyer_sink));
        }
        if (*c.lifts == '1') {
            EXPECT_EQ(d.stru.at("Lift1").at("sink"), Value("Mixer1"));
        }
        if (*c.reservoirs == '1') {
            EXPECT_EQ(d.stru.at("AggregateReservoir1").at("sink"), Value("Mixer1"));
        }
        EXPECT_EQ(d.stru.at("Mixer1").at("sink"), Value("Final"));
        // One line is expected for each bin: "overriding" stands in place of "setting" when the
        // bin is diverted, it does not follow it.
        EXPECT_EQ(d.log_with("sink of AggregateBin1"), Lines{std::string("DEBUG: ") + c.bin_log});
    }
    // Two conveyors are not chained: each flows into the lift directly. The lift's and the mixer's
    // own sinks are set without a log line, so these three lines are all there is.
    Ini b = small_plant();
    b.set("Structure", "Conveyers", "2").set("Structure", "Lifts", "1").set("Structure", "Reservoirs", "1");
    b.sig("O_Rsv1AGGopen", "18");
    EXPECT_EQ(derive(b).log_with("sink"),
              (Lines{"DEBUG: setting sink of AggregateReservoir1 to Mixer1",
                     "DEBUG: setting sink of Conveyer1 to Lift1", "DEBUG: setting sink of Conveyer2 to Lift1"}));
}

TEST(DeriveFlow, AdmixtureTargets) {
    Ini b = small_plant();
    add_bin(b, "Water", "WTR", 2);
    // The call above set the water bin count to 2 but wrote only bin 2's section, so bin 1's is
    // filled in by hand. Without it the derivation would fail on the absent section.
    b.set("Water_Bin1", "CorrespondingScale", "1").set("Water_Bin1", "Silos", "0").sig("O_Bin1WTRopen", "90");
    // W1 and W2 name water bins. Everything else leads to the mixer: another letter, no Target at
    // all (the null pointer) and the lower-case "w1", since the comparison minds the case.
    const char* targets[] = {"W1", "W2", "X", nullptr, "w1"};
    for (int i = 1; i <= 5; ++i) {
        add_bin(b, "Admixture", "ADM", i);
        if (targets[i - 1]) b.set("Admixture_Bin" + std::to_string(i), "Target", targets[i - 1]);
    }
    add_bin(b, "Aggregate", "AGG", 1);
    // The same Target on an aggregate bin has no effect on its sink, and the raw value stays in
    // _target. Admixture bins use theirs up, and the field is gone afterwards.
    b.set("Aggregate_Bin1", "Target", "W1");
    const Derived d = derive(b);
    const char* sinks[] = {"WaterBin1", "WaterBin2", "Mixer1", "Mixer1", "Mixer1"};
    for (int i = 1; i <= 5; ++i) {
        const NodeRecord& r = d.stru.at("AdmixtureBin" + std::to_string(i));
        EXPECT_EQ(r.at("sink"), Value(sinks[i - 1])) << i;
        EXPECT_FALSE(r.contains("_target")) << i;
    }
    EXPECT_EQ(d.stru.at("AggregateBin1").at("_target"), Value("W1"));
    EXPECT_EQ(d.stru.at("AggregateBin1").at("sink"), Value("Mixer1"));
    EXPECT_EQ(d.log_with("sink of Admixture"), (Lines{"DEBUG: overriding sink of AdmixtureBin1 to WaterBin1",
                                                      "DEBUG: overriding sink of AdmixtureBin2 to WaterBin2",
                                                      "DEBUG: overriding sink of AdmixtureBin3 to Mixer1",
                                                      "DEBUG: overriding sink of AdmixtureBin4 to Mixer1",
                                                      "DEBUG: overriding sink of AdmixtureBin5 to Mixer1"}));
}

TEST(DeriveFlow, BinsWithoutOutputFoldIntoTheLift) {
    Ini b = small_plant();
    b.set("Structure", "Lifts", "1");
    add_bin(b, "Aggregate", "AGG", 1);
    add_bin(b, "Aggregate", "AGG", 2);
    add_bin(b, "Aggregate", "AGG", 3);
    b.set("Aggregate", "Scales", "2").set("Aggregate", "Silos", "3");
    // Each of the two bins to be folded has its own scale, so the result shows which of them the
    // lift keeps. Bin 3 keeps its output and stays, but overflows into a bin that is about to go,
    // so that reference has to be moved too.
    b.set("Aggregate_Bin2", "CorrespondingScale", "2").set("Aggregate_Bin3", "OverflowsToBin", "1");
    b.sig("O_Bin1AGGopen", "x").sig("O_Bin2AGGopen", "");
    b.sig("O_AGG1intoBin1", "28").sig("O_AGG2intoBin2", "29").sig("O_AGG3intoBin1", "30");
    Ini p;
    // The parameter shows the order of the steps: start_delay stands after scale in the lift's
    // record, so the parameters are merged in after the bins have been folded.
    p.set("Lift", "Start_Delay", "1");
    const Derived d = derive(b, Ini(), p);
    EXPECT_FALSE(d.stru.contains("AggregateBin1"));
    EXPECT_FALSE(d.stru.contains("AggregateBin2"));
    EXPECT_TRUE(d.stru.contains("AggregateScale1"));  // still there, now named by the lift
    const NodeRecord& lift = d.stru.at("Lift1");
    EXPECT_EQ(keys_from(lift, -3), (Keys{"sink", "scale", "start_delay"}));
    EXPECT_EQ(lift.at("scale"), Value("AggregateScale2"));  // the last folded bin wins
    for (const char* silo : {"AggregateSilo1", "AggregateSilo2", "AggregateSilo3"})
        EXPECT_EQ(d.stru.at(silo).at("sink"), Value("Lift1")) << silo;
    EXPECT_EQ(d.stru.at("AggregateBin3").at("sink"), Value("Lift1"));
    EXPECT_EQ(d.stru.at("AggregateBin3").at("overflows_to"), Value("Lift1"));
    // The order in the log is the order of the work. Both scales are handed over first; then, bin
    // by bin, the silos are redirected before the bin is removed, silos 1 and 3 with bin 1 and
    // silo 2 with bin 2. References to a removed bin from other bins come last.
    const auto from = std::find(d.log.begin(), d.log.end(), "DEBUG: rewiring scale from AggregateBin1 to Lift1");
    ASSERT_NE(from, d.log.end());
    EXPECT_EQ(
        Lines(from, from + 8),
        (Lines{"DEBUG: rewiring scale from AggregateBin1 to Lift1", "DEBUG: rewiring scale from AggregateBin2 to Lift1",
               "DEBUG: setting sink of AggregateSilo1 from AggregateBin1 to Lift1",
               "DEBUG: setting sink of AggregateSilo3 from AggregateBin1 to Lift1", "DEBUG: removing AggregateBin1",
               "DEBUG: setting sink of AggregateSilo2 from AggregateBin2 to Lift1", "DEBUG: removing AggregateBin2",
               "DEBUG: setting overflows_to of AggregateBin3 from AggregateBin1 to Lift1"}));
}

TEST(DeriveFlow, BinsWithoutOutputBecomeFlowmeters) {
    Ini b = small_plant();
    add_bin(b, "Water", "WTR", 1);
    add_bin(b, "Water", "WTR", 2);  // shares scale 1 with bin 1 but opens on its own
    // There is no lift, so bin 1 without an output is replaced by a flowmeter. The flowmeter is
    // built from the bin's scale, which therefore needs an input and a calibration: channel 3
    // becomes sig_accum, with the offset and coefficient of that channel.
    b.set("Water", "Silos", "2").sig("Water_Scale1", "3").sig("O_Bin1WTRopen", "x");
    b.sig("O_WTR1intoBin1", "42").sig("O_WTR2intoBin2", "43");
    add_bin(b, "Admixture", "ADM", 1);
    b.set("Admixture_Bin1", "Target", "W1");
    Ini s;
    calibrate(s, 3, "0", "0.1");
    Ini p;
    // These are parameters of the scale, yet they must reach the flowmeter, which finds them
    // through _params_from_k and _params_from_type once the scale is gone. The option Bogus is not
    // known and leaves no field.
    p.set("Water_Scale1", "Range", "500").set("Water_Scale1", "Tolerance", "2").set("Water_Scale1", "Bogus", "1");
    const Derived d = derive(b, s, p);
    // The flowmeter is appended at the end, not put in the place of the bin. Bin 1 and scale 1 are
    // gone, although bin 2 was using that scale too.
    EXPECT_EQ(d.stru.keys(), (Keys{"General", "Final", "Other", "Mixer1", "AdmixtureScale1", "AdmixtureBin1",
                                   "WaterBin2", "WaterSilo1", "WaterSilo2", "WaterFlowmeter1"}));
    EXPECT_EQ(
        d.json("WaterFlowmeter1"),
        R"({"_type": "Flowmeter", "sink": "Mixer1", "sig_accum": "IORSH_AI_03", "offset": 0, "coefficient": 0.1, )"
        R"("_params_from_k": "WaterScale1", "_params_from_type": "Scale", "sig_reset": "IORSH_DO_999", )"
        R"("range": 500, "tolerance": 2})");
    EXPECT_EQ(d.stru.at("WaterSilo1").at("sink"), Value("WaterFlowmeter1"));
    EXPECT_EQ(d.stru.at("WaterSilo2").at("sink"), Value("WaterBin2"));
    // References to what was taken out name the flowmeter that took its place.
    EXPECT_EQ(d.stru.at("AdmixtureBin1").at("sink"), Value("WaterFlowmeter1"));
    EXPECT_EQ(d.stru.at("WaterBin2").at("scale"), Value("WaterFlowmeter1"));
    const auto from = std::find(d.log.begin(), d.log.end(), "DEBUG: creating flowmeter to replace WaterBin1");
    ASSERT_NE(from, d.log.end());
    // The comparison runs to the end of the log, so it also shows what is not announced: the sink
    // of WaterSilo1 moves to the flowmeter without a line of its own.
    EXPECT_EQ(Lines(from, d.log.end()),
              (Lines{"DEBUG: creating flowmeter to replace WaterBin1", "DEBUG: adding WaterFlowmeter1",
                     "DEBUG: deleting WaterBin1", "DEBUG: deleting WaterScale1",
                     "DEBUG: setting sink of AdmixtureBin1 from WaterBin1 to WaterFlowmeter1",
                     "DEBUG: setting scale of WaterBin2 from WaterScale1 to WaterFlowmeter1"}));
}

TEST(DeriveFlow, BinsSharingAScaleBothReplaced) {
    Ini b = small_plant();
    add_bin(b, "Water", "WTR", 1);
    add_bin(b, "Water", "WTR", 2);
    b.sig("Water_Scale1", "3").sig("O_Bin1WTRopen", "x").sig("O_Bin2WTRopen", "x");
    Ini s;
    calibrate(s, 3, "0", "0.1");
    const Derived d = derive(b, s);
    EXPECT_EQ(keys_from(d.stru, -2), (Keys{"WaterFlowmeter1", "WaterFlowmeter2"}));
    EXPECT_FALSE(d.stru.contains("WaterScale1"));
    // The shared scale goes away with the first bin and is deleted once. The second bin still gets
    // a flowmeter, so the scale's values have to remain available after its deletion.
    EXPECT_EQ(d.log_with("deleting"),
              (Lines{"DEBUG: deleting WaterBin1", "DEBUG: deleting WaterScale1", "DEBUG: deleting WaterBin2"}));
}

TEST(DeriveFlow, FoldAndReplaceFailures) {
    struct Case {
        const char* name;
        std::function<void(Ini&)> change;
        const char* message;
    };
    // These failures come from folding and replacing, after all files have been read, so the
    // messages name nodes and no file.
    const Case cases[] = {
        {"reservoir without output", [](Ini& b) { b.set("Structure", "Reservoirs", "1"); },
         "node 'AggregateReservoir1' has no opening output and no scale, so no flowmeter can replace it"},
        {"replaced bin's scale has no input",
         [](Ini& b) {
             add_bin(b, "Water", "WTR", 1);
             b.sig("O_Bin1WTRopen", "x").sig("Water_Scale1", "x");
         },
         "node 'WaterScale1' has no field 'sig'"},
        {"silo without sink",
         [](Ini& b) {
             // Silos without a sink are otherwise accepted; they matter only when a bin is
             // replaced, because each silo's sink is then compared with the bin. Water_Scale1 has
             // no input here either, so the expected message also shows that the silos are gone
             // through before the scale's input is read.
             add_bin(b, "Water", "WTR", 1);
             b.sig("O_Bin1WTRopen", "x").set("Cement", "Silos", "1");
         },
         "node 'CementSilo1' has no field 'sink'"},
        {"no mixer to flow into",
         [](Ini& b) {
             add_bin(b, "Water", "WTR", 1);
             // Bins are given the sink Mixer1 whatever the number of mixers is. That name is first
             // looked up when a bin without an output needs to know what it flows into.
             b.set("Structure", "Mixers", "0").sig("O_Bin1WTRopen", "x");
         },
         "node 'WaterBin1' has no opening output and its sink 'Mixer1' names no node"},
        {"admixture into a missing water bin",
         [](Ini& b) {
             add_bin(b, "Admixture", "ADM", 1);
             b.set("Admixture_Bin1", "Target", "W2").sig("O_Bin1ADMopen", "x");
         },
         "node 'AdmixtureBin1' has no opening output and its sink 'WaterBin2' names no node"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ini b = small_plant(), s;
        calibrate(s, 3, "0", "0.1");
        c.change(b);
        EXPECT_THROW_MSG(derive(b, s), KeyError, c.message);
    }
}

TEST(DeriveFlow, ParametersMergeInRowOrder) {
    Ini b = small_plant();
    add_bin(b, "Cement", "CEM", 1);
    b.set("Cement", "Silos", "1").sig("O_CEM1intoBin1", "37");
    b.set("Aggregate", "MoistureProbes", "1").sig("Moisture_Probe1", "7");
    Ini s;
    calibrate(s, 7, "0", "1.0");
    Ini p;
    p.set("General", "Changes", "3");
    // The options are deliberately not in the order of the result: the interval is set before the
    // volume, yet volume comes first in the record. An empty value adds no field, so
    // Vibration_Duration does not show up at all.
    p.set("Mixer", "Lubricating_Interval", "8").set("Mixer", "Volume", "1.5").set("Mixer", "Vibration_Duration", "");
    p.set("Cement_Bin1", "Close_Delay", "1").set("Cement_Bin1", "Capacity", "800");
    // A silo's parameters stand in a section named after the bin it is wired into and its own
    // number. The two numbers become node names, MoistureProbe1 and Thermometer2, and the latter
    // is written although this plant has no such thermometer.
    p.set("Cement_Bin1_Silo1", "Thermometer_Number", "2").set("Cement_Bin1_Silo1", "HumidityProbe_Number", "1");
    p.set("Cement_Bin1_Silo1", "Batch_Fine", "20");
    p.set("Cement_Bin2_Silo1", "Batch_Fine", "99");  // silo 1 is wired into bin 1
    p.set("MoistureProbe1", "Range", "5");           // probes take no parameters
    const Derived d = derive(b, s, p);
    const NodeRecord& mixer = d.stru.at("Mixer1");
    EXPECT_EQ(keys_from(mixer, -2), (Keys{"volume", "_lubrication_interval_hours"}));
    const NodeRecord& bin = d.stru.at("CementBin1");
    EXPECT_EQ(keys_from(bin, -3), (Keys{"sink", "capacity", "close_delay"}));
    EXPECT_EQ(
        d.json("CementSilo1"),
        R"({"_type": "Silo", "sig_open": "IORSH_DO_037", "sig_is_closed": null, "sig_is_open": null, )"
        R"("sink": "CementBin1", "fine_dosing_threshold": 20, "moisture_probe": "MoistureProbe1", "thermometer": "Thermometer2"})");
    EXPECT_EQ(d.json("MoistureProbe1"),
              R"({"_type": "MoistureProbe", "sig": "IORSH_AI_07", "offset": 0, "coefficient": 1.0})");

    // A value that is no number ends the derivation.
    p.set("Mixer", "Volume", "1,5");
    // A decimal comma is not accepted as part of a number. The directory is made here because the
    // message begins with the path of parameters.ini.
    TempDir dir;
    EXPECT_THROW_MSG(derive_in(dir, b, s, p), ValueError,
                     dir.file("parameters.ini") + ": section [Mixer], option 'Volume': not a number: '1,5'");
}

TEST(DeriveFlow, WeighingConveyer) {
    auto plant = [] {
        Ini b = small_plant();
        b.set("General", "WeighingConveyer", "1");
        add_bin(b, "Aggregate", "AGG", 1, 2);
        b.set("Aggregate", "Silos", "2").sig("O_AGG1intoBin1", "28").sig("O_AGG2intoBin1", "29");
        // These replace the output 101 set by add_bin. In the conveyor that the bin turns into,
        // the opening output becomes sig_start, the closing output sig_stop and the closed input
        // sig_is_not_running. The flush output has no counterpart and is dropped.
        b.sig("O_Bin1AGGopen", "21").sig("O_Bin1AGGclose", "22").sig("I_Bin1AGGclosed", "25");
        b.sig("I_WeighingCnvMalfunction", "50").sig("O_Bin1AGGflush", "60");
        return b;
    };
    auto params = [](const char* d1, const char* d2) {
        Ini p;
        p.set("Aggregate_Bin1", "Capacity", "2000").set("Aggregate_Bin1", "Filling_Delay", "2");
        p.set("Aggregate_Bin1", "Close_Delay", "1").set("Aggregate_Bin1", "Addition_Order", "1");
        // A null pointer leaves the option out, which is not the same as setting it to an empty
        // value.
        if (d1) p.set("AggregateSilo1", "TimeDistanceToConveyerEnd", d1);
        if (d2) p.set("AggregateSilo2", "TimeDistanceToConveyerEnd", d2);
        return p;
    };

    Derived d = derive(plant(), Ini(), params("3", "4"));
    // The length comes from the larger of the two silo distances: max(3, 4) is 4, which is below
    // the least length of 5 and is raised to it.
    EXPECT_EQ(d.json("AggregateBin1"),
              R"({"_type": "Conveyer", "sink": "Mixer1", "scale": "AggregateScale1", "sig_start": "IORSH_DO_021", )"
              R"("length_sec": 5, "capacity": 2000, "filling_delay": 2, "close_delay": 1, "sig_requirement": null, )"
              R"("sig_is_granted": null, "sig_stop": "IORSH_DO_022", "sig_is_not_running": "IORSH_DI_025", )"
              R"("sig_fuse_malfunction": "IORSH_DI_050"})");
    // Index 5 follows General, Final, Other, Mixer1 and AggregateScale1. Unlike a flowmeter, which
    // is appended, the weighing conveyor keeps the position and the name of its bin.
    EXPECT_EQ(d.stru.keys()[5], "AggregateBin1");  // in the bin's place
    EXPECT_EQ(Lines(d.log.end() - 3, d.log.end()),
              (Lines{"DEBUG: morphing AggregateBin1 to weighing conveyer",
                     "DEBUG: max time_distance_to_conveyer_end is 4", "DEBUG: length_sec too small, overriding to 5"}));

    // 12.5 is above the least length, so it is kept as it is, fraction included, and the line
    // about overriding does not appear.
    d = derive(plant(), Ini(), params("12.5", "4"));
    EXPECT_EQ(d.stru.at("AggregateBin1").at("length_sec").as_real(), 12.5);
    EXPECT_TRUE(d.log_with("too small").empty());

    // Without any distances the maximum is the starting value, a real 0.0; with the integers 3 and
    // 4 the line above showed a plain 4.
    d = derive(plant(), Ini(), params(nullptr, nullptr));
    EXPECT_EQ(d.log_with("max time"), Lines{"DEBUG: max time_distance_to_conveyer_end is 0.0"});

    // The scale's parameters decide the length and the filling delay.
    Ini p = params("3", "4");
    // With both options given for the scale, the silo distances 3 and 4 and the bin's
    // Filling_Delay of 2 no longer count: the length becomes 10.0 and the delay 3.0, both reals.
    p.set("AggregateScale1", "Check_Duration_Emptying_Weighing_Conveyer", "12");
    p.set("AggregateScale1", "Delay_After_Stop_Of_Weighing_Conveyer", "3");
    d = derive(plant(), Ini(), p);
    EXPECT_EQ(to_json(d.stru.at("AggregateBin1").at("length_sec")), "10.0");
    EXPECT_EQ(to_json(d.stru.at("AggregateBin1").at("filling_delay")), "3.0");

    // Without a close output or closed input those two fields stay away.
    Ini b = plant();
    b.sig("O_Bin1AGGclose", "x").sig("I_Bin1AGGclosed", "x");
    d = derive(b, Ini(), params("3", "4"));
    EXPECT_FALSE(d.stru.at("AggregateBin1").contains("sig_stop"));
    EXPECT_FALSE(d.stru.at("AggregateBin1").contains("sig_is_not_running"));

    // A bin folded into the lift is no conveyor, and its malfunction input is never read.
    b = plant();
    // With a lift and no opening output the bin is folded before it could be turned into a
    // conveyor. The input holds "abc", which would be an error as soon as anything read it, so a
    // derivation that succeeds shows that nothing did.
    b.set("Structure", "Lifts", "1").sig("O_Bin1AGGopen", "x").sig("I_WeighingCnvMalfunction", "abc");
    d = derive(b, Ini(), params("3", "4"));
    EXPECT_FALSE(d.stru.contains("AggregateBin1"));
    EXPECT_TRUE(d.log_with("morphing").empty());

    // Failures: the bin's own settings, and the scale's when it has a section.
    Ini incomplete = params("3", "4");
    // The conversion reads the bin's merged fields, so an option left out of parameters.ini shows
    // up as an absent field of the node.
    incomplete.erase("Aggregate_Bin1", "Close_Delay");
    EXPECT_THROW_MSG(derive(plant(), Ini(), incomplete), KeyError, "node 'AggregateBin1' has no field 'close_delay'");
    p = params("3", "4");
    // A section for the scale with any option in it makes the two conveyor options required.
    // Without the section, as in the runs above, the silo distances are used and nothing is
    // missed.
    p.set("AggregateScale1", "Range", "4000");
    EXPECT_THROW_MSG(derive(plant(), Ini(), p), KeyError,
                     "parameters of 'AggregateScale1' have no value for 'Check_Duration_Emptying_Weighing_Conveyer'");
    p.set("AggregateScale1", "Check_Duration_Emptying_Weighing_Conveyer", "12");
    // An empty value counts as no value. The first option is filled in just before, so the check
    // gets as far as the second.
    p.set("AggregateScale1", "Delay_After_Stop_Of_Weighing_Conveyer", "");
    EXPECT_THROW_MSG(derive(plant(), Ini(), p), KeyError,
                     "parameters of 'AggregateScale1' have no value for 'Delay_After_Stop_Of_Weighing_Conveyer'");
}

TEST(DeriveFlow, FirstConveyer) {
    struct Case {
        const char* name;
        std::function<void(Ini&)> misc;
        const char* tail;  // JSON of the fields from length_sec on
    };
    // Giving only the finish duration is not the same as having no section: the length then
    // becomes null and loses its default of 5. Without the section the default stays and there is
    // no autostop_timeout. Durations come out as reals, 25 as 25.0.
    const Case cases[] = {
        {"both",
         [](Ini& p) {
             p.set("Miscellaneous", "Conveyer_Empty_Duration", "25")
                 .set("Miscellaneous", "Conveyer_Finish_Duration", "40.0");
         },
         R"("length_sec": 25.0, "sink": "Mixer1", "sig_fuse_malfunction": "IORSH_DI_023", "autostop_timeout": 40.0)"},
        {"finish only", [](Ini& p) { p.set("Miscellaneous", "Conveyer_Finish_Duration", "30"); },
         R"("length_sec": null, "sink": "Mixer1", "sig_fuse_malfunction": "IORSH_DI_023", "autostop_timeout": 30.0)"},
        {"no Miscellaneous", [](Ini&) {},
         R"("length_sec": 5, "sink": "Mixer1", "sig_fuse_malfunction": "IORSH_DI_023")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ini b = small_plant();
        b.set("Structure", "Conveyers", "2").sig("I_CnvMalfunction", "23");
        Ini p;
        c.misc(p);
        const Derived d = derive(b, Ini(), p);
        const std::string json = d.json("Conveyer1");
        // Compares only the end of the record, from length_sec to the closing brace, so the signal
        // fields before it do not have to be repeated in each case.
        EXPECT_EQ(json.substr(json.find("\"length_sec\"")), std::string(c.tail) + "}");
        // The malfunction input and the durations apply to the first conveyor alone; the second
        // keeps the default length and has no malfunction field at all.
        EXPECT_FALSE(d.stru.at("Conveyer2").contains("sig_fuse_malfunction"));
        EXPECT_EQ(d.stru.at("Conveyer2").at("length_sec"), Value(5));
    }
}

TEST(DeriveFlow, ChuteAfterTheFirstMixer) {
    Ini b = small_plant();
    b.set("Structure", "Mixers", "2").sig("O_ChuteOfConcreteVibration", "50");
    const Derived d = derive(b);
    EXPECT_EQ(d.json("Chute1"), R"({"_type": "Chute", "sig_vibrator": "IORSH_DO_050", "sig_extend": null, )"
                                R"("sig_unextend": null, "sig_is_extended": null, "sink": "Final"})");
    // The chute is put between the first mixer and Final, taking over the sink that Mixer1 had.
    // The second mixer still flows straight into Final.
    EXPECT_EQ(d.stru.at("Mixer1").at("sink"), Value("Chute1"));
    EXPECT_EQ(d.stru.at("Mixer2").at("sink"), Value("Final"));
    EXPECT_EQ(d.log.back(), "DEBUG: creating chute of concrete and plugging it after Mixer1");

    // Any one of these signals is enough to create the chute, just as the vibration output was
    // above.
    for (const char* key : {"O_ReductionOn", "O_ReductionOff", "I_ReductionOn"}) {
        Ini one = small_plant();
        one.sig(key, "51");
        EXPECT_TRUE(derive(one).stru.contains("Chute1")) << key;
    }
    b = small_plant();
    // The chute has to be attached to Mixer1, so a plant without mixers fails by name instead of
    // getting a chute that nothing flows into.
    b.set("Structure", "Mixers", "0").sig("I_ReductionOn", "40");
    EXPECT_THROW_MSG(derive(b), KeyError, "no node 'Mixer1' in the structure (named by the chute of concrete)");
}

TEST(DeriveFlow, AdditionalWater) {
    Ini b = small_plant();
    b.sig("O_WTRadditional", "44").sig("O_ChuteOfConcreteVibration", "50");
    Derived d = derive(b);
    // The chute is created before the additional water. The water still flows into Mixer1 itself,
    // not into the chute.
    EXPECT_EQ(keys_from(d.stru, -2), (Keys{"Chute1", "WaterAdditionalSilo"}));
    EXPECT_EQ(d.json("WaterAdditionalSilo"), R"({"_type": "Silo", "sig_open": "IORSH_DO_044", "sink": "Mixer1"})");
    EXPECT_EQ(Lines(d.log.end() - 2, d.log.end()),
              (Lines{"DEBUG: additional water found", "DEBUG: additional water has no meter"}));

    // With a pulse input the water passes through a flowmeter, and the silo's sink changes from
    // the mixer to it. The pulse coefficient is read from [Counter_Coefficients]; the run above
    // had empty settings and did not need that section, because there was no meter.
    b.sig("I_WTRadditional", "37");
    Ini s;
    s.set("Counter_Coefficients", "Counter5", "0.5");
    d = derive(b, s);
    EXPECT_EQ(d.json("WaterAdditionalSilo"),
              R"({"_type": "Silo", "sig_open": "IORSH_DO_044", "sink": "WaterAdditionalFlowmeter"})");
    EXPECT_EQ(d.json("WaterAdditionalFlowmeter"), R"({"_type": "Flowmeter", "sink": "Mixer1", )"
                                                  R"("sig_pulse": "IORSH_DI_037", "pulse_coefficient": 0.5})");
    EXPECT_EQ(Lines(d.log.end() - 2, d.log.end()),
              (Lines{"DEBUG: additional water found", "DEBUG: adding flowmeter for additional water"}));
    // The same plant with empty settings: once the pulse input is assigned, the absent section is
    // an error and not a default.
    TempDir dir;
    EXPECT_THROW_MSG(derive_in(dir, b), KeyError, dir.file("settings.ini") + ": no section 'Counter_Coefficients'");
}

// ---- the whole sample plant --------------------------------------------------------------------------

namespace {

// One node per line, so that a difference points at its node.
std::string structure_text(const Structure& stru) {
    // The text is compared with the fixture byte for byte, so the commas, the line breaks and the
    // newline after the closing brace are part of the format. Changing any of them means writing
    // the fixture anew.
    std::string out = "{\n";
    for (std::size_t i = 0; i < stru.size(); ++i) {
        const auto& [key, rec] = stru.entry(i);
        out += "\"" + key + "\": " + to_json(rec) + (i + 1 < stru.size() ? ",\n" : "\n");
    }
    return out + "}\n";
}

std::string sample(const char* name) { return (testing_support::sample_plant() / "set" / name).string(); }

}  // namespace

TEST(DeriveSamplePlant, MatchesTheReviewedStructure) {
    // Kept alive for the whole test, since the lines are read after the derivation. The sample
    // files are used where they are, so derive() with its written copies does not fit here.
    LogCapture capture;
    const Structure stru =
        structure_from_base_ini_pre(sample("base.ini"), sample("parameters.ini"), sample("settings.ini"));
    const auto expected =
        testing_support::read_bytes(testing_support::source_dir() / "tests" / "fixtures" / "plant_structure.json");
    EXPECT_EQ(structure_text(stru), expected);
    // Nothing fell back to a default.
    for (const auto& line : capture.lines()) EXPECT_FALSE(line.starts_with("WARNING")) << line;
}

TEST(DeriveSamplePlant, NodeObjectsWithSources) {
    const Structure records =
        structure_from_base_ini_pre(sample("base.ini"), sample("parameters.ini"), sample("settings.ini"));
    // Builds the node objects from the same three files that the records came from, so the keys
    // have to agree in content and in order.
    const NodeMap nodes = structure_from_base_ini(sample("base.ini"), sample("parameters.ini"), sample("settings.ini"),
                                                  plain_cls_factory(records));
    ASSERT_EQ(nodes.keys(), records.keys());
    // _sources is the reverse of the references: for a sink it lists the nodes that flow into it,
    // and for a scale the bins that are weighed by it, as AggregateScale1 shows with its two bins.
    auto sources = [&](const char* key) { return to_json(nodes.at(key)->d.get("_sources")); };
    EXPECT_EQ(sources("Mixer1"), R"(["Lift1", "AggregateReservoir1", "AdmixtureBin2", "CementBin1", "WaterBin1", )"
                                 R"("WaterFlowmeter2", "WaterAdditionalFlowmeter"])");
    EXPECT_EQ(sources("Final"), R"(["Mixer2", "Chute1"])");
    EXPECT_EQ(sources("AggregateScale1"), R"(["AggregateBin1", "AggregateBin2"])");
    EXPECT_EQ(sources("WaterFlowmeter2"), R"(["WaterSilo2"])");
    // 8 hours times 3600 gives 28800 seconds. Mixer2 has no interval, and so the field is absent
    // there, not null.
    EXPECT_EQ(to_json(nodes.at("Mixer1")->d.at("lubrication_interval")), "28800");
    EXPECT_FALSE(nodes.at("Mixer2")->d.contains("lubrication_interval"));
}

TEST(DeriveLubrication, IntervalInSeconds) {
    Structure stru;
    // An integer number of hours stays an integer, 8 * 3600 = 28800, and a fraction gives a real,
    // 1.5 * 3600 = 5400.0. A null interval gives null. The new field goes to the end of the record
    // and the hours stay in it.
    stru.set("Mixer1", NodeRecord{{"_type", "Mixer"}, {"_lubrication_interval_hours", 8}, {"sink", "Final"}});
    stru.set("Mixer2", NodeRecord{{"_type", "Mixer"}, {"_lubrication_interval_hours", 1.5}});
    stru.set("Mixer3", NodeRecord{{"_type", "Mixer"}, {"_lubrication_interval_hours", Value()}});
    // 2^60 hours times 3600 is about 4.15e21, well above the largest 64-bit integer of about
    // 9.22e18, so the product has to be worked out as a real instead of overflowing.
    stru.set("Mixer4", NodeRecord{{"_type", "Mixer"}, {"_lubrication_interval_hours", std::int64_t{1} << 60}});
    // Has the field but is not of type Mixer, so it must come back without the seconds.
    stru.set("Lift1", NodeRecord{{"_type", "Lift"}, {"_lubrication_interval_hours", 8}});
    const Structure out = with_lubrication_interval_seconds(stru);
    EXPECT_EQ(
        to_json(out.at("Mixer1")),
        R"({"_type": "Mixer", "_lubrication_interval_hours": 8, "sink": "Final", "lubrication_interval": 28800})");
    EXPECT_EQ(to_json(out.at("Mixer2").at("lubrication_interval")), "5400.0");
    EXPECT_TRUE(out.at("Mixer3").at("lubrication_interval").is_null());
    EXPECT_TRUE(out.at("Mixer4").at("lubrication_interval").is_real());  // beyond the integer range
    EXPECT_FALSE(out.at("Lift1").contains("lubrication_interval"));
    // The function works on a copy: the structure passed in must not gain the field.
    EXPECT_FALSE(stru.at("Mixer1").contains("lubrication_interval"));
}

TEST(DeriveNodeObjects, MissingNodeClassOrDanglingSink) {
    // Never read; it sends the log of these direct calls into a temporary file and resets logging
    // at the end.
    LogCapture quiet;
    Ini b = small_plant();
    b.sig("O_Horn", "19");
    TempDir dir;
    const auto base = dir.write("base.ini", b.text());
    ClsFactory factory;
    // Horn is left out on purpose, so the plant, which has a horn, needs a type the factory does
    // not know.
    for (const char* t : {"General", "Final", "Other", "Mixer"}) factory[t] = node_constructor<Node>();
    EXPECT_THROW_MSG(structure_from_base_ini(base, dir.file("p.ini"), dir.file("s.ini"), factory), KeyError,
                     "node 'TruckChangeHorn': type 'Horn' is not in the node factory");
    factory["Horn"] = node_constructor<Node>();
    // The five nodes are General, Final, Other, Mixer1 and TruckChangeHorn. p.ini and s.ini are
    // only named, not written, and a plant without analog inputs is derived without them.
    EXPECT_EQ(structure_from_base_ini(base, dir.file("p.ini"), dir.file("s.ini"), factory).size(), 5u);
    // A lift without a mixer points at a node that does not exist.
    b.set("Structure", "Mixers", "0").set("Structure", "Lifts", "1");
    // Overwrites the file that base already names, so the same path now describes the plant with a
    // lift and no mixer.
    dir.write("base.ini", b.text());
    // Lift has to be in the factory, or its type would be reported before the sink is looked at.
    // Nothing here is folded or replaced, so the derivation of the records lets the dangling sink
    // pass, and the error comes from linking the node objects.
    factory["Lift"] = node_constructor<Node>();
    EXPECT_THROW_MSG(structure_from_base_ini(base, dir.file("p.ini"), dir.file("s.ini"), factory), KeyError,
                     "node 'Lift1': sink 'Mixer1' names no node");
}
