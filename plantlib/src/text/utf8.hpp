#pragma once
// UTF-8 code points and Unicode white space, for the library's own text code. Internal.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace plantlib::text {

// Decodes one UTF-8 sequence at p (p < end, *p >= 0x80). Returns the code point and advances p,
// or returns -1 for a malformed sequence (overlong form, surrogate, beyond U+10FFFF, cut off)
// and leaves p unchanged.
inline long decode_utf8(const unsigned char*& p, const unsigned char* end) {
    const unsigned b0 = p[0];
    std::size_t n;
    std::uint32_t c;
    std::uint32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    if (static_cast<std::size_t>(end - p) < n) return -1;
    for (std::size_t i = 1; i < n; ++i) {
        const unsigned b = p[i];
        if ((b & 0xC0) != 0x80) return -1;
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
    p += n;
    return static_cast<long>(c);
}

// Length of the run of ASCII bytes that starts at p, sixteen bytes at a time where SSE2 is there,
// otherwise eight: names, keys and most values are pure ASCII, so a text is mostly passed over
// without looking at single bytes.
inline std::size_t ascii_run(const unsigned char* p, const unsigned char* end) noexcept {
    const unsigned char* q = p;
#ifdef __SSE2__
    // The byte mask has one bit per byte's high bit, which also tells where the run stops.
    const auto high_bits = [](const unsigned char* at) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))));
    };
    if (end - p >= 16) {
        // Lines of a recording run to a hundred bytes and more: two blocks a step halve the
        // steps, and only a step that finds something looks at which block it was.
        while (end - q >= 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
            if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
            q += 32;
        }
        while (end - q >= 16) {
            if (const unsigned high = high_bits(q); high != 0)
                return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(std::countr_zero(high));
            q += 16;
        }
        if (q == end) return static_cast<std::size_t>(end - p);
        // The last sixteen bytes of the text, some of them seen already: their bits are shifted out.
        const unsigned high = high_bits(end - 16) >> (16 - (end - q));
        return high == 0 ? static_cast<std::size_t>(end - p)
                         : static_cast<std::size_t>(q - p) + static_cast<std::size_t>(std::countr_zero(high));
    }
#endif
    while (end - q >= 8) {
        std::uint64_t w;
        std::memcpy(&w, q, 8);
        if (w & 0x8080808080808080ULL) break;
        q += 8;
    }
    while (q < end && *q < 0x80) ++q;
    return static_cast<std::size_t>(q - p);
}

// Offset of the first byte that does not start a well-formed UTF-8 sequence (see decode_utf8),
// std::string_view::npos when the whole text is UTF-8.
inline std::size_t utf8_error_offset(std::string_view s) noexcept {
    const auto* const begin = reinterpret_cast<const unsigned char*>(s.data());
    const auto* const end = begin + s.size();
    const auto* p = begin;
    while (p < end) {
        p += ascii_run(p, end);
        while (p < end && *p >= 0x80)
            if (decode_utf8(p, end) < 0) return static_cast<std::size_t>(p - begin);
    }
    return std::string_view::npos;
}

// Appends the UTF-8 form of a code point (not a surrogate, at most U+10FFFF).
inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The Unicode White_Space property (also what Qt's QChar::isSpace answers).
inline bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Byte length of the white-space character that starts at p (p < end), 0 when there is none or
// the bytes there are not UTF-8.
inline std::size_t space_at(const char* p, const char* end) noexcept {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) return is_space(c) ? 1 : 0;
    // Every white space beyond ASCII starts with one of these lead bytes; the rest need no decoding.
    if (c != 0xC2 && (c < 0xE1 || c > 0xE3)) return 0;
    const auto* q = reinterpret_cast<const unsigned char*>(p);
    const long cp = decode_utf8(q, reinterpret_cast<const unsigned char*>(end));
    if (cp < 0 || !is_space(static_cast<char32_t>(cp))) return 0;
    return static_cast<std::size_t>(q - reinterpret_cast<const unsigned char*>(p));
}

// Byte length of the white-space character that ends [begin, end) (begin < end), 0 when there
// is none; white space as `at` finds it at the start of a character (space_at unless a format
// has a set of its own). The text must be UTF-8, so that the last character's lead byte can be
// found.
template <class SpaceAt>
std::size_t space_before(const char* begin, const char* end, SpaceAt at) noexcept {
    const char* q = end - 1;
    while (q > begin && end - q < 4 && (static_cast<unsigned char>(*q) & 0xC0) == 0x80) --q;
    const std::size_t n = at(q, end);
    return n == static_cast<std::size_t>(end - q) ? n : 0;
}

inline std::size_t space_before(const char* begin, const char* end) noexcept {
    return space_before(begin, end, space_at);
}

// The one trim: the text without the white space at its start, its end or both. The text must
// be UTF-8. White space is is_space unless a format passes its own set as `at` (see space_at).
template <class SpaceAt>
std::string_view trim_left(std::string_view s, SpaceAt at) noexcept {
    const char* b = s.data();
    const char* e = b + s.size();
    while (b < e) {
        const std::size_t n = at(b, e);
        if (n == 0) break;
        b += n;
    }
    return {b, static_cast<std::size_t>(e - b)};
}

template <class SpaceAt>
std::string_view trim_right(std::string_view s, SpaceAt at) noexcept {
    const char* b = s.data();
    const char* e = b + s.size();
    while (e > b) {
        const std::size_t n = space_before(b, e, at);
        if (n == 0) break;
        e -= n;
    }
    return {b, static_cast<std::size_t>(e - b)};
}

template <class SpaceAt>
std::string_view trim(std::string_view s, SpaceAt at) noexcept {
    return trim_right(trim_left(s, at), at);
}

inline std::string_view trim_left(std::string_view s) noexcept { return trim_left(s, space_at); }
inline std::string_view trim_right(std::string_view s) noexcept { return trim_right(s, space_at); }
inline std::string_view trim(std::string_view s) noexcept { return trim(s, space_at); }

// ASCII white space only, " \t\n\v\f\r": for a number stored as text, which the number
// grammar takes with these blanks around it and nothing wider.
inline std::string_view trim_ascii(std::string_view s) noexcept {
    constexpr std::string_view space = " \t\n\v\f\r";
    const auto b = s.find_first_not_of(space);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(space) - b + 1);
}

}  // namespace plantlib::text
