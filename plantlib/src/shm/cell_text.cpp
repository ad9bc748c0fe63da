// Cell text: showing shared-memory values and converting what an operator typed.
#include "plantlib/cell_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "plantlib/cp1250.hpp"
#include "plantlib/number_text.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace plantlib {

namespace {

// First code point (digit zero) of every run of ten decimal digits that Unicode classes as Nd
// (general category "decimal number"), Unicode 15.0. Every such run is contiguous, zero to nine.
constexpr std::array<char32_t, 68> digit_zeros = {
    0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,  0x0C66,  0x0CE6,
    0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,  0x19D0,  0x1A80,
    0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,
    0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0,
    0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
    0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0,
};

// upper_bound finds the first run that starts after c, so the entry before it is the only run that
// can contain c; the table must therefore stay sorted. U+0665 lies 5 above 0x0660 and gives 5,
// while U+066A lies 10 above it and gives -1.
int digit_value(char32_t c) {
    auto it = std::upper_bound(digit_zeros.begin(), digit_zeros.end(), c);
    if (it == digit_zeros.begin()) return -1;
    const char32_t zero = *(it - 1);
    return c - zero < 10 ? static_cast<int>(c - zero) : -1;
}

// The entered text with every Unicode digit turned into its ASCII digit and every Unicode space
// into a blank, blanks trimmed from both ends. std::nullopt for malformed UTF-8 or a character
// that neither grammar can use (neither ASCII, a digit nor a space).
std::optional<std::string> to_ascii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = p[i];
        // ASCII passes through unchecked, letters included; the number scanners decide later
        // whether it fits.
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const auto* q = p + i;
        const long c32 = text::decode_utf8(q, p + n);
        if (c32 < 0) return std::nullopt;
        // decode_utf8 has moved q past the whole sequence, so i continues at the next character.
        i = static_cast<std::size_t>(q - p);
        const auto cp = static_cast<char32_t>(c32);
        if (text::is_space(cp))
            out += ' ';
        else if (const int d = digit_value(cp); d >= 0)
            out += static_cast<char>('0' + d);
        else
            return std::nullopt;
    }
    // ASCII spaces too: the grammars allow white space only at the ends.
    return std::string(text::trim(out));
}

}  // namespace

// There is no range error here: 18446744073709551615, which is 2^64 - 1, gives -1.
// cell_value_from_typed_text is the strict counterpart.
std::optional<std::int64_t> cell_text_to_int(std::string_view text) {
    const auto ascii = to_ascii(text);
    if (!ascii) return std::nullopt;
    // Reduced modulo 2^64, which is the reduction every integer cell applies.
    const auto v = text::scan_int(*ascii);
    if (!v) return std::nullopt;
    return v->wrapped();
}

std::optional<double> cell_text_to_real(std::string_view text) {
    const auto ascii = to_ascii(text);
    if (!ascii) return std::nullopt;
    return text::scan_real(*ascii);
}

// Bytes that Windows-1250 leaves undefined are shown as U+FFFD, and the defined bytes between them
// are decoded in whole runs. start marks the first byte not yet put out: for 'A', 0x81, 'B' the
// loop emits "A" and the replacement character, and the call after the loop emits "B".
std::string decode_cell_bytes(std::string_view bytes) {
    std::string out;
    // Characters outside ASCII take two or three bytes in UTF-8. The extra half is only a guess
    // that saves reallocation; the string still grows if needed.
    out.reserve(bytes.size() + bytes.size() / 2);
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (!cp1250_defined(b)) {
            cp1250_decode_append(out, bytes.substr(start, i - start));
            out += "\xEF\xBF\xBD";
            start = i + 1;
        }
    }
    cp1250_decode_append(out, bytes.substr(start));
    return out;
}

std::string cell_value_text(const CellValue& v) {
    switch (v.kind()) {
        case CellValue::Kind::integer: return format_int(v.as_int());
        case CellValue::Kind::real: return format_real(v.as_real());
        case CellValue::Kind::bytes: return decode_cell_bytes(v.as_bytes());
    }
    return {};
}

