// Typed cell text: the integer and real grammars, the value text, Windows-1250 texts.
#include <cmath>
#include <limits>
#include <optional>

#include "plantlib/cell_text.hpp"
#include "test_support.hpp"

using namespace plantlib;

namespace {

// Checks how text typed by a person becomes the value of a cell, and how values and write results
// are turned back into text. The tests build up in layers: first the bare integer and real
// grammars, then conversion by kind of value, then by the type code of a cell, and last a complete
// write into memory with its report. Two policies for integers stand side by side. The plain
// conversion reduces a number that is too large, while the one for typed text refuses it. Most
// tests walk a table of inputs whose expected result, or refusal, stands in the same row.
TEST(CellText, IntegerGrammar) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> expected;
    };
    // Underscores may stand singly between digits, and Unicode decimal digits and white space
    // count as well. Reduction modulo 2^64 ends in the signed range: -9223372036854775809 is one
    // below the minimum and comes out as the maximum. Some literals are split in two because a hex
    // escape would otherwise swallow a following digit such as 5.
    const std::vector<Case> cases = {
        {"300", 300},
        {"  -1\t", -1},
        {"+0042", 42},
        {"1_000_000", 1000000},
        {"\xd9\xa3\xd9\xa4", 34},  // Arabic-Indic digits
        {"\xef\xbc\x97", 7},       // fullwidth seven
        {"\xf0\x9d\x9f\x8e", 0},   // mathematical bold zero, a four-byte character
        {"\xc2\xa0"
         "5\xe3\x80\x80",
         5},  // no-break space, ideographic space
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        // Beyond 64 bits the value is taken modulo 2^64, as every integer cell stores it.
        {"18446744073709551616", 0},
        {"18446744073709551617", 1},
        {"-9223372036854775809", std::numeric_limits<std::int64_t>::max()},
        {"1" + std::string(42, '0'), -6640025486929952768LL},
        {"-1" + std::string(30, '0'), -5076944270305263616LL},
        // Refused.
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"1__0", std::nullopt},
        {"+-1", std::nullopt},
        {"- 1", std::nullopt},
        {"1 2", std::nullopt},
        {"\xc2\xb2", std::nullopt},      // superscript two: a digit, but not a decimal one
        {"\xe2\x85\xa0", std::nullopt},  // roman numeral one
        {"1\xff", std::nullopt},         // malformed UTF-8
        {"\xe2\x80\x8b"
         "1",
         std::nullopt},  // zero-width space is not white space
    };
    // Comparing the optionals checks refusal and value at once: a text that should be refused but
    // yields 0 is a failure.
    for (const auto& c : cases) EXPECT_EQ(cell_text_to_int(c.text), c.expected) << "text: " << c.text;
}

