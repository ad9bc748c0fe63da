#include "variable_table.hpp"

#include <QHeaderView>
#include <QResizeEvent>

#include <algorithm>
#include <exception>
#include <numeric>
#include <optional>

#include "delegate.hpp"
#include "plantlib/cell_text.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/filter.hpp"
#include "qt_text.hpp"
#include "viewer_state.hpp"

namespace varlens {

using plantlib::CellValue;

namespace {

// Sets the flag for the life of a handler and clears it on every way out.
class TableLock {
public:
    explicit TableLock(bool& flag) noexcept : flag_(flag) { flag_ = true; }
    ~TableLock() { flag_ = false; }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    bool& flag_;
};

// The variable of a row: the index its name cell carries, or the name looked up when the cell
// was not made by a rebuild.
int row_variable(const QTableWidget* table, int row) {
    const auto& st = varlens::state();
    if (const QTableWidgetItem* it = table->item(row, 0)) {
        const QVariant v = it->data(VarIndexRole);
        if (v.isValid()) {
            const int var = v.toInt();
            if (var >= 0 && static_cast<std::size_t>(var) < st.vars.size()) return var;
        }
    }
    const std::string name = _text(table, row, 0).toStdString();
    const auto it = st.var_index.find(name);
    if (it == st.var_index.end())
        throw plantlib::KeyError("variable \"" + name + "\" of row " + std::to_string(row) +
                                 " is not in the shared-memory table");
    return it->second;
}

const QString& kind_text(CellValue::Kind k) {
    static const QString texts[] = {QStringLiteral("int"), QStringLiteral("float"), QStringLiteral("str")};
    return texts[static_cast<int>(k)];
}

}  // namespace

QTableWidgetItem* _item(const QString& text, bool editable) {
    auto* it = new QTableWidgetItem(text);
    Qt::ItemFlags flags = it->flags() & ~Qt::ItemIsSelectable;
    if (!editable) flags &= ~Qt::ItemIsEditable;
    it->setFlags(flags);
    return it;
}

QString _text(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* it = table->item(row, column);
    return it ? it->text() : QString();
}

void update_row(QTableWidget* table, int row, bool ignore_cache) {
    update_row(table, row, row_variable(table, row), ignore_cache);
}

void update_row(QTableWidget* table, int row, int var, bool ignore_cache) {
    auto& st = varlens::state();
    const plantlib::ShCell& cell = *st.vars[static_cast<std::size_t>(var)].cell;
    const CellValue v = cell.read();
    const CellValue* shown = st.mem_cache.find(var);
    if (!ignore_cache && shown && *shown == v) return;
    if (shown && !same_value(*shown, v)) note_change(var, *shown, v);
    const QString text = value_text(v);
    QTableWidgetItem* item = _item(text, true);
    // The whole value even where the column is too narrow for it, and what the cell can hold.
    item->setToolTip(text + u'\n' + type_tooltip(cell.type()));
    // A screen reader reads the value as the cell's name and what the cell can hold as its
    // description.
    item->setData(Qt::AccessibleDescriptionRole, type_tooltip(cell.type()));
    table->setItem(row, 1, item);
    st.mem_cache.set(var, v);
}

VariableTable::VariableTable(QWidget* parent) : QTableWidget(parent) {
    verticalHeader()->hide();
    horizontalHeader()->setMinimumSectionSize(5);
    // The order matters: the default size is held at the minimum in force when it is set, so
    // rows keep the style's compact height while the minimum drops to 1.
    verticalHeader()->setDefaultSectionSize(1);
    verticalHeader()->setMinimumSectionSize(1);
    setItemDelegate(new Delegate(this));
    setContentsMargins(0, 0, 0, 0);
    setColumnCount(4);
    setHorizontalHeaderLabels(
        {QStringLiteral("name"), QStringLiteral("value"), QStringLiteral("symbolic name"), QStringLiteral("type")});
    setColumnWidth(0, 5);
    // The last column takes the room left, so the table fills the window.
    horizontalHeader()->setStretchLastSection(true);
    edit_triggers_ = editTriggers();
    bind_variables();
    connect(this, &QTableWidget::cellChanged, this, &VariableTable::on_cell_change);
}

void VariableTable::bind_variables() {
    entries_.clear();
    row_vars_.clear();
    var_rows_.assign(varlens::state().vars.size(), -1);
    for (int& w : content_width_) w = 0;
    // Names and symbolic texts are fixed once the table is open and the start-up has run, so their
    // display and lower-case forms are made once, not on every keystroke of the filter.
    const auto& st = varlens::state();
    std::vector<int> order(st.vars.size());
    std::iota(order.begin(), order.end(), 0);
    // Byte order of UTF-8 is code-point order.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return st.vars[static_cast<std::size_t>(a)].name < st.vars[static_cast<std::size_t>(b)].name;
    });
    entries_.reserve(order.size());
    for (int var : order) {
        const std::string_view name = st.vars[static_cast<std::size_t>(var)].name;
        Entry e;
        e.var = var;
        e.name = qt_text(name);
        e.lower = plantlib::unicode_lower(name);
        const std::string* sym = st.ior_to_base.find(name);
        e.has_symbolic = sym != nullptr;
        if (e.has_symbolic) {
            e.symbolic = qt_text(*sym);
            e.symbolic_lower = plantlib::unicode_lower(*sym);
        }
        entries_.push_back(std::move(e));
    }
}

