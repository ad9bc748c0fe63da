/*
 * Looks up, lists, converts and changes the sections and options a parser holds in memory. An
 * option look-up gets its section from find_section, tries Section::find there and then falls back
 * on defaults_. Two paths differ on failure: require throws for a missing section or option, while
 * find returns null, which the getters with a fallback build on. Values are kept as text, parsed
 * anew by each numeric getter and turned into text by set. New entries go into their vector first
 * and its name index second, because the index records positions in that vector.
 */
#include "plantlib/config_parser.hpp"

#include <cstring>
#include <optional>
#include <utility>

#include "ini/parser_internal.hpp"
#include "plantlib/number_text.hpp"

namespace plantlib {

using namespace ini;

namespace {

// ---- number conversion ----------------------------------------------------------------------

enum class NumberFailure { None, NotANumber, OutOfRange };

// Folds the three outcomes of parse_int into an empty or filled result plus a reason: an empty
// return means not a number, a ValueError means out of range. set_text stores text untrimmed, so
// blanks are cut here and " 42 " is parsed as "42".
std::optional<std::int64_t> int_of(std::string_view text, NumberFailure& why) {
    try {
        auto v = parse_int(trim(text));
        why = v ? NumberFailure::None : NumberFailure::NotANumber;
        return v;
    } catch (const ValueError&) {
        why = NumberFailure::OutOfRange;
        return std::nullopt;
    }
}

std::optional<double> real_of(std::string_view text) { return parse_real(trim(text)); }

}  // namespace

// ---- name index -------------------------------------------------------------------------------

std::uint64_t KelConfigParser::NameIndex::hash_of(std::string_view name) noexcept {
    // Multiplicative hashing over 8-byte words; a tail of a longer name is taken as the last 8
    // bytes (overlapping), so every load has a fixed size.
    const char* d = name.data();
    const std::size_t n = name.size();
    // The length goes into the seed because the short-name branch pads with zeros: "a" and a zero
    // byte followed by "a" both load the word 0x61 and differ only by n.
    std::uint64_t h = 1469598103934665603ULL ^ (n * 0x9E3779B97F4A7C15ULL);
    auto mix = [&h](std::uint64_t w) {
        h = (h ^ w) * 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 31;
    };
    if (n >= 8) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, d + i, 8);
            mix(w);
        }
        // With n = 11 the loop loads bytes 0 to 7 and this load takes bytes 3 to 10. Names under 8
        // bytes need the other branch, since d + n - 8 would point before their start.
        if (i < n) {
            std::uint64_t w;
            std::memcpy(&w, d + n - 8, 8);
            mix(w);
        }
    } else {
        std::uint64_t w = 0;
        // At most seven bytes are shifted in, so none is lost. The cast keeps a byte of 0x80 or
        // more from being sign-extended over the bytes already in w.
        for (std::size_t i = 0; i < n; ++i) w = (w << 8) | static_cast<unsigned char>(d[i]);
        mix(w);
    }
    h *= 0x94d049bb133111ebULL;
    // Slots are picked by the low bits of the hash, so the high half is folded down into them.
    return h ^ (h >> 32);
}

// Needs a table whose size is a power of two, for the mask to work, and which has a free slot, or
// the probing would not end. Names are not compared, so a name inserted twice would take two
// slots.
void KelConfigParser::NameIndex::insert(std::uint64_t hash, std::uint32_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t h = hash & mask;
    while (slots_[h] != 0) h = (h + 1) & mask;
    // Zero marks a free slot, so positions are stored one higher: position 0 becomes 1, and find
    // subtracts it again.
    slots_[h] = position + 1;
}

// Must run while the list is still empty: once slots_ exists, find looks nowhere else and would
// miss names added before. An existing table is left alone, since assign would wipe its entries.
void KelConfigParser::NameIndex::reserve(std::size_t n) {
    if (n <= name_index_linear_limit || !slots_.empty()) return;
    // Doubling keeps the table at most half full, so a probe soon meets a free slot: for n = 20
    // the size goes from 32 to 64, as 32 is less than 40.
    std::size_t size = 32;
    while (size < n * 2) size *= 2;
    slots_.assign(size, 0);
}

