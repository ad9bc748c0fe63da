// The variable filter shared by the viewer and plantctl shm, and the letter case it compares in.
#include "plantlib/filter.hpp"

#include "plantlib/errors.hpp"
#include "test_support.hpp"

using namespace plantlib;

namespace {

// Folding looks at one code point at a time and ignores its place in the word, so a sigma at the
// end of ΟΔΟΣ becomes the ordinary small sigma. The length in bytes may change: the Kelvin sign
// takes three bytes and its lower case one, while İ grows from two bytes to three. Byte offsets
// found in the folded text therefore can't be used in the original.
TEST(UnicodeLower, FoldsEveryScriptCodePointByCodePoint) {
    struct Case {
        const char* text;
        const char* lower;
    };
    const Case cases[] = {
        {"IORSH_DI_001", "iorsh_di_001"},
        {"\xc5\xbdLU\xc5\xa4OU\xc4\x8cK\xc3\x9d K\xc5\xae\xc5\x87",
         "\xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd k\xc5\xaf\xc5\x88"},               // ŽLUŤOUČKÝ KŮŇ
        {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x83"},  // ΟΔΟΣ -> οδοσ: no final sigma
        {"\xc4\xb0", "i\xcc\x87"},                                                 // İ -> i + combining dot
        {"\xe1\xba\x9e", "\xc3\x9f"},                                              // ẞ -> ß
        {"\xe2\x84\xaa", "k"},                                                     // Kelvin sign
        {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},                                  // Deseret, beyond U+FFFF
        {"\xc3\x9f\xe2\x82\xac 1", "\xc3\x9f\xe2\x82\xac 1"},                      // no lower case: unchanged
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.text), c.lower) << c.text;
}

TEST(UnicodeLower, RefusesMalformedUtf8NamingTheByte) {
    // The offset counts bytes from zero. Here 0xC3 at index 2 opens a two-byte sequence and the
    // text ends before its second byte.
    EXPECT_THROW_MSG(unicode_lower("ab\xc3"), EncodingError, "malformed UTF-8 at byte 2 (0xC3)");
    EXPECT_THROW_MSG(unicode_lower("\xed\xa0\x80"), EncodingError, "malformed UTF-8 at byte 0 (0xED)");  // a surrogate
    // Cutting a filter into pieces folds it too, so malformed filter text is refused with the same
    // error.
    EXPECT_THROW_MSG(filter_pieces("x\xff"), EncodingError, "malformed UTF-8 at byte 1 (0xFF)");
}

TEST(FilterPieces, CutLikeTheViewer) {
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    // White space is first stripped from the ends of the whole text. If a bar occurs, only bars
    // separate and commas are ordinary characters: " A,B|C " gives "a,b" and "c". Otherwise commas
    // separate. Pieces are not trimmed, so "mixer, scale" keeps the blank of " scale". Empty
    // pieces are dropped, and of equal folded pieces the first stays.
    const Case cases[] = {
        {"", {}},
        {" \t ", {}},
        {"\xe3\x80\x80\xc2\xa0", {}},  // ideographic and no-break space are white space too
        {"|", {}},
        {",,", {}},
        {"Mixer1", {"mixer1"}},
        {"di|do", {"di", "do"}},
        {" A,B|C ", {"a,b", "c"}},
        {"mixer, scale", {"mixer", " scale"}},
        {"x,,y,x", {"x", "y"}},
        {"a | b", {"a ", " b"}},
        {"\xe2\x80\x83Mixer\xe2\x80\x83", {"mixer"}},
        {"\xc5\xbdLU\xc5\xa4|\xc5\xbelu\xc5\xa5", {"\xc5\xbelu\xc5\xa5"}},  // equal once folded
    };
    for (const auto& c : cases) EXPECT_EQ(filter_pieces(c.text), c.pieces) << '"' << c.text << '"';
}

TEST(VariableFilter, MatchesNameOrSymbolicText) {
    const std::string mixer = "Mixer1.sig_is_running";
    const std::string scale = "Scale_Cement1.sig_empty";
    const std::string czech = "V\xc3\x81HA.\xc5\xbdlu\xc5\xa5ou\xc4\x8dk\xc3\xbd";  // VÁHA.Žluťoučký
    struct Case {
        const char* filter;
        const char* name;
        // Null stands for a variable without symbolic text; then the name alone decides.
        const std::string* symbolic;
        bool match;
    };
    // One piece found anywhere in the name or the symbolic text is enough, and a filter without
    // pieces lets everything through.
    const Case cases[] = {
        {"", "ANY", nullptr, true},
        {" ", "ANY", nullptr, true},
        {"iorsh_di", "IORSH_DI_005", nullptr, true},
        {"mixer1", "IORSH_DI_005", &mixer, true},
        {"mixer1", "IORSH_DI_005", nullptr, false},
        {"mixer1", "IORSH_DI_005", &scale, false},
        {"di|do", "IORSH_DO_001", nullptr, true},
        {"di|do", "IORSH_AI_01", &scale, false},
        {"a,b|c", "A,B", nullptr, true},
        {"a,b|c", "AB", nullptr, false},
        {"mixer, scale", "X", &scale, false},  // " scale" needs its blank
        {"mixer, scale", "X", &mixer, true},
        {"\xc5\xbdLU\xc5\xa4OU\xc4\x8cK\xc3\x9d", "IORSH_AI_01", &czech, true},  // ŽLUŤOUČKÝ
        {"v\xc3\xa1ha", "IORSH_AI_01", &czech, true},                            // váha
        {"vaha", "IORSH_AI_01", &czech, false},                                  // no accent folding
        {"\xc3\xa1", "\xc3\x81_COUNT", nullptr, true},                           // á finds Á_COUNT
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("filter \"") + c.filter + "\", name " + c.name);
        const VariableFilter f(c.filter);
        EXPECT_EQ(f.matches(c.name, c.symbolic), c.match);
        // The folded copy has a name because matches_lower gets a pointer to it, which must stay
        // valid during the call.
        const std::string sym_lower = c.symbolic ? unicode_lower(*c.symbolic) : std::string();
        // This form takes texts that the caller has already folded, and it must agree with matches
        // on the same row.
        EXPECT_EQ(f.matches_lower(unicode_lower(c.name), c.symbolic ? &sym_lower : nullptr), c.match);
    }
}

}  // namespace
