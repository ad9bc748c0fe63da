// The structure derivation's entry and its first phase: one node per machine described in base.ini,
// with its signals and calibrations, and the wiring of silos into bins.
#include "plantlib/structure_derive.hpp"

#include <array>
#include <string>
#include <vector>

#include "plantlib/config_parser.hpp"
#include "plantlib/logging.hpp"
#include "plantlib/number_text.hpp"
#include "plantlib/signals.hpp"
#include "structure/derive_internal.hpp"

namespace plantlib {

namespace derive {

namespace {

// The base.ini sections in which Inputs::di, do_ and ai look up their keys.
constexpr std::string_view di_section = "BinaryInput_Signals";
constexpr std::string_view do_section = "BinaryOutput_Signals";
constexpr std::string_view ai_section = "AnalogInput_Signals";

struct MaterialClass {
    // Starts both the base.ini sections and the node keys: "Aggregate" gives section
    // Aggregate_Bin1 and node AggregateBin1.
    std::string_view name;
    // Stands in the signal keys, as in O_AGG3intoBin2.
    std::string_view abbrev;
};
constexpr std::array<MaterialClass, 4> material_classes{{
    {"Aggregate", "AGG"},
    {"Admixture", "ADM"},
    {"Cement", "CEM"},
    {"Water", "WTR"},
}};

// Bins above this number get no wiring: the control system's output keys stop here.
constexpr int wired_bins = 10;
// Silo numbers tried for each bin; wire_bin asks for no output key above this one.
constexpr int wired_silos = 20;
constexpr int thermometers = 20;

std::string num(std::int64_t i) { return format_int(i); }

// Takes views so that literals and temporary strings mix freely. The temporaries live until the
// call's full expression ends, and the result owns its text.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (auto p : parts) s += p;
    return s;
}

// (positive part, negative part) of a binary input.
std::pair<Value, Value> pos_neg(const Value& sig) {
    // At most one half is set: an unassigned input gives two nulls, "I5" gives (I5, null) and
    // "!I5" gives (null, I5). The input has to be null or text.
    if (sig.is_null()) return {Value(), Value()};
    const std::string& s = sig.as_text();
    if (s.starts_with('!')) return {Value(), Value(s.substr(1))};
    return {sig, Value()};
}

bool negated(const Value& sig) { return sig.is_text() && sig.as_text().starts_with('!'); }

// A mandatory integer option.
std::int64_t mandatory_int(const KelConfigParser& ini, std::string_view section, std::string_view option) {
    return ini.getint(section, option);
}

std::int64_t silo_number(std::string_view item, std::string_view text, std::string_view section,
                         std::string_view option) {
    // Stays empty when parse_int throws, so that this failure too ends in the message below, which
    // quotes the section, the option and its whole text.
    std::optional<std::int64_t> n;
    try {
        n = parse_int(item);
    } catch (const ValueError&) {
        // beyond 64 bits: no silo number either
    }
    if (n) return *n;
    throw ValueError(cat({"[", section, "] ", option, "=", text, ": '", item, "' is not a silo number"}));
}

// "1, 3" -> {1, 3}. Every item must be a decimal integer; an empty item (a trailing ",") is not.
std::vector<std::int64_t> silo_list(std::string_view text, std::string_view section, std::string_view option) {
    // For "1, 3" the first comma is at 1, so the item is "1" and start becomes 2; the rest " 3" is
    // trimmed to "3" and ends the loop. Order and duplicates are kept. An empty text would count
    // as one empty item and raise, so callers test for it first.
    std::vector<std::int64_t> out;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        std::string_view item =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        const std::int64_t n = silo_number(item, text, section, option);
        out.push_back(n);
        // Checked after the push, so that the item behind the last comma is in the result.
        if (comma == std::string_view::npos) return out;
        start = comma + 1;
    }
}

std::string list_text(const std::vector<std::int64_t>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) s += ", ";
        s += num(v[i]);
    }
    return s + "]";
}

void append(Structure& stru, std::string key, NodeRecord rec) { stru.set(std::move(key), std::move(rec)); }

// ---- the nodes -----------------------------------------------------------------------------------

