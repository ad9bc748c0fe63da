/*
 * Writes values and records as JSON, with strings in plain ASCII: whatever lies outside the
 * printable range is escaped. write_value and write_record call each other down the nesting and
 * append to one string, and both keys and texts pass through append_json_string. Byte strings,
 * byte-string keys and invalid UTF-8 throw, and append_json then cuts the output back to its
 * length before the call.
 */
#include "plantlib/json_text.hpp"

#include <cmath>

#include "plantlib/number_text.hpp"
#include "text/utf8.hpp"

namespace plantlib {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned cp) {
    out += "\\u";
    out += hex_digits[(cp >> 12) & 0xF];
    out += hex_digits[(cp >> 8) & 0xF];
    out += hex_digits[(cp >> 4) & 0xF];
    out += hex_digits[cp & 0xF];
}

[[noreturn]] void bad_utf8(std::size_t pos) {
    throw EncodingError("text is not valid UTF-8 at byte " + std::to_string(pos));
}

// Decodes one UTF-8 sequence starting at s[i]; advances i.
unsigned decode_utf8(std::string_view s, std::size_t& i) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(s.data());
    const auto* p = begin + i;
    // ASCII that gets this far from append_json_string is DEL or a control character without a
    // short escape.
    if (*p < 0x80) {
        ++i;
        return *p;
    }
    const long cp = text::decode_utf8(p, begin + s.size());
    // i has not moved yet, so the error names the first byte of the bad sequence.
    if (cp < 0) bad_utf8(i);
    i = static_cast<std::size_t>(p - begin);
    return static_cast<unsigned>(cp);
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        // Copy the longest run of printable ASCII that needs no escape in one go.
        std::size_t j = i;
        while (j < s.size()) {
            const auto c = static_cast<unsigned char>(s[j]);
            if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') break;
            ++j;
        }
        out.append(s.data() + i, j - i);
        i = j;
        if (i >= s.size()) break;
        const char c = s[i];
        // Each continue goes on with the outer loop and so skips the decoding below.
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\b': out += "\\b"; ++i; continue;
            case '\f': out += "\\f"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            default: break;
        }
        const unsigned cp = decode_utf8(s, i);
        if (cp > 0xFFFF) {
            const unsigned v = cp - 0x10000;
            append_u_escape(out, 0xD800 + (v >> 10));
            append_u_escape(out, 0xDC00 + (v & 0x3FF));
        } else {
            append_u_escape(out, cp);
        }
    }
    out += '"';
}

namespace {

void write_value(std::string& out, const Value& v);

void write_record(std::string& out, const NodeRecord& r) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : r) {
        if (!first) out += ", ";
        first = false;
        if (is_byte_string_key(k)) throw TypeError("a byte-string map key cannot be written as JSON");
        append_json_string(out, k);
        out += ": ";
        write_value(out, v);
    }
    out += '}';
}

void write_value(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: out += "null"; return;
        case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
        case Value::Kind::Int: append_int(out, v.as_int()); return;
        case Value::Kind::Real: {
            const double d = v.as_real();
            // JSON has no such numbers; these bare words are a common extension that a strict
            // parser refuses.
            if (std::isnan(d)) out += "NaN";
            else if (std::isinf(d)) out += d < 0 ? "-Infinity" : "Infinity";
            else append_real(out, d);
            return;
        }
        case Value::Kind::Text: append_json_string(out, v.as_text()); return;
        case Value::Kind::Bytes:
            throw TypeError("a byte string cannot be written as JSON");
        case Value::Kind::List: {
            out += '[';
            bool first = true;
            for (const auto& e : v.as_list()) {
                if (!first) out += ", ";
                first = false;
                write_value(out, e);
            }
            out += ']';
            return;
        }
        case Value::Kind::Record: write_record(out, v.as_record()); return;
    }
}

// Runs a writer and takes its partial output back when it throws.
template <class Write>
void append_whole(std::string& out, Write&& write) {
    // An error can come deep in the nesting, after brackets and earlier members are already
    // written. Text that was in out before the call stays.
    const std::size_t start = out.size();
    try {
        write();
    } catch (...) {
        out.resize(start);
        throw;
    }
}

}  // namespace

void append_json(std::string& out, const Value& v) {
    append_whole(out, [&] { write_value(out, v); });
}

void append_json(std::string& out, const NodeRecord& r) {
    append_whole(out, [&] { write_record(out, r); });
}

std::string to_json(const Value& v) {
    std::string s;
    append_json(s, v);
    return s;
}

std::string to_json(const NodeRecord& r) {
    std::string s;
    append_json(s, r);
    return s;
}

}  // namespace plantlib
