#pragma once
// KelConfigParser: the reader and writer of every plant INI file (base.ini, settings.ini,
// parameters.ini, placemnt.ini, the exchange files).
//
// The dialect: Windows-1250 text; "[name]" section headers; "name=value" or "name:value" option
// lines; "#" and ";" begin comment lines only (never inline); names keep their letter case; values
// are taken literally (no substitution); an option line followed by deeper-indented lines holds a
// multi-line value (lines joined by LF); the section "DEFAULT" holds options every section
// inherits. A file is read whole and written whole; comments are not kept.
//
// Choices this dialect leaves open, as made here:
// - A header runs from the first "[" to the last "]" of its line, so "[a]b]" names section "a]b"
//   (and such a name is written back the same way); text after the last "]" is ignored.
// - add_section refuses, beside "DEFAULT", an empty name and names holding CR or LF: neither can
//   be written so that it reads back.
// - Writing refuses (ValueError naming section and option) what would read back differently:
//   option names that are empty, hold "=", ":", CR or LF, begin or end with white space, begin
//   with "#" or ";", or begin with "[" where the written line would read as a header; values
//   holding CR; a further line of a value beginning with "#" or ";" (it would read as a comment).
// - set() renders booleans "1"/"0", null as empty text, integers in decimal, reals in number text;
//   bytes, lists and records are refused with TypeError.
// - An integer text beyond 64 bits counts as not an integer (fallback, else NotANumberError).
//   getint / getfloat also accept the number surrounded by white space (set() may store such text).
// - After a line that is neither header nor option line no option is current, so a deeper
//   indented line after it is judged on its own (and is usually a bad line too).
// - A second "[DEFAULT]" header in one file is a repeated section like any other.
// - Encodings: "cp1250" (also "windows-1250"), "utf-8" (also "utf8"), "utf-8-sig" (drops a leading
//   byte-order mark); letter case ignored. Any other name raises ValueError.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "plantlib/cp1250.hpp"  // CodecError, which writing raises
#include "plantlib/errors.hpp"
#include "plantlib/value.hpp"

namespace plantlib {

// ---- errors -------------------------------------------------------------------------------------

// A section that is looked up (get, items, set, indexing) and is not there.
class MissingSectionError : public KeyError {
public:
    MissingSectionError(const std::string& what, std::string section) : KeyError(what), section_(std::move(section)) {}
    const std::string& section() const noexcept { return section_; }

private:
    std::string section_;
};

// An option that is looked up and is neither in its section nor among the defaults.
class MissingOptionError : public KeyError {
public:
    MissingOptionError(const std::string& what, std::string section, std::string option)
        : KeyError(what), section_(std::move(section)), option_(std::move(option)) {}
    const std::string& section() const noexcept { return section_; }
    const std::string& option() const noexcept { return option_; }

private:
    std::string section_, option_;
};

// A section header repeated in one file, or add_section of an existing name. line() is 0 for the
// latter.
class DuplicateSectionError : public Error {
public:
    DuplicateSectionError(const std::string& what, std::string section, std::size_t line)
        : Error(what), section_(std::move(section)), line_(line) {}
    const std::string& section() const noexcept { return section_; }
    std::size_t line() const noexcept { return line_; }

private:
    std::string section_;
    std::size_t line_;
};

// An option repeated within one section of one file.
class DuplicateOptionError : public Error {
public:
    DuplicateOptionError(const std::string& what, std::string section, std::string option, std::size_t line)
        : Error(what), section_(std::move(section)), option_(std::move(option)), line_(line) {}
    const std::string& section() const noexcept { return section_; }
    const std::string& option() const noexcept { return option_; }
    std::size_t line() const noexcept { return line_; }

private:
    std::string section_, option_;
    std::size_t line_;
};

// Lines that are neither header, option, comment nor continuation; all of one file together.
class IniParseError : public ParseError {
public:
    struct BadLine {
        std::size_t line;
        std::string text;
    };
    IniParseError(const std::string& what, std::vector<BadLine> lines) : ParseError(what), lines_(std::move(lines)) {}
    const std::vector<BadLine>& lines() const noexcept { return lines_; }

private:
    std::vector<BadLine> lines_;
};

// A line before the first section header.
class MissingHeaderError : public ParseError {
public:
    MissingHeaderError(const std::string& what, std::size_t line) : ParseError(what), line_(line) {}
    std::size_t line() const noexcept { return line_; }

private:
    std::size_t line_;
};

// add_section of "DEFAULT" (or of a name that cannot be written back).
class InvalidSectionNameError : public ValueError {
public:
    using ValueError::ValueError;
};

// getint / getfloat of a text that is not a number, without a fallback.
class NotANumberError : public ValueError {
public:
    using ValueError::ValueError;
};

// ---- parser -------------------------------------------------------------------------------------

template <class Parser>
class BasicSectionView;
template <class Parser>
class OptionRef;
class KelConfigParser;
using SectionView = BasicSectionView<KelConfigParser>;
using ConstSectionView = BasicSectionView<const KelConfigParser>;

class KelConfigParser {
public:
    using Items = std::vector<std::pair<std::string, std::string>>;
    static constexpr std::string_view default_section = "DEFAULT";

