// The exchange record codec: material slots, grouping and conversion of section options, the
// timestamp rule, and the two families of writers that flatten records back into sections. The
// plant's time zone is in plant_time.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "plantlib/config_parser.hpp"
#include "plantlib/cp1250.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/exchange.hpp"
#include "plantlib/files.hpp"
#include "plantlib/number_text.hpp"

namespace plantlib::comm {

namespace {

std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '\'';
    out += s;
    out += '\'';
    return out;
}

// Slots as a set for the one look-up per option that grouping needs. A slot holds no "_", so the
// only slot an option can belong to is the text before the option's first "_".
using SlotSet = std::unordered_set<std::string_view>;

// Built once. The views point into the strings of material_slots(), which is static and not
// changed, so they stay valid for as long as the set is used.
const SlotSet& default_slot_set() {
    static const SlotSet set = [] {
        SlotSet s;
        s.reserve(material_slots().size() * 2);
        for (const auto& slot : material_slots()) s.insert(slot);
        return s;
    }();
    return set;
}

// Turns flat options into groups. If "X0" is a slot, "X0_mass" becomes the field "mass" of the
// group "X0", and "X0_a_b" its field "a_b", as only the first "_" splits. An option whose leading
// text is no slot keeps its full name.
NodeRecord deprefix_with(const NodeRecord& raw, const SlotSet& slots) {
    NodeRecord out;
    out.reserve(raw.size());
    for (const auto& [name, value] : raw) {
        const auto us = name.find('_');
        if (us != std::string::npos && slots.contains(std::string_view(name).substr(0, us))) {
            const std::string slot = name.substr(0, us);
            Value* group = out.find(slot);
            if (group == nullptr) {
                // The first field of a slot creates its group and later fields find it, so the
                // options of one slot need not stand together.
                group = &out.set(slot, NodeRecord{});
            } else if (!group->is_record()) {
                throw ValueError("option " + quoted(slot) + " names a material slot without a field");
            }
            group->mutable_record().set(name.substr(us + 1), value);
            continue;
        }
        // A bare slot name would take the key its group needs, so it is refused whether or not the
        // slot has fields.
        if (us == std::string::npos && slots.contains(std::string_view(name)))
            throw ValueError("option " + quoted(name) + " names a material slot without a field");
        out.set(name, value);
    }
    return out;
}

// Expects a text value and throws a TypeError for another kind. Errors name the field and quote
// the text as it was read.
Value convert(const std::string& name, const Value& value, FieldType type) {
    const std::string& text = value.as_text();
    switch (type) {
        case FieldType::Text: return value;
        case FieldType::Integer: {
            std::optional<std::int64_t> i;
            // parse_int tells two failures apart: it throws when the number does not fit 64 bits
            // and returns nothing when the text is no integer. Catching the first adds the field
            // name to the message.
            try {
                i = parse_int(text);
            } catch (const ValueError&) {
                throw ValueError("field " + quoted(name) + ": " + quoted(text) + " is out of the integer range");
            }
            if (!i) throw ValueError("field " + quoted(name) + ": " + quoted(text) + " is not an integer");
            return *i;
        }
        case FieldType::Real: {
            // The plant's programs write a decimal comma as often as a point.
            std::string dotted = text;
            // Every comma becomes a point, so "1,234" reads as 1.234 and never as a grouped
            // thousand.
            for (char& c : dotted)
                if (c == ',') c = '.';
            const auto d = parse_real(dotted);
            if (!d) throw ValueError("field " + quoted(name) + ": " + quoted(text) + " is not a real number");
            return *d;
        }
    }
    return value;
}

// The slot's class: its text without the trailing number.
std::string slot_class(const std::string& slot) {
    // The table comes first because a class may itself end in a digit: slot 0 of a class "X1" is
    // "X10", and stripping digits would give "X".
    if (const std::string* cls = material_slot_classes().find(slot)) return *cls;
    // A slot outside the table loses all its trailing digits, so "AB12" gives "AB".
    auto end = slot.size();
    while (end > 0 && slot[end - 1] >= '0' && slot[end - 1] <= '9') --end;
    return slot.substr(0, end);
}

}  // namespace

// ---- slots --------------------------------------------------------------------------------------

std::vector<std::string> generate_material_prefixes() {
    // Names run class by class, numbered from 0 to slots_per_class - 1: a class "X" with three
    // slots gives "X0", "X1", "X2".
    std::vector<std::string> out;
    out.reserve(material_classes.size() * slots_per_class);
    for (auto cls : material_classes)
        for (int i = 0; i < slots_per_class; ++i) out.push_back(std::string(cls) + std::to_string(i));
    return out;
}

