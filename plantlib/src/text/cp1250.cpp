#include "plantlib/cp1250.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "text/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plantlib {

namespace {

using text::ascii_run;
using text::decode_utf8;

// Code points of the bytes 0x80..0xFF; 0 marks the five bytes the code page leaves undefined.
constexpr std::array<std::uint16_t, 128> high_half = {
    0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021, 0x0000, 0x2030, 0x0160, 0x2039, 0x015A,
    0x0164, 0x017D, 0x0179, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// The UTF-8 form of each high byte, at most three bytes.
struct Utf8Form {
    std::uint8_t len;
    char bytes[3];
};

constexpr std::array<Utf8Form, 128> make_utf8_forms() {
    std::array<Utf8Form, 128> t{};
    for (std::size_t i = 0; i < 128; ++i) {
        const std::uint32_t c = high_half[i];
        if (c == 0) {
            t[i] = {0, {0, 0, 0}};
        } else if (c < 0x800) {
            t[i] = {2, {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0}};
        } else {
            t[i] = {3,
                    {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (c & 0x3F))}};
        }
    }
    return t;
}
constexpr auto utf8_forms = make_utf8_forms();

// Reverse look-up, in three dense windows that hold every non-ASCII character of the code page.
struct Window {
    std::uint32_t first;
    std::uint32_t size;
};
constexpr Window latin_window{0x00A0, 0x00E0};    // U+00A0..U+017F
constexpr Window spacing_window{0x02C0, 0x0020};  // U+02C0..U+02DF
constexpr Window punct_window{0x2010, 0x0120};    // U+2010..U+212F (includes U+20AC and U+2122)

template <Window W>
constexpr std::array<std::uint8_t, W.size> make_reverse() {
    std::array<std::uint8_t, W.size> t{};
    for (std::size_t i = 0; i < 128; ++i) {
        const std::uint32_t c = high_half[i];
        if (c >= W.first && c < W.first + W.size) t[c - W.first] = static_cast<std::uint8_t>(0x80 + i);
    }
    return t;
}
constexpr auto reverse_latin = make_reverse<latin_window>();
constexpr auto reverse_spacing = make_reverse<spacing_window>();
constexpr auto reverse_punct = make_reverse<punct_window>();

// The byte for a non-ASCII code point, or 0 when the code page has none.
inline std::uint8_t byte_for(std::uint32_t c) {
    if (c - latin_window.first < latin_window.size) return reverse_latin[c - latin_window.first];
    if (c - spacing_window.first < spacing_window.size) return reverse_spacing[c - spacing_window.first];
    if (c - punct_window.first < punct_window.size) return reverse_punct[c - punct_window.first];
    return 0;
}

std::string hex_code(std::uint32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

std::string hex_byte(unsigned b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

[[noreturn]] void malformed(std::size_t pos, unsigned byte) {
    throw CodecError("malformed UTF-8 at byte " + std::to_string(pos) + " (" + hex_byte(byte) + ")", pos, -1);
}

[[noreturn]] void undefined_byte(unsigned byte, std::size_t pos) {
    throw CodecError(
        "cannot decode byte " + hex_byte(byte) + " at position " + std::to_string(pos) + ": undefined in Windows-1250",
        pos, static_cast<long>(byte));
}

}  // namespace

namespace {

// Every byte's UTF-8 form in four bytes and its length (0 for the undefined ones), so that a byte
// is converted without a branch: write four, advance by the length.
struct AnyForm {
    std::array<std::uint32_t, 256> bytes;
    std::array<std::uint8_t, 256> len;
};
constexpr AnyForm make_any_forms() {
    AnyForm t{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint8_t n = 1;
        char f[4] = {static_cast<char>(b), 0, 0, 0};
        if (b >= 0x80) {
            const Utf8Form& u = utf8_forms[b - 0x80];
            n = u.len;
            for (int k = 0; k < 3; ++k) f[k] = u.bytes[k];
        }
        // Little- or big-endian alike: the bytes are stored through memcpy in memory order.
        t.bytes[b] = static_cast<std::uint32_t>(static_cast<unsigned char>(f[0])) |
                     static_cast<std::uint32_t>(static_cast<unsigned char>(f[1])) << 8 |
                     static_cast<std::uint32_t>(static_cast<unsigned char>(f[2])) << 16;
        t.len[b] = n;
    }
    return t;
}
constexpr AnyForm any_forms = make_any_forms();

// Converts [p, end) into o, which has room for three bytes per input byte and one more; returns
// the end of the output and sets undefined when an undefined byte was met (it wrote nothing).
inline char* convert(const unsigned char* p, const unsigned char* end, char* o, bool& undefined) {
    unsigned missing = 0;
    auto one = [&] {
        std::uint32_t w = any_forms.bytes[*p];
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
        std::memcpy(o, &w, 4);
        const unsigned n = any_forms.len[*p];
        missing |= n == 0;
        o += n;
        ++p;
    };
    // Texts mix words of plain ASCII with accented letters: eight plain bytes go in one copy.
    // (Searching each run's end with ascii_run, as the encoder does, took half as long again on
    // plant texts, whose runs are shorter than a word.)
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if ((w & 0x8080808080808080ULL) == 0) {
            std::memcpy(o, &w, 8);
            o += 8;
            p += 8;
            continue;
        }
        for (int k = 0; k < 8; ++k) one();
    }
    while (p < end) one();
    undefined = missing != 0;
    return o;
}

[[noreturn]] void first_undefined(const unsigned char* begin, const unsigned char* end) {
    for (const auto* p = begin; p < end; ++p)
        if (any_forms.len[*p] == 0) undefined_byte(*p, static_cast<std::size_t>(p - begin));
    throw CodecError("undefined byte in Windows-1250 text", 0, -1);
}

}  // namespace

void cp1250_decode_append(std::string& out, std::string_view bytes) {
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = begin + bytes.size();
    // Plain ASCII (most names and numbers) needs no conversion.
    if (ascii_run(begin, end) == bytes.size()) {
        out.append(bytes);
        return;
    }
    bool undefined = false;
    // Short texts (names, values) go through a buffer on the stack: one pass, one copy.
    constexpr std::size_t small = 2048;
    if (bytes.size() <= small) {
        char buffer[3 * small + 4];
        const char* stop = convert(begin, end, buffer, undefined);
        if (undefined) first_undefined(begin, end);
        out.append(buffer, static_cast<std::size_t>(stop - buffer));
        return;
    }
    // Long texts: exact size first (no room wasted), then converted in place.
    std::size_t size = 0;
    for (const auto* q = begin; q < end; ++q) size += any_forms.len[*q];
    const std::size_t old = out.size();
    out.resize(old + size + 4);
    const char* stop = convert(begin, end, out.data() + old, undefined);
    if (undefined) {
        out.resize(old);
        first_undefined(begin, end);
    }
    out.resize(static_cast<std::size_t>(stop - out.data()));
}

bool cp1250_defined(unsigned char byte) noexcept { return byte < 0x80 || high_half[byte - 0x80] != 0; }

void cp1250_check(std::string_view bytes, std::size_t base_offset) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Thirty-two bytes at a time against the five undefined ones; a hit is located below. The
    // five pair up: 0x81 and 0x83 are the bytes that give 0x83 with bit 1 set, 0x88 and 0x98 those
    // that give 0x98 with bit 4 set, so three comparisons find them all.
    const __m128i bit1 = _mm_set1_epi8(0x02), bit4 = _mm_set1_epi8(0x10);
    const __m128i u83 = _mm_set1_epi8(static_cast<char>(0x83)), u98 = _mm_set1_epi8(static_cast<char>(0x98)),
                  u90 = _mm_set1_epi8(static_cast<char>(0x90));
    auto undefined = [&](__m128i v) {
        return _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, bit1), u83), _mm_cmpeq_epi8(_mm_or_si128(v, bit4), u98)),
            _mm_cmpeq_epi8(v, u90));
    };
    for (; i + 32 <= n; i += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
        if (_mm_movemask_epi8(_mm_or_si128(undefined(a), undefined(b))) != 0) break;
    }
