#pragma once
// The table's rows as text for others: the clipboard and CSV files.
#include <QString>

#include <QStringList>

#include <string>
#include <vector>

class QTableWidget;

namespace varlens {

// The four cells of a row separated by tabs (pasted into a spreadsheet, they fill four columns).
QString row_text(const QTableWidget* table, int row);

// Every row of the table as CSV in UTF-8: a header line "name,value,symbolic name,type", then
// one line per row; a field holding a comma, a double quote, a line break or a blank at either
// end is quoted, with double quotes doubled. Lines end as the platform's text files do.
std::string rows_csv(const QTableWidget* table);

// Lines of fields as CSV by the same rules (the first line is the caller's header).
std::string csv_text(const std::vector<QStringList>& lines);

}  // namespace varlens