// Must build its names the same way as generate_material_prefixes, or slots from that list would
// not be found here.
OrderedMap<std::string> generate_material_prefixes_with_types() {
    OrderedMap<std::string> out;
    out.reserve(material_classes.size() * slots_per_class);
    for (auto cls : material_classes)
        for (int i = 0; i < slots_per_class; ++i) out.set(std::string(cls) + std::to_string(i), std::string(cls));
    return out;
}

// The address of this list matters as well as its content: functions taking a slot list compare
// against it to choose the ready-made set. Pass this reference on instead of a copy to keep that
// shortcut.
const std::vector<std::string>& material_slots() {
    static const std::vector<std::string> slots = generate_material_prefixes();
    return slots;
}

const OrderedMap<std::string>& material_slot_classes() {
    static const OrderedMap<std::string> classes = generate_material_prefixes_with_types();
    return classes;
}

// ---- reading steps --------------------------------------------------------------------------------

NodeRecord deprefix_dict(const NodeRecord& raw, const std::vector<std::string>& slots) {
    // Compares identity, not content. An equal list stored elsewhere gives the same result but has
    // its set built on each call.
    if (&slots == &material_slots()) return deprefix_with(raw, default_slot_set());
    SlotSet set;
    set.reserve(slots.size() * 2);
    for (const auto& s : slots) set.insert(s);
    return deprefix_with(raw, set);
}

NodeRecord deprefix_dict(const NodeRecord& raw) { return deprefix_with(raw, default_slot_set()); }

// Only texts are converted, so values that already have a type, and nested groups, pass through
// unchanged.
NodeRecord retype_dict(const NodeRecord& record, const Prototype& prototype) {
    NodeRecord out;
    out.reserve(record.size());
    for (const auto& [name, value] : record) {
        if (!value.is_text()) {
            out.set(name, value);
            continue;
        }
        // An empty text becomes null before the prototype is consulted, so this holds for text
        // fields and for names the prototype does not know.
        if (value.as_text().empty()) {
            out.set(name, Value());
            continue;
        }
        // A name the prototype lacks keeps its text.
        const FieldType* type = prototype.find(name);
        out.set(name, type ? convert(name, value, *type) : value);
    }
    return out;
}

// Returns the groups in the order of keys and skips keys the record lacks. It also changes the
// caller's record, whose groups receive the "_k_orig" mark.
List collect_by_keys(NodeRecord& record, const std::vector<std::string>& keys) {
    List out;
    for (const auto& key : keys) {
        Value* group = record.find(key);
        if (group == nullptr) continue;
        if (!group->is_record())
            throw TypeError("value under " + quoted(key) + " is a " + std::string(group->kind_name()) +
                            ", not a group of fields");
        // The mark has to be set before the copy is taken, as it is what later steps and the
        // writers use to know the slot.
        group->mutable_record().set("_k_orig", key);
        out.push_back(*group);
    }
    return out;
}

// Like collect_by_keys, but the result follows the order of the record, and a key listed twice
// yields its group once.
List collect_by_keys_(NodeRecord& record, const std::vector<std::string>& keys) {
    const std::unordered_set<std::string_view> wanted(keys.begin(), keys.end());
    List out;
    for (auto& [key, group] : record) {
        if (!wanted.contains(key)) continue;
        if (!group.is_record())
            throw TypeError("value under " + quoted(key) + " is a " + std::string(group.kind_name()) +
                            ", not a group of fields");
        group.mutable_record().set("_k_orig", key);
        out.push_back(group);
    }
    return out;
}

// Works on copies, so the given materials stay as they are. A slot missing from slot_classes is an
// error here, while collect_and_retype_materials falls back to the slot's text without its number.
List add_material_types(const List& materials, const OrderedMap<std::string>& slot_classes) {
    List out;
    out.reserve(materials.size());
    for (const auto& m : materials) {
        const NodeRecord& rec = m.as_record();
        const Value* slot = rec.find("_k_orig");
        if (slot == nullptr) throw KeyError("material record without '_k_orig'");
        const std::string* cls = slot_classes.find(slot->as_text());
        if (cls == nullptr) throw KeyError("material slot " + quoted(slot->as_text()) + " has no class");
        NodeRecord copy = rec;
        copy.set("_type", *cls);
        out.push_back(std::move(copy));
    }
    return out;
}