std::string conversion_failed_message(std::string_view text, CellValue::Kind kind) {
    return "conversion of " + std::string(text) + " to " + (kind == CellValue::Kind::real ? "float" : "int") +
           " failed";
}

// The lenient conversion, chosen by the kind of value alone: it checks neither the range of an
// integer cell nor the length of a text. Text that is no number leaves the switch and ends in the
// ValueError below.
CellValue cell_value_from_text(std::string_view text, CellValue::Kind kind) {
    switch (kind) {
        case CellValue::Kind::integer:
            if (auto v = cell_text_to_int(text)) return CellValue(*v);
            break;
        case CellValue::Kind::real:
            if (auto v = cell_text_to_real(text)) return CellValue(*v);
            break;
        case CellValue::Kind::bytes: return CellValue::bytes(cp1250_encode(text));
    }
    throw ValueError(conversion_failed_message(text, kind));
}

namespace {

// Width and limits come from T: std::uint8_t with "unsigned" gives "unsigned 8-bit cell, 0..255".
// The comma must stay directly after "cell", because cell_value_from_typed_text cuts the text
// there for its own message.
template <class T>
std::string integer_cell(std::string_view sign) {
    return std::string(sign) + " " + std::to_string(sizeof(T) * 8) + "-bit cell, " +
           std::to_string(std::numeric_limits<T>::min()) + ".." + std::to_string(std::numeric_limits<T>::max());
}

}  // namespace

std::string cell_type_description(char type) {
    switch (type) {
        case 'B':
        case 'O':
        case 'H': return integer_cell<std::uint8_t>("unsigned");
        case 'M': return integer_cell<std::int16_t>("signed");
        case 'W': return integer_cell<std::uint16_t>("unsigned");
        case 'L': return integer_cell<ItemLong>("signed");
        case 'D': return "64-bit real cell";
        case '$': return "text cell, at most " + std::to_string(CellValue::max_bytes) + " bytes in Windows-1250";
    }
    char code[8];
    const auto u = static_cast<unsigned char>(type);
    // A printable code is shown as itself and any other as \x with two hex digits, which takes
    // four characters and the terminator out of the eight.
    std::snprintf(code, sizeof code, u >= 0x20 && u < 0x7f ? "%c" : "\\x%02x", u);
    throw ValueError(std::string("no cell has the type code ") + code);
}

std::string cell_write_outcome(const CellValue& written, const CellValue& held, char type) {
    // NaN compares unequal to itself, so a NaN that was stored correctly would otherwise be
    // reported as changed.
    const bool both_nan =
        written.is_real() && held.is_real() && std::isnan(written.as_real()) && std::isnan(held.as_real());
    if (written == held || both_nan) return "written";
    // If 300 is written to a 'B' cell and 44 is read back, this gives "300 stored as 44: unsigned
    // 8-bit cell, 0..255".
    return cell_value_text(written) + " stored as " + cell_value_text(held) + ": " + cell_type_description(type);
}

namespace {

// The smallest and largest value of an integer cell, for the type codes that have one.
struct IntegerRange {
    std::int64_t min;
    std::int64_t max;
};

// These limits must match the ones that cell_type_description prints. nullopt sends the caller on
// to the real and text cells.
std::optional<IntegerRange> integer_range(char type) {
    switch (type) {
        case 'B':
        case 'O':
        case 'H': return IntegerRange{0, 255};
        case 'M': return IntegerRange{-32768, 32767};
        case 'W': return IntegerRange{0, 65535};
        case 'L': return IntegerRange{std::numeric_limits<ItemLong>::min(), std::numeric_limits<ItemLong>::max()};
    }
    return std::nullopt;
}

// "160,5" read as a real when its one comma is a decimal point; empty when that does not help.
std::string decimal_point_form(std::string_view text) {
    // With two or more commas it is unclear which one is the decimal point, so no suggestion is
    // made. The changed text must also read as a real, which rules out "a,b".
    if (std::count(text.begin(), text.end(), ',') != 1) return {};
    std::string dotted(text);
    dotted[dotted.find(',')] = '.';
    if (!cell_text_to_real(dotted)) return {};
    return std::string(text::trim(dotted));
}

}  // namespace

