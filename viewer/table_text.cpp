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
    std::vector<QStringList> lines;
    lines.reserve(static_cast<std::size_t>(table->rowCount()) + 1);
    lines.push_back(
        {QStringLiteral("name"), QStringLiteral("value"), QStringLiteral("symbolic name"), QStringLiteral("type")});
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c) cells.push_back(_text(table, r, c));
        lines.push_back(std::move(cells));
    }
    return csv_text(lines);
}

std::string csv_text(const std::vector<QStringList>& lines) {
    std::string out;
    for (const QStringList& fields : lines) {
        for (qsizetype c = 0; c < fields.size(); ++c) {
            if (c) out += ',';
            append_field(out, fields[c]);
        }
        out += plantlib::text_line_end;
    }
    return out;
}

}  // namespace varlens
