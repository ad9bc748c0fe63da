#pragma once
// I/O signal variable names and the maps built from base.ini's signal assignment sections.
//
// Every I/O channel of the plant has one shared-memory variable: "IORSH_DI_005" (binary input,
// at least 3 digits), "IORSH_DO_120" (binary output, 3), "IORSH_AI_03" (analog input, 2),
// "IORSH_AO_01" (analog output, 2), and "IORSH_AI_03_VAL" for an analog input's value. base.ini
// assigns channel numbers to functional keys ("I_Mxr1on=5") in "BinaryInput_Signals",
// "BinaryOutput_Signals", "AnalogInput_Signals" and "AnalogOutput_Signals"; "x", "255" and the
// empty text mean not assigned, a negative number in a binary section a negated signal, which
// structure records write as "!IORSH_DI_012".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plantlib/value.hpp"

namespace plantlib {

class KelConfigParser;

// Signal variable name -> symbolic text shown beside it (or, for base_to_ior, base.ini key ->
// signal variable name). Ordered: a later entry under the same key replaces the value in place.
using SignalNameMap = OrderedMap<std::string>;

// Which bin each silo feeds: (material class, silo number) -> bin number. Material classes are
// "Aggregate", "Cement", "Water", "Admixture". Entries keep their insertion order; setting an
// existing (class, silo) replaces its bin in place.
class SiloToBin {
public:
    struct Entry {
        std::string material;
        int silo;
        int bin;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::optional<int> find(std::string_view material, int silo) const {
        for (const auto& e : entries_)
            if (e.silo == silo && e.material == material) return e.bin;
        return std::nullopt;
    }
    bool contains(std::string_view material, int silo) const { return find(material, silo).has_value(); }
    void set(std::string material, int silo, int bin) {
        for (auto& e : entries_)
            if (e.silo == silo && e.material == material) {
                e.bin = bin;
                return;
            }
        entries_.push_back({std::move(material), silo, bin});
    }
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    std::vector<Entry>::const_iterator begin() const noexcept { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const noexcept { return entries_.end(); }
    friend bool operator==(const SiloToBin&, const SiloToBin&) = default;

private:
    std::vector<Entry> entries_;  // at most 4 classes x 9 silos: a linear search is the fastest
};

// ---- names ------------------------------------------------------------------------------------

// "IORSH_DI_" + channel, at least 3 digits ("IORSH_DI_005", "IORSH_DI_1000").
std::string di_name(std::uint64_t channel);
// "IORSH_DO_" + channel, at least 3 digits.
std::string do_name(std::uint64_t channel);
// "IORSH_AI_" + channel, at least 2 digits ("IORSH_AI_03", "IORSH_AI_100").
std::string ai_name(std::uint64_t channel);
// "IORSH_AO_" + channel, at least 2 digits.
std::string ao_name(std::uint64_t channel);

// A signal field's value in a structure record: the name, or null.
inline Value sig_value(const std::optional<std::string>& sig) { return sig ? Value(*sig) : Value(); }

// ---- single-signal readers ----------------------------------------------------------------------
// Each reads option `key` of section `sec` of an open base.ini. A missing section or option, the
// empty text, "x" and "255" give nullopt. A text that is not an integer raises NotANumberError
// naming the file, section, option and text.

// Binary input name; "!" + name when the number is negative ("-12" -> "!IORSH_DI_012").
std::optional<std::string> get_di_sig(const KelConfigParser& ini, std::string_view sec, std::string_view key);
// Binary output name, "!" form as get_di_sig.
std::optional<std::string> get_do_sig(const KelConfigParser& ini, std::string_view sec, std::string_view key);
// Analog input name. Analog inputs are never negated: a negative number gives the name of its
// absolute value ("-5" -> "IORSH_AI_05"), the same channel that build_signal_maps maps it to, so
// symbolic names from a derived structure and from base.ini agree.
std::optional<std::string> get_ai_sig(const KelConfigParser& ini, std::string_view sec, std::string_view key);

// Splits a binary signal into (positive, inverted): nullopt -> (nullopt, nullopt); "!NAME" ->
// (nullopt, "NAME"); any other text -> (text, nullopt).
std::pair<std::optional<std::string>, std::optional<std::string>> sig_to_pos_and_neg(
    const std::optional<std::string>& sig);

// ---- calibrations from settings.ini ---------------------------------------------------------------

struct AiCalibration {
    std::int64_t offset;
    double coefficient;
};
// Slot i = the last two characters of the name as an integer ("IORSH_AI_05" -> 5, "IORSH_AI_123"
// -> 23: settings.ini has the slots 0..99); then
// [AnalogInput_Offsets] "Offset<i>" (integer) and [AnalogInput_Coefficients] "Coefficient<i>"
// (real), both mandatory: MissingSectionError, MissingOptionError or NotANumberError otherwise;
// ValueError for a name that does not end in two digits.
AiCalibration get_ai_offset_coeff(const KelConfigParser& settings, std::string_view ai_name);

// Counter i = the last two characters of the name as an integer, modulo 8 ("IORSH_DI_013" -> 5);
// then [Counter_Coefficients] "Counter<i>" (real), mandatory. A "!" form works the same.
double get_counter_coeff(const KelConfigParser& settings, std::string_view sig_name);

// ---- whole maps ---------------------------------------------------------------------------------

struct SignalMaps {
    SignalNameMap base_to_ior;  // base.ini key -> signal variable name
    SignalNameMap ior_to_base;  // signal variable name -> base.ini key
};

// Both maps of a base.ini, sections in the order DI, DO, AI, AO, options in file order. Analog
// inputs also give "<key>_val" <-> "<name>_VAL" just before their own entry. Negation is dropped
// ("-5" maps to "IORSH_DI_005"). A file that cannot be opened gives two empty maps; a value that
// is neither empty, "x", "255" nor an integer raises NotANumberError and no maps are returned.
SignalMaps build_signal_maps(const std::string& base_ini_fn);

// The silo wiring of a base.ini: for each class (Aggregate AGG, Cement CEM, Water WTR, Admixture
// ADM), silo 1-9 and bin 1-9, an option "O_<abbr><silo>intoBin<bin>" in "BinaryOutput_Signals"
// whose value is not "x" or "255" (empty and non-numbers count as wired) sends the silo to that
// bin; the highest such bin wins. MissingSectionError when base.ini has no "BinaryOutput_Signals"
// (a missing file included).
SiloToBin load_silo_to_bin_mapping(const std::string& base_ini_fn);

}  // namespace plantlib
