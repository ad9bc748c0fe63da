#include "table_text.hpp"

#include <QTableWidget>

#include "plantlib/json_text.hpp"
#include "variable_table.hpp"

namespace varlens {

namespace {

void append_field(std::string& out, const QString& field) {
    const std::string s = field.toStdString();
    const bool quote =
        s.find_first_of(",\"\r\n") != std::string::npos || (!s.empty() && (s.front() == ' ' || s.back() == ' '));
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

QString row_text(const QTableWidget* table, int row) {
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c) cells.push_back(_text(table, row, c));
    return cells.join(u'\t');
}

std::string rows_csv(const QTableWidget* table) {
    std::string out = "name,value,symbolic name,type";
    out += plantlib::text_line_end;
    for (int r = 0; r < table->rowCount(); ++r) {
        for (int c = 0; c < table->columnCount(); ++c) {
            if (c) out += ',';
            append_field(out, _text(table, r, c));
        }
        out += plantlib::text_line_end;
    }
    return out;
}

}  // namespace varlens
