#include "plantlib/config_parser.hpp"

#include "io/file.hpp"
#include "io/line_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

#include "plantlib/cp1250.hpp"
#include "plantlib/files.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/number_text.hpp"
#include "text/utf8.hpp"

namespace plantlib {

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// ---- white space ----------------------------------------------------------------------------
// Every Unicode white-space character counts (the no-break space that Windows-1250 byte 0xA0
// gives included). The text is valid UTF-8 here, so a lead byte is never mistaken for a tail.

using text::space_at;
using text::space_before;

inline bool is_space_char(std::string_view s, std::size_t i) { return space_at(s.data() + i, s.data() + s.size()) != 0; }

using text::trim;
using text::trim_left;
using text::trim_right;

bool ends_with_space(std::string_view s) { return !s.empty() && space_before(s.data(), s.data() + s.size()) != 0; }

std::string in_quotes(std::string_view s) { return "'" + std::string(s) + "'"; }

// ---- encodings ------------------------------------------------------------------------------

enum class Encoding { Cp1250, Utf8, Utf8Sig };

Encoding encoding_named(std::string_view name) {
    std::string n;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '_') c = '-';
        n += c;
    }
    if (n == "cp1250" || n == "windows-1250") return Encoding::Cp1250;
    if (n == "utf-8" || n == "utf8") return Encoding::Utf8;
    if (n == "utf-8-sig") return Encoding::Utf8Sig;
    throw ValueError("unknown encoding: " + in_quotes(name));
}

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// ---- number conversion ----------------------------------------------------------------------

enum class NumberFailure { None, NotANumber, OutOfRange };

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

namespace {
constexpr std::size_t linear_limit = 8;
}

std::uint64_t KelConfigParser::NameIndex::hash_of(std::string_view name) noexcept {
    // Multiplicative hashing over 8-byte words; a tail of a longer name is taken as the last 8
    // bytes (overlapping), so every load has a fixed size.
    const char* d = name.data();
    const std::size_t n = name.size();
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
        if (i < n) {
            std::uint64_t w;
            std::memcpy(&w, d + n - 8, 8);
            mix(w);
        }
    } else {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < n; ++i) w = (w << 8) | static_cast<unsigned char>(d[i]);
        mix(w);
    }
    h *= 0x94d049bb133111ebULL;
    return h ^ (h >> 32);
}

template <class List, class Key>
std::size_t KelConfigParser::NameIndex::find(const List& list, std::string_view name, std::uint64_t hash,
                                             Key key) const {
    if (slots_.empty()) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (key(list[i]) == name) return i;
        return npos;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t h = hash & mask;; h = (h + 1) & mask) {
        const std::uint32_t s = slots_[h];
        if (s == 0) return npos;
        if (key(list[s - 1]) == name) return s - 1;
    }
}

void KelConfigParser::NameIndex::insert(std::uint64_t hash, std::uint32_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t h = hash & mask;
    while (slots_[h] != 0) h = (h + 1) & mask;
    slots_[h] = position + 1;
}

void KelConfigParser::NameIndex::reserve(std::size_t n) {
    if (n <= linear_limit || !slots_.empty()) return;
    std::size_t size = 32;
    while (size < n * 2) size *= 2;
    slots_.assign(size, 0);
}

template <class List, class Key>
void KelConfigParser::NameIndex::rebuild(const List& list, Key key) {
    std::size_t size = std::max<std::size_t>(32, slots_.size());
    while (size < list.size() * 2) size *= 2;
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < list.size(); ++i) insert(hash_of(key(list[i])), static_cast<std::uint32_t>(i));
}

template <class List, class Key>
void KelConfigParser::NameIndex::added(const List& list, std::uint64_t hash, Key key) {
    if (slots_.empty()) {
        if (list.size() > linear_limit) rebuild(list, key);
        return;
    }
    if (list.size() * 2 > slots_.size()) {
        rebuild(list, key);
        return;
    }
    insert(hash, static_cast<std::uint32_t>(list.size() - 1));
}

