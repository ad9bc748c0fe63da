// The structure derivation's second phase: where material goes (sinks), bins without an opening
// output folded into their lift or replaced by flowmeters, the parameters merge, the weighing
// conveyor, the first conveyor, the concrete chute and the additional water.
#include <string>
#include <vector>

#include "plantlib/dicts.hpp"
#include "plantlib/legacy_params.hpp"
#include "plantlib/number_text.hpp"
#include "plantlib/parameters.hpp"
#include "structure/derive_internal.hpp"

namespace plantlib::derive {

namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::vector<std::string> keys_of_type(const Structure& stru, std::string_view type) {
    std::vector<std::string> out;
    for (const auto& [key, rec] : stru)
        if (type_of(rec) == type) out.push_back(key);
    return out;
}

void set_sink(NodeRecord& rec, const std::string& key, const std::string& sink, std::string_view verb) {
    log_debug(std::string(verb) + " sink of " + key + " to " + sink);
    rec.set("sink", sink);
}

// Where material goes next: reservoirs feed mixer 1, conveyers the lift (or the aggregate
// reservoir, or mixer 1), and the machines after them by what the plant has.
void assign_sinks(Structure& stru) {
    for (auto& [key, rec] : stru)
        if (contains(key, "Reservoir")) set_sink(rec, key, "Mixer1", "setting");

    const std::string conveyer_sink = stru.contains("Lift1")                 ? "Lift1"
                                      : stru.contains("AggregateReservoir1") ? "AggregateReservoir1"
                                                                             : "Mixer1";
    for (auto& [key, rec] : stru)
        if (type_of(rec) == "Conveyer") set_sink(rec, key, conveyer_sink, "setting");

    for (auto& [key, rec] : stru) {
        if (type_of(rec) != "Bin" || contains(key, "Reservoir")) continue;
        if (key.starts_with("Aggregate")) {
            if (stru.contains("Conveyer1"))
                set_sink(rec, key, "Conveyer1", "overriding");
            else if (stru.contains("Lift1"))
                set_sink(rec, key, "Lift1", "overriding");
            else
                set_sink(rec, key, "Mixer1", "setting");
        } else if (key.starts_with("Admixture")) {
            // Admixture dosed into a water bin travels with the water.
            const Value* target = rec.find("_target");
            const bool text = target && target->is_text();
            if (text && target->as_text() == "W1")
                set_sink(rec, key, "WaterBin1", "overriding");
            else if (text && target->as_text() == "W2")
                set_sink(rec, key, "WaterBin2", "overriding");
            else
                set_sink(rec, key, "Mixer1", "overriding");
            rec.erase("_target");
        } else {
            set_sink(rec, key, "Mixer1", "setting");
        }
    }
}

// A bin (or reservoir) without an opening output, and the node its material goes to.
struct ClosedBin {
    std::string key;
    std::string sink;
};

// The bins of type "Bin" whose `sig_open` is null, with the type of their sink; every such bin's
// sink must exist. Bins above the wired range have no `sig_open` at all and stop the derivation.
std::vector<ClosedBin> bins_without_output(Structure& stru, bool to_lift) {
    std::vector<ClosedBin> out;
    for (const auto& key : keys_of_type(stru, "Bin")) {
        const NodeRecord& rec = stru.at(key);
        if (!rec.contains("sig_open"))
            throw KeyError("node '" + key +
                           "' has no field 'sig_open': only bins 1 to 10 of a material get their signals");
        if (!rec.at("sig_open").is_null()) continue;
        const Value& sink = field(rec, key, "sink");
        const std::string* sink_key = text_of(&sink);
        if (!sink_key || !stru.contains(*sink_key))
            throw KeyError("node '" + key + "' has no opening output and its sink '" + str2(sink) + "' names no node");
        if ((type_of(stru.at(*sink_key)) == "Lift") == to_lift) out.push_back({key, *sink_key});
    }
    return out;
}

// A bin that the plant does not open itself is the lift's bucket: the lift takes over
// its scale and its feeders.
void fold_bins_into_lifts(Structure& stru, OrderedMap<std::string>& successor) {
    const auto folded = bins_without_output(stru, true);
    for (const auto& [key, lift] : folded) {
        log_debug("rewiring scale from " + key + " to " + lift);
        NodeRecord& bin = stru.at(key);
        stru.at(lift).set("scale", field(bin, key, "scale"));
        bin.set("scale", Value());
    }
    for (const auto& [key, lift] : folded) {
        for (auto& [other, rec] : stru) {
            const Value* sink = rec.find("sink");
            if (sink && sink->is_text() && sink->as_text() == key) {
                log_debug("setting sink of " + other + " from " + key + " to " + lift);
                rec.set("sink", lift);
            }
        }
        log_debug("removing " + key);
        stru.erase(key);
        successor.set(key, lift);
    }
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
    return s;
}

// A bin that the plant does not open itself and that does not feed a lift is a water or
// admixture line measured while it flows: its scale becomes a flowmeter.
void replace_bins_by_flowmeters(Structure& stru, OrderedMap<std::string>& successor) {
    std::vector<std::pair<std::string, NodeRecord>> flowmeters;
    OrderedMap<bool> doomed;
    for (const auto& [key, sink] : bins_without_output(stru, false)) {
        log_debug("creating flowmeter to replace " + key);
        const std::string meter = replace_all(key, "Bin", "Flowmeter");
        for (auto& [other, rec] : stru) {
            if (type_of(rec) != "Silo") continue;
            const Value& silo_sink = field(rec, other, "sink");
            if (silo_sink.is_text() && silo_sink.as_text() == key) rec.set("sink", meter);
        }
        const NodeRecord& bin = stru.at(key);
        const std::string* scale_key = text_of(bin.find("scale"));
        if (!scale_key)
            throw KeyError("node '" + key + "' has no opening output and no scale, so no flowmeter can replace it");
        const NodeRecord& scale = node(stru, *scale_key, "the scale of " + key);
        NodeRecord f;
        f.set("_type", "Flowmeter");
        f.set("sink", sink);
        f.set("sig_accum", field(scale, *scale_key, "sig"));
        f.set("offset", field(scale, *scale_key, "offset"));
        f.set("coefficient", field(scale, *scale_key, "coefficient"));
        f.set("_params_from_k", *scale_key);
        f.set("_params_from_type", "Scale");
        f.set("sig_reset", "IORSH_DO_999");
        flowmeters.emplace_back(meter, std::move(f));
        doomed.set(key, true);
        doomed.set(*scale_key, true);
        successor.set(key, meter);
        if (!successor.contains(*scale_key)) successor.set(*scale_key, meter);
    }
    for (auto& [key, rec] : flowmeters) {
        log_debug("adding " + key);
        stru.set(key, std::move(rec));
    }
    for (const auto& [key, unused] : doomed) {
        log_debug("deleting " + key);
        stru.erase(key);
    }
}

// References to the bins and scales that the folding into lifts and the flowmeters took out name
// what took their place, so that every sink and scale of the result names a node.
void repoint_references(Structure& stru, const OrderedMap<std::string>& successor) {
    if (successor.empty()) return;
    for (auto& [key, rec] : stru) {
        for (const char* name : {"sink", "scale", "overflows_to"}) {
            const Value* v = rec.find(name);
            if (!v || !v->is_text() || stru.contains(v->as_text())) continue;
            const std::string* next = successor.find(v->as_text());
            if (!next) continue;
            log_debug("setting " + std::string(name) + " of " + key + " from " + v->as_text() + " to " + *next);
            rec.set(name, *next);
        }
    }
}

NodeRecord as_record(const Structure& stru) {
    NodeRecord r;
    r.reserve(stru.size());
    for (const auto& [key, rec] : stru) r.set(key, Value(rec));
    return r;
}

// The parameters file's values, mapped onto node fields, laid over the derived nodes.
Structure merge_parameters(const Structure& stru, const ParametersMap& params) {
    const Structure mapped = from_legacy_params(stru, params);
    const NodeRecord merged = merge_deep(as_record(stru), as_record(mapped));
    Structure out;
    out.reserve(merged.size());
    for (const auto& [key, v] : merged) out.set(key, v.as_record());
    return out;
}

bool greater(const Value& a, const Value& b) { return a.to_double() > b.to_double(); }

// A parameter that a step cannot do without, as a real.
double required_real(const ParametersMap& params, const std::string& section, std::string_view name) {
    const Value* v = params.at(section).find(name);
    if (!v || v->is_null())
        throw KeyError("parameters of '" + section + "' have no value for '" + std::string(name) + "'");
    return v->to_double();
}

// With "WeighingConveyer" set, AggregateBin1 becomes a conveyor as long as the farthest silo's
// travel time (5 s at least); a conveyor there gets its fuse signal and, when its scale has
// parameters, its length and filling delay from them.
void weighing_conveyer(const Inputs& in, Structure& stru, const ParametersMap& params) {
    if (in.base.getint("General", "WeighingConveyer", std::int64_t{0}) != 0 && stru.contains("AggregateBin1")) {
        log_debug("morphing AggregateBin1 to weighing conveyer");
        Value length = 0.0;
        for (const auto& [key, rec] : stru) {
            if (!contains(key, "Silo")) continue;
            const Value* t = rec.find("time_distance_to_conveyer_end");
            if (t && !t->is_null() && greater(*t, length)) length = *t;
        }
        log_debug("max time_distance_to_conveyer_end is " + str2(length));
        if (length.to_double() < 5) {
            log_debug("length_sec too small, overriding to 5");
            length = 5;
        }
        const std::string key = "AggregateBin1";
        const NodeRecord& bin = stru.at(key);
        NodeRecord c;
        c.set("_type", "Conveyer");
        c.set("sink", field(bin, key, "sink"));
        c.set("scale", field(bin, key, "scale"));
        c.set("sig_start", field(bin, key, "sig_open"));
        c.set("length_sec", length);
        c.set("capacity", field(bin, key, "capacity"));
        c.set("filling_delay", field(bin, key, "filling_delay"));
        c.set("close_delay", field(bin, key, "close_delay"));
        c.set("sig_requirement", field(bin, key, "sig_requirement"));
        c.set("sig_is_granted", field(bin, key, "sig_is_granted"));
        const Value& close = field(bin, key, "sig_close");
        if (!close.is_null()) c.set("sig_stop", close);
        const Value& closed = field(bin, key, "sig_is_closed");
        if (!closed.is_null()) c.set("sig_is_not_running", closed);
        stru.at(key) = std::move(c);
    }

    NodeRecord* conveyer = stru.find("AggregateBin1");
    if (!conveyer || type_of(*conveyer) != "Conveyer") return;
    conveyer->set("sig_fuse_malfunction", in.di("I_WeighingCnvMalfunction"));
    const std::string* scale = text_of(conveyer->find("scale"));
    if (scale && params.contains(*scale)) {
        conveyer->set("length_sec", required_real(params, *scale, "Check_Duration_Emptying_Weighing_Conveyer") - 2);
        conveyer->set("filling_delay", required_real(params, *scale, "Delay_After_Stop_Of_Weighing_Conveyer"));
    }
}

Value optional_real(const NodeRecord& section, std::string_view name) {
    const Value* v = section.find(name);
    if (!v || v->is_null()) return Value();
    return v->to_double();
}

// Conveyer1 gets its fuse signal, and its length and autostop timeout from "Miscellaneous".
// Without "Miscellaneous" the conveyor keeps the default length of 5 s and gets no
// autostop timeout: the node's own default applies.
void first_conveyer(const Inputs& in, Structure& stru, const ParametersMap& params) {
    NodeRecord* conveyer = stru.find("Conveyer1");
    if (!conveyer) return;
    conveyer->set("sig_fuse_malfunction", in.di("I_CnvMalfunction"));
    if (const NodeRecord* misc = params.find("Miscellaneous")) {
        conveyer->set("length_sec", optional_real(*misc, "Conveyer_Empty_Duration"));
        conveyer->set("autostop_timeout", optional_real(*misc, "Conveyer_Finish_Duration"));
    }
}

// A plant with any chute signal gets a concrete chute between Mixer1 and the mixer's sink.
void chute(const Inputs& in, Structure& stru) {
    const Value vibrator = in.do_("O_ChuteOfConcreteVibration");
    const Value extend = in.do_("O_ReductionOn");
    const Value unextend = in.do_("O_ReductionOff");
    const Value is_extended = in.di("I_ReductionOn");
    if (vibrator.is_null() && extend.is_null() && unextend.is_null() && is_extended.is_null()) return;
    log_debug("creating chute of concrete and plugging it after Mixer1");
    const NodeRecord& mixer = node(stru, "Mixer1", "the chute of concrete");
    NodeRecord c;
    c.set("_type", "Chute");
    c.set("sig_vibrator", vibrator);
    c.set("sig_extend", extend);
    c.set("sig_unextend", unextend);
    c.set("sig_is_extended", is_extended);
    c.set("sink", field(mixer, "Mixer1", "sink"));
    stru.set("Chute1", std::move(c));
    stru.at("Mixer1").set("sink", "Chute1");
}

// The additional water goes straight into the mixer, past the chute.
void additional_water(const Inputs& in, Structure& stru) {
    const Value inlet = in.do_("O_WTRadditional");
    if (inlet.is_null()) return;
    log_debug("additional water found");
    stru.set("WaterAdditionalSilo", NodeRecord{{"_type", "Silo"}, {"sig_open", inlet}});
    const Value pulse = in.di("I_WTRadditional");
    if (!pulse.is_null()) {
        log_debug("adding flowmeter for additional water");
        const Value coefficient = in.counter_coefficient(pulse);
        NodeRecord f;
        f.set("_type", "Flowmeter");
        f.set("sink", "Mixer1");
        f.set("sig_pulse", pulse);
        f.set("pulse_coefficient", coefficient);
        stru.set("WaterAdditionalFlowmeter", std::move(f));
        stru.at("WaterAdditionalSilo").set("sink", "WaterAdditionalFlowmeter");
    } else {
        log_debug("additional water has no meter");
        stru.at("WaterAdditionalSilo").set("sink", "Mixer1");
    }
}

}  // namespace

void build_flow(const Inputs& in, Structure& stru) {
    assign_sinks(stru);
    OrderedMap<std::string> successor;
    fold_bins_into_lifts(stru, successor);
    replace_bins_by_flowmeters(stru, successor);
    repoint_references(stru, successor);
    const ParametersMap params = parameters_from_ini_f(in.parameters_ini_fn, &in.silo_to_bin);
    stru = merge_parameters(stru, params);
    weighing_conveyer(in, stru, params);
    first_conveyer(in, stru, params);
    chute(in, stru);
    additional_water(in, stru);
}

}  // namespace plantlib::derive