TEST(CellText, RealGrammar) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string text;
        std::optional<double> expected;
    };
    // Too large a number gives infinity and too small a one gives zero; neither is refused. Size
    // depends on digits and exponent together: 400 zeros, a 1 and e800 make 1e-401 times 1e800,
    // still beyond a double, although the digits alone would vanish. 5e-324 is the smallest
    // positive double, and 2.2250738585072011e-308 lies just below the normal range, so both need
    // exact rounding.
    const std::vector<Case> cases = {
        {"1.5", 1.5},
        {" -2.5e3 ", -2500.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1_0.2_5", 10.25},
        {"1E1_0", 1e10},
        {"0.1", 0.1},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1" + std::string(400, '0'), inf},
        {"1e-400", 0.0},
        {"0." + std::string(400, '0') + "1", 0.0},
        {"0." + std::string(400, '0') + "1e800", inf},  // 1e399
        {"5e-324", 5e-324},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"INF", inf},
        {"-Infinity", -inf},
        {"\xd9\xa1.\xd9\xa5", 1.5},
        {"\xe2\x80\x83"
         "7e0",
         7.0},  // em space
        {"", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1._5", std::nullopt},
        {"1_.5", std::nullopt},
        {"1e_5", std::nullopt},
        {"abc", std::nullopt},
        {"1,5", std::nullopt},
        {"infinit", std::nullopt},
        {"0x1p3", std::nullopt},
        {"1.5f", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = cell_text_to_real(c.text);
        // Has to abort the test on a mismatch, since the next step reads *c.expected, which is
        // undefined for an empty optional. The values are then compared exactly, without a
        // tolerance.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << "text: " << c.text;
        if (got) {
            EXPECT_EQ(*got, *c.expected) << "text: " << c.text;
        }
    }
    // Signs survive where equality cannot see them.
    EXPECT_TRUE(std::signbit(*cell_text_to_real("-0.0")));
    // The magnitude underflows to zero but the minus sign must stay. As -0.0 == 0.0 is true, the
    // table above could not tell the difference.
    EXPECT_TRUE(std::signbit(*cell_text_to_real("-1e-400")));
    // NaN is unequal even to itself, so it cannot be a table row either. The text also has
    // surrounding blanks and mixed letter case.
    EXPECT_TRUE(std::isnan(*cell_text_to_real(" NaN ")));
    EXPECT_TRUE(std::isnan(*cell_text_to_real("-nan")));
}

TEST(CellText, ValueText) {
    EXPECT_EQ(cell_value_text(CellValue(-42)), "-42");
    // Large reals change to exponent form, and a whole one such as 100.0 keeps its ".0", so a real
    // can be told from an integer in a listing.
    EXPECT_EQ(cell_value_text(CellValue(1e16)), "1e+16");
    EXPECT_EQ(cell_value_text(CellValue(100.0)), "100.0");
    EXPECT_EQ(cell_value_text(CellValue(-0.0)), "-0.0");
    EXPECT_EQ(cell_value_text(CellValue(std::nan(""))), "nan");
    // Cell bytes are Windows-1250 and the shown text is UTF-8: 0x8a and 0xe8 become two bytes
    // each. The literal is split before the "e" because it is a hex digit and would join the
    // escape.
    EXPECT_EQ(cell_value_text(CellValue::bytes("\x8a\xe8"
                                               "e")),
              "\xc5\xa0\xc4\x8d"
              "e");  // "Šče"
    // The five bytes without a character do not stop a listing.
    EXPECT_EQ(decode_cell_bytes("a\x81"
                                "b\x98"),
              "a\xef\xbf\xbd"
              "b\xef\xbf\xbd");
}

TEST(CellText, EnteredTextByKind) {
    using K = CellValue::Kind;
    // The kind, not the look of the text, selects the grammar: 1.5 is refused as an integer below,
    // and 1e400 as a real becomes infinity.
    EXPECT_EQ(cell_value_from_text("300", K::integer), CellValue(300));
    EXPECT_EQ(cell_value_from_text("1e400", K::real), CellValue(std::numeric_limits<double>::infinity()));
    // An empty text is a valid byte string, although both number grammars refuse it.
    EXPECT_EQ(cell_value_from_text("", K::bytes), CellValue::bytes(""));
    EXPECT_EQ(cell_value_from_text("\xc5\xbd"
                                   "lu\xc5\xa5",
                                   K::bytes),
              CellValue::bytes("\x8elu\x9d"));  // "Žluť"
    EXPECT_THROW_MSG(cell_value_from_text("1.5", K::integer), ValueError, "conversion of 1.5 to int failed");
    EXPECT_THROW_MSG(cell_value_from_text("abc", K::real), ValueError, "conversion of abc to float failed");
    // The euro sign has a place in Windows-1250 and the snowman has none. Position 3 counts UTF-8
    // bytes from zero, since the euro sign before it takes three of them.
    EXPECT_THROW_MSG(cell_value_from_text("\xe2\x82\xac\xe2\x98\x83", K::bytes), EncodingError,
                     "cannot encode character U+2603 '\u2603' at position 3 in Windows-1250");
    EXPECT_THROW_MSG(cell_value_from_text(std::string(65, 'a'), K::bytes), ValueError,
                     "byte string too long (65 bytes, at most 64)");
    // 64 characters of two UTF-8 bytes each are 64 bytes in Windows-1250: accepted.
    std::string s;
    // The limit applies after encoding: s is 128 bytes long in UTF-8, and a check on the typed
    // text would wrongly refuse it.
    for (int i = 0; i < 64; ++i) s += "\xc3\xa1";
    EXPECT_EQ(cell_value_from_text(s, K::bytes).as_bytes(), std::string(64, '\xe1'));
}

TEST(CellText, TypeDescription) {
    struct Case {
        char type;
        const char* text;
    };
    // The codes B, O and H share one description.
    for (const Case& c : {Case{'B', "unsigned 8-bit cell, 0..255"}, Case{'O', "unsigned 8-bit cell, 0..255"},
                          Case{'H', "unsigned 8-bit cell, 0..255"}, Case{'M', "signed 16-bit cell, -32768..32767"},
                          Case{'W', "unsigned 16-bit cell, 0..65535"}, Case{'D', "64-bit real cell"},
                          Case{'$', "text cell, at most 64 bytes in Windows-1250"}}) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(cell_type_description(c.type), c.text);
    }
    // The C long of the platform.
    EXPECT_EQ(cell_type_description('L'), sizeof(ItemLong) == 8
                                              ? "signed 64-bit cell, -9223372036854775808..9223372036854775807"
                                              : "signed 32-bit cell, -2147483648..2147483647");
    EXPECT_THROW_MSG(cell_type_description('X'), ValueError, "no cell has the type code X");
    // A code that cannot be printed is shown as an escape, so the message holds the four
    // characters \x01 and no raw control byte.
    EXPECT_THROW_MSG(cell_type_description('\x01'), ValueError, "no cell has the type code \\x01");
}