    // An empty parser.
    KelConfigParser() = default;
    // Reads the file fn in the given encoding. A file that cannot be opened (missing, unreadable,
    // a directory) leaves the parser empty; one that cannot be decoded or parsed raises.
    // An empty fn gives an empty parser.
    explicit KelConfigParser(const std::string& fn, std::string_view encoding = "cp1250");

    // Reads the Windows-1250 file fn as the constructor does, but one section at a time: each
    // section other than "DEFAULT" is handed to visit(parser, name) when it ends, in file order,
    // and its options are dropped afterwards, so a large file is never held whole. The parser
    // returned keeps the defaults and the section names (without options). An empty visit only
    // reads and checks the file.
    using SectionVisit = std::function<void(const KelConfigParser&, const std::string&)>;
    static KelConfigParser read_sections(const std::string& fn, const SectionVisit& visit);
    // Where a part of a text lies in it: its bytes [begin, end).
    struct TextSpan {
        std::uint64_t begin = 0, end = 0;
    };
    // A section of a Windows-1250 text as where its parts lie in the text: its name, and for each
    // of its own options the option's name followed by the lines of its value, which joined by
    // "\n" are the value (an empty line is an empty span). The spans of option i end at ends[i];
    // those of the first begin at 0. Spans come in the order of the text.
    struct SectionSpans {
        TextSpan name;
        bool defaults = false;  // the "DEFAULT" section
        std::vector<TextSpan> spans;
        std::vector<std::size_t> ends;
    };
    // Up to n bytes of a text into buf; 0 at its end.
    using ByteSource = std::function<std::size_t(char* buf, std::size_t n)>;
    // As read_sections, but for a caller that reads the bytes again itself and holds none of them
    // meanwhile: the text comes from read, and each section, "DEFAULT" too, is handed over as its
    // spans when it ends, which visit may take (leaving storage of its own in their place, to be
    // cleared and filled next). The parser returned keeps the section names, in Windows-1250, and
    // no options. The checks and the errors, their texts decoded and naming the text by
    // name_for_messages, are those of read_sections.
    using SectionSpansVisit = std::function<void(SectionSpans&)>;
    static KelConfigParser read_section_spans(std::string_view name_for_messages, const ByteSource& read,
                                              const SectionSpansVisit& visit);

    // Parses UTF-8 text held in memory; name_for_messages stands for the file in error messages.
    static KelConfigParser from_string(std::string_view text, std::string_view name_for_messages = "<string>");
    // Decodes and parses bytes held in memory.
    static KelConfigParser from_bytes(std::string_view bytes, std::string_view name_for_messages = "<bytes>",
                                      std::string_view encoding = "cp1250");

    // The file (or name) read, "" for a parser built empty.
    const std::string& source() const noexcept { return source_; }