namespace {
const auto option_key = [](const auto& o) -> std::string_view { return o.name; };
const auto section_key = [](const auto& s) -> std::string_view { return s.name; };

// The option names of a section held as its bytes, as a list for the name index.
struct BytesNames {
    const KelConfigParser::SectionBytes& s;
    std::size_t size() const noexcept { return (s.ends.size() + 1) / 2; }
    std::string_view operator[](std::size_t i) const noexcept {
        const std::size_t begin = i == 0 ? 0 : s.ends[2 * i - 1];
        return std::string_view(s.bytes).substr(begin, s.ends[2 * i] - begin);
    }
};
const auto bytes_key = [](std::string_view name) { return name; };
}  // namespace

const KelConfigParser::Option* KelConfigParser::Section::find(std::string_view option) const {
    const std::size_t i = index.find(options, option, NameIndex::hash_of(option), option_key);
    return i == npos ? nullptr : &options[i];
}

KelConfigParser::Option* KelConfigParser::Section::find(std::string_view option) {
    const std::size_t i = index.find(options, option, NameIndex::hash_of(option), option_key);
    return i == npos ? nullptr : &options[i];
}

KelConfigParser::Option& KelConfigParser::Section::append(std::string_view option, std::string_view value,
                                                          std::uint64_t hash) {
    // Built in place: a file's options pass through here one by one.
    options.emplace_back(option, value);
    index.added(options, hash, option_key);
    return options.back();
}

// ---- reading ----------------------------------------------------------------------------------

namespace {

// The reader works on the file's own bytes: Windows-1250 needs no decoding pass over the whole
// file, only its names and values are converted, straight into their strings.
struct Utf8Text {
    static std::size_t space_at(const char* p, const char* end) { return text::space_at(p, end); }
    static void append(std::string& out, std::string_view s) { out.append(s); }
};

struct Cp1250Text {
    // In Windows-1250 the only white space beyond ASCII is the no-break space, byte 0xA0.
    static std::size_t space_at(const char* p, const char*) {
        const auto c = static_cast<unsigned char>(*p);
        return (c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0) ? 1 : 0;
    }
    static void append(std::string& out, std::string_view s) { cp1250_decode_append(out, s); }
};

// Windows-1250 kept as the file's bytes, for a caller that converts them itself (the JSON dump
// writes each byte's escape straight from a table). Messages still quote the decoded text.
struct Cp1250Bytes : Cp1250Text {
    static void append(std::string& out, std::string_view s) { out.append(s); }
};

// Text as the messages show it: the stored form of the names of Cp1250Bytes is still Windows-1250.
template <class Text>
std::string shown(std::string_view stored) {
    if constexpr (std::is_same_v<Text, Cp1250Bytes>) return cp1250_decode(stored);
    else return std::string(stored);
}

// Both Windows-1250 readers find white space a byte at a time.
template <class Text>
constexpr bool single_byte_spaces = std::is_base_of_v<Cp1250Text, Text>;

template <class Text>
std::string_view ltrim_as(std::string_view s) {
    return trim_left(s, Text::space_at);
}

template <class Text>
std::string_view rtrim_as(std::string_view s) {
    const char* b = s.data();
    const char* e = b + s.size();
    if constexpr (single_byte_spaces<Text>) {
        while (e > b && Text::space_at(e - 1, e)) --e;
        return {b, static_cast<std::size_t>(e - b)};
    } else {
        return trim_right(s);
    }
}

// A stored value without its trailing white space: what was decoded is UTF-8, where a byte 0xA0
// can be the tail of a letter.
template <class Text>
std::string_view rtrim_stored(std::string_view s) {
    if constexpr (std::is_same_v<Text, Cp1250Bytes>) return rtrim_as<Text>(s);
    else return trim_right(s);
}

// Offset of the first '=' or ':' in s, or s.size(). Every option line is searched up to its
// delimiter, so eight bytes at a time.
std::size_t find_delimiter(std::string_view s) noexcept {
    const char* const d = s.data();
    const std::size_t n = s.size();
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // A byte equal to one of the two gives a zero byte, which gets a mark; the lowest mark is
        // the first such byte (a borrow can only mark bytes after it).
        auto marks = [d](std::size_t at) {
            constexpr std::uint64_t ones = 0x0101010101010101ULL;
            constexpr std::uint64_t highs = 0x8080808080808080ULL;
            std::uint64_t w;
            std::memcpy(&w, d + at, 8);
            const std::uint64_t eq = w ^ (ones * '='), colon = w ^ (ones * ':');
            return (((eq - ones) & ~eq) | ((colon - ones) & ~colon)) & highs;
        };
        for (; i + 8 <= n; i += 8)
            if (const std::uint64_t m = marks(i)) return i + static_cast<std::size_t>(std::countr_zero(m) / 8);
        if (i < n && n >= 8) {
            // The last eight bytes, overlapping those that held neither.
            const std::uint64_t m = marks(n - 8);
            return m ? n - 8 + static_cast<std::size_t>(std::countr_zero(m) / 8) : n;
        }
    }
    for (; i < n; ++i)
        if (d[i] == '=' || d[i] == ':') return i;
    return n;
}

