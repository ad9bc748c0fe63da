#pragma once
// The table's rows as text for others: the clipboard and CSV files.
#include <QString>

#include <string>

class QTableWidget;

namespace varlens {

// The four cells of a row separated by tabs (pasted into a spreadsheet, they fill four columns).
QString row_text(const QTableWidget* table, int row);

// Every row of the table as CSV in UTF-8 with a byte-order mark (a spreadsheet then reads the
// letters right): a header line "name<sep>value<sep>symbolic name<sep>type", then one line per
// row; a field holding the separator, a double quote, a line break or a blank at either end is
// quoted, with double quotes doubled. Lines end as the platform's text files do.
std::string rows_csv(const QTableWidget* table, char separator = ',');

// The field separator a spreadsheet of the user's settings expects: the list separator of
// Windows' regional settings; elsewhere ";" where the decimal point is a comma, else ",".
char csv_list_separator();
// How the export dialog offers a separator ("CSV, fields separated by ; (*.csv)").
QString csv_separator_choice(char separator);

}  // namespace varlens