TEST(CellText, WriteOutcome) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The arguments are the value asked for, the value read back and the type code. When the two
    // values differ, the message gives both and the range that explains it: 300 - 256 = 44 here,
    // and -1 + 65536 = 65535 in the next check.
    EXPECT_EQ(cell_write_outcome(CellValue(300), CellValue(44), 'B'), "300 stored as 44: unsigned 8-bit cell, 0..255");
    EXPECT_EQ(cell_write_outcome(CellValue(-1), CellValue(65535), 'W'),
              "-1 stored as 65535: unsigned 16-bit cell, 0..65535");
    EXPECT_EQ(cell_write_outcome(CellValue(44), CellValue(44), 'B'), "written");
    // A lost sign of zero does not count as a change, because the two zeros are equal.
    EXPECT_EQ(cell_write_outcome(CellValue(-0.0), CellValue(0.0), 'D'), "written");
    // Plain floating-point equality would report NaN as altered, although the cell holds just what
    // was asked for.
    EXPECT_EQ(cell_write_outcome(CellValue(nan), CellValue(nan), 'D'), "written");
    EXPECT_EQ(cell_write_outcome(CellValue::bytes("ab"), CellValue::bytes("ab"), '$'), "written");
    // Another program wrote between the write and the read back: the operator sees what is held.
    EXPECT_EQ(cell_write_outcome(CellValue::bytes("ab"), CellValue::bytes("x"), '$'),
              "ab stored as x: text cell, at most 64 bytes in Windows-1250");
}

}  // namespace