// The pointer leads into the options vector, so an append that makes the vector grow leaves it
// dangling.
const KelConfigParser::Option* KelConfigParser::Section::find(std::string_view option) const {
    const std::size_t i = index.find(options, option, NameIndex::hash_of(option), option_key);
    return i == npos ? nullptr : &options[i];
}

KelConfigParser::Option* KelConfigParser::Section::find(std::string_view option) {
    const std::size_t i = index.find(options, option, NameIndex::hash_of(option), option_key);
    return i == npos ? nullptr : &options[i];
}

// The caller must have checked that the name is new, and hash must be hash_of(option), or later
// look-ups would start probing at the wrong slot.
KelConfigParser::Option& KelConfigParser::Section::append(std::string_view option, std::string_view value,
                                                          std::uint64_t hash) {
    // Built in place: a file's options pass through here one by one.
    options.emplace_back(option, value);
    // Comes after emplace_back because added takes the last element as the new one. The ninth
    // option is the first to cause a table to be built, if none was reserved.
    index.added(options, hash, option_key);
    return options.back();
}

// ---- sections -----------------------------------------------------------------------------------

std::string KelConfigParser::where() const { return source_.empty() ? std::string() : source_ + ": "; }

const KelConfigParser::Section* KelConfigParser::find_section(std::string_view section) const {
    // The defaults live outside sections_ and its index, so their name has to be caught before the
    // search.
    if (section == default_section) return &defaults_;
    const std::size_t i = section_index_.find(sections_, section, NameIndex::hash_of(section), section_key);
    return i == npos ? nullptr : &sections_[i];
}

KelConfigParser::Section* KelConfigParser::find_section(std::string_view section) {
    // The cast only takes off the const that as_const put on to reach the other overload.
    return const_cast<Section*>(std::as_const(*this).find_section(section));
}

const KelConfigParser::Section& KelConfigParser::require_section(std::string_view section) const {
    if (const Section* s = find_section(section)) return *s;
    throw MissingSectionError(where() + "no section " + in_quotes(section), std::string(section));
}

std::vector<std::string> KelConfigParser::sections() const {
    std::vector<std::string> out;
    out.reserve(sections_.size());
    for (const auto& s : sections_) out.push_back(s.name);
    return out;
}

bool KelConfigParser::has_section(std::string_view section) const {
    // The defaults do not count as a section here, whereas contains accepts their name.
    return section != default_section && find_section(section) != nullptr;
}

bool KelConfigParser::contains(std::string_view section) const { return find_section(section) != nullptr; }

SectionView KelConfigParser::operator[](std::string_view section) {
    // An unknown section throws at the subscript; it is not created, as a std::map would do.
    require_section(section);
    return SectionView(*this, std::string(section));
}

ConstSectionView KelConfigParser::operator[](std::string_view section) const {
    require_section(section);
    return ConstSectionView(*this, std::string(section));
}

// Defaults come first in their own order, with the section's value where it has one, then the
// options only the section has. Defaults a=1, b=2 and a section with b=3, c=4 give a=1, b=3, c=4.
KelConfigParser::Items KelConfigParser::items(std::string_view section) const {
    const Section& s = require_section(section);
    Items out;
    out.reserve(defaults_.options.size() + s.options.size());
    for (const auto& d : defaults_.options) {
        const Option* own = &s == &defaults_ ? nullptr : s.find(d.name);
        out.emplace_back(d.name, own ? own->value : d.value);
    }
    if (&s != &defaults_)
        for (const auto& o : s.options)
            if (!defaults_.find(o.name)) out.emplace_back(o.name, o.value);
    return out;
}

