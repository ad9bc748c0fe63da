#include "plantlib/config_parser.hpp"

#include "ini/parser_internal.hpp"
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

using namespace ini;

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
    if constexpr (std::is_same_v<Text, Cp1250Bytes>)
        return cp1250_decode(stored);
    else
        return std::string(stored);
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
    if constexpr (std::is_same_v<Text, Cp1250Bytes>)
        return rtrim_as<Text>(s);
    else
        return trim_right(s);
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
    if constexpr (std::is_same_v<Text, Cp1250Bytes>)
        Cp1250Text::append(out, s);
    else
        Text::append(out, s);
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
            throw DuplicateOptionError(
                here() + "option " + in_quotes(option) + " in section " + in_quotes(section) + " already exists",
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
    Section* section_ = nullptr;  // current section (the defaults for "DEFAULT")
    bool seen_default_ = false;
    std::string* value_ = nullptr;   // value of the current option
    bool multi_ = false;             // the current value got further lines
    std::size_t option_indent_ = 0;  // indentation of the line that started the current option
    std::vector<IniParseError::BadLine> bad_;
    std::string name_;                                    // reused for each name read
    std::size_t last_size_ = 0;                           // options of the previous section
    const KelConfigParser::SectionVisit* visit_;          // hands each ended section over, or nullptr
    std::vector<KelConfigParser::Option> spare_options_;  // storage of the section handed over last
    KelConfigParser::NameIndex spare_index_;
    // Sections handed over as their bytes: the one being read, and the index of its names.
    const KelConfigParser::SectionBytesVisit* take_ = nullptr;
    bool bytes_ = false;  // the current section goes into out_
    KelConfigParser::SectionBytes out_;
    KelConfigParser::NameIndex bytes_index_;
    std::size_t value_start_ = 0;  // where the current value begins in out_.bytes
    // A reading that only checks the file needs the names but not the values of its sections;
    // the defaults are kept whole.
    const bool check_only_;
    bool keep_values_ = true;  // values of the current section are kept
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
        if (cp1250)
            cp1250_check(text);
        else
            validate_utf8(text);
    } catch (const CodecError& e) {
        throw CodecError(where() + e.what(), e.position(), e.code());
    }
    auto run = [&](auto&& reader) {
        io::LineReader lines(text);
        for (std::string_view line; lines.take(line);) reader.line(line);
        reader.finish();
    };
    if (cp1250)
        run(IniLineReader<Cp1250Text>(*this));
    else
        run(IniLineReader<Utf8Text>(*this));
}

}  // namespace plantlib
