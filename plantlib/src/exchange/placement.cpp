// placemnt.ini reader and writer.
#include "plantlib/placement.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "plantlib/config_parser.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/number_text.hpp"
#include "plantlib/parameters.hpp"
#include "text/utf8.hpp"

namespace plantlib {

namespace {

// "<T>_Bin<B>_Silo<S>" and the like: "_Bin" and, after it, "_Silo".
bool is_legacy_section(std::string_view name) {
    const auto bin = name.find("_Bin");
    // The search for "_Silo" starts behind the four characters of "_Bin", so the order counts:
    // "A_Bin3_Silo12" is a legacy name, "A_Silo12_Bin3" is not.
    return bin != std::string_view::npos && name.find("_Silo", bin + 4) != std::string_view::npos;
}

// An option that is absent or blank gives a null Value; other text comes back as it stands in the
// file.
Value text_or_null(const KelConfigParser& doc, const std::string& section, std::string_view option) {
    auto text = ini_get_empty_to_none(doc, section, option);
    return text ? Value(std::move(*text)) : Value();
}

// The record's type is handed in by the caller, who takes it from the section name. The option
// called "Type" fills the field subtype instead, and placements_to_ini_f keeps to the same
// pairing.
NodeRecord read_entry(const KelConfigParser& doc, const std::string& section, Value type) {
    NodeRecord r;
    r.set("type", std::move(type));
    r.set("subtype", text_or_null(doc, section, "Type"));
    r.set("name", text_or_null(doc, section, "Name"));
    r.set("name_long", text_or_null(doc, section, "LongName"));
    r.set("silo_minor", doc.getint(section, "Silo_Minor", Value()));
    r.set("substitution", doc.getint(section, "Substitution", Value()));
    return r;
}

std::int64_t legacy_number(const std::string& section, std::string_view part, std::size_t skip) {
    // Drops the leading word by length alone: "Bin12" with skip 3 leaves "12". The min keeps
    // substr in range for a part shorter than skip; the digits are then empty.
    const std::string_view digits = part.substr(std::min(skip, part.size()));
    std::optional<std::int64_t> n;
    try {
        // A ValueError from the parser leaves n empty, so the message below, which names the
        // section, replaces the parser's own.
        n = parse_int(digits);
    } catch (const ValueError&) {
    }
    if (!n)
        throw ValueError("placement section '" + section + "': '" + std::string(digits) +
                         "' in the legacy name is not a bin or silo number");
    return *n;
}

Value required(const NodeRecord& record, const std::string& key, std::string_view field) {
    const Value* v = record.find(field);
    // Only an absent field is an error here; a field that is present with a null value is returned
    // like others.
    if (v == nullptr) throw KeyError("placement '" + key + "' has no field '" + std::string(field) + "'");
    return *v;
}

}  // namespace

std::optional<std::string> get_material_type(std::string_view section) { return get_material(section); }

std::optional<std::string> ini_get_empty_to_none(const KelConfigParser& doc, std::string_view section,
                                                 std::string_view option) {
    const std::string* text = doc.find(section, option);
    if (text == nullptr) return std::nullopt;
    // Trimming serves the test for blank text only; the text returned keeps its outer spaces.
    if (text::trim_ascii(*text).empty()) return std::nullopt;
    return *text;
}

PlacementMap placements_from_ini_f(const std::string& fn, const SiloToBin* silo_to_bin) {
    const KelConfigParser doc(fn);
    const std::vector<std::string> sections = doc.sections();
    PlacementMap out;
    // Plain sections go in first and legacy ones in a second pass, because a legacy section is
    // stored under a key of the plain form, type + "Silo" + number.
    for (const auto& section : sections) {
        if (is_legacy_section(section)) continue;
        auto type = get_material_type(section);
        out.set(section, read_entry(doc, section, type ? Value(*type) : Value()));
    }
    // A legacy section counts only if its bin is the one wired to its silo. Without a wiring table
    // that cannot be decided, so legacy sections are left out and not even checked for their form.
    if (silo_to_bin == nullptr || silo_to_bin->empty()) return out;

    for (const auto& section : sections) {
        if (!is_legacy_section(section)) continue;
        std::vector<std::string_view> parts;
        std::string_view rest = section;
        // Splits at each underscore: "A_Bin3_Silo12" gives "A", "Bin3", "Silo12". The last round
        // finds no underscore and takes the whole rest. The views point into section, which
        // outlives them.
        for (;;) {
            const auto us = rest.find('_');
            parts.push_back(rest.substr(0, us));
            if (us == std::string_view::npos) break;
            rest.remove_prefix(us + 1);
        }
        // With exactly three parts the two underscores are those of "_Bin" and "_Silo", so the
        // skips of 3 and 4 below remove just these words. A type with an underscore of its own
        // gives more parts and is refused.
        if (parts.size() != 3)
            throw ValueError(fn + ": placement section '" + section +
                             "' is not of the legacy form <type>_Bin<bin>_Silo<silo>");
        const std::string type(parts[0]);
        std::int64_t bin = 0, silo = 0;
        try {
            bin = legacy_number(section, parts[1], 3);
            silo = legacy_number(section, parts[2], 4);
        } catch (const ValueError& e) {
            throw ValueError(fn + ": " + e.what());
        }
        if (silo < INT_MIN || silo > INT_MAX) continue;  // no silo of the plant has such a number
        const auto wired = silo_to_bin->find(type, static_cast<int>(silo));
        // With silo 12 of type A wired to bin 3, "A_Bin3_Silo12" is stored as "ASilo12" and
        // "A_Bin4_Silo12" is passed over.
        if (!wired || *wired != bin) continue;
        out.set(type + "Silo" + std::to_string(silo), read_entry(doc, section, Value(type)));
    }
    return out;
}

void placements_to_ini_f(const PlacementMap& placements, const std::string& fn, const SiloToBin* silo_to_bin) {
    KelConfigParser doc;
    const bool legacy = silo_to_bin != nullptr && !silo_to_bin->empty();
    // The whole document is built in memory and written after the loop, so a record that is
    // refused throws before write_file is called.
    for (const auto& [key, record] : placements) {
        const Value type = required(record, key, "type");
        const Value silo_minor = required(record, key, "silo_minor");
        const Value substitution = required(record, key, "substitution");
        if (!type.is_text() || type.as_text().empty())
            throw ValueError("placement '" + key + "' has no material type, so it has no section name");
        // The silo number comes from the map key but the type from the record; the section names
        // below are made of these two, not of the key itself.
        const auto index = get_index(key);
        if (!index)
            throw ValueError("placement '" + key + "' does not end in a silo number, so it has no section name");
        const std::string& t = type.as_text();
        const std::string n = std::to_string(*index);

        std::vector<std::string> names;
        // The table is asked with an int, so an index outside its range skips the lookup and gets
        // the plain section only.
        if (legacy && *index >= INT_MIN && *index <= INT_MAX)
            if (auto bin = silo_to_bin->find(t, static_cast<int>(*index)))
                names.push_back(t + "_Bin" + std::to_string(*bin) + "_Silo" + n);
        names.push_back(t + "Silo" + n);

        for (const auto& section : names) {
            // Two keys with the same type and silo number lead to one section; it is added once
            // and the later record's values are set last.
            if (!doc.has_section(section)) doc.add_section(section);
            doc.set(section, "Name", record.get("name"));
            doc.set(section, "LongName", record.get("name_long"));
            doc.set(section, "Type", record.get("subtype"));
            doc.set(section, "Silo_Minor", silo_minor);
            doc.set(section, "Substitution", substitution);
        }
    }
    doc.write_file(fn);
}

}  // namespace plantlib
