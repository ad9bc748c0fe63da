#pragma once
// The library's texts (UTF-8) as Qt's, and the read-only list item the viewer's dialogs show them in.
#include <QString>
#include <QTableWidgetItem>

#include <cstddef>
#include <string_view>

#include "plantlib/cell_text.hpp"
#include "plantlib/libsh.hpp"
#include "viewer_state.hpp"

namespace varlens {

inline QString qt_text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A cell's value as its value cell shows it.
inline QString value_text(const plantlib::CellValue& v) { return qt_text(plantlib::cell_value_text(v)); }

// The name of a variable (index in state().vars).
inline QString var_name(int var) { return qt_text(state().vars[static_cast<std::size_t>(var)].name); }

// An item no one can edit.
inline QTableWidgetItem* fixed_item(const QString& text) {
    auto* it = new QTableWidgetItem(text);
    it->setFlags(it->flags() & ~Qt::ItemIsEditable);
    return it;
}

}  // namespace varlens