    // ---- sections
    // Section names in order, "DEFAULT" not included.
    std::vector<std::string> sections() const;
    // True when the section exists; false for "DEFAULT".
    bool has_section(std::string_view section) const;
    // True when the section exists; always true for "DEFAULT".
    bool contains(std::string_view section) const;
    // The view of a section; "DEFAULT" gives the defaults; MissingSectionError otherwise.
    SectionView operator[](std::string_view section);
    ConstSectionView operator[](std::string_view section) const;
    // Defaults' options first (with the section's own value where it has one), then the section's
    // remaining options. MissingSectionError for a missing section other than "DEFAULT".
    Items items(std::string_view section) const;
    // Option names in the order of items().
    std::vector<std::string> options(std::string_view section) const;
    // The section's own options only (no defaults), in order; "DEFAULT" gives the defaults.
    Items own_items(std::string_view section) const;
    // Calls f(name, value) (both const std::string&) for each of the section's own options in
    // order, without copying; "DEFAULT" gives the defaults. MissingSectionError for a missing section.
    template <class F>
    void for_each_own(std::string_view section, F&& f) const {
        for (const auto& o : require_section(section).options) f(o.name, o.value);
    }
    // The section's own options in order, then the defaults' options it does not have (the order
    // of a section view's items).
    Items items_own_first(std::string_view section) const;
    // Appends an empty section. InvalidSectionNameError for "DEFAULT", "" or names holding CR/LF;
    // DuplicateSectionError for an existing name.
    void add_section(std::string_view section);

    // ---- options
    // True when the option is in the section or among the defaults; false for a missing section.
    bool has_option(std::string_view section, std::string_view option) const;
    // The value text (defaults consulted), or nullptr when the section or option is missing.
    // Never throws; the pointer lives until the parser is changed.
    const std::string* find(std::string_view section, std::string_view option) const;

    // Look-ups without fallback raise MissingSectionError / MissingOptionError, and for numbers
    // NotANumberError quoting the text. With a fallback (any value, null included) those three
    // failures give the fallback instead. Typed fallbacks give typed results.
    std::string get(std::string_view section, std::string_view option) const;
    Value get(std::string_view section, std::string_view option, const Value& fallback) const;
    Value get(std::string_view section, std::string_view option, std::nullptr_t) const;
    std::string get(std::string_view section, std::string_view option, const char* fallback) const;
    std::string get(std::string_view section, std::string_view option, std::string_view fallback) const;
    std::string get(std::string_view section, std::string_view option, const std::string& fallback) const;

    std::int64_t getint(std::string_view section, std::string_view option) const;
    Value getint(std::string_view section, std::string_view option, const Value& fallback) const;
    std::int64_t getint(std::string_view section, std::string_view option, std::int64_t fallback) const;
    template <IntegerNumber I>
    requires(!std::same_as<I, std::int64_t>) std::int64_t
        getint(std::string_view section, std::string_view option, I fallback)
    const { return getint(section, option, static_cast<std::int64_t>(fallback)); }
    // A real, boolean or character fallback would come back as a Value of its own kind from an
    // integer look-up; refused rather than converted.
    template <Arithmetic T>
    requires(!IntegerNumber<T>) Value getint(std::string_view section, std::string_view option, T fallback)
    const = delete;

    double getfloat(std::string_view section, std::string_view option) const;
    Value getfloat(std::string_view section, std::string_view option, const Value& fallback) const;
    double getfloat(std::string_view section, std::string_view option, double fallback) const;
    template <Number N>
    requires(!std::same_as<N, double>) double getfloat(std::string_view section, std::string_view option,
                                                       N fallback) const {
        return getfloat(section, option, static_cast<double>(fallback));
    }
    template <Arithmetic T>
    requires(!Number<T>) Value getfloat(std::string_view section, std::string_view option, T fallback)
    const = delete;

    // Renders value as text (true "1", false "0", null "", integers, reals in number text) and
    // stores it. Section "" or "DEFAULT" means the defaults; any other section must exist
    // (MissingSectionError, nothing created). Bytes, lists and records raise TypeError.
    void set(std::string_view section, std::string_view option, const Value& value = Value());
    // Stores text as it stands.
    void set_text(std::string_view section, std::string_view option, std::string_view text);