// A line of the file as the messages quote it.
template <class Text>
std::string to_text(std::string_view s) {
    std::string out;
    if constexpr (std::is_same_v<Text, Cp1250Bytes>) Cp1250Text::append(out, s);
    else Text::append(out, s);
    return out;
}

}  // namespace

// The reading grammar, one line at a time.
template <class Text>
class IniLineReader {
public:
    explicit IniLineReader(KelConfigParser& p, const KelConfigParser::SectionVisit* visit = nullptr)
        : p_(p), visit_(visit), check_only_(visit && !*visit) {}
    IniLineReader(KelConfigParser& p, const KelConfigParser::SectionBytesVisit& take)
        : p_(p), visit_(nullptr), take_(&take), check_only_(false) {}

    void line(std::string_view line) {
        ++lineno_;
        // Leading white space: its length in characters is the line's indentation.
        const char* b = line.data();
        const char* const le = b + line.size();
        std::size_t indent = 0;
        while (b < le) {
            const std::size_t n = Text::space_at(b, le);
            if (n == 0) break;
            b += n;
            ++indent;
        }
        const std::string_view trimmed = rtrim_as<Text>(std::string_view(b, static_cast<std::size_t>(le - b)));

        if (trimmed.empty()) {
            // Empty lines belong to the current value; trailing ones are cut when it ends.
            if (value_) {
                if (keep_values_) value_->push_back('\n');
                multi_ = true;
            }
            return;
        }
        if (trimmed[0] == '#' || trimmed[0] == ';') return;  // neither ends nor extends a value

        if (value_ && indent > option_indent_) {
            if (keep_values_) {
                value_->push_back('\n');
                Text::append(*value_, trimmed);
            }
            multi_ = true;
            return;
        }
        end_option();

        if (trimmed[0] == '[') {
            const std::size_t close = trimmed.rfind(']');
            if (close != std::string_view::npos && close >= 2) {
                header(trimmed.substr(1, close - 1));
                return;
            }
        }
        if (!section_)
            throw MissingHeaderError(here() + "no section header before " + in_quotes(to_text<Text>(line)), lineno_);

        const std::size_t delim = find_delimiter(trimmed);
        if (delim == 0 || delim == trimmed.size()) {
            bad_.push_back({lineno_, to_text<Text>(line)});
            return;
        }
        // A name that goes into the bytes as it stands is not copied on the way.
        std::string_view name = rtrim_as<Text>(trimmed.substr(0, delim));
        if (!bytes_) {
            name_.clear();
            Text::append(name_, name);
            name = name_;
        }
        const std::uint64_t h = KelConfigParser::NameIndex::hash_of(name);
        if (bytes_ ? bytes_index_.find(BytesNames{out_}, name, h, bytes_key) != npos
                   : section_->index.find(section_->options, name, h, option_key) != npos) {
            const std::string option = shown<Text>(name), section = shown<Text>(section_->name);
            throw DuplicateOptionError(here() + "option " + in_quotes(option) + " in section " + in_quotes(section) +
                                           " already exists",
                                       section, option, lineno_);
        }
        if (bytes_) {
            // The value follows its name and is the last thing in the bytes while it grows.
            out_.bytes += name;
            out_.ends.push_back(out_.bytes.size());
            bytes_index_.added(BytesNames{out_}, h, bytes_key);
            value_ = &out_.bytes;
            value_start_ = out_.bytes.size();
        } else {
            value_ = &section_->append(name, {}, h).value;
        }
        if (keep_values_) Text::append(*value_, ltrim_as<Text>(trimmed.substr(delim + 1)));
        option_indent_ = indent;
    }