// Replaces the slot groups of a record by one "materials" list. Each entry is retyped by the
// prototype and carries its slot in "_k_orig" and its class in "_type"; the remaining fields are
// copied without retyping.
NodeRecord collect_and_retype_materials(const NodeRecord& record, const Prototype& material_prototype,
                                        const std::vector<std::string>& slots) {
    // Values are copy-on-write, so marking the groups below never reaches the caller's record.
    NodeRecord work = record;
    List groups = collect_by_keys(work, slots);

    std::unordered_set<std::string_view> slot_keys;
    // Filled only for a caller's own list; the standard list uses the shared set. Its views point
    // into slots, which lasts through the call.
    if (&slots != &material_slots()) slot_keys.insert(slots.begin(), slots.end());
    const auto is_slot = [&](const std::string& k) {
        return &slots == &material_slots() ? default_slot_set().contains(k) : slot_keys.contains(k);
    };

    NodeRecord out;
    out.reserve(work.size() + 1);
    for (const auto& [k, v] : work)
        if (!is_slot(k)) out.set(k, v);

    List materials;
    materials.reserve(groups.size());
    for (const auto& g : groups) {
        NodeRecord m = retype_dict(g.as_record(), material_prototype);
        // Copied out, because the next line changes the record that the text lives in.
        const std::string slot = m.at("_k_orig").as_text();
        m.set("_type", slot_class(slot));
        materials.push_back(std::move(m));
    }
    // Set even when no group was found, so that readers can rely on a list, possibly an empty one.
    out.set("materials", std::move(materials));
    return out;
}

NodeRecord collect_and_retype_materials(const NodeRecord& record, const Prototype& material_prototype) {
    return collect_and_retype_materials(record, material_prototype, material_slots());
}

// Fixes apply one after another to the same record, so a name produced by one can be renamed by a
// later one: "a" to "b", then "b" to "c", ends as "c".
NodeRecord fix_dict_keys(const NodeRecord& record, const KeyFixes& fixes) {
    NodeRecord out = record;
    for (const auto& [wrong, right] : fixes) {
        const Value* v = out.find(wrong);
        // A value already under the right name wins, and the wrong name then stays in the record
        // beside it.
        if (v == nullptr || out.contains(right)) continue;
        // v points into out, so the value has to be taken before the erase.
        Value moved = *v;
        out.erase(wrong);
        out.set(right, std::move(moved));
    }
    return out;
}

NodeRecord add_timestamp_if_not_present(const NodeRecord& record) {
    // Presence alone counts: a "t" that is null is kept and not computed again.
    if (record.contains("t")) return record;
    NodeRecord out = record;
    const Value* d = record.find("Date");
    const Value* t = record.find("Time");
    // retype_dict turns empty texts into null, so a blank date or time ends here with a null "t"
    // and not with an error.
    if (d == nullptr || t == nullptr || d->is_null() || t->is_null()) {
        out.set("t", Value());
        return out;
    }
    if (!d->is_text() || !t->is_text())
        throw TypeError("fields 'Date' and 'Time' must be texts to give a time, not " + std::string(d->kind_name()) +
                        " and " + std::string(t->kind_name()));
    out.set("t", exchange_time(d->as_text(), t->as_text()));
    return out;
}

}  // namespace plantlib::comm

// ---- writers ----------------------------------------------------------------------------------------