CellValue cell_value_from_typed_text(std::string_view text, char type) {
    // Called before anything else because it throws for an unknown type code. Past the integer and
    // 'D' branches, the type can therefore only be '$'.
    const std::string description = cell_type_description(type);
    if (const auto range = integer_range(type)) {
        const auto ascii = to_ascii(text);
        const auto v = ascii ? text::scan_int(*ascii) : std::nullopt;
        if (!v) throw ValueError(conversion_failed_message(text, CellValue::Kind::integer));
        const std::int64_t i = v->wrapped();
        // fits has to be tested as well as the range: 2^64 + 5 wraps to 5 and would pass as a
        // valid byte. For 300 in a 'B' cell the message reads "300 is outside 0..255 of an
        // unsigned 8-bit cell"; a minimum of 0 means the description starts with "unsigned" and
        // needs "an".
        if (!v->fits || i < range->min || i > range->max)
            throw ValueError(*ascii + " is outside " + std::to_string(range->min) + ".." + std::to_string(range->max) +
                             (range->min == 0 ? " of an " : " of a ") + description.substr(0, description.find(',')));
        return CellValue(i);
    }
    if (type == 'D') {
        if (auto v = cell_text_to_real(text)) return CellValue(*v);
        std::string message = conversion_failed_message(text, CellValue::Kind::real);
        // The comma form is only suggested, not accepted: "160,5" still fails, with "160.5"
        // offered in the message.
        if (const auto dotted = decimal_point_form(text); !dotted.empty())
            message += "; use a decimal point: " + dotted;
        throw ValueError(message);
    }
    const std::string encoded = cp1250_encode(text);
    // The limit applies to the encoded bytes, so it is checked after the conversion. A letter such
    // as "ż" takes two bytes in the UTF-8 input but one in the cell.
    if (encoded.size() > CellValue::max_bytes)
        throw ValueError("a text of " + std::to_string(encoded.size()) +
                         " bytes in Windows-1250 does not fit a text cell of at most " +
                         std::to_string(CellValue::max_bytes) + " bytes");
    return CellValue::bytes(encoded);
}

std::string cell_write_report(std::string_view name, const CellValue& before, const CellValue& written,
                              const CellValue& after, char type) {
    // An empty text would leave a gap the reader cannot tell from a typing slip.
    const auto shown = [](const CellValue& v) {
        std::string t = cell_value_text(v);
        return t.empty() ? std::string("\"\"") : t;
    };
    std::string outcome = cell_write_outcome(written, after, type);
    // The plain word "written" is the sign from cell_write_outcome that the value was kept, so the
    // two strings must stay the same. The line then reads like "X: 5 written, was 3".
    if (outcome == "written") outcome = shown(written) + " written";
    return std::string(name) + ": " + outcome + ", was " + shown(before);
}

// The text is converted in full before the cell is touched, which is what makes "nothing written"
// in the error true. The cell is then read, written and read again, in that order, so the report
// can compare the old value, the intended one and the one now held.
CellTextWrite write_cell_text(const ShCell& cell, std::string_view name, std::string_view text, IntegerFit fit) {
    CellTextWrite w;
    const auto refused = [&](const auto& e) { return std::string(name) + ": " + e.what() + "; nothing written"; };
    try {
        // wrap needs only the kind of value, while the strict form needs the type code to know the
        // exact limits of the cell.
        w.written = fit == IntegerFit::wrap ? cell_value_from_text(text, cell.kind())
                                            : cell_value_from_typed_text(text, cell.type());
    } catch (const EncodingError& e) {
        // Rethrown as the same type with the cell name added, so a caller can still tell an
        // encoding failure from a bad value.
        throw EncodingError(refused(e));
    } catch (const ValueError& e) {
        throw ValueError(refused(e));
    }
    w.before = cell.read();
    cell.write(w.written, name);
    w.after = cell.read();
    w.outcome = cell_write_report(name, w.before, w.written, w.after, cell.type());
    return w;
}

}  // namespace plantlib
