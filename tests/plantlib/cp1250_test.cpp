// Windows-1250 codec: every defined byte round-trips, the undefined ones and unrepresentable
// characters fail naming what and where.
#include "plantlib/cp1250.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

using namespace plantlib;

// A few bytes whose characters are easy to get wrong (the 0x80..0x9F block, the no-break space,
// the last byte), then every defined byte: decode and encode again give the same bytes.
TEST(Cp1250, DefinedBytesRoundTrip) {
    struct Case {
        unsigned char byte;
        const char* utf8;
    };
    const std::vector<Case> cases = {
        {0x80, "\u20ac"}, {0x8A, "\u0160"}, {0x99, "\u2122"}, {0x9F, "\u017a"}, {0xA0, "\u00a0"},
        {0xA1, "\u02c7"}, {0xB9, "\u0105"}, {0xC8, "\u010c"}, {0xFF, "\u02d9"}, {0x41, "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        EXPECT_EQ(cp1250_decode(std::string(1, static_cast<char>(c.byte))), c.utf8);
        EXPECT_EQ(cp1250_encode(c.utf8), std::string(1, static_cast<char>(c.byte)));
    }
    std::string all;
    for (int b = 0; b < 256; ++b)
        if (b != 0x81 && b != 0x83 && b != 0x88 && b != 0x90 && b != 0x98) all += static_cast<char>(b);
    EXPECT_EQ(cp1250_encode(cp1250_decode(all)), all);
}

// ASCII runs are copied in bulk a word at a time: a non-ASCII byte at any offset of a word, and
// an undefined byte there, must still be found.
TEST(Cp1250, NonAsciiAtEveryOffset) {
    for (std::size_t at = 0; at < 20; ++at) {
        SCOPED_TRACE(at);
        std::string bytes(24, 'x');
        bytes[at] = '\x8a';
        std::string text(24, 'x');
        text.replace(at, 1, "\u0160");
        EXPECT_EQ(cp1250_decode(bytes), text);
        EXPECT_EQ(cp1250_encode(text), bytes);
        bytes[at] = '\x83';
        try {
            cp1250_decode(bytes);
            ADD_FAILURE() << "expected CodecError";
        } catch (const CodecError& e) {
            EXPECT_EQ(e.position(), at);
            EXPECT_EQ(e.code(), 0x83);
        }
    }
}

TEST(Cp1250, Failures) {
    for (const char* b : {"\x81", "\x83", "\x88", "\x90", "\x98"}) {
        char name[8];
        std::snprintf(name, sizeof name, "0x%02X", static_cast<unsigned char>(*b));
        EXPECT_THROW_MSG(cp1250_decode(std::string("ab") + b), EncodingError,
                         std::string("cannot decode byte ") + name + " at position 2: undefined in Windows-1250");
    }
    struct Case {
        std::string text;
        const char* needle;
        std::size_t position;
    };
    const std::vector<Case> cases = {
        {"a\u2192b", "U+2192", 1},                // not in the code page
        {"ab\U0001F600", "U+1F600", 2},           // beyond the basic plane
        {"\u00e1\u00e0", "U+00E0", 2},            // a Latin letter the code page lacks
        {"a\xC3", "malformed UTF-8", 1},          // cut-off sequence
        {"a\xC0\x80", "malformed UTF-8", 1},      // overlong
        {"a\xED\xA0\x80", "malformed UTF-8", 1},  // surrogate
        {"a\x80", "malformed UTF-8", 1},          // stray continuation byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.needle);
        try {
            cp1250_encode(c.text);
            ADD_FAILURE() << "expected CodecError";
        } catch (const CodecError& e) {
            EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
            EXPECT_EQ(e.position(), c.position);
        }
    }
    EXPECT_NO_THROW(validate_utf8("\u0160\U0001F600"));
    EXPECT_THROW(validate_utf8("\xF5\x80\x80\x80"), EncodingError);
}

// The check looks at many bytes at once, pairing undefined bytes that differ in one bit: every
// byte, at every offset of the blocks and of the tail after them, is refused exactly when the
// code page leaves it undefined, at its position counted from the base offset; the one-byte
// question agrees.
TEST(Cp1250, CheckFindsExactlyTheUndefinedBytes) {
    for (int b = 0; b < 256; ++b) {
        const bool undefined = b == 0x81 || b == 0x83 || b == 0x88 || b == 0x90 || b == 0x98;
        EXPECT_EQ(cp1250_defined(static_cast<unsigned char>(b)), !undefined) << b;
        for (std::size_t at = 0; at < 72; ++at) {
            std::string bytes(72, '\xa0');
            bytes[at] = static_cast<char>(b);
            try {
                cp1250_check(bytes, 1000);
                EXPECT_FALSE(undefined) << b << " at " << at;
            } catch (const CodecError& e) {
                EXPECT_TRUE(undefined) << b << " at " << at;
                EXPECT_EQ(e.position(), 1000 + at);
                EXPECT_EQ(e.code(), b);
            }
        }
    }
}
