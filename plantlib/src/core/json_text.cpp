#include "plantlib/json_text.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "plantlib/number_text.hpp"
#include "text/utf8.hpp"

namespace plantlib {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Writes the six bytes of "\\uXXXX" for a code point below U+10000 at q.
constexpr void write_u_escape(char* q, unsigned cp) {
    q[0] = '\\';
    q[1] = 'u';
    q[2] = hex_digits[(cp >> 12) & 0xF];
    q[3] = hex_digits[(cp >> 8) & 0xF];
    q[4] = hex_digits[(cp >> 4) & 0xF];
    q[5] = hex_digits[cp & 0xF];
}

// The escape "\\u0XXX" of every code point below U+0800 (the two-byte UTF-8 forms: the letters of
// the plant's language) in the first six bytes of eight, written with one store.
struct TwoByteEscapes {
    char at[0x800][8];
};
constexpr TwoByteEscapes make_two_byte_escapes() {
    TwoByteEscapes t{};
    for (unsigned cp = 0; cp < 0x800; ++cp) write_u_escape(t.at[cp], cp);
    return t;
}
constexpr TwoByteEscapes two_byte_escapes = make_two_byte_escapes();

// The bytes that go out as they are: printable ASCII but '"' and '\\'.
struct PlainBytes {
    bool at[256];
};
constexpr PlainBytes make_plain_bytes() {
    PlainBytes t{};
    for (unsigned c = 0x20; c < 0x7F; ++c) t.at[c] = c != '"' && c != '\\';
    return t;
}
constexpr PlainBytes plain_bytes = make_plain_bytes();

[[noreturn]] void bad_utf8(std::size_t pos) {
    throw EncodingError("text is not valid UTF-8 at byte " + std::to_string(pos));
}

// Decodes one UTF-8 sequence starting at s[i]; advances i.
unsigned decode_utf8(std::string_view s, std::size_t& i) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(s.data());
    const auto* p = begin + i;
    if (*p < 0x80) {
        ++i;
        return *p;
    }
    const long cp = text::decode_utf8(p, begin + s.size());
    if (cp < 0) bad_utf8(i);
    i = static_cast<std::size_t>(p - begin);
    return static_cast<unsigned>(cp);
}

// A high bit of the result marks a byte of w that cannot go out as it is: below 0x20, from 0x7F
// up, a '"' or a '\\'. A borrow or carry can mark a byte after a marked one, but a word without
// such a byte gets no mark.
inline std::uint64_t special_bytes(std::uint64_t w) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t slash = w ^ (ones * '\\');
    return (((w - ones * 0x20) & ~w) | (w + ones) | w | ((quote - ones) & ~quote) | ((slash - ones) & ~slash)) & highs;
}

// Length of the leading run of s that goes out as it is. Keys and texts of a recording are mostly
// such runs, so they are checked eight bytes at a time.
std::size_t plain_prefix(std::string_view s) noexcept {
    const char* const b = s.data();
    const std::size_t n = s.size();
    std::size_t i = 0;
#ifdef __SSE2__
    // Sixteen bytes a step; a name of 8 to 16 bytes is one step made of two overlapping eight-byte
    // loads. A step with a special byte leaves the search for it to the loop at the end.
    const auto plain = [](__m128i v) {
        const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(0x20));  // printable ASCII to 0x00..0x5E
        const __m128i printable = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(0x5E)), t);
        const __m128i quote_or_slash =
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
        return _mm_movemask_epi8(_mm_andnot_si128(quote_or_slash, printable)) == 0xFFFF;
    };
    if (n >= 8 && n <= 16) {
        const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + n - 8)));
        if (plain(v)) return n;
    } else if (n > 16) {
        for (; i + 16 <= n; i += 16)
            if (!plain(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)))) break;
        if (i + 16 > n && plain(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n - 16)))) return n;
    }
