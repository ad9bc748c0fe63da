/*
 * Turns the channel numbers of ini files into I/O signal names such as IORSH_DI_013, and finds
 * calibration values by the digits at the end of such names. The get_*_sig functions share one
 * reader, assignment, which gives nothing for a key that is missing or unassigned; a minus sign
 * marks a negated binary signal, shown as a leading "!". build_signal_maps applies the same naming
 * to whole sections and records it in both directions. load_silo_to_bin_mapping instead derives
 * the silo wiring from which binary output keys are assigned. The functions keep no state between
 * calls.
 */
#include "plantlib/signals.hpp"

#include <array>

#include "plantlib/config_parser.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/number_text.hpp"

namespace plantlib {

namespace {

// min_digits is a lower limit, not a fixed width: with 3, channel 5 becomes "005" and channel 1234
// keeps its four digits.
std::string signal_name(std::string_view prefix, std::uint64_t channel, std::size_t min_digits) {
    std::string digits = std::to_string(channel);
    std::string out(prefix);
    if (digits.size() < min_digits) out.append(min_digits - digits.size(), '0');
    out += digits;
    return out;
}

// "x", "255" and the empty text leave a key unassigned.
bool unassigned(std::string_view text) { return text.empty() || text == "x" || text == "255"; }

// The negation is done in unsigned arithmetic because the smallest int64 has no positive
// counterpart; it gives 2^63 here.
std::uint64_t magnitude(std::int64_t v) {
    return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

struct Assignment {
    std::uint64_t channel;
    bool negated;
};

// The channel assigned to sec/key, or nullopt when the key is missing or unassigned. The number
// is read through the parser so that a bad text raises its error naming file, section and option.
std::optional<Assignment> assignment(const KelConfigParser& ini, std::string_view sec, std::string_view key) {
    const std::string* text = ini.find(sec, key);
    if (!text || unassigned(*text)) return std::nullopt;
    const std::int64_t n = ini.getint(sec, key);
    // The sign is taken from the text, because "-0" reads as plain 0 and the negation of channel 0
    // would be lost. The text cannot be empty here, since unassigned has already sorted that out.
    return Assignment{magnitude(n), text->front() == '-'};
}

// With the DI prefix, "-13" gives "!IORSH_DI_013" and "13" gives "IORSH_DI_013".
std::optional<std::string> binary_sig(const KelConfigParser& ini, std::string_view sec, std::string_view key,
                                      std::string_view prefix) {
    const auto a = assignment(ini, sec, key);
    if (!a) return std::nullopt;
    std::string name = a->negated ? "!" : "";
    name += signal_name(prefix, a->channel, 3);
    return name;
}

// The number formed by the last two characters of a signal name ("IORSH_DI_013" -> 13).
std::int64_t last_two_digits(std::string_view name) {
    const auto digits = name.size() >= 2 ? parse_int(name.substr(name.size() - 2)) : std::nullopt;
    if (!digits) throw ValueError("signal name '" + std::string(name) + "' does not end in a two-digit channel number");
    return *digits;
}

}  // namespace

std::string di_name(std::uint64_t channel) { return signal_name("IORSH_DI_", channel, 3); }
std::string do_name(std::uint64_t channel) { return signal_name("IORSH_DO_", channel, 3); }
// Analog names are padded to two digits and binary ones to three. The table in build_signal_maps
// repeats these widths and must agree with them, or its names would no longer match.
std::string ai_name(std::uint64_t channel) { return signal_name("IORSH_AI_", channel, 2); }
std::string ao_name(std::uint64_t channel) { return signal_name("IORSH_AO_", channel, 2); }

std::optional<std::string> get_di_sig(const KelConfigParser& ini, std::string_view sec, std::string_view key) {
    return binary_sig(ini, sec, key, "IORSH_DI_");
}

std::optional<std::string> get_do_sig(const KelConfigParser& ini, std::string_view sec, std::string_view key) {
    return binary_sig(ini, sec, key, "IORSH_DO_");
}

std::optional<std::string> get_ai_sig(const KelConfigParser& ini, std::string_view sec, std::string_view key) {
    const auto a = assignment(ini, sec, key);
    if (!a) return std::nullopt;
    // The sign is dropped: "-5" gives "IORSH_AI_05", as only binary signals have a negated form.
    return ai_name(a->channel);
}

// At most one of the two results is set: the first for a plain signal, the second, without its
// "!", for a negated one. No signal leaves both unset.
std::pair<std::optional<std::string>, std::optional<std::string>> sig_to_pos_and_neg(
    const std::optional<std::string>& sig) {
    if (!sig) return {std::nullopt, std::nullopt};
    if (!sig->empty() && sig->front() == '!') return {std::nullopt, sig->substr(1)};
    return {*sig, std::nullopt};
}

AiCalibration get_ai_offset_coeff(const KelConfigParser& settings, std::string_view ai_name) {
    // The plants' settings.ini files have the calibration slots 0..99: an input from 100 up uses
    // the slot of its last two digits.
    const std::string i = std::to_string(last_two_digits(ai_name));
    // The slot number has no leading zero, so "IORSH_AI_05" reads "Offset5" and "Coefficient5".
    const std::int64_t offset = settings.getint("AnalogInput_Offsets", "Offset" + i);
    const double coefficient = settings.getfloat("AnalogInput_Coefficients", "Coefficient" + i);
    return {offset, coefficient};
}

// The last two digits are reduced to one of the slots 0 to 7: "IORSH_DI_013" reads "Counter5".
double get_counter_coeff(const KelConfigParser& settings, std::string_view sig_name) {
    const std::string i = std::to_string(last_two_digits(sig_name) % 8);
    return settings.getfloat("Counter_Coefficients", "Counter" + i);
}

SignalMaps build_signal_maps(const std::string& base_ini_fn) {
    struct Kind {
        std::string_view prefix;
        std::string_view section;
        std::size_t digits;
    };
    static constexpr std::array<Kind, 4> kinds = {{
        {"DI", "BinaryInput_Signals", 3},
        {"DO", "BinaryOutput_Signals", 3},
        {"AI", "AnalogInput_Signals", 2},
        {"AO", "AnalogOutput_Signals", 2},
    }};
    const KelConfigParser ini(base_ini_fn);
    SignalMaps maps;
    for (const auto& kind : kinds) {
        // A base file need not have all four sections; an absent one adds nothing.
        if (!ini.has_section(kind.section)) continue;
        for (const auto& [key, value] : ini.items(kind.section)) {
            if (unassigned(value)) continue;
            // The maps hold names without "!", so "-13" and "13" lead to the same signal name.
            const std::uint64_t channel = magnitude(ini.getint(kind.section, key));
            const std::string name = signal_name("IORSH_" + std::string(kind.prefix) + "_", channel, kind.digits);
            // An analog input gets a second pair of names for its value: the key with "_val" and
            // the signal with "_VAL".
            if (kind.prefix == "AI") {
                maps.base_to_ior.set(key + "_val", name + "_VAL");
                maps.ior_to_base.set(name + "_VAL", key + "_val");
            }
            maps.base_to_ior.set(key, name);
            maps.ior_to_base.set(name, key);
        }
    }
    return maps;
}

SiloToBin load_silo_to_bin_mapping(const std::string& base_ini_fn) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> classes = {{
        {"Aggregate", "AGG"},
        {"Cement", "CEM"},
        {"Water", "WTR"},
        {"Admixture", "ADM"},
    }};
    static constexpr std::string_view section = "BinaryOutput_Signals";
    const KelConfigParser ini(base_ini_fn, "cp1250");
    // Raises the parser's missing-section error naming the section (and the file).
    (void)ini.items(section);
    SiloToBin map;
    // Tries every key from "O_AGG1intoBin1" to "O_ADM9intoBin9", so silos and bins above 9 are not
    // found. If one silo is wired to several bins, set is called for each in rising bin order.
    for (const auto& [material, abbrev] : classes) {
        for (int silo = 1; silo <= 9; ++silo) {
            for (int bin = 1; bin <= 9; ++bin) {
                const std::string key =
                    "O_" + std::string(abbrev) + std::to_string(silo) + "intoBin" + std::to_string(bin);
                const std::string* value = ini.find(section, key);
                // Only "x" and "255" mean not wired here; an empty or non-numeric value still is.
                if (!value || *value == "x" || *value == "255") continue;
                map.set(std::string(material), silo, bin);
            }
        }
    }
    return map;
}

}  // namespace plantlib
