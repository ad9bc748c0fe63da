#pragma once
// UTF-8 code points and Unicode white space, for the library's own text code. Internal.
#include <cstddef>
#include <cstdint>
#include <string>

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
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace plantlib::text