void add_general_final_other(const Inputs& in, Structure& stru) {
    // A base.ini without [General] is no plant configuration: the look-up names the section.
    const Value plant_name = in.base["General"].get("Application");

    NodeRecord general;
    general.set("_type", "General");
    general.set("sig_pc", in.di("I_PC"));
    general.set("__plant_name", plant_name);
    append(stru, "General", std::move(general));

    append(stru, "Final", NodeRecord{{"_type", "Final"}});

    NodeRecord other;
    other.set("_type", "Other");
    other.set("sig_powering_off", in.di("I_PoweringOff"));
    other.set("sig_other_malfunction", in.di("I_OtherMalfunction"));
    // One input feeds two fields: wired plainly it fills sig_cnv_fuse_ok, wired inverted
    // sig_cnv_fuse_not_ok. Both fields are set in either case, the other one to null.
    const auto [fuse_ok, fuse_not_ok] = pos_neg(in.di("I_CnvFuseOK"));
    other.set("sig_cnv_fuse_ok", fuse_ok);
    other.set("sig_cnv_fuse_not_ok", fuse_not_ok);
    // Unlike the fuse, only the field that applies is set: sig_freepath_inv for an inverted input,
    // without its "!", sig_freepath for a plain one, and neither when the input is unassigned.
    const Value freepath = in.di("I_FreePath");
    if (negated(freepath))
        other.set("sig_freepath_inv", pos_neg(freepath).second);
    else if (!freepath.is_null())
        other.set("sig_freepath", freepath);
    append(stru, "Other", std::move(other));
}

void add_mixers(const Inputs& in, Structure& stru) {
    // Machines are numbered from 1 up to this count in both signal keys and node keys: Mxr2 in
    // base.ini belongs to node Mixer2. A count of 0 creates none.
    const auto n = mandatory_int(in.base, "Structure", "Mixers");
    log_debug("creating " + num(n) + " mixers");
    for (std::int64_t i = 1; i <= n; ++i) {
        const std::string m = "Mxr" + num(i);
        NodeRecord r;
        r.set("_type", "Mixer");
        r.set("sig_start", in.do_(cat({"O_", m, "on"})));
        r.set("sig_stop", in.do_(cat({"O_", m, "off"})));
        r.set("sig_open", in.do_(cat({"O_", m, "open"})));
        r.set("sig_close", in.do_(cat({"O_", m, "close"})));
        r.set("sig_is_running", in.di(cat({"I_", m, "on"})));
        // Collects whichever of the two inputs are assigned, "semi" first; with neither assigned
        // the field is still set, to an empty list.
        List is_open;
        for (const char* suffix : {"semi", "opened"}) {
            const Value s = in.di(cat({"I_", m, suffix}));
            if (!s.is_null()) is_open.push_back(s);
        }
        r.set("sigs_is_open", Value(std::move(is_open)));
        r.set("sig_is_closed", in.di(cat({"I_", m, "closed"})));
        r.set("sig_is_cover_open", in.di(cat({"I_", m, "coverOpened"})));
        r.set("sig_lubricate", in.do_(cat({"O_", m, "lubricating"})));
        // This key has no mixer number, nor do Consistency and Moisture_Probe_Mixer below, so all
        // mixers share these signals and their calibrations.
        r.set("sig_exhaust", in.do_("O_Exhaust"));
        const Value consistency = in.ai("Consistency");
        r.set("sig_consistency", consistency);
        // The pair comes as offset first, then coefficient, and is two nulls when the signal is
        // unassigned.
        const auto [c_offset, c_coefficient] = in.calibration(consistency);
        r.set("consistency_coefficient", c_coefficient);
        r.set("consistency_offset", c_offset);
        const Value moisture = in.ai("Moisture_Probe_Mixer");
        r.set("sig_moisture", moisture);
        const auto [m_offset, m_coefficient] = in.calibration(moisture);
        r.set("moisture_coefficient", m_coefficient);
        r.set("moisture_offset", m_offset);
        r.set("sink", "Final");
        // This option and the next two come from [General], the same for each mixer, and are null
        // when base.ini does not give them.
        r.set("consistency_is_decimal", in.general_int("ConsistencyIsDecimal"));
        r.set("continuing_closing_of_bay", in.general_int("ContinuingClosingOfBay"));
        r.set("hydraulic_bay", in.general_int("HydraulicBay"));
        // The diffuser wins when both are assigned.
        for (const char* key : {"O_FilterShakeOff", "O_OpenDiffuser"}) {
            const Value s = in.do_(key);
            // A list of one signal, which a second pass replaces. With neither output assigned the
            // field is missing rather than null.
            if (!s.is_null()) r.set("sigs_filter_clean", Value(List{s}));
        }
        append(stru, "Mixer" + num(i), std::move(r));
    }
}