    void finish() {
        end_option();
        end_section();
        p_.sections_.shrink_to_fit();
        if (bad_.empty()) return;
        std::string what = p_.source_ + ": cannot parse ";
        for (std::size_t i = 0; i < bad_.size(); ++i) {
            if (i) what += "; ";
            what += "line " + std::to_string(bad_[i].line) + ": " + in_quotes(bad_[i].text);
        }
        throw IniParseError(what, std::move(bad_));
    }

private:
    using Section = KelConfigParser::Section;

    void header(std::string_view raw_name) {
        end_section();
        name_.clear();
        Text::append(name_, raw_name);
        keep_values_ = !check_only_ || name_ == KelConfigParser::default_section;
        if (name_ == KelConfigParser::default_section) {
            if (seen_default_)
                throw DuplicateSectionError(here() + "section " + in_quotes(name_) + " already exists", name_, lineno_);
            seen_default_ = true;
            section_ = &p_.defaults_;
            bytes_ = false;
            return;
        }
        const std::uint64_t h = KelConfigParser::NameIndex::hash_of(name_);
        if (p_.section_index_.find(p_.sections_, name_, h, section_key) != npos) {
            const std::string section = shown<Text>(name_);
            throw DuplicateSectionError(here() + "section " + in_quotes(section) + " already exists", section, lineno_);
        }
        p_.sections_.push_back(Section{name_, {}, {}});
        p_.section_index_.added(p_.sections_, h, section_key);
        section_ = &p_.sections_.back();
        if (take_) {
            bytes_ = true;
            out_.name = name_;
            out_.ends.reserve(2 * last_size_);
            bytes_index_.clear();
            bytes_index_.reserve(last_size_);
            return;
        }
        if (visit_) {
            // Sections handed over one at a time share the storage of the previous one.
            section_->options = std::exchange(spare_options_, {});
            section_->index = std::exchange(spare_index_, {});
        }
        // The sections of one file tend to be alike in size: room for as many options as the
        // previous one had saves growing and shrinking.
        section_->options.reserve(last_size_);
        section_->index.reserve(last_size_);
    }
    void end_option() {
        if (bytes_ && value_) {
            if (multi_) {
                const std::string_view v = std::string_view(out_.bytes).substr(value_start_);
                out_.bytes.resize(value_start_ + rtrim_stored<Text>(v).size());
            }
            out_.ends.push_back(out_.bytes.size());
        } else if (value_ && multi_) {
            value_->resize(rtrim_stored<Text>(*value_).size());
            // A value of many lines grew by doubling; it is kept as long as the parser.
            if (value_->capacity() - value_->size() > value_->size() / 8 + 16) value_->shrink_to_fit();
        }
        value_ = nullptr;
        multi_ = false;
    }
    void end_section() {
        if (!section_) return;
        if (bytes_) {
            last_size_ = out_.ends.size() / 2;
            (*take_)(out_);
            out_.bytes.clear();
            out_.ends.clear();
            bytes_ = false;
            return;
        }
        if (visit_ && section_ != &p_.defaults_) {
            if (*visit_) (*visit_)(p_, section_->name);
            last_size_ = section_->options.size();
            spare_options_ = std::exchange(section_->options, {});
            spare_options_.clear();
            spare_index_ = std::exchange(section_->index, {});
            spare_index_.clear();
            return;
        }
        // Sections are read once and rarely grow afterwards: give back what growing reserved.
        auto& options = section_->options;
        if (options.capacity() - options.size() > options.size() / 8 + 1) options.shrink_to_fit();
        last_size_ = options.size();
    }
    std::string here() const { return p_.source_ + ", line " + std::to_string(lineno_) + ": "; }

    KelConfigParser& p_;
    std::size_t lineno_ = 0;
    Section* section_ = nullptr;      // current section (the defaults for "DEFAULT")
    bool seen_default_ = false;
    std::string* value_ = nullptr;    // value of the current option
    bool multi_ = false;              // the current value got further lines
    std::size_t option_indent_ = 0;   // indentation of the line that started the current option
    std::vector<IniParseError::BadLine> bad_;
    std::string name_;                // reused for each name read
    std::size_t last_size_ = 0;       // options of the previous section
    const KelConfigParser::SectionVisit* visit_;  // hands each ended section over, or nullptr
    std::vector<KelConfigParser::Option> spare_options_;  // storage of the section handed over last
    KelConfigParser::NameIndex spare_index_;
    // Sections handed over as their bytes: the one being read, and the index of its names.
    const KelConfigParser::SectionBytesVisit* take_ = nullptr;
    bool bytes_ = false;              // the current section goes into out_
    KelConfigParser::SectionBytes out_;
    KelConfigParser::NameIndex bytes_index_;
    std::size_t value_start_ = 0;     // where the current value begins in out_.bytes
    // A reading that only checks the file needs the names but not the values of its sections;
    // the defaults are kept whole.
    const bool check_only_;
    bool keep_values_ = true;         // values of the current section are kept
};