std::vector<std::string> KelConfigParser::options(std::string_view section) const {
    std::vector<std::string> out;
    for (auto& [k, v] : items(section)) out.push_back(std::move(k));
    return out;
}

KelConfigParser::Items KelConfigParser::own_items(std::string_view section) const {
    const Section& s = require_section(section);
    Items out;
    out.reserve(s.options.size());
    for (const auto& o : s.options) out.emplace_back(o.name, o.value);
    return out;
}

// Same pairs as items in another order: defaults a=1, b=2 and a section with b=3, c=4 give b=3,
// c=4, a=1.
KelConfigParser::Items KelConfigParser::items_own_first(std::string_view section) const {
    const Section& s = require_section(section);
    Items out = own_items(section);
    if (&s != &defaults_)
        for (const auto& d : defaults_.options)
            if (!s.find(d.name)) out.emplace_back(d.name, d.value);
    return out;
}

void KelConfigParser::add_section(std::string_view section) {
    if (section == default_section) throw InvalidSectionNameError("invalid section name: " + in_quotes(section));
    // An empty name would be written as "[]", and a line end would split the header: neither
    // could be read back.
    if (section.empty() || section.find_first_of("\r\n") != std::string_view::npos)
        throw InvalidSectionNameError("invalid section name: " + in_quotes(section) +
                                      (section.empty() ? " (empty)" : " (holds a line end)"));
    if (find_section(section))
        throw DuplicateSectionError(where() + "section " + in_quotes(section) + " already exists", std::string(section),
                                    0);
    // Growing the vector can move the sections, so Section pointers obtained earlier must not be
    // used after this.
    sections_.push_back(Section{std::string(section), {}, {}});
    section_index_.added(sections_, NameIndex::hash_of(section), section_key);
}

// ---- options ----------------------------------------------------------------------------------

const std::string* KelConfigParser::find(std::string_view section, std::string_view option) const {
    // An unknown section gives null here, just like an unknown option; lookup is the variant that
    // throws for the section.
    const Section* s = find_section(section);
    if (!s) return nullptr;
    if (const Option* o = s->find(option)) return &o->value;
    if (s != &defaults_)
        if (const Option* o = defaults_.find(option)) return &o->value;
    return nullptr;
}

bool KelConfigParser::has_option(std::string_view section, std::string_view option) const {
    return find(section, option) != nullptr;
}

const std::string* KelConfigParser::lookup(std::string_view section, std::string_view option) const {
    const Section& s = require_section(section);
    if (const Option* o = s.find(option)) return &o->value;
    if (&s != &defaults_)
        if (const Option* o = defaults_.find(option)) return &o->value;
    return nullptr;
}

const std::string& KelConfigParser::require(std::string_view section, std::string_view option) const {
    if (const std::string* v = lookup(section, option)) return *v;
    throw MissingOptionError(where() + "no option " + in_quotes(option) + " in section " + in_quotes(section),
                             std::string(section), std::string(option));
}

std::string KelConfigParser::get(std::string_view section, std::string_view option) const {
    return require(section, option);
}
Value KelConfigParser::get(std::string_view section, std::string_view option, const Value& fallback) const {
    // An option that is present but empty returns its empty text, not the fallback.
    if (const std::string* v = find(section, option)) return Value(*v);
    return fallback;
}
// Without this overload a literal nullptr would pick the const char* one and give an empty string
// instead of a null Value.
Value KelConfigParser::get(std::string_view section, std::string_view option, std::nullptr_t) const {
    return get(section, option, Value());
}
std::string KelConfigParser::get(std::string_view section, std::string_view option, const char* fallback) const {
    // A string_view must not be built from a null pointer, so null becomes an empty fallback.
    return get(section, option, std::string_view(fallback ? fallback : ""));
}
std::string KelConfigParser::get(std::string_view section, std::string_view option, std::string_view fallback) const {
    if (const std::string* v = find(section, option)) return *v;
    return std::string(fallback);
}
std::string KelConfigParser::get(std::string_view section, std::string_view option, const std::string& fallback) const {
    return get(section, option, std::string_view(fallback));
}