void add_lifts(const Inputs& in, Structure& stru) {
    const auto n = mandatory_int(in.base, "Structure", "Lifts");
    log_debug("creating " + num(n) + " lifts");
    for (std::int64_t i = 1; i <= n; ++i) {
        const std::string l = "Lft" + num(i);
        NodeRecord r;
        r.set("_type", "Lift");
        r.set("sig_go_up", in.do_(cat({"O_", l, "up"})));
        r.set("sig_go_down", in.do_(cat({"O_", l, "down"})));
        r.set("sig_go_wait", in.do_(cat({"O_", l, "wait"})));
        r.set("sig_vibrator", in.do_(cat({"O_", l, "vibration"})));
        r.set("sig_is_down", in.di(cat({"I_", l, "bottom"})));
        r.set("sig_is_waiting", in.di(cat({"I_", l, "wait"})));
        r.set("sig_is_up", in.di(cat({"I_", l, "top"})));
        r.set("sig_is_total", in.di(cat({"I_", l, "total"})));
        // A plain rope input fills sig_is_rope_loose, an inverted one sig_is_not_rope_loose: "!I7"
        // sets the second to I7 and the first to null.
        const auto [rope_pos, rope_neg] = pos_neg(in.di(cat({"I_", l, "rope"})));
        r.set("sig_is_rope_loose", rope_pos);
        r.set("sig_is_not_rope_loose", rope_neg);
        // The zone input reports a closed door when it is high.
        const auto [zone_pos, zone_neg] = pos_neg(in.di(cat({"I_", l, "zoneOK"})));
        // Hence the halves are crossed, unlike those of the rope and the fuse: a plain "I7" goes
        // to sig_is_not_door_open, and "!I7" makes I7 the signal of an open door.
        r.set("sig_is_door_open", zone_neg);
        r.set("sig_is_not_door_open", zone_pos);
        const auto [fuse_pos, fuse_neg] = pos_neg(in.di(cat({"I_", l, "fuseOK"})));
        r.set("sig_is_fuse_ok", fuse_pos);
        r.set("sig_is_not_fuse_ok", fuse_neg);
        r.set("wait_with_top", in.general_int("WaitWithTop"));
        // A fixed key, the same for each lift, stored as text without a look-up in the structure.
        r.set("sink", "Mixer1");
        append(stru, "Lift" + num(i), std::move(r));
    }
}

void add_conveyers(const Inputs& in, Structure& stru) {
    const auto n = mandatory_int(in.base, "Structure", "Conveyers");
    log_debug("creating " + num(n) + " conveyers");
    for (std::int64_t i = 1; i <= n; ++i) {
        const std::string c = "Cnv" + num(i);
        NodeRecord r;
        r.set("_type", "Conveyer");
        r.set("sig_start", in.do_(cat({"O_", c, "AGGon"})));
        r.set("sig_stop", in.do_(cat({"O_", c, "AGGoff"})));
        r.set("sig_is_running", in.di(cat({"I_", c, "AGGon"})));
        r.set("sig_is_empty", in.di(cat({"I_", c, "AGGempty"})));
        // A constant for each conveyer, not read from base.ini.
        r.set("length_sec", 5);
        append(stru, "Conveyer" + num(i), std::move(r));
    }
}

void add_reservoirs(const Inputs& in, Structure& stru) {
    const auto n = mandatory_int(in.base, "Structure", "Reservoirs");
    log_debug("creating " + num(n) + " reservoirs");
    for (std::int64_t i = 1; i <= n; ++i) {
        const std::string rsv = "Rsv" + num(i);
        NodeRecord r;
        // Reservoirs have the type of bins; only the key, AggregateReservoir1 against
        // AggregateBin1, tells them apart.
        r.set("_type", "Bin");
        r.set("sig_open", in.do_(cat({"O_", rsv, "AGGopen"})));
        r.set("sig_is_closed", in.di(cat({"I_", rsv, "AGGclosed"})));
        append(stru, "AggregateReservoir" + num(i), std::move(r));
    }
}

