/*
 * Turns table rows into tab-separated text or CSV and picks a CSV separator that suits the user's
 * regional settings. Only the CSV path quotes fields; row_text joins the cells as they are.
 */
#include "table_text.hpp"

#include <QLocale>
#include <QTableWidget>

#ifdef _WIN32
#include "io/windows_api.hpp"
#endif

#include "plantlib/json_text.hpp"
#include "variable_table.hpp"

namespace varlens {

namespace {

// With a comma as separator, the field a,"b" is written as "a,""b""". The closing zero in specials
// ends the set for find_first_of.
void append_field(std::string& out, const QString& field, char separator) {
    const std::string s = field.toStdString();
    const char specials[] = {separator, '"', '\r', '\n', '\0'};
    const bool quote =
        s.find_first_of(specials) != std::string::npos || (!s.empty() && (s.front() == ' ' || s.back() == ' '));
    if (!quote) {
        out += s;
        return;
    }
    out += '"';
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

char csv_list_separator() {
#ifdef _WIN32
    wchar_t list[8] = {};
    // A list separator that is longer than one character or not ASCII does not fit a char, so the
    // decimal point decides instead.
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SLIST, list, 8) > 0 && list[0] > 0 && list[0] < 0x80 &&
        list[1] == 0)
        return static_cast<char>(list[0]);
#endif
    return QLocale().decimalPoint() == QStringLiteral(",") ? ';' : ',';
}

QString csv_separator_choice(char separator) {
    return QStringLiteral("CSV, fields separated by %1 (*.csv)").arg(QChar::fromLatin1(separator));
}

QString row_text(const QTableWidget* table, int row) {
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c) cells.push_back(_text(table, row, c));
    return cells.join(u'\t');
}

std::string rows_csv(const QTableWidget* table, char separator) {
    // The bytes before the name are the UTF-8 mark; the last escape ends there only because n is
    // no hex digit.
    std::string out = "\xef\xbb\xbfname";
    for (const char* label : {"value", "symbolic name", "type"}) {
        out += separator;
        out += label;
    }
    out += plantlib::text_line_end;
    for (int r = 0; r < table->rowCount(); ++r) {
        for (int c = 0; c < table->columnCount(); ++c) {
            if (c) out += separator;
            append_field(out, _text(table, r, c), separator);
        }
        out += plantlib::text_line_end;
    }
    return out;
}

}  // namespace varlens
