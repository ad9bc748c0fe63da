#include "plantlib/config_parser.hpp"

#include "ini/parser_internal.hpp"
#include "io/file.hpp"
#include "io/line_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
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
    IniLineReader(KelConfigParser& p, const KelConfigParser::SectionSpansVisit& take)
        : p_(p), visit_(nullptr), take_(&take), check_only_(false) {}

    // A line, which begins at `at` in the text (what the spans are counted in).
    void line(std::string_view line, std::uint64_t at = 0) {
        ++lineno_;
        if constexpr (spans) {
            line_ = line.data();
            line_at_ = at;
        }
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
            if (in_value_) {
                if constexpr (spans)
                    add_span(trimmed);
                else if (keep_values_)
                    value_->push_back('\n');
                multi_ = true;
            }
            return;
        }
        if (trimmed[0] == '#' || trimmed[0] == ';') return;  // neither ends nor extends a value

        if (in_value_ && indent > option_indent_) {
            if constexpr (spans) {
                add_span(trimmed);
            } else if (keep_values_) {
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
        // A name kept as it stands is not copied on the way.
        std::string_view name = rtrim_as<Text>(trimmed.substr(0, delim));
        if constexpr (!spans) {
            name_.clear();
            Text::append(name_, name);
            name = name_;
        }
        const std::uint64_t h = KelConfigParser::NameIndex::hash_of(name);
        if (spans ? spans_index_.find(HeldNames{names_, name_ends_}, name, h, held_key) != npos
                  : section_->index.find(section_->options, name, h, option_key) != npos) {
            const std::string option = shown<Text>(name), section = shown<Text>(section_->name);
            throw DuplicateOptionError(
                here() + "option " + in_quotes(option) + " in section " + in_quotes(section) + " already exists",
                section, option, lineno_);
        }
        const std::string_view value = ltrim_as<Text>(trimmed.substr(delim + 1));
        if constexpr (spans) {
            // Only the names are kept, to find a name given twice.
            names_ += name;
            name_ends_.push_back(names_.size());
            spans_index_.added(HeldNames{names_, name_ends_}, h, held_key);
            add_span(name);
            value_start_ = out_.spans.size();
            add_span(value);
        } else {
            value_ = &section_->append(name, {}, h).value;
            if (keep_values_) Text::append(*value_, value);
        }
        in_value_ = true;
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
    // Sections go to the caller as spans: the reader of the file's own bytes is used for nothing else.
    static constexpr bool spans = std::is_same_v<Text, Cp1250Bytes>;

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
            if constexpr (spans) take_spans(raw_name, true);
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
        if constexpr (spans) {
            take_spans(raw_name, false);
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
    // The section begun goes into out_.
    void take_spans(std::string_view raw_name, bool defaults) {
        out_.name = span_of(raw_name);
        out_.defaults = defaults;
        out_.ends.reserve(last_size_);
        name_ends_.reserve(last_size_);
        spans_index_.clear();
        spans_index_.reserve(last_size_);
    }
    void end_option() {
        if (spans && in_value_) {
            // Every line of the value was trimmed: what ends it in white space are its empty lines.
            if (multi_)
                while (out_.spans.size() > value_start_ + 1 && out_.spans.back().begin == out_.spans.back().end)
                    out_.spans.pop_back();
            out_.ends.push_back(out_.spans.size());
        } else if (value_ && multi_) {
            value_->resize(trim_right(*value_).size());
            // A value of many lines grew by doubling; it is kept as long as the parser.
            if (value_->capacity() - value_->size() > value_->size() / 8 + 16) value_->shrink_to_fit();
        }
        value_ = nullptr;
        in_value_ = false;
        multi_ = false;
    }
    void end_section() {
        if (!section_) return;
        if constexpr (spans) {
            last_size_ = out_.ends.size();
            (*take_)(out_);
            out_.spans.clear();
            out_.ends.clear();
            names_.clear();
            name_ends_.clear();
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
    // Where a part of the current line lies in the text.
    KelConfigParser::TextSpan span_of(std::string_view part) const {
        const std::uint64_t begin = line_at_ + static_cast<std::uint64_t>(part.data() - line_);
        return {begin, begin + part.size()};
    }
    // The span of a part of the current line, after those of the section so far. Stored field by
    // field: a span made on the stack and copied would be read back in one piece from two
    // stores, which the processor cannot forward, and stall the reader on every line.
    void add_span(std::string_view part) {
        const KelConfigParser::TextSpan made = span_of(part);
        KelConfigParser::TextSpan& span = out_.spans.emplace_back();
        span.begin = made.begin;
        span.end = made.end;
    }

    KelConfigParser& p_;
    std::size_t lineno_ = 0;
    Section* section_ = nullptr;  // current section (the defaults for "DEFAULT")
    bool seen_default_ = false;
    bool in_value_ = false;          // an option was read and its value may go on
    std::string* value_ = nullptr;   // value of the current option, unless it goes into spans
    bool multi_ = false;             // the current value got further lines
    std::size_t option_indent_ = 0;  // indentation of the line that started the current option
    std::vector<IniParseError::BadLine> bad_;
    std::string name_;                                    // reused for each name read
    std::size_t last_size_ = 0;                           // options of the previous section
    const KelConfigParser::SectionVisit* visit_;          // hands each ended section over, or nullptr
    std::vector<KelConfigParser::Option> spare_options_;  // storage of the section handed over last
    KelConfigParser::NameIndex spare_index_;
    // Sections handed over as their spans: the one being read, its option names and their index.
    const KelConfigParser::SectionSpansVisit* take_ = nullptr;
    KelConfigParser::SectionSpans out_;
    std::string names_;
    std::vector<std::size_t> name_ends_;
    KelConfigParser::NameIndex spans_index_;
    std::size_t value_start_ = 0;  // the current value's first span in out_.spans
    const char* line_ = nullptr;   // the current line, which begins at line_at_ in the text
    std::uint64_t line_at_ = 0;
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

// Reads Windows-1250 text from read(buf, n) in pieces, so a large file is never held whole beside
// its parser. Each piece is checked as it is read, before its lines are; when reading fails
// otherwise, the rest of the text is still read and checked, so that a text that cannot be
// decoded always fails as such.
template <class Reader, class Read>
void read_cp1250_pieces(const std::string& name, Read&& read_some, Reader&& reader) {
    std::size_t offset = 0;
    auto check = [&](std::string_view piece) {
        try {
            cp1250_check(piece, offset);
        } catch (const CodecError& e) {
            throw CodecError(name + ": " + e.what(), e.position(), e.code());
        }
        offset += piece.size();
    };
    // The pieces go straight into the line buffer, read there: no byte is copied on the way. Its
    // size keeps it in the cache; it only grows for a line longer than that.
    constexpr std::size_t piece = 64 * 1024;
    io::LineReader lines(piece);
    auto read = [&](char* buf, std::size_t n) {
        const std::size_t got = read_some(buf, n);
        check(std::string_view(buf, got));
        return got;
    };
    try {
        for (std::string_view line; lines.next(line, read);) reader.line(line, lines.offset_of(line.data()));
        reader.finish();
    } catch (const CodecError&) {
        throw;
    } catch (const FileError&) {
        throw;
    } catch (const Error&) {
        const auto rest = std::make_unique_for_overwrite<char[]>(piece);
        while (read(rest.get(), piece) != 0) {
        }
        throw;
    }
}

// A file that cannot be opened reads as an empty one.
template <class Reader>
void read_cp1250_file_pieces(const std::string& fn, Reader&& reader) {
    io::File f = io::File::open(fn, io::Open::read);
    if (!f || f.info().directory) return;
    read_cp1250_pieces(
        fn, [&](char* buf, std::size_t n) { return f.read_some(buf, n); }, reader);
}

}  // namespace

KelConfigParser KelConfigParser::read_section_spans(std::string_view name_for_messages, const ByteSource& read,
                                                    const SectionSpansVisit& visit) {
    KelConfigParser p;
    p.source_ = std::string(name_for_messages);
    read_cp1250_pieces(p.source_, read, IniLineReader<Cp1250Bytes>(p, visit));
    return p;
}

void KelConfigParser::read_cp1250_file(const std::string& fn, const SectionVisit* visit) {
    read_cp1250_file_pieces(fn, IniLineReader<Cp1250Text>(*this, visit));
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
        for (std::string_view line; lines.take(line);) reader.line(line, lines.offset_of(line.data()));
        reader.finish();
    };
    if (cp1250)
        run(IniLineReader<Cp1250Text>(*this));
    else
        run(IniLineReader<Utf8Text>(*this));
}

}  // namespace plantlib