void add_horn_and_semaphore(const Inputs& in, Structure& stru) {
    // No count announces the horn or the semaphore: an assigned output is what creates the node.
    const Value horn = in.do_("O_Horn");
    if (!horn.is_null()) {
        log_debug("creating horn");
        append(stru, "TruckChangeHorn", NodeRecord{{"_type", "Horn"}, {"sig_out", horn}});
    }
    const Value semaphore = in.do_("O_Semaphore");
    if (!semaphore.is_null()) {
        log_debug("creating semaphore");
        append(stru, "Semaphore1", NodeRecord{{"_type", "Semaphore"}, {"sig_green", semaphore}});
    }
}

void add_moisture_probes(const Inputs& in, Structure& stru) {
    // The null default makes a missing option detectable, so that the older name can be tried.
    // That one is mandatory, and the lack of both is an error.
    Value count = in.base.getint("Aggregate", "MoistureProbes", Value());
    if (count.is_null()) {
        log_warning("MoistureProbes not found, probably running old version of control. trying HumidityProbes");
        count = mandatory_int(in.base, "Aggregate", "HumidityProbes");
    }
    const auto n = count.as_int();
    log_debug("creating " + num(n) + " moisture probes");
    for (std::int64_t i = 1; i <= n; ++i) {
        const std::string moisture_key = "Moisture_Probe" + num(i);
        // The older name is tried for each probe separately, whichever option gave the count.
        Value sig = in.ai(moisture_key);
        if (sig.is_null()) {
            log_warning(moisture_key + " not found, probably running old version of control. trying Humidity_Probe" +
                        num(i));
            sig = in.ai("Humidity_Probe" + num(i));
        }
        // calibration() would answer a null signal with two nulls, so without this check the probe
        // would become a node without signal or calibration. Thermometers and scales, in contrast,
        // may lack their signal.
        if (sig.is_null())
            throw KeyError(cat({"MoistureProbe", num(i), ": neither ", moisture_key, " nor Humidity_Probe", num(i),
                                " is assigned in [AnalogInput_Signals], so the probe has no calibration"}));
        const auto [offset, coefficient] = in.calibration(sig);
        NodeRecord r;
        r.set("_type", "MoistureProbe");
        r.set("sig", sig);
        r.set("offset", offset);
        r.set("coefficient", coefficient);
        append(stru, "MoistureProbe" + num(i), std::move(r));
    }
}

void add_thermometers(const Inputs& in, Structure& stru) {
    // base.ini gives no count here, so each number is tried and gaps are allowed: with 1 and 3
    // assigned, the nodes are Thermometer1 and Thermometer3.
    for (int i = 1; i <= thermometers; ++i) {
        const Value sig = in.ai("Thermometer" + num(i));
        if (sig.is_null()) continue;
        log_debug("creating thermometer " + num(i));
        const auto [offset, coefficient] = in.calibration(sig);
        NodeRecord r;
        r.set("_type", "Thermometer");
        r.set("sig", sig);
        r.set("offset", offset);
        r.set("coefficient", coefficient);
        append(stru, "Thermometer" + num(i), std::move(r));
    }
}