void VariableTable::fill(const QString& filter) {
    const plantlib::VariableFilter pieces(filter.toStdString());
    {
        // A rebuild is never skipped: it takes the flag without testing it.
        TableLock lock(locked_);
        try {
            setRowCount(0);
            row_vars_.clear();
            std::fill(var_rows_.begin(), var_rows_.end(), -1);
            std::vector<const Entry*> rows;
            rows.reserve(entries_.size());
            for (const Entry& e : entries_) {
                if (pieces.matches_lower(e.lower, e.has_symbolic ? &e.symbolic_lower : nullptr)) rows.push_back(&e);
            }
            // Rows are made in one step: appending them one by one costs the header a pass each.
            setRowCount(static_cast<int>(rows.size()));
            const auto& vars = varlens::state().vars;
            for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
                const Entry& e = *rows[static_cast<std::size_t>(r)];
                QTableWidgetItem* name = _item(e.name);
                name->setData(VarIndexRole, e.var);
                setItem(r, 0, name);
                const plantlib::ShCell& cell = *vars[static_cast<std::size_t>(e.var)].cell;
                QTableWidgetItem* type = _item(kind_text(cell.kind()));
                type->setToolTip(type_tooltip(cell.type()));
                type->setData(Qt::AccessibleDescriptionRole, type_tooltip(cell.type()));
                setItem(r, 3, type);
                setItem(r, 2, _item(e.symbolic));
                row_vars_.push_back(e.var);
                var_rows_[static_cast<std::size_t>(e.var)] = r;
                update_row(this, r, e.var, true);
            }
        } catch (const std::exception& e) {
            report_failure("rebuild", e);
        }
    }
    keep_column_widths();
}

void VariableTable::keep_column_widths() {
    // The last column is the header's to stretch.
    for (int c = 0; c < 3; ++c) {
        resizeColumnToContents(c);
        content_width_[c] = std::max(content_width_[c], columnWidth(c));
        if (c != 1) setColumnWidth(c, content_width_[c]);
    }
    cap_value_column();
}

void VariableTable::refresh() {
    if (locked_) return;
    {
        TableLock lock(locked_);
        try {
            const int current_row = currentRow();
            const bool skip_current = varlens::state().editor_active && currentColumn() == 1;
            const int rows = rowCount();
            // Rows made by anything but a rebuild are found by their name cell.
            const bool bound = row_vars_.size() == static_cast<std::size_t>(rows);
            for (int r = 0; r < rows; ++r) {
                if (skip_current && r == current_row) continue;
                if (bound)
                    update_row(this, r, row_vars_[static_cast<std::size_t>(r)], false);
                else
                    update_row(this, r, false);
            }
        } catch (const std::exception& e) {
            report_failure("refresh", e);
        }
    }
    // Changed cells fade out between changes: their items stay, only their background is redrawn.
    const auto& st = varlens::state();
    if (st.last_change != 0 && now_ms() - st.last_change <= highlight_ms + 100) viewport()->update();
}

