/*
 * Turns Hjson text into a tree of Values by recursive descent over a byte cursor. The text is
 * first checked to be UTF-8 and stripped of a leading BOM; then the first character of each value
 * selects the object, array, quoted or quoteless reader. Each value reader starts with the cursor
 * on its first character and leaves it just past what it read, while the callers skip blanks and
 * comments in between. Syntax and encoding errors are thrown with source, line and column in
 * front, so a caller gets either a whole tree or an exception.
 */
#include "plantlib/hjson.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>

#include "plantlib/cp1250.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/files.hpp"
#include "plantlib/number_text.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace plantlib {

namespace {

bool is_punctuator(char c) { return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':'; }

// Blank in the grammar's sense: every ASCII control character and the space.
bool is_blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The white space trimmed from quoteless strings: Unicode white space, except that the BOM counts
// and the next-line control U+0085 does not, as JavaScript trims.
std::size_t javascript_space_at(const char* p, const char* end) noexcept {
    // The result is the byte length of the white space character at p, or 0 for none. The two
    // exceptions have to be settled before text::space_at is asked.
    const std::string_view s(p, static_cast<std::size_t>(end - p));
    if (s.starts_with("\xEF\xBB\xBF")) return 3;  // U+FEFF
    if (s.starts_with("\xC2\x85")) return 0;      // U+0085
    return text::space_at(p, end);
}

std::string_view trim(std::string_view s) { return text::trim(s, javascript_space_at); }

using text::is_digit;

// The number a quoteless value stands for, when the whole of it (trailing blanks aside) is one:
// optional "-", digits without a leading zero, optional "." with optional fraction, optional
// exponent with at least one digit, and a finite result.
std::optional<Value> try_number(std::string_view v) {
    // The integer part is measured apart from the sign, so "-" alone has no digits and stays text,
    // as does "007" for its leading zero, while "0" and "-0" pass.
    std::size_t i = 0;
    const std::size_t n = v.size();
    if (i < n && v[i] == '-') ++i;
    const std::size_t int_start = i;
    while (i < n && is_digit(v[i])) ++i;
    const std::size_t int_digits = i - int_start;
    if (int_digits == 0) return std::nullopt;
    if (int_digits > 1 && v[int_start] == '0') return std::nullopt;
    bool integral = true;
    if (i < n && v[i] == '.') {
        integral = false;
        ++i;
        while (i < n && is_digit(v[i])) ++i;
    }
    if (i < n && (v[i] == 'e' || v[i] == 'E')) {
        integral = false;
        ++i;
        if (i < n && (v[i] == '+' || v[i] == '-')) ++i;
        const std::size_t exp_start = i;
        while (i < n && is_digit(v[i])) ++i;
        // "1e" and "1e+" are not numbers; the caller goes on reading them as text.
        if (i == exp_start) return std::nullopt;
    }
    const std::string_view text = v.substr(0, i);
    while (i < n && is_blank(v[i])) ++i;
    // Anything but blanks after the number makes the whole value text: "5 apples" or "12:30" ends
    // here with no number.
    if (i != n) return std::nullopt;
    // Without a fraction or exponent the value stays an integer, so "10" gives an integer and
    // "10.0" a real. 9223372036854775807 still fits; one more makes from_chars report a range
    // error and falls through to the real below.
    if (integral) {
        std::int64_t iv = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), iv);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Value(iv);
        // Beyond 64 bits: kept as the nearest real.
    }
    const auto d = parse_real(text);
    // A literal too large for a double, such as 1e999, is not turned into infinity; it remains
    // text.
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return Value(*d);
}

// One parser reads one text. It holds views of the text and the source name, so both must outlive
// it, and all its methods share the cursor at_ and the nesting count depth_.
class Parser {
public:
    Parser(std::string_view text, std::string_view source) : s_(text), source_(source) {}

    Value parse_root(HjsonRoot root) {
        white();
        // With an opening brace or bracket there is no second attempt, and the root argument is
        // not consulted.
        if (more() && (cur() == '{' || cur() == '[')) {
            Value v = value();
            check_trailing();
            return v;
        }
        // Without root braces the text is an object; failing that, a single value.
        const std::size_t start = at_;
        // Empty text, or text of comments alone, succeeds here as an empty object. A lone "42"
        // fails, because it is read as a key name that never meets its ':', and is then read again
        // as a value.
        try {
            Value v = object(true);
            check_trailing();
            return v;
        } catch (const ParseError&) {
            if (root == HjsonRoot::Object) throw;
            at_ = start;
            // The count must be reset by hand: when DepthGuard's constructor throws, its
            // destructor does not run and the level it added stays counted.
            depth_ = 0;
            try {
                Value v = value();
                check_trailing();
                return v;
            } catch (const ParseError&) {
                // The object's error tells more than the single value's.
            }
            // The inner exception is finished with by now, so this rethrows the one from the
            // object attempt.
            throw;
        }
    }

private:
    bool more() const { return at_ < s_.size(); }
    char cur() const { return s_[at_]; }
    // Past the end this gives '\0', so lookahead needs no bounds check of its own. cur() has no
    // such protection and may be called only while more() holds.
    char peek(std::size_t ahead) const { return at_ + ahead < s_.size() ? s_[at_ + ahead] : '\0'; }