namespace {
[[noreturn]] void not_a_number(const std::string& where, std::string_view section, std::string_view option,
                               std::string_view kind, std::string_view text) {
    // Throwing on every path lets getint and getfloat end with a call to this and no return
    // statement.
    throw NotANumberError(where + "section " + in_quotes(section) + ", option " + in_quotes(option) + ": " +
                          std::string(kind) + ": " + in_quotes(text));
}
}  // namespace

std::int64_t KelConfigParser::getint(std::string_view section, std::string_view option) const {
    const std::string& text = require(section, option);
    NumberFailure why;
    if (auto v = int_of(text, why)) return *v;
    not_a_number(where(), section, option,
                 why == NumberFailure::OutOfRange ? "integer out of 64-bit range" : "not an integer", text);
}
Value KelConfigParser::getint(std::string_view section, std::string_view option, const Value& fallback) const {
    const std::string* text = find(section, option);
    if (!text) return fallback;
    NumberFailure why;
    // Text that is no integer or does not fit 64 bits gives the fallback too, so the caller cannot
    // tell it from a missing option.
    if (auto v = int_of(*text, why)) return Value(*v);
    return fallback;
}
std::int64_t KelConfigParser::getint(std::string_view section, std::string_view option, std::int64_t fallback) const {
    const std::string* text = find(section, option);
    if (!text) return fallback;
    NumberFailure why;
    return int_of(*text, why).value_or(fallback);
}

double KelConfigParser::getfloat(std::string_view section, std::string_view option) const {
    const std::string& text = require(section, option);
    if (auto v = real_of(text)) return *v;
    not_a_number(where(), section, option, "not a real number", text);
}
Value KelConfigParser::getfloat(std::string_view section, std::string_view option, const Value& fallback) const {
    const std::string* text = find(section, option);
    if (!text) return fallback;
    if (auto v = real_of(*text)) return Value(*v);
    return fallback;
}
double KelConfigParser::getfloat(std::string_view section, std::string_view option, double fallback) const {
    const std::string* text = find(section, option);
    if (!text) return fallback;
    return real_of(*text).value_or(fallback);
}

void KelConfigParser::set_text(std::string_view section, std::string_view option, std::string_view text) {
    // An empty name means the defaults here, while the look-ups treat it as an ordinary section
    // name.
    Section* s = (section.empty() || section == default_section) ? &defaults_ : find_section(section);
    if (!s) throw MissingSectionError(where() + "no section " + in_quotes(section), std::string(section));
    // Only the section itself is searched: setting an option known from the defaults adds an own
    // entry that hides the default and leaves it unchanged.
    if (Option* o = s->find(option)) {
        o->value.assign(text);
        return;
    }
    s->append(option, text, NameIndex::hash_of(option));
}

void KelConfigParser::set(std::string_view section, std::string_view option, const Value& value) {
    std::string text;
    switch (value.kind()) {
        // Null is stored as empty text, so the option exists afterwards and reads back as an empty
        // string.
        case Value::Kind::Null: break;
        // Written as a digit so that getint can read it back.
        case Value::Kind::Bool: text.assign(1, value.as_bool() ? '1' : '0'); break;
        case Value::Kind::Int: append_int(text, value.as_int()); break;
        case Value::Kind::Real: append_real(text, value.as_real()); break;
        case Value::Kind::Text: text = value.as_text(); break;
        default:
            // Thrown before set_text runs, so the parser is unchanged, and a bad kind is reported
            // even when the section is missing as well.
            throw TypeError(where() + "section " + in_quotes(section) + ", option " + in_quotes(option) + ": a " +
                            std::string(value.kind_name()) + " value cannot be stored in an INI file");
    }
    set_text(section, option, text);
}

}  // namespace plantlib