KelConfigParser::KelConfigParser(const std::string& fn, std::string_view encoding) {
    const Encoding enc = encoding_named(encoding);
    source_ = fn;
    if (fn.empty()) return;
    // A file that cannot be opened reads as an empty file: callers fall back on their defaults.
    if (enc != Encoding::Cp1250) {
        auto bytes = read_file_if_openable(fn);
        if (!bytes) return;
        std::string_view text = *bytes;
        if (enc == Encoding::Utf8Sig && text.starts_with(utf8_bom)) text.remove_prefix(utf8_bom.size());
        read_text(text, false);
        return;
    }
    read_cp1250_file(fn, nullptr);
}

KelConfigParser KelConfigParser::read_sections(const std::string& fn, const SectionVisit& visit) {
    KelConfigParser p;
    p.source_ = fn;
    if (!fn.empty()) p.read_cp1250_file(fn, &visit);
    return p;
}

namespace {

template <class Reader>
void read_cp1250_pieces(const std::string& fn, Reader&& reader) {
    // Plant files are read in pieces, so a large one is never held whole beside its parser. Each
    // piece is checked as it is read, before its lines are; when reading fails otherwise, the rest
    // of the file is still checked, so that a file that cannot be decoded always fails as such.
    std::size_t offset = 0;
    auto check = [&](std::string_view piece) {
        try {
            cp1250_check(piece, offset);
        } catch (const CodecError& e) {
            throw CodecError(fn + ": " + e.what(), e.position(), e.code());
        }
        offset += piece.size();
    };
    // A file that cannot be opened reads as an empty one.
    io::File f = io::File::open(fn, io::Open::read);
    if (!f || f.info().directory) return;
    // The pieces go straight into the line buffer, read there: no byte is copied on the way. Its
    // size keeps it in the cache; it only grows for a line longer than that.
    io::LineReader lines(64 * 1024);
    auto read = [&](char* buf, std::size_t n) {
        const std::size_t got = f.read_some(buf, n);
        check(std::string_view(buf, got));
        return got;
    };
    try {
        for (std::string_view line; lines.next(line, read);) reader.line(line);
        reader.finish();
    } catch (const CodecError&) {
        throw;
    } catch (const FileError&) {
        throw;
    } catch (const Error&) {
        const std::size_t checked = offset;
        std::size_t at = 0;
        read_file_pieces(fn, [&](std::string_view piece) {
            if (at + piece.size() > checked) {
                const std::size_t skip = checked > at ? checked - at : 0;
                offset = at + skip;
                check(piece.substr(skip));
            }
            at += piece.size();
        });
        throw;
    }
}

}  // namespace

KelConfigParser KelConfigParser::read_section_bytes(const std::string& fn, const SectionBytesVisit& visit) {
    KelConfigParser p;
    p.source_ = fn;
    if (!fn.empty()) p.read_cp1250_file(fn, visit);
    return p;
}

void KelConfigParser::read_cp1250_file(const std::string& fn, const SectionVisit* visit) {
    read_cp1250_pieces(fn, IniLineReader<Cp1250Text>(*this, visit));
}

void KelConfigParser::read_cp1250_file(const std::string& fn, const SectionBytesVisit& take) {
    read_cp1250_pieces(fn, IniLineReader<Cp1250Bytes>(*this, take));
}

KelConfigParser KelConfigParser::from_string(std::string_view text, std::string_view name_for_messages) {
    KelConfigParser p;
    p.source_ = std::string(name_for_messages);
    p.read_text(text, false);
    return p;
}

