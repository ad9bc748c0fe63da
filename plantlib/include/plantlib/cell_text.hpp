#pragma once
// Text of shared-memory cells: how a value is shown, and how a text that an operator typed (in the
// viewer's value column, or on plantctl's command line) becomes a value of the cell's kind. The
// viewer and plantctl both go through these, so the same text is accepted or refused the same way.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plantlib/libsh.hpp"

namespace plantlib {

// Integer text (UTF-8): optional white space, optional "+" or "-", one or more decimal digits,
// optional white space. Single underscores may stand between digits; leading zeros are allowed; no
// decimal point, exponent or base prefix. Digits of every script that Unicode classes as decimal
// digits count, white space is Unicode white space. Any number of digits is accepted: the result
// is the value modulo 2^64 as a two's-complement 64-bit integer, which is exactly what any integer
// cell (at most 64 bits wide) stores. std::nullopt when the text does not match.
std::optional<std::int64_t> cell_text_to_int(std::string_view text);

// Real text (UTF-8): optional white space, optional sign, then a decimal number (digits with an
// optional decimal point, at least one digit, optional exponent "e"/"E" with optional sign and
// digits; single underscores between digits) or "inf", "infinity", "nan" in any letter case, then
// optional white space. Unicode digits and white space as above. The nearest double; a magnitude
// beyond the range of a double gives infinity of that sign. std::nullopt when it does not match.
std::optional<double> cell_text_to_real(std::string_view text);

// The text of a value as the viewer shows it: an integer in decimal digits ("-" before a negative
// one), a real as the library's number text ("1.0", "1e-05", "inf", "nan"), a byte string
// decoded by decode_cell_bytes.
std::string cell_value_text(const CellValue& v);

// A shared-memory text decoded from Windows-1250 into UTF-8. The five bytes without a character
// in Windows-1250 (0x81, 0x83, 0x88, 0x90, 0x98) become U+FFFD, so a stray byte written by
// another program never stops a listing.
std::string decode_cell_bytes(std::string_view bytes);

// The message of a refused conversion: "conversion of {text} to int failed" for an integer kind,
// "conversion of {text} to float failed" for a real; {text} is the entered text as it stands.
std::string conversion_failed_message(std::string_view text, CellValue::Kind kind);

// An entered text converted by the kind of the target cell: integer and real by the grammars above
// (ValueError with conversion_failed_message when the text does not match); a byte string as the
// text encoded in Windows-1250 (EncodingError naming the character Windows-1250 cannot encode;
// ValueError "byte string too long ..." when the encoding exceeds 64 bytes).
CellValue cell_value_from_text(std::string_view text, CellValue::Kind kind);

// What a cell of that type code holds, in the words an operator is told: its kind, width and
// range, e.g. "unsigned 8-bit cell, 0..255", "signed 16-bit cell, -32768..32767", "64-bit real
// cell", "text cell, at most 64 bytes in Windows-1250". The "L" width is the platform's C long.
// ValueError for a code that is not a cell type.
std::string cell_type_description(char type);

// What a write did, for the operator: "written" when the cell holds the value that was written
// (a NaN counts as held when the cell holds a NaN), else "{written} stored as {held}: {type}"
// with the value texts and the type description, e.g. "300 stored as 44: unsigned 8-bit cell, 0..255".
std::string cell_write_outcome(const CellValue& written, const CellValue& held, char type);

// A text an operator typed, converted for a cell of that type code, with every value the cell
// cannot hold refused rather than reduced: an integer outside the cell's range (ValueError
// "70000 is outside 0..65535 of an unsigned 16-bit cell"), a text whose Windows-1250 encoding
// exceeds the cell's 64 bytes, and a decimal comma in a real, which is told how to write it
// ("conversion of 160,5 to float failed; use a decimal point: 160.5"). Every other refusal as
// cell_value_from_text. ValueError for a code that is not a cell type.
CellValue cell_value_from_typed_text(std::string_view text, char type);

// Integers outside a cell's range: refused (what every face does with typed text) or reduced
// modulo 2^width, as the cell assignment itself does, for scripts that rely on the reduction.
enum class IntegerFit { refuse, wrap };

// The sentence every face shows after a write: "WATER_SETPOINT: 150.5 written, was 182.5", or,
// when the cell holds something else than was written, "SYS_MODE: 300 stored as 44: unsigned
// 8-bit cell, 0..255, was 3" (cell_write_outcome between the name and the value before). An
// empty text written or found is shown as "".
std::string cell_write_report(std::string_view name, const CellValue& before, const CellValue& written,
                              const CellValue& after, char type);

// What one write of typed text did: the value the cell held before, the value converted from the
// text, the value the cell holds after, and cell_write_report's sentence.
struct CellTextWrite {
    CellValue before;
    CellValue written;
    CellValue after;
    std::string outcome;
};

// Converts typed text for the cell (cell_value_from_typed_text, or cell_value_from_text with
// IntegerFit::wrap), reads the value before, writes and reads back. A refused text writes nothing
// and throws the conversion's error type (ValueError, EncodingError) with the message
// "NAME: <why>; nothing written".
CellTextWrite write_cell_text(const ShCell& cell, std::string_view name, std::string_view text,
                              IntegerFit fit = IntegerFit::refuse);

}  // namespace plantlib