    [[noreturn]] void fail_at(std::size_t pos, const std::string& what) const {
        throw ParseError(position_text(s_, source_, pos) + what);
    }
    [[noreturn]] void fail(const std::string& what) const { fail_at(at_, what); }

    std::string char_text() const {
        if (!more()) return "end of input";
        return std::string("'") + cur() + "'";
    }

    // Loops because blanks and comments may alternate. A single '/' opens no comment and is left
    // for the caller.
    void white() {
        while (more()) {
            while (more() && is_blank(cur())) ++at_;
            if (!more()) return;
            if (cur() == '#' || (cur() == '/' && peek(1) == '/')) {
                while (more() && cur() != '\n') ++at_;
            } else if (cur() == '/' && peek(1) == '*') {
                const std::size_t start = at_;
                at_ += 2;
                while (more() && !(cur() == '*' && peek(1) == '/')) ++at_;
                if (!more()) fail_at(start, "comment '/*' is not closed by '*/'");
                at_ += 2;
            } else {
                return;
            }
        }
    }

    void check_trailing() {
        white();
        if (more()) fail("unexpected " + char_text() + " after the value");
    }

    // Counts one level for each open object or array, the root object without braces included, and
    // gives it back on every way out of the reader. The limit bounds the recursion, so deeply
    // nested input ends in a ParseError instead of exhausting the stack.
    struct DepthGuard {
        explicit DepthGuard(Parser& p) : p_(p) {
            if (++p_.depth_ > hjson_max_depth)
                p_.fail("nesting deeper than " + std::to_string(hjson_max_depth) + " levels");
        }
        ~DepthGuard() { --p_.depth_; }
        Parser& p_;
    };

    Value value() {
        white();
        if (!more()) fail("end of input where a value was expected");
        switch (cur()) {
            case '{': return object(false);
            case '[': return array();
            case '"':
            case '\'': return quoted(true);
            default: return quoteless();
        }
    }

    // Reads members up to the matching '}', or up to the end of the text when there are no braces;
    // a stray '}' there is refused by key_name().
    Value object(bool without_braces) {
        DepthGuard guard(*this);
        const std::size_t open = at_;
        NodeRecord rec;
        if (!without_braces) ++at_;  // '{'
        white();
        if (!without_braces && more() && cur() == '}') {
            ++at_;
            return Value(std::move(rec));
        }
        while (more()) {
            std::string key = key_name();
            white();
            if (!more() || cur() != ':') fail("expected ':' after the key '" + key + "', found " + char_text());
            ++at_;
            rec.set(std::move(key), value());
            white();
            // The comma is optional and may also stand before the closing brace. Just one is
            // consumed, so in "a: 1,,b: 2" the second comma reaches key_name() and is an error.
            if (more() && cur() == ',') {
                ++at_;
                white();
            }
            if (!without_braces && more() && cur() == '}') {
                ++at_;
                return Value(std::move(rec));
            }
            white();
        }
        if (without_braces) return Value(std::move(rec));
        // Reported at the opening brace, since the end of the text would not tell which object was
        // left open.
        fail_at(open, "object '{' is not closed by '}'");
    }

    Value array() {
        DepthGuard guard(*this);
        const std::size_t open = at_;
        List list;
        ++at_;  // '['
        white();
        if (more() && cur() == ']') {
            ++at_;
            return Value(std::move(list));
        }
        // Elements follow the same comma rule as object members. Quoteless strings run to the end
        // of the line, so "[1, 2]" holds two numbers, but "[a, b]" on one line reads the string
        // "a, b]" and leaves the array unclosed.
        while (more()) {
            list.push_back(value());
            white();
            if (more() && cur() == ',') {
                ++at_;
                white();
            }
            if (more() && cur() == ']') {
                ++at_;
                return Value(std::move(list));
            }
            white();
        }
        fail_at(open, "array '[' is not closed by ']'");
    }