KelConfigParser KelConfigParser::from_bytes(std::string_view bytes, std::string_view name_for_messages,
                                            std::string_view encoding) {
    const Encoding enc = encoding_named(encoding);
    KelConfigParser p;
    p.source_ = std::string(name_for_messages);
    if (enc == Encoding::Utf8Sig && bytes.starts_with(utf8_bom)) bytes.remove_prefix(utf8_bom.size());
    p.read_text(bytes, enc == Encoding::Cp1250);
    return p;
}

void KelConfigParser::read_text(std::string_view text, bool cp1250) {
    // The whole text is checked before any line is read: a text that cannot be decoded fails as
    // such, whatever else is wrong with it.
    try {
        if (cp1250) cp1250_check(text);
        else validate_utf8(text);
    } catch (const CodecError& e) {
        throw CodecError(where() + e.what(), e.position(), e.code());
    }
    auto run = [&](auto&& reader) {
        io::LineReader lines(text);
        for (std::string_view line; lines.take(line);) reader.line(line);
        reader.finish();
    };
    if (cp1250) run(IniLineReader<Cp1250Text>(*this));
    else run(IniLineReader<Utf8Text>(*this));
}

// ---- sections -----------------------------------------------------------------------------------

std::string KelConfigParser::where() const { return source_.empty() ? std::string() : source_ + ": "; }

const KelConfigParser::Section* KelConfigParser::find_section(std::string_view section) const {
    if (section == default_section) return &defaults_;
    const std::size_t i = section_index_.find(sections_, section, NameIndex::hash_of(section), section_key);
    return i == npos ? nullptr : &sections_[i];
}

KelConfigParser::Section* KelConfigParser::find_section(std::string_view section) {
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
    return section != default_section && find_section(section) != nullptr;
}

bool KelConfigParser::contains(std::string_view section) const { return find_section(section) != nullptr; }

SectionView KelConfigParser::operator[](std::string_view section) {
    require_section(section);
    return SectionView(*this, std::string(section));
}

ConstSectionView KelConfigParser::operator[](std::string_view section) const {
    require_section(section);
    return ConstSectionView(*this, std::string(section));
}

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
    sections_.push_back(Section{std::string(section), {}, {}});
    section_index_.added(sections_, NameIndex::hash_of(section), section_key);
}

// ---- options ----------------------------------------------------------------------------------

const std::string* KelConfigParser::find(std::string_view section, std::string_view option) const {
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
    if (const std::string* v = find(section, option)) return Value(*v);
    return fallback;
}
Value KelConfigParser::get(std::string_view section, std::string_view option, std::nullptr_t) const {
    return get(section, option, Value());
}
std::string KelConfigParser::get(std::string_view section, std::string_view option, const char* fallback) const {
    return get(section, option, std::string_view(fallback ? fallback : ""));
}
std::string KelConfigParser::get(std::string_view section, std::string_view option, std::string_view fallback) const {
    if (const std::string* v = find(section, option)) return *v;
    return std::string(fallback);
}
std::string KelConfigParser::get(std::string_view section, std::string_view option,
                                 const std::string& fallback) const {
    return get(section, option, std::string_view(fallback));
}

