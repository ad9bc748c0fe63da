#pragma once
// The library's texts (UTF-8) as Qt's, and the read-only list item the viewer's dialogs show them in.
#include <QDir>
#include <QStandardPaths>
#include <QString>
#include <QTableWidgetItem>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "plantlib/cell_text.hpp"
#include "plantlib/libsh.hpp"
#include "plantlib/number_text.hpp"
#include "viewer_state.hpp"

namespace varlens {

inline QString qt_text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A cell's value as its value cell shows it.
inline QString value_text(const plantlib::CellValue& v) { return qt_text(plantlib::cell_value_text(v)); }

// A real as the value column shows it when View > Round reals is on: rounded to 10 significant
// digits, then written as the number text ("112.10000000000001" -> "112.1", "100.0" stays).
inline QString rounded_real_text(double d) {
    if (!std::isfinite(d)) return value_text(plantlib::CellValue(d));
    // to_chars and from_chars: printf would follow the C locale, which the toolkit sets from the
    // environment (a decimal comma in Czech).
    char digits[40];
    const auto end = std::to_chars(digits, digits + sizeof digits, d, std::chars_format::general, 10).ptr;
    double rounded = d;
    std::from_chars(digits, end, rounded);
    return qt_text(plantlib::format_real(rounded));
}

// The name of a variable (index in state().vars).
inline QString var_name(int var) { return qt_text(state().vars[static_cast<std::size_t>(var)].name); }

// Where a file dialog offers to save `file_name` first: the user's documents folder (the home
// folder when there is none), never the folder the program happened to start in.
inline QString in_documents(const QString& file_name) {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty() || !QDir(dir).exists()) dir = QDir::homePath();
    return QDir(dir).filePath(file_name);
}

// An item no one can edit.
inline QTableWidgetItem* fixed_item(const QString& text) {
    auto* it = new QTableWidgetItem(text);
    it->setFlags(it->flags() & ~Qt::ItemIsEditable);
    return it;
}

}  // namespace varlens
