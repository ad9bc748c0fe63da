#pragma once
// Windows-1250, the byte form of the plant's INI files and shared-memory texts. Text inside the
// library is UTF-8; these convert at the file and shared-memory boundary.
#include <cstddef>
#include <string>
#include <string_view>

#include "plantlib/errors.hpp"

namespace plantlib {

// A byte or character that cannot be converted. position() is the byte offset in the input
// (Windows-1250 bytes for decoding, UTF-8 text for encoding); code() is the undefined byte
// (decoding) or the code point that has no Windows-1250 byte (encoding), or -1 for malformed UTF-8.
class CodecError : public EncodingError {
public:
    CodecError(const std::string& what, std::size_t position, long code)
        : EncodingError(what), position_(position), code_(code) {}
    std::size_t position() const noexcept { return position_; }
    long code() const noexcept { return code_; }

private:
    std::size_t position_;
    long code_;
};

// Bytes to UTF-8. The five bytes the code page leaves undefined (0x81, 0x83, 0x88, 0x90, 0x98)
// raise CodecError naming the byte and its offset.
std::string cp1250_decode(std::string_view bytes);
void cp1250_decode_append(std::string& out, std::string_view bytes);

// False for the five bytes the code page leaves undefined.
bool cp1250_defined(unsigned char byte) noexcept;

// Checks that bytes hold none of the five undefined bytes; CodecError naming the first one, its
// position counted from base_offset (for bytes that are a piece of a larger text).
void cp1250_check(std::string_view bytes, std::size_t base_offset = 0);

// UTF-8 to bytes. A character the code page cannot represent raises CodecError naming it in
// U+XXXX form with its offset; so does malformed UTF-8.
std::string cp1250_encode(std::string_view utf8);
void cp1250_encode_append(std::string& out, std::string_view utf8);

// Checks that text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF); CodecError naming the offset otherwise.
void validate_utf8(std::string_view text);

}  // namespace plantlib
