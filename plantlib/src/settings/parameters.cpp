// parameters.ini: reading either generation of section names into one map keyed by node key, and
// writing every record under both.
#include "plantlib/parameters.hpp"

#include <array>
#include <limits>

#include "plantlib/config_parser.hpp"
#include "plantlib/files.hpp"
#include "plantlib/number_text.hpp"
#include "text/number.hpp"

namespace plantlib {

namespace {

// The order matters: get_node_type looks for these words anywhere in the key and returns the first
// one listed, so a key with both "Bin" and "Lift" in it counts as a Bin.
constexpr std::array<std::string_view, 6> node_kinds{"Bin", "Scale", "Silo", "Lift", "Miscellaneous", "Mixer"};
// Matched only at the start of a key. No entry is a prefix of another, so the order here has no
// effect.
constexpr std::array<std::string_view, 7> materials{"Aggregate",     "Admixture", "Cement", "Lift",
                                                    "Miscellaneous", "Mixer",     "Water"};

using text::is_digit;

// The bin that the wiring gives for (material, silo), if the map is usable and has one.
std::optional<std::int64_t> wired_bin(const SiloToBin* silo_to_bin, const std::string& material, std::int64_t silo) {
    if (!silo_to_bin || silo_to_bin->empty()) return std::nullopt;
    // The lookup takes an int. Without this check a larger number would be narrowed and could hit
    // the entry of a different silo.
    if (silo < std::numeric_limits<int>::min() || silo > std::numeric_limits<int>::max()) return std::nullopt;
    const auto bin = silo_to_bin->find(material, static_cast<int>(silo));
    if (!bin) return std::nullopt;
    return *bin;
}

// Separates "no wiring known" from "this silo is not wired", which wired_bin reports alike as
// nullopt. The reader filters silo sections only in the second case.
bool usable(const SiloToBin* silo_to_bin) { return silo_to_bin && !silo_to_bin->empty(); }

// A legacy silo section "<T>_Bin<B>_Silo<S>": contains "_Bin" and, later, "_Silo".
bool is_legacy_silo_section(std::string_view name) {
    const auto bin = name.find("_Bin");
    return bin != std::string_view::npos && name.find("_Silo", bin + 4) != std::string_view::npos;
}

// Empty parts are kept, so "a__b" gives three parts and an empty text gives one. The parts are
// views into s, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto pos = s.find(sep, start);
        parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) return parts;
        start = pos + 1;
    }
}

std::int64_t section_number(const std::string& fn, std::string_view section, std::string_view digits) {
    const auto n = parse_int(digits);
    if (!n)
        throw ValueError(fn + ": section [" + std::string(section) + "]: '" + std::string(digits) +
                         "' is not a decimal number");
    return *n;
}

std::string remove_underscores(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '_') out += c;
    return out;
}

}  // namespace

std::optional<std::string> get_node_type(std::string_view key) {
    for (auto kind : node_kinds)
        if (key.find(kind) != std::string_view::npos) return std::string(kind);
    return std::nullopt;
}

std::optional<std::string> get_material(std::string_view key) {
    for (auto m : materials)
        if (key.starts_with(m)) return std::string(m);
    return std::nullopt;
}

// Reads the run of digits at the end of the key: "AggregateBin12" gives 12, and a key that ends in
// another character gives nullopt. A run too long for 64 bits makes to_int throw.
std::optional<std::int64_t> get_index(std::optional<std::string_view> key) {
    if (!key) return std::nullopt;
    std::size_t start = key->size();
    while (start > 0 && is_digit((*key)[start - 1])) --start;
    if (start == key->size()) return std::nullopt;
    return to_int(key->substr(start));
}

// A bin or scale key without a material word or a trailing number has no legacy name: writing
// "None_BinNone" style names would only create sections that no reader maps back.
std::optional<std::string> calc_legacy_section(std::string_view key, const SiloToBin* silo_to_bin) {
    const auto kind = get_node_type(key);
    if (!kind) return std::nullopt;
    const auto material = get_material(key);
    const auto index = get_index(key);
    if (*kind == "Bin" || *kind == "Scale") {
        if (!material || !index) return std::nullopt;
        return *material + "_" + *kind + format_int(*index);
    }
    if (*kind == "Silo") {
        if (!material || !index) return std::nullopt;
        // The legacy name contains the bin, which the key does not tell, so a silo without a
        // usable wiring entry has no legacy name. With silo 3 wired to bin 2, "AggregateSilo3"
        // becomes "Aggregate_Bin2_Silo3".
        const auto bin = wired_bin(silo_to_bin, *material, *index);
        if (!bin) return std::nullopt;
        return *material + "_Bin" + format_int(*bin) + "_Silo" + format_int(*index);
    }
    // Lift, Miscellaneous and Mixer share one legacy section each, whatever the number.
    return *kind;
}