#endif
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, b + i, 8);
        if (special_bytes(w)) break;
    }
    if (i < n && n >= 8 && n - i < 8) {
        // The last eight bytes, overlapping the ones already checked.
        std::uint64_t w;
        std::memcpy(&w, b + n - 8, 8);
        if (!special_bytes(w)) return n;
    }
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') break;
    }
    return i;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    std::size_t i = plain_prefix(s);
    if (i == s.size()) {
        // The common case: one copy, quotes included.
        const std::size_t at = out.size();
        out.resize(at + s.size() + 2);
        char* p = out.data() + at;
        *p = '"';
        std::memcpy(p + 1, s.data(), s.size());
        p[s.size() + 1] = '"';
        return;
    }
    out += '"';
    out.append(s.data(), i);
    // Texts in the plant's language escape most letters, six bytes each: escapes are gathered on
    // the stack and appended in blocks rather than a byte at a time.
    constexpr std::size_t block = 512;
    char buf[block];
    char* o = buf;
    char* const o_full = buf + block - 12;  // room for the longest escape (a surrogate pair)
    auto flush = [&] {
        out.append(buf, static_cast<std::size_t>(o - buf));
        o = buf;
    };
    auto u_escape = [&](unsigned cp) {
        write_u_escape(o, cp);
        o += 6;
    };
    const auto* const begin = reinterpret_cast<const unsigned char*>(s.data());
    const auto* const end = begin + s.size();
    const auto* p = begin + i;
    while (p < end) {
        if (o > o_full) flush();
        const unsigned c = *p;
        if (plain_bytes.at[c]) {
            // Runs of plain bytes between escaped letters are short: copied a byte at a time.
            *o++ = static_cast<char>(c);
            ++p;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF && end - p > 1 && (p[1] & 0xC0) == 0x80) {
            // Two-byte forms (Latin letters with marks) need no range checks beyond these.
            std::memcpy(o, two_byte_escapes.at[((c & 0x1F) << 6) | (p[1] & 0x3F)], 8);
            o += 6;
            p += 2;
            continue;
        }
        const char* short_form = nullptr;
        switch (c) {
            case '"': short_form = "\\\""; break;
            case '\\': short_form = "\\\\"; break;
            case '\b': short_form = "\\b"; break;
            case '\f': short_form = "\\f"; break;
            case '\n': short_form = "\\n"; break;
            case '\r': short_form = "\\r"; break;
            case '\t': short_form = "\\t"; break;
            default: break;
        }
        if (short_form) {
            o[0] = short_form[0];
            o[1] = short_form[1];
            o += 2;
            ++p;
            continue;
        }
        std::size_t at = static_cast<std::size_t>(p - begin);
        const unsigned cp = decode_utf8(s, at);
        p = begin + at;
        if (cp > 0xFFFF) {
            const unsigned v = cp - 0x10000;
            u_escape(0xD800 + (v >> 10));
            u_escape(0xDC00 + (v & 0x3FF));
        } else {
            u_escape(cp);
        }
    }
    flush();
    out += '"';
}

namespace {

void write_value(std::string& out, const Value& v);

void write_record(std::string& out, const NodeRecord& r) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : r) {
        if (is_byte_string_key(k)) throw TypeError("a byte-string map key cannot be written as JSON");
        if (plain_prefix(k) == k.size()) {
            // The common key: separator, quoted name and colon in one piece.
            const std::size_t sep = first ? 0 : 2;
            const std::size_t at = out.size();
            out.resize(at + sep + k.size() + 4);
            char* p = out.data() + at;
            // Separators of a fixed length become plain stores; a copy whose length is known
            // only at run time was a call.
            if (first) {
                *p++ = '"';
            } else {
                std::memcpy(p, ", \"", 3);
                p += 3;
            }
            std::memcpy(p, k.data(), k.size());
            std::memcpy(p + k.size(), "\": ", 3);
        } else {
            if (!first) out += ", ";
            append_json_string(out, k);
            out += ": ";
        }
        first = false;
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
            if (std::isnan(d))
                out += "NaN";
            else if (std::isinf(d))
                out += d < 0 ? "-Infinity" : "Infinity";
            else
                append_real(out, d);
            return;
        }
        case Value::Kind::Text: append_json_string(out, v.as_text()); return;
        case Value::Kind::Bytes: throw TypeError("a byte string cannot be written as JSON");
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