namespace {

// Typed text is refused whenever the cell cannot hold the value as typed: nothing is reduced.
TEST(CellText, TypedTextFitsTheCellOrIsRefused) {
    struct Case {
        std::string text;
        char type;
        std::optional<CellValue> expected;
        std::string refusal;  // the message when expected is empty
    };
    // The width of an L cell follows the platform's ItemLong, 8 or 4 bytes, so its largest value,
    // the first one beyond it and the range text are chosen to match.
    const std::string long_is_64 = sizeof(ItemLong) == 8 ? "9223372036854775807" : "2147483647";
    const std::string long_over = sizeof(ItemLong) == 8 ? "9223372036854775808" : "2147483648";
    const std::string long_range =
        sizeof(ItemLong) == 8 ? "-9223372036854775808..9223372036854775807" : "-2147483648..2147483647";
    // Rows at the edges come in pairs, such as 65535 and 70000 for W or -32768 and 32768 for M. A
    // range refusal quotes the number without its blanks but with its underscore, as in 70_000. A
    // decimal comma earns a hint when replacing it gives a number: 160,5 suggests 160.5, while
    // 1,000,5 has two commas and gets no hint.
    const std::vector<Case> cases = {
        {"255", 'B', CellValue(255), ""},
        {"0", 'O', CellValue(0), ""},
        {"256", 'H', std::nullopt, "256 is outside 0..255 of an unsigned 8-bit cell"},
        {"300", 'B', std::nullopt, "300 is outside 0..255 of an unsigned 8-bit cell"},
        {"-1", 'B', std::nullopt, "-1 is outside 0..255 of an unsigned 8-bit cell"},
        {"65535", 'W', CellValue(65535), ""},
        {"70000", 'W', std::nullopt, "70000 is outside 0..65535 of an unsigned 16-bit cell"},
        {" 70_000 ", 'W', std::nullopt, "70_000 is outside 0..65535 of an unsigned 16-bit cell"},
        {"-32768", 'M', CellValue(-32768), ""},
        {"32768", 'M', std::nullopt, "32768 is outside -32768..32767 of a signed 16-bit cell"},
        {long_is_64, 'L', CellValue(std::stoll(long_is_64)), ""},
        {long_over, 'L', std::nullopt,
         long_over + " is outside " + long_range + " of a signed " + std::to_string(sizeof(ItemLong) * 8) +
             "-bit cell"},
        // Beyond 64 bits: a value modulo 2^64 that happens to fit must not slip through.
        {"18446744073709551617", 'B', std::nullopt, "18446744073709551617 is outside 0..255 of an unsigned 8-bit cell"},
        {"1.5", 'B', std::nullopt, "conversion of 1.5 to int failed"},
        {"160.5", 'D', CellValue(160.5), ""},
        {"7", 'D', CellValue(7.0), ""},
        {"160,5", 'D', std::nullopt, "conversion of 160,5 to float failed; use a decimal point: 160.5"},
        {" 1,5e3 ", 'D', std::nullopt, "conversion of  1,5e3  to float failed; use a decimal point: 1.5e3"},
        {"1,000,5", 'D', std::nullopt, "conversion of 1,000,5 to float failed"},
        {"abc", 'D', std::nullopt, "conversion of abc to float failed"},
        {std::string(64, 'a'), '$', CellValue::bytes(std::string(64, 'a')), ""},
        {std::string(65, 'a'), '$', std::nullopt,
         "a text of 65 bytes in Windows-1250 does not fit a text cell of at most 64 bytes"},
        {"1", 'X', std::nullopt, "no cell has the type code X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " into " + c.type);
        // A filled expected means that the text is accepted with just that value. Otherwise both
        // the error type and the full message count, since the operator reads the message.
        if (c.expected) {
            EXPECT_EQ(cell_value_from_typed_text(c.text, c.type), *c.expected);
        } else {
            EXPECT_THROW_MSG(cell_value_from_typed_text(c.text, c.type), ValueError, c.refusal);
        }
    }
}

TEST(CellText, WriteOfTypedText) {
    // One buffer serves the three cells below, one after another. Alignment to 8 suits the real
    // cell, and 64 bytes are the most a text cell may hold.
    alignas(8) unsigned char data[64] = {};
    const ShCell u8(data, 'B');
    // Gives the cell a known value, which the report of the next write must name as the one it
    // replaced.
    u8.write(CellValue(3));

    // The result holds the value found before the write, the value converted from the text and the
    // value read back afterwards. Here the last two agree, so the outcome says "written" and not
    // "stored as".
    const CellTextWrite w = write_cell_text(u8, "SYS_MODE", "200");
    EXPECT_EQ(w.before, CellValue(3));
    EXPECT_EQ(w.written, CellValue(200));
    EXPECT_EQ(w.after, CellValue(200));
    EXPECT_EQ(w.outcome, "SYS_MODE: 200 written, was 3");

    // A refusal names the variable, says nothing was written, and leaves the cell as it was.
    EXPECT_THROW_MSG(write_cell_text(u8, "SYS_MODE", "300"), ValueError,
                     "SYS_MODE: 300 is outside 0..255 of an unsigned 8-bit cell; nothing written");
    // Still 200, and not 44, which 300 would leave if it were reduced modulo 256.
    EXPECT_EQ(u8.read(), CellValue(200));
    // Scripts that ask for the reduction get it, and are told what the cell holds.
    EXPECT_EQ(write_cell_text(u8, "SYS_MODE", "300", IntegerFit::wrap).outcome,
              "SYS_MODE: 300 stored as 44: unsigned 8-bit cell, 0..255, was 200");

    const ShCell real(data, 'D');
    // The buffer still holds what the 8-bit cell left there, so a real is written first to make
    // "was 182.5" predictable.
    real.write(CellValue(182.5));
    EXPECT_EQ(write_cell_text(real, "WATER_SETPOINT", "150.5").outcome, "WATER_SETPOINT: 150.5 written, was 182.5");

    // The error keeps its type: a character Windows-1250 cannot encode is an EncodingError.
    const ShCell text(data, '$');
    text.write(CellValue::bytes("old"));
    // Checks the error type alone: the variable's name must not be added at the cost of turning
    // the error into a more general one. The read after it shows that the old text stayed.
    EXPECT_THROW(write_cell_text(text, "NOTE", "\xe2\x98\x83"), EncodingError);
    EXPECT_EQ(text.read(), CellValue::bytes("old"));
    // An empty text is shown in quotes, written or found.
    EXPECT_EQ(write_cell_text(text, "NOTE", "").outcome, "NOTE: \"\" written, was old");
    // Depends on the write just before, which emptied the cell: the quotes now appear around the
    // old value instead of the new one.
    EXPECT_EQ(write_cell_text(text, "NOTE", "new").outcome, "NOTE: new written, was \"\"");
}

}  // namespace