void add_material_class(const Inputs& in, Structure& stru, const MaterialClass& mc) {
    const std::string mat(mc.name);

    const auto scales = mandatory_int(in.base, mat, "Scales");
    for (std::int64_t i = 1; i <= scales; ++i) {
        // A scale without a signal still becomes a node, because bins refer to scales by key. It
        // then lacks sig, offset and coefficient altogether instead of having them as null.
        NodeRecord r;
        r.set("_type", "Scale");
        const Value sig = in.ai(cat({mat, "_Scale", num(i)}));
        if (!sig.is_null()) {
            const auto [offset, coefficient] = in.calibration(sig);
            r.set("sig", sig);
            r.set("offset", offset);
            r.set("coefficient", coefficient);
        }
        append(stru, mat + "Scale" + num(i), std::move(r));
    }

    const auto bins = mandatory_int(in.base, mat, "Bins");
    // The highest silo count met among the bins, kept for the case that the class section gives
    // none.
    std::int64_t largest = 0;
    for (std::int64_t i = 1; i <= bins; ++i) {
        const std::string section = mat + "_Bin" + num(i);
        NodeRecord r;
        r.set("_type", "Bin");
        // The reference is a node key built from the number: 2 in an aggregate bin's section gives
        // "AggregateScale2".
        r.set("scale", mat + "Scale" + num(mandatory_int(in.base, section, "CorrespondingScale")));
        if (mat == "Admixture") {
            const Value without_tension = in.general_int("AdmixtureBinsOpenWithoutTension");
            // Set only when the option is there and not 0, so the field's presence alone carries
            // the answer.
            if (!without_tension.is_null() && without_tension.as_int() != 0) r.set("_open_without_tension", 1);
        }
        const Value overflow = in.base.getint(section, "OverflowsToBin", Value());
        // 0 means the same as a missing option: the bin overflows nowhere, and the field is left
        // out.
        if (!overflow.is_null() && overflow.as_int() != 0) r.set("overflows_to", mat + "Bin" + num(overflow.as_int()));
        if (in.base.has_option(section, "Target")) r.set("_target", in.base.get(section, "Target"));
        append(stru, mat + "Bin" + num(i), std::move(r));
        const auto silos = mandatory_int(in.base, section, "Silos");
        if (silos != 0 && silos > largest) largest = silos;
    }

    Value silos = in.base.getint(mat, "Silos", Value());
    // 0 counts as not specified. With bins of 2, 5 and 3 silos the class then gets 5 silo nodes,
    // numbered 1 to 5.
    if (silos.is_null() || silos.as_int() == 0) {
        log_warning("number of silos not specified for " + mat +
                    "! falling back to maximum value from individual bins.");
        log_debug("maximum value of silos for " + mat + " is " + num(largest));
        silos = largest;
    }
    // Only the type is set here; the signals and the sink come later from wire_bin, which needs
    // these nodes to exist.
    for (std::int64_t i = 1; i <= silos.as_int(); ++i)
        append(stru, mat + "Silo" + num(i), NodeRecord{{"_type", "Silo"}});
}

// The silo node that a wiring key names; a missing one is a configuration error.
NodeRecord& silo_node(Structure& stru, const std::string& mat, std::int64_t s, const std::string& named_by) {
    return node(stru, mat + "Silo" + num(s), named_by);
}