#endif
    for (; i < n; ++i)
        if (any_forms.len[p[i]] == 0) undefined_byte(p[i], base_offset + i);
}

std::string cp1250_decode(std::string_view bytes) {
    std::string out;
    cp1250_decode_append(out, bytes);
    return out;
}

void cp1250_encode_append(std::string& out, std::string_view utf8) {
    const auto* begin = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* p = begin;
    const auto* end = p + utf8.size();
    out.reserve(out.size() + utf8.size());
    while (p < end) {
        const std::size_t run = ascii_run(p, end);
        out.append(reinterpret_cast<const char*>(p), run);
        p += run;
        while (p < end && *p >= 0x80) {
            const auto* start = p;
            const long c = decode_utf8(p, end);
            const auto pos = static_cast<std::size_t>(start - begin);
            if (c < 0) malformed(pos, *start);
            const std::uint8_t b = byte_for(static_cast<std::uint32_t>(c));
            if (b == 0) {
                throw CodecError(
                    "cannot encode character " + hex_code(static_cast<std::uint32_t>(c)) + " '" +
                        std::string(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start)) +
                        "' at position " + std::to_string(pos) + " in Windows-1250",
                    pos, c);
            }
            out.push_back(static_cast<char>(b));
        }
    }
}

std::string cp1250_encode(std::string_view utf8) {
    std::string out;
    cp1250_encode_append(out, utf8);
    return out;
}

void validate_utf8(std::string_view text) {
    const std::size_t at = text::utf8_error_offset(text);
    if (at != std::string_view::npos) malformed(at, static_cast<unsigned char>(text[at]));
}

}  // namespace plantlib