namespace plantlib::comm {

namespace {

// A value the dialect can render as one option value.
bool is_scalar(const Value& v) { return v.is_null() || v.is_bool() || v.is_number() || v.is_text(); }

void check_scalar(const Value& v, const std::string& section, const std::string& option) {
    if (!is_scalar(v))
        throw TypeError("section " + quoted(section) + ", option " + quoted(option) + ": a " +
                        std::string(v.kind_name()) + " cannot be written as an option value");
}

// The slot of a material record with its fields checked, so that a writer can refuse a record
// before it changes the document.
const std::string& checked_material(const Value& element, const std::string& section, const std::string& list_name) {
    if (!element.is_record())
        throw TypeError("section " + quoted(section) + ": list " + quoted(list_name) + " holds a " +
                        std::string(element.kind_name()) + ", not a material record");
    const NodeRecord& m = element.as_record();
    const Value* slot = m.find("_k_orig");
    if (slot == nullptr)
        throw KeyError("section " + quoted(section) + ": material record in " + quoted(list_name) +
                       " without '_k_orig'");
    // An empty slot would give option names that begin with "_", which deprefix_dict could not
    // assign to a slot again.
    if (!slot->is_text() || slot->as_text().empty())
        throw TypeError("section " + quoted(section) + ": material record in " + quoted(list_name) +
                        " has a '_k_orig' that is not a slot name");
    // Names with a leading "_" are left out because the material writers skip them too; their
    // values may be of any kind.
    for (const auto& [name, value] : m)
        if (!name.starts_with('_')) check_scalar(value, section, slot->as_text() + "_" + name);
    return slot->as_text();
}

// Checks everything a record writer would write: scalars, and lists of material records.
void check_record(const NodeRecord& record, const std::string& section, bool skip_internal) {
    // skip_internal has to agree with the writer that follows. nested_dict_to_ini passes over
    // top-level names with a leading "_", while generic_to_ini writes them and so needs them
    // checked.
    for (const auto& [name, value] : record) {
        if (skip_internal && name.starts_with('_')) continue;
        if (value.is_list())
            for (const auto& element : value.as_list()) checked_material(element, section, name);
        else
            check_scalar(value, section, name);
    }
}

// The exchange files' value text: the dialect's rendering, but booleans as "True" / "False", the
// form the plant's other programs read.
void set_exchange_value(KelConfigParser& doc, const std::string& section, const std::string& option,
                        const Value& value) {
    if (value.is_bool())
        doc.set_text(section, option, value.as_bool() ? "True" : "False");
    else
        doc.set(section, option, value);
}

void ensure_section(KelConfigParser& doc, const std::string& section) {
    if (!doc.has_section(section)) doc.add_section(section);
}

// Expects a record that passed checked_material. It reverses the grouping: field "mass" of slot
// "X0" becomes the option "X0_mass", while marks such as "_k_orig" and "_type" are not written.
void write_material(const NodeRecord& material, KelConfigParser& doc, const std::string& section) {
    const std::string& slot = material.at("_k_orig").as_text();
    for (const auto& [name, value] : material) {
        if (name.starts_with('_')) continue;
        set_exchange_value(doc, section, slot + "_" + name, value);
    }
}

}  // namespace

void dict_to_ini(const NodeRecord& material, KelConfigParser& doc, const std::string& section) {
    // Checking before the section is added means a refused record leaves the document as it was.
    // The returned slot is not used, since it refers into the temporary value.
    checked_material(Value(material), section, "materials");
    ensure_section(doc, section);
    write_material(material, doc, section);
}

void generic_to_ini(const NodeRecord& record, KelConfigParser& doc, const std::string& section) {
    check_record(record, section, false);
    ensure_section(doc, section);
    for (const auto& [name, value] : record) {
        if (value.is_list()) {
            // The name of the list itself is not written. Each element contributes options under
            // its own slot, so two elements with the same slot write to the same names.
            for (const auto& element : value.as_list()) write_material(element.as_record(), doc, section);
        } else {
            set_exchange_value(doc, section, name, value);
        }
    }
}

void generic_to_ini_f(const NodeRecord& record, const std::string& fn, const std::string& section) {
    // Checked here as well as in generic_to_ini, so that a refused record throws before the
    // document is even created from fn.
    check_record(record, section, false);
    KelConfigParser doc(fn);
    generic_to_ini(record, doc, section);
    doc.write_file(fn);
}

}  // namespace plantlib::comm

namespace plantlib::utils {

namespace {

void write_plain(const NodeRecord& record, KelConfigParser& doc, const std::string& section,
                 const std::optional<std::string>& prefix) {
    for (const auto& [name, value] : record) {
        if (name.starts_with('_')) continue;
        // Uses the dialect's own rendering, booleans included, where the exchange writers put
        // "True" or "False". The "_" is added whenever a prefix is given, even an empty one.
        doc.set(section, prefix ? *prefix + "_" + name : name, value);
    }
}

}  // namespace

// Needs no "_k_orig", because the caller supplies the prefix. Lists are refused;
// nested_dict_to_ini handles those. All fields are checked before the section is added.
void dict_to_ini(const NodeRecord& record, KelConfigParser& doc, const std::string& section,
                 const std::optional<std::string>& prefix) {
    for (const auto& [name, value] : record)
        if (!name.starts_with('_')) comm::check_scalar(value, section, prefix ? *prefix + "_" + name : name);
    if (!doc.has_section(section)) doc.add_section(section);
    write_plain(record, doc, section, prefix);
}

void nested_dict_to_ini(const NodeRecord& record, KelConfigParser& doc, const std::string& section) {
    comm::check_record(record, section, true);
    if (!doc.has_section(section)) doc.add_section(section);
    for (const auto& [name, value] : record) {
        if (name.starts_with('_')) continue;
        if (value.is_list()) {
            for (const auto& element : value.as_list()) {
                const NodeRecord& m = element.as_record();
                // The element's slot serves as the prefix, giving the same option names as
                // write_material.
                write_plain(m, doc, section, m.at("_k_orig").as_text());
            }
        } else {
            doc.set(section, name, value);
        }
    }
}

void dict_to_ini_f(const NodeRecord& record, const std::string& fn, const std::string& section,
                   const std::optional<std::string>& prefix) {
    KelConfigParser doc(fn);
    // A refused record throws here, before write_file, so nothing is written to fn.
    dict_to_ini(record, doc, section, prefix);
    doc.write_file(fn);
}

void nested_dict_to_ini_f(const NodeRecord& record, const std::string& fn, const std::string& section) {
    // The check uses the same skip_internal as nested_dict_to_ini, so both accept the same
    // records, and a refusal comes before fn is used.
    comm::check_record(record, section, true);
    KelConfigParser doc(fn);
    nested_dict_to_ini(record, doc, section);
    doc.write_file(fn);
}

}  // namespace plantlib::utils