    // ---- writing
    // The whole parser as UTF-8 text with LF line ends: "DEFAULT" first when it holds options,
    // then every section; "name=value" lines, continuation lines begin with a tab, an empty line
    // after each section. ValueError for names or values that would not read back (see above).
    std::string write(bool space_around_delimiters = false) const;
    void write(std::string& out, bool space_around_delimiters = false) const;
    // The written text encoded (cp1250 by default) with the platform's text line ends.
    std::string to_bytes(std::string_view encoding = "cp1250", bool space_around_delimiters = false) const;
    // to_bytes, then the file replaced in one step (temporary file + rename). On any failure the
    // file is left as it was; an unencodable character raises CodecError naming it and its line.
    void write_file(const std::string& path, std::string_view encoding = "cp1250",
                    bool space_around_delimiters = false) const;

private:
    struct Option {
        Option(std::string_view n, std::string_view v) : name(n), value(v) {}
        std::string name;
        std::string value;
    };
    // Position of each name in an ordered list, hashed once the list is long enough.
    class NameIndex {
    public:
        void clear() noexcept { slots_.clear(); }
        // Room for n names without growing (a list that will be long is hashed from the start).
        void reserve(std::size_t n);
        // Position of name in list, or -1; hash is hash_of(name).
        template <class List, class Key>
        std::size_t find(const List& list, std::string_view name, std::uint64_t hash, Key key) const;
        // list.back() was just appended; hash is hash_of(its name).
        template <class List, class Key>
        void added(const List& list, std::uint64_t hash, Key key);
        static std::uint64_t hash_of(std::string_view name) noexcept;

    private:
        template <class List, class Key>
        void rebuild(const List& list, Key key);
        void insert(std::uint64_t hash, std::uint32_t position);
        std::vector<std::uint32_t> slots_;  // position + 1, 0 for empty; unused while the list is short
    };
    struct Section {
        std::string name;
        std::vector<Option> options;
        NameIndex index;
        const Option* find(std::string_view option) const;
        Option* find(std::string_view option);
        Option& append(std::string_view name, std::string_view value, std::uint64_t hash);
    };
    const Section* find_section(std::string_view section) const;  // "DEFAULT" gives defaults_
    Section* find_section(std::string_view section);
    const Section& require_section(std::string_view section) const;
    // The value, or nullptr; MissingSectionError when the section is missing and not "DEFAULT".
    const std::string* lookup(std::string_view section, std::string_view option) const;
    const std::string& require(std::string_view section, std::string_view option) const;
    std::string where() const;  // "file: " or ""
    // Reads text in the parser's encoding: Windows-1250 bytes or UTF-8 (both checked first).
    void read_text(std::string_view text, bool cp1250);
    // Reads a Windows-1250 file in pieces; visit as for read_sections, or nullptr to keep it all.
    void read_cp1250_file(const std::string& fn, const SectionVisit* visit);
    template <class Text>
    friend class IniLineReader;
    void validate_for_write() const;

    std::vector<Section> sections_;
    NameIndex section_index_;
    Section defaults_{std::string(default_section), {}, {}};
    std::string source_;
};

// The Windows-1250 file fn as one JSON object: "DEFAULT" first when it holds options, then every
// section in order, each mapping its own options' names to their value texts. The text is handed
// to `write` in pieces as it is made, and only once the whole file has read well: a file that
// fails to read writes nothing and raises what the reader raises. Unlike the reader, a file that
// is not there, a directory or one that cannot be opened is a FileError naming it. A large file is
// read in parts side by side and written on several threads; input that can be read only once (a
// pipe) is held while it is read.
void write_ini_as_json(const std::string& fn, const std::function<void(std::string_view)>& write);

// One option of one section, as indexing a section view gives it. It looks nothing up until it is
// read, so that assigning to it can create the option; it holds its own copies of the names and
// may outlive the view, not the parser.
template <class Parser>
class OptionRef {
public:
    OptionRef(Parser& parser, std::string_view section, std::string_view option)
        : parser_(&parser), section_(section), option_(option) {}
    OptionRef(const OptionRef&) = default;