void wire_bin(const Inputs& in, Structure& stru, const MaterialClass& mc, int b) {
    const std::string mat(mc.name);
    const std::string abbrev(mc.abbrev);
    const std::string bin_key = mat + "Bin" + num(b);

    // The silos with an output into this bin, in rising order; they stand in for a missing
    // FastSilo option further down.
    std::vector<std::int64_t> bin_silos;
    for (int s = 1; s <= wired_silos; ++s) {
        // For silo 3 of the aggregates and bin 2 this is "AGG3intoBin2"; the output is then
        // O_AGG3intoBin2 and the input I_AGG3intoBin2closed.
        const std::string into = cat({abbrev, num(s), "intoBin", num(b)});
        const Value output = in.do_("O_" + into);
        // An assigned output is what connects a silo to the bin. Without one the silo's node is
        // not looked up, so numbers beyond the existing silos do no harm.
        if (output.is_null()) continue;
        Value closed = in.di("I_" + into + "closed");
        Value opened;
        // An inverted closed input is a signal for "open": "!I9" ends as sig_is_open I9 with
        // sig_is_closed null.
        if (negated(closed)) {
            opened = pos_neg(closed).second;
            closed = Value();
        }
        NodeRecord& silo = silo_node(stru, mat, s, "O_" + into);
        silo.set("sig_open", output);
        silo.set("sig_is_closed", closed);
        silo.set("sig_is_open", opened);
        silo.set("sink", bin_key);
        bin_silos.push_back(s);
    }

    NodeRecord* bin = stru.find(bin_key);
    // The bin numbers run up to wired_bins however many bins base.ini declares, so a missing node
    // is normal here and no error.
    if (!bin) return;

    // The number comes before the abbreviation in the bin's own keys, as in O_Bin2AGGopen; in the
    // silo keys it comes after.
    const std::string b_ab = num(b) + abbrev;
    bin->set("sig_open", in.do_(cat({"O_Bin", b_ab, "open"})));
    bin->set("sig_close", in.do_(cat({"O_Bin", b_ab, "close"})));
    Value opened = in.di(cat({"I_Bin", b_ab, "opened"}));
    Value closed = in.di(cat({"I_Bin", b_ab, "closed"}));
    // A bin with only a closed input, wired inverted, reports "open" on it.
    if (opened.is_null() && negated(closed)) {
        // Happens only while the opened input is unassigned. With both assigned, opened is kept
        // and closed stays as it is, "!" included.
        opened = pos_neg(closed).second;
        closed = Value();
    }
    bin->set("sig_is_open", opened);
    bin->set("sig_is_closed", closed);
    bin->set("sig_flush", in.do_(cat({"O_Bin", b_ab, "flush"})));
    bin->set("sig_vibrator", in.do_(cat({"O_Bin", b_ab, "vibration"})));
    // The requirement output and the granted input belong to the material class, not to one bin,
    // so each bin of the class gets the same two.
    bin->set("sig_requirement", in.do_(cat({"O_", mat, "Requirement"})));
    bin->set("sig_is_granted", in.di(cat({"I_", mat, "On"})));
    const Value filter = in.do_(cat({"O_Bin", b_ab, "filter"}));
    if (!filter.is_null()) bin->set("sigs_filter_clean", Value(List{filter}));

    const std::string section = mat + "_Bin" + num(b);
    const Value fast = in.do_(cat({"O_Bin", b_ab, "fast"}));
    const std::string fast_text = in.base.get(section, "FastSilo", "");
    std::vector<std::int64_t> fast_silos;
    // Three cases: a FastSilo list decides by itself; without one, an assigned fast output applies
    // to all silos wired into this bin; with neither, no silo is touched.
    if (!fast_text.empty()) {
        fast_silos = silo_list(fast_text, section, "FastSilo");
    } else if (!fast.is_null()) {
        log_info("sig_fast found for " + section + " but FastSilo not specified, defaulting to all bin silos " +
                 list_text(bin_silos));
        fast_silos = bin_silos;
    }
    // A number from the list that has no silo node raises KeyError naming the section and the
    // option.
    for (auto s : fast_silos) silo_node(stru, mat, s, "[" + section + "] FastSilo").set("sig_fast", fast);

    // One output serves both options: silos under VibrationSilo get it as sig_vibrator, those
    // under AerationSilo as sig_aeration, and a silo in both lists gets both fields.
    const Value aid = in.do_(cat({"O_Bin", b_ab, "aid"}));
    for (const char* option : {"VibrationSilo", "AerationSilo"}) {
        const std::string text = in.base.get(section, option, "");
        if (text.empty()) continue;
        const char* field = std::string_view(option) == "VibrationSilo" ? "sig_vibrator" : "sig_aeration";
        for (auto s : silo_list(text, section, option))
            silo_node(stru, mat, s, "[" + section + "] " + option).set(field, aid);
    }
}

}  // namespace

Value Inputs::di(std::string_view key) const { return sig_value(get_di_sig(base, di_section, key)); }
// The underscore is there because `do` is a C++ keyword.
Value Inputs::do_(std::string_view key) const { return sig_value(get_do_sig(base, do_section, key)); }
Value Inputs::ai(std::string_view key) const { return sig_value(get_ai_sig(base, ai_section, key)); }

// Calibrations are read from the settings file, while the signals themselves come from base.ini.
// The order of the pair, offset then coefficient, is what callers unpack.
std::pair<Value, Value> Inputs::calibration(const Value& sig) const {
    if (sig.is_null()) return {Value(), Value()};
    const auto [offset, coefficient] = get_ai_offset_coeff(settings, sig.as_text());
    return {Value(offset), Value(coefficient)};
}

// Has no test for null, unlike calibration(): the signal must be text.
Value Inputs::counter_coefficient(const Value& sig) const { return get_counter_coeff(settings, sig.as_text()); }

// Null when the option is missing, which callers have to tell apart from 0.
Value Inputs::general_int(std::string_view option) const { return base.getint("General", option, Value()); }

void log_debug(const std::string& message) { logger().debug(message); }
void log_info(const std::string& message) { logger().info(message); }
void log_warning(const std::string& message) { logger().warn(message); }