void VariableTable::on_cell_change(int row, int /*column: only value cells are editable*/) {
    // Set: the change came from the program's own redraw.
    if (locked_) return;
    TableLock lock(locked_);
    try {
        const int var = row_variable(this, row);
        const Variable& v = varlens::state().vars[static_cast<std::size_t>(var)];
        const QString name = qt_text(v.name);
        const std::string text = _text(this, row, 1).toStdString();
        if (read_only_) {
            // An edit reached the table in spite of the mode (a program's editItem): nothing goes out.
            emit edit_refused(name + QStringLiteral(": read-only, nothing written"));
        } else {
            std::optional<CellValue> value;
            try {
                // Typed text is checked against the cell: a value it cannot hold is refused with
                // its range, never reduced into the running plant.
                value = plantlib::cell_value_from_typed_text(text, v.cell->type());
            } catch (const plantlib::Error& e) {
                // The operator is told why and sees the stored value again.
                say(e.what());
                emit edit_refused(name + QStringLiteral(": ") + QString::fromUtf8(e.what()) +
                                  QStringLiteral("; nothing written"));
            }
            if (value) emit value_entered(var, *value);
        }
    } catch (const std::exception& e) {
        report_failure("edit", e);
    }
    // The cell shows what shared memory holds now; after a refused text, the unchanged value.
    try {
        update_row(this, row, true);
    } catch (const std::exception& e) {
        report_failure("redraw", e);
    }
}

void VariableTable::set_read_only(bool on) {
    read_only_ = on;
    setEditTriggers(on ? QAbstractItemView::NoEditTriggers : edit_triggers_);
}

int VariableTable::row_var(int row) const {
    if (row < 0 || row >= rowCount()) return -1;
    if (row_vars_.size() == static_cast<std::size_t>(rowCount())) return row_vars_[static_cast<std::size_t>(row)];
    try {
        return row_variable(this, row);
    } catch (const plantlib::Error&) {
        return -1;
    }
}

bool VariableTable::shows_variable(int var) const {
    if (var < 0 || static_cast<std::size_t>(var) >= var_rows_.size()) return false;
    const int r = var_rows_[static_cast<std::size_t>(var)];
    // Rows made by anything but a rebuild are not bound.
    return r >= 0 && r < rowCount() && row_var(r) == var;
}

std::vector<int> VariableTable::variable_order() const {
    std::vector<int> order;
    order.reserve(entries_.size());
    for (const Entry& e : entries_) order.push_back(e.var);
    return order;
}

void VariableTable::redraw_variable(int var) {
    if (locked_) return;
    TableLock lock(locked_);
    for (int r = 0; r < rowCount(); ++r)
        if (row_var(r) == var) update_row(this, r, var, true);
}

int VariableTable::value_column_cap() const { return viewport()->width() / 3; }

void VariableTable::cap_value_column() {
    if (content_width_[1] <= 0) return;
    const int width =
        std::max(horizontalHeader()->minimumSectionSize(), std::min(content_width_[1], value_column_cap()));
    if (columnWidth(1) != width) setColumnWidth(1, width);
}

bool VariableTable::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (read_only_ && index.isValid() && index.column() == 1 && (edit_triggers_ & trigger)) {
        const int var = row_var(index.row());
        emit edit_refused((var >= 0 ? var_name(var) + QStringLiteral(": ") : QString()) +
                          QStringLiteral("read-only, nothing can be written (Table > Read-only turns it off)"));
        return false;
    }
    return QTableWidget::edit(index, trigger, event);
}

void VariableTable::resizeEvent(QResizeEvent* event) {
    QTableWidget::resizeEvent(event);
    cap_value_column();
}

}  // namespace varlens