namespace {
[[noreturn]] void not_a_number(const std::string& where, std::string_view section, std::string_view option,
                               std::string_view kind, std::string_view text) {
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
    Section* s = (section.empty() || section == default_section) ? &defaults_ : find_section(section);
    if (!s) throw MissingSectionError(where() + "no section " + in_quotes(section), std::string(section));
    if (Option* o = s->find(option)) {
        o->value.assign(text);
        return;
    }
    s->append(option, text, NameIndex::hash_of(option));
}

void KelConfigParser::set(std::string_view section, std::string_view option, const Value& value) {
    std::string text;
    switch (value.kind()) {
        case Value::Kind::Null: break;
        case Value::Kind::Bool: text = value.as_bool() ? "1" : "0"; break;
        case Value::Kind::Int: append_int(text, value.as_int()); break;
        case Value::Kind::Real: append_real(text, value.as_real()); break;
        case Value::Kind::Text: text = value.as_text(); break;
        default:
            throw TypeError(where() + "section " + in_quotes(section) + ", option " + in_quotes(option) + ": a " +
                            std::string(value.kind_name()) + " value cannot be stored in an INI file");
    }
    set_text(section, option, text);
}

// ---- writing ----------------------------------------------------------------------------------

void KelConfigParser::validate_for_write() const {
    auto check = [&](const Section& s) {
        for (const auto& o : s.options) {
            const std::string_view n = o.name;
            auto refuse = [&](std::string_view why) {
                throw ValueError(where() + "section " + in_quotes(s.name) + ", option " + in_quotes(n) +
                                 ": cannot be written: " + std::string(why));
            };
            if (n.empty()) refuse("the option name is empty");
            if (n.find_first_of("=:") != std::string_view::npos) refuse("the option name holds '=' or ':'");
            if (n.find_first_of("\r\n") != std::string_view::npos) refuse("the option name holds a line end");
            if (is_space_char(n, 0) || ends_with_space(n)) refuse("the option name begins or ends with white space");
            if (n[0] == '#' || n[0] == ';') refuse("the option name would read back as a comment");
            if (n[0] == '[') {
                // The written line reads as a header when a "]" stands anywhere after "[" and one more
                // character; the value begins after the delimiter, so any "]" in its first line counts.
                const std::string_view first_line = std::string_view(o.value).substr(0, o.value.find('\n'));
                if (n.find(']', 2) != std::string_view::npos || first_line.find(']') != std::string_view::npos)
                    refuse("the option line would read back as a section header");
            }
            const std::string_view v = o.value;
            if (v.find('\r') != std::string_view::npos) refuse("the value holds a carriage return");
            for (std::size_t lf = v.find('\n'); lf != std::string_view::npos; lf = v.find('\n', lf + 1)) {
                const std::string_view rest = trim_left(v.substr(lf + 1));
                if (!rest.empty() && (rest[0] == '#' || rest[0] == ';'))
                    refuse("a further line of the value would read back as a comment");
            }
        }
    };
    check(defaults_);
    for (const auto& s : sections_) check(s);
}

void KelConfigParser::write(std::string& out, bool space_around_delimiters) const {
    validate_for_write();
    const std::string_view delim = space_around_delimiters ? " = " : "=";
    auto put = [&](const Section& s) {
        out += '[';
        out += s.name;
        out += "]\n";
        for (const auto& o : s.options) {
            out += o.name;
            out += delim;
            // Further lines of a value begin with a tab, so that they read back as continuation lines.
            std::string_view v = o.value;
            for (std::size_t lf; (lf = v.find('\n')) != std::string_view::npos; v.remove_prefix(lf + 1)) {
                out.append(v.substr(0, lf));
                out += "\n\t";
            }
            out.append(v);
            out += '\n';
        }
        out += '\n';
    };
    if (!defaults_.options.empty()) put(defaults_);
    for (const auto& s : sections_) put(s);
}

std::string KelConfigParser::write(bool space_around_delimiters) const {
    std::string out;
    write(out, space_around_delimiters);
    return out;
}

std::string KelConfigParser::to_bytes(std::string_view encoding, bool space_around_delimiters) const {
    const Encoding enc = encoding_named(encoding);
    const std::string text = write(space_around_delimiters);
    std::string bytes;
    if (enc == Encoding::Cp1250) {
        try {
            cp1250_encode_append(bytes, text);
        } catch (const CodecError& e) {
            // Name the line of the written document, which is what the caller can find.
            const std::size_t line = 1 + static_cast<std::size_t>(std::count(
                                             text.begin(), text.begin() + static_cast<std::ptrdiff_t>(e.position()), '\n'));
            throw CodecError(where() + "line " + std::to_string(line) + " of the written text: " + e.what(),
                             e.position(), e.code());
        }
    } else {
        if (enc == Encoding::Utf8Sig) bytes = utf8_bom;
        bytes += text;
    }
    if (text_line_end != "\n") {
        std::string crlf;
        crlf.reserve(bytes.size() + bytes.size() / 16);
        for (char c : bytes) {
            if (c == '\n') crlf += text_line_end;
            else crlf += c;
        }
        bytes.swap(crlf);
    }
    return bytes;
}

void KelConfigParser::write_file(const std::string& path, std::string_view encoding,
                                 bool space_around_delimiters) const {
    // The whole document is built and encoded before the file is touched.
    const std::string bytes = to_bytes(encoding, space_around_delimiters);
    write_file_atomic(path, bytes);
}

}  // namespace plantlib