// A point in the text decides the type: "2.0" becomes a real and "2" an integer. Text without a
// point is tried only as an integer, and an empty text gives a default Value.
Value from_str(std::string_view text) {
    if (text.empty()) return Value();
    if (text.find('.') != std::string_view::npos) {
        if (auto d = parse_real(text)) return *d;
        throw ValueError("not a number: '" + std::string(text) + "'");
    }
    std::optional<std::int64_t> i;
    try {
        i = parse_int(text);
    } catch (const ValueError&) {
        throw ValueError("integer out of range: '" + std::string(text) + "'");
    }
    if (!i) throw ValueError("not a number: '" + std::string(text) + "'");
    return *i;
}

ParametersMap parameters_from_ini_f(const std::string& fn, const SiloToBin* silo_to_bin) {
    const KelConfigParser ini(fn);
    ParametersMap out;
    for (const auto& section : ini.sections()) {
        // This section holds the change counter that parameters_to_ini_f keeps, not a node.
        if (section == "General") continue;
        std::string key;
        if (is_legacy_silo_section(section)) {
            const auto parts = split(section, '_');
            if (parts.size() != 3)
                throw ValueError(fn + ": section [" + section +
                                 "]: a silo section name must read <material>_Bin<b>_Silo<s>");
            const std::string material(parts[0]);
            // With exactly two underscores in the name, the test for a legacy silo section
            // guarantees that parts[1] starts with "Bin" and parts[2] with "Silo", so cutting off
            // 3 and 4 characters leaves just the numbers.
            const auto bin = section_number(fn, section, parts[1].substr(3));
            const auto silo = section_number(fn, section, parts[2].substr(4));
            if (usable(silo_to_bin)) {
                const auto wired = wired_bin(silo_to_bin, material, silo);
                // With a usable wiring, only the section that names the wired bin counts: if silo
                // 3 is wired to bin 2, [Aggregate_Bin5_Silo3] is skipped. Without one, every
                // legacy silo section is taken.
                if (!wired || *wired != bin) continue;
            }
            key = material + "Silo" + format_int(silo);
        } else if (section == "Lift" || section == "Mixer") {
            // The legacy sections carry no number, so their record goes to the first node, "Lift1"
            // or "Mixer1".
            key = section + "1";
        } else {
            // Maps a legacy name such as "Aggregate_Bin1" to "AggregateBin1" and leaves a name
            // without underscores as it is. Both generations thus end in the same key, and one key
            // can be set more than once.
            key = remove_underscores(section);
        }
        NodeRecord rec;
        for (const auto& [option, text] : ini[section].items()) {
            try {
                rec.set(option, from_str(text));
            } catch (const ValueError& e) {
                // from_str knows only the text, so the file, section and option are added here.
                throw ValueError(fn + ": section [" + section + "], option '" + option + "': " + e.what());
            }
        }
        out.set(std::move(key), std::move(rec));
    }
    return out;
}

// Only the counter is taken over from the existing file. The rest is built anew from params, so a
// section that no record produces is gone after the write.
void parameters_to_ini_f(const ParametersMap& params, const std::string& fn, const SiloToBin* silo_to_bin) {
    std::int64_t changes = KelConfigParser(fn).getint("General", "Changes", std::int64_t{0});
    // A counter at the very top of the range cannot count further; it starts again like an
    // unreadable one.
    if (changes == std::numeric_limits<std::int64_t>::max()) changes = 0;

    KelConfigParser doc;
    doc.add_section("General");
    doc.set("General", "Changes", changes + 1);
    for (const auto& [key, rec] : params) {
        const auto legacy = calc_legacy_section(key, silo_to_bin);
        // The legacy section comes first and is left out when the key has no legacy name; the
        // section named after the key itself is always written.
        for (const std::string* section : {legacy ? &*legacy : nullptr, &key}) {
            if (!section) continue;
            // Several keys can share a legacy section: "Lift1" and "Lift2" both write into [Lift],
            // so it may exist already.
            if (!doc.contains(*section)) doc.add_section(*section);
            for (const auto& [field, value] : rec) doc.set(*section, field, value);
        }
    }
    // Encoding first: a value that Windows-1250 cannot hold fails before the file is touched.
    const std::string bytes = doc.to_bytes("cp1250");
    write_file_atomic(fn, bytes);
}

}  // namespace plantlib