// Returns the node inside the structure, so that callers can change it in place. `needed_by`
// serves only the message, to show which setting asked for the key.
NodeRecord& node(Structure& stru, std::string_view key, std::string_view needed_by) {
    if (NodeRecord* r = stru.find(key)) return *r;
    throw KeyError(cat({"no node '", key, "' in the structure (named by ", needed_by, ")"}));
}

// A field that is present but null is returned as such; only a missing one raises.
const Value& field(const NodeRecord& rec, std::string_view key, std::string_view name) {
    if (const Value* v = rec.find(name)) return *v;
    throw KeyError(cat({"node '", key, "' has no field '", name, "'"}));
}

// Empty when the type is missing or not text, so callers can compare without a check. The view
// points into the record and must not outlive it.
std::string_view type_of(const NodeRecord& rec) {
    const Value* t = rec.find("_type");
    return t && t->is_text() ? std::string_view(t->as_text()) : std::string_view();
}

// Folds a missing value, a value of another kind and an empty text into one answer, nullptr.
// Otherwise the pointer leads into the value itself.
const std::string* text_of(const Value* v) {
    return v && v->is_text() && !v->as_text().empty() ? &v->as_text() : nullptr;
}

void build_machine_nodes(const Inputs& in, Structure& stru) {
    add_general_final_other(in, stru);
    add_mixers(in, stru);
    add_lifts(in, stru);
    add_conveyers(in, stru);
    add_reservoirs(in, stru);
    add_horn_and_semaphore(in, stru);
    add_moisture_probes(in, stru);
    add_thermometers(in, stru);
    for (const auto& mc : material_classes) add_material_class(in, stru, mc);
    // Has to follow the creation of the nodes: wire_bin adds none itself, raises KeyError for a
    // silo that is missing and passes over a bin that is missing.
    for (const auto& mc : material_classes)
        for (int b = 1; b <= wired_bins; ++b) wire_bin(in, stru, mc, b);
}

}  // namespace derive

Structure structure_from_base_ini_pre(const std::string& base_ini_fn, const std::string& parameters_ini_fn,
                                      const std::string& settings_ini_fn) {
    const KelConfigParser base(base_ini_fn, "cp1250");
    const KelConfigParser settings(settings_ini_fn, "cp1250");
    const SiloToBin silo_to_bin = load_silo_to_bin_mapping(base_ini_fn);
    const derive::Inputs in{base, settings, parameters_ini_fn, silo_to_bin};
    Structure stru;
    derive::build_machine_nodes(in, stru);
    // Comes second, as it continues on the structure that build_machine_nodes has filled.
    derive::build_flow(in, stru);
    return stru;
}

Structure with_lubrication_interval_seconds(const Structure& stru) {
    // Works on a copy, so the caller's structure keeps its values.
    Structure out = stru;
    for (auto& [key, rec] : out) {
        if (derive::type_of(rec) != "Mixer") continue;
        const Value* hours = rec.find("_lubrication_interval_hours");
        // A mixer without the hours gets no seconds field either; hours that are there but not a
        // number give a null one.
        if (!hours) continue;
        Value seconds;
        std::int64_t whole = 0;
        // Integers stay integers: 8 hours give 28800. The builtin returns true when the product
        // does not fit 64 bits, and the hours then go on to the real branch, which would also make
        // 1.5 into 5400.0.
        if (hours->is_int() && !__builtin_mul_overflow(hours->as_int(), std::int64_t{3600}, &whole))
            seconds = whole;
        else if (hours->is_number())
            seconds = hours->to_double() * 3600.0;
        rec.set("lubrication_interval", seconds);
    }
    return out;
}

NodeMap structure_from_base_ini(const std::string& base_ini_fn, const std::string& parameters_ini_fn,
                                const std::string& settings_ini_fn, const ClsFactory& cls_factory) {
    // The seconds are added before the instances are made, so that the factory's input already has
    // them; add_sources then works on the finished instances.
    const Structure stru =
        with_lubrication_interval_seconds(structure_from_base_ini_pre(base_ini_fn, parameters_ini_fn, settings_ini_fn));
    return add_sources(instances_from_dicts(stru, cls_factory));
}

}  // namespace plantlib