    const std::string& section() const noexcept { return section_; }
    const std::string& option() const noexcept { return option_; }

    // The value text; MissingSectionError / MissingOptionError when it is not there.
    std::string value() const { return parser_->get(section_, option_); }
    operator std::string() const { return value(); }

    // Stores text as it stands. Numbers and null are refused at compile time (a literal 0 would
    // otherwise pass as a null text pointer); the parser's set renders other values.
    template <class T>
    requires(std::convertible_to<T, std::string_view> && !std::is_arithmetic_v<std::remove_cvref_t<T>> &&
             !std::same_as<std::remove_cvref_t<T>, std::nullptr_t> && !std::is_const_v<Parser>) const OptionRef&
    operator=(T&& text) const {
        parser_->set_text(section_, option_, std::string_view(text));
        return *this;
    }
    // view["a"] = view["b"] copies the value, it does not re-point the reference.
    const OptionRef& operator=(const OptionRef& other) const requires(!std::is_const_v<Parser>) {
        parser_->set_text(section_, option_, other.value());
        return *this;
    }
    template <class P>
    const OptionRef& operator=(const OptionRef<P>& other) const requires(!std::is_const_v<Parser>) {
        parser_->set_text(section_, option_, other.value());
        return *this;
    }

    friend bool operator==(const OptionRef& r, std::string_view text) { return r.value() == text; }

private:
    Parser* parser_;
    std::string section_, option_;
};

// A light view of one section of one parser: every operation goes to the parser. Look-ups pass
// their fallback (null by default) on, so they never raise for a missing option or a bad number.
template <class Parser>
class BasicSectionView {
public:
    BasicSectionView(Parser& parser, std::string name) : parser_(&parser), name_(std::move(name)) {}

    const std::string& name() const noexcept { return name_; }
    Parser& parser() const noexcept { return *parser_; }

    Value get(std::string_view option, const Value& fallback = Value()) const {
        return parser_->get(name_, option, fallback);
    }
    std::string get(std::string_view option, const char* fallback) const {
        return parser_->get(name_, option, fallback);
    }
    std::string get(std::string_view option, std::string_view fallback) const {
        return parser_->get(name_, option, fallback);
    }
    std::string get(std::string_view option, const std::string& fallback) const {
        return parser_->get(name_, option, fallback);
    }
    Value getint(std::string_view option, const Value& fallback = Value()) const {
        return parser_->getint(name_, option, fallback);
    }
    template <IntegerNumber I>
    std::int64_t getint(std::string_view option, I fallback) const {
        return parser_->getint(name_, option, static_cast<std::int64_t>(fallback));
    }
    template <Arithmetic T>
    requires(!IntegerNumber<T>) Value getint(std::string_view option, T fallback)
    const = delete;
    Value getfloat(std::string_view option, const Value& fallback = Value()) const {
        return parser_->getfloat(name_, option, fallback);
    }
    template <Number N>
    double getfloat(std::string_view option, N fallback) const {
        return parser_->getfloat(name_, option, static_cast<double>(fallback));
    }
    template <Arithmetic T>
    requires(!Number<T>) Value getfloat(std::string_view option, T fallback)
    const = delete;

    // True when the section or the defaults hold the option.
    bool contains(std::string_view option) const { return parser_->has_option(name_, option); }
    // The option as a place: reading it gives the value text (MissingOptionError naming the option
    // when it is missing), assigning text to it stores the text (view["Mixers"] = "3").
    OptionRef<Parser> operator[](std::string_view option) const { return OptionRef<Parser>(*parser_, name_, option); }
    // Stores text through the parser's set.
    void set(std::string_view option, std::string_view text) const requires(!std::is_const_v<Parser>) {
        parser_->set_text(name_, option, text);
    }
    // The section's own options in order, then the defaults' options it does not have.
    KelConfigParser::Items items() const { return parser_->items_own_first(name_); }

    operator ConstSectionView() const requires(!std::is_const_v<Parser>) { return ConstSectionView(*parser_, name_); }

private:
    Parser* parser_;
    std::string name_;
};

}  // namespace plantlib