    // Key names need quotes when they hold {}[],: or blanks (trailing blanks before ':' aside).
    std::string key_name() {
        // Multi-line strings are not allowed as keys, hence false. Quoting is also the way to
        // write an empty key.
        if (cur() == '"' || cur() == '\'') return quoted(false).as_text();
        std::string name;
        std::optional<std::size_t> blank_at;
        std::size_t name_len_at_blank = 0;
        for (;;) {
            if (!more()) fail("end of input while reading a key name");
            const char c = cur();
            if (c == ':') {
                if (name.empty()) fail("found ':' but no key name (quote an empty key name)");
                // Blanks are harmless if no character was added to the name after the first one.
                // "ab :" has length 2 at the blank and at the end and passes; "a b:" has 1 against
                // 2 and is reported at the blank.
                if (blank_at && name_len_at_blank != name.size())
                    fail_at(*blank_at, "white space in the key name '" + name + "' (quote it)");
                return name;
            }
            if (is_blank(c)) {
                if (!blank_at) {
                    blank_at = at_;
                    name_len_at_blank = name.size();
                }
            } else if (is_punctuator(c)) {
                fail(std::string("found '") + c +
                     "' where a key name was expected (quote key names holding {}[],: or white space)");
            } else {
                name += c;
            }
            ++at_;
        }
    }

    // Four hex digits after "\u"; at_ is on the 'u'.
    std::uint32_t hex4() {
        // The backslash before the 'u', where errors are reported. On return the cursor is on the
        // last hex digit, not past it; quoted() relies on this for its lookahead and its final
        // step.
        const std::size_t esc = at_ - 1;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            ++at_;
            if (!more()) fail_at(esc, "incomplete \\u escape");
            const char c = cur();
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                fail_at(esc, "bad \\u escape: four hex digits expected");
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        return v;
    }

    // A string in double or single quotes; with allow_ml, ''' opens a multi-line string.
    Value quoted(bool allow_ml) {
        const char q = cur();
        const std::size_t start = at_;
        std::string out;
        ++at_;
        for (;;) {
            if (!more()) fail_at(start, "string is not closed");
            const char c = cur();
            if (c == q) {
                ++at_;
                // Two single quotes with nothing between them are either an empty string or the
                // start of '''; a third one directly behind decides.
                if (allow_ml && q == '\'' && out.empty() && more() && cur() == '\'') {
                    ++at_;
                    return Value(ml_string(start));
                }
                return Value(std::move(out));
            }
            if (c == '\\') {
                const std::size_t esc = at_;
                ++at_;
                if (!more()) fail_at(start, "string is not closed");
                switch (cur()) {
                    case '"': out += '"'; break;
                    case '\'': out += '\''; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        std::uint32_t cp = hex4();
                        if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at(esc, "lone low surrogate in a \\u escape");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            // The cursor is on the last digit of the first escape, so the next one
                            // must begin at offset 1. Moving by 2 puts it on the 'u', where hex4()
                            // expects it.
                            if (peek(1) != '\\' || peek(2) != 'u')
                                fail_at(esc, "high surrogate in a \\u escape without its low surrogate");
                            at_ += 2;
                            const std::uint32_t lo = hex4();
                            if (lo < 0xDC00 || lo > 0xDFFF)
                                fail_at(esc, "high surrogate in a \\u escape without its low surrogate");
                            // Each half supplies 10 bits: D83D and DE00 give 0x10000 + 0xF400 +
                            // 0x200 = 0x1F600.
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        }
                        text::append_utf8(out, static_cast<char32_t>(cp));
                        break;
                    }
                    default: fail_at(esc, "bad escape '\\" + std::string(1, cur()) + "' in a string");
                }
                ++at_;
            } else if (c == '\n' || c == '\r') {
                fail("line break in a quoted string (use ''' for multi-line text)");
            } else {
                out += c;
                ++at_;
            }
        }
    }

    // Characters on the line before pos, counted as the grammar counts them (UTF-16 units).
    std::size_t column_units(std::size_t pos) const {
        // Continuation bytes are skipped and a four-byte character counts as 2, the length of its
        // surrogate pair. position_text() counts such a character as one column, so the two are
        // not interchangeable.
        std::size_t units = 0;
        while (pos > 0 && s_[pos - 1] != '\n') {
            --pos;
            const auto b = static_cast<unsigned char>(s_[pos]);
            if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
        }
        return units;
    }

    // Multi-line string after its opening '''. Each line loses up to as many leading blanks as
    // the opening ''' stands right of the line start; CRs are dropped; the line break before the
    // closing ''' is not part of the text.
    std::string ml_string(std::size_t start) {
        // In "  a: '''" the quotes stand after 5 characters, so every following line loses at most
        // 5 blanks; deeper indentation stays in the text. A tab counts as one.
        const std::size_t indent = column_units(start);
        auto skip_indent = [&] {
            std::size_t skip = indent;
            // Stopping at the line break keeps a short or empty line from using up the indentation
            // of the line after it.
            while (skip > 0 && more() && is_blank(cur()) && cur() != '\n') {
                ++at_;
                --skip;
            }
        };
        while (more() && is_blank(cur()) && cur() != '\n') ++at_;
        if (more() && cur() == '\n') {
            ++at_;
            skip_indent();
        }
        std::string out;
        int quotes = 0;
        for (;;) {
            if (!more()) fail_at(start, "multi-line string ''' is not closed");
            const char c = cur();
            if (c == '\'') {
                ++at_;
                if (++quotes == 3) {
                    // Drops a single line break, so a blank line before the closing quotes still
                    // leaves one. If blanks beyond the indent precede those quotes, the text ends
                    // in a blank and its line break stays.
                    if (!out.empty() && out.back() == '\n') out.pop_back();
                    return out;
                }
                continue;
            }
            // One or two quotes that did not grow to three were text after all and are put back
            // before the current character.
            out.append(static_cast<std::size_t>(quotes), '\'');
            quotes = 0;
            if (c == '\n') {
                out += '\n';
                ++at_;
                skip_indent();
            } else {
                if (c != '\r') out += c;
                ++at_;
            }
        }
    }

    // true, false, null, a number, or a quoteless string running to the end of the line. A
    // literal or number ends early at ",", "}", "]" or a comment.
    Value quoteless() {
        const std::size_t start = at_;
        if (is_punctuator(cur()))
            fail(std::string("found '") + cur() +
                 "' where a value was expected (quote strings that begin with {}[],:)");
        for (;;) {
            // Steps first, so raw holds at least one character and raw[0] is valid below.
            ++at_;
            const bool eol = !more() || cur() == '\r' || cur() == '\n';
            if (eol || cur() == ',' || cur() == '}' || cur() == ']' || cur() == '#' ||
                (cur() == '/' && (peek(1) == '/' || peek(1) == '*'))) {
                // At each possible end the whole text since start is tested again. "true, x" stops
                // at the comma with true, but "5 apples, 3" is no number at the comma and reads on
                // to the line end as one string. The ending character is left for the caller.
                const std::string_view raw = s_.substr(start, at_ - start);
                const std::string_view t = trim(raw);
                switch (raw[0]) {
                    case 'f':
                        if (t == "false") return Value(false);
                        break;
                    case 'n':
                        if (t == "null") return Value();
                        break;
                    case 't':
                        if (t == "true") return Value(true);
                        break;
                    default:
                        // Works on raw, not on the trimmed text, so only ASCII blanks may follow a
                        // number.
                        if (raw[0] == '-' || is_digit(raw[0]))
                            if (auto num = try_number(raw)) return *num;
                }
                if (eol) return Value(std::string(t));
            }
        }
    }

public:
    static std::string position_text(std::string_view s, std::string_view source, std::size_t pos) {
        std::size_t line = 1;
        std::size_t col = 1;
        for (std::size_t i = 0; i < pos && i < s.size(); ++i) {
            const auto b = static_cast<unsigned char>(s[i]);
            if (b == '\n') {
                ++line;
                col = 1;
            } else if ((b & 0xC0) != 0x80) {
                ++col;
            }
        }
        std::ostringstream o;
        o << (source.empty() ? std::string_view("<hjson>") : source) << ": line " << line << ", column " << col << ": ";
        return o.str();
    }

private:
    std::string_view s_;
    std::string_view source_;
    // Byte offset of the next unread character, at most the size of the text when tested by
    // more().
    std::size_t at_ = 0;
    int depth_ = 0;
};

}  // namespace

Value parse_hjson(std::string_view text, std::string_view source, HjsonRoot root) {
    try {
        // Must come before parsing: the parser copies bytes above ASCII unchanged into strings and
        // counts columns by lead and continuation bytes.
        validate_utf8(text);
    } catch (const CodecError& e) {
        throw EncodingError(Parser::position_text(text, source, e.position()) + "text is not valid UTF-8");
    }
    // Removed after the check, so the positions in syntax errors do not count the BOM as a column.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return Parser(text, source).parse_root(root);
}

// The path doubles as the source name in error messages. A file that cannot be opened gives a
// FileError, distinct from the errors for its content.
Value read_hjson_file(const std::string& path, HjsonRoot root) {
    const std::optional<std::string> text = read_file_if_openable(path);
    if (!text) throw FileError(path + ": cannot be opened for reading");
    return parse_hjson(*text, path, root);
}

}  // namespace plantlib
