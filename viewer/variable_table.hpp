#pragma once
// The list of variables: one row per variable the filter lets through (name, live value, symbolic
// name, kind), rebuilt for each filter text, refreshed on every tick, and the value a cell editor
// commits converted to its variable's kind.
#include <QString>
#include <QTableWidget>

#include <string>
#include <vector>

#include "plantlib/libsh.hpp"

namespace varlens {

// The role under which a name cell carries its variable's index in state().vars.
inline constexpr int VarIndexRole = Qt::UserRole + 1;

// A new table item with that text. No cell can be selected; only value cells are editable.
QTableWidgetItem* _item(const QString& text, bool editable = false);
// The text of the item in that cell ("" when the cell has no item).
QString _text(const QTableWidget* table, int row, int column);
// Redraws the row's value cell from shared memory; unless `ignore_cache`, a value equal to the one
// last shown leaves the cell (and its item) untouched. A text byte with no Windows-1250 character
// (0x81, 0x83, 0x88, 0x90, 0x98) shows as U+FFFD, so such a value never stops a refresh or a
// rebuild; committing that text unchanged fails to encode and writes nothing.
void update_row(QTableWidget* table, int row, bool ignore_cache = false);
// The same for a row whose variable (index in state().vars) is already known.
void update_row(QTableWidget* table, int row, int var, bool ignore_cache);

class VariableTable : public QTableWidget {
    Q_OBJECT
public:
    // The columns and the variables as the table and the start-up left them; no rows yet.
    explicit VariableTable(QWidget* parent = nullptr);

    // Takes the variables of the table as it is now (opened again, once it has appeared); the
    // rows stay until the next rebuild.
    void bind_variables();

    // Rebuilds all rows for that filter text.
    void fill(const QString& filter);
    // One refresh of the value column, as the timer's tick runs it; nothing while locked.
    void refresh();

    // Set while a rebuild, a refresh or an edit runs: a cell change then is the program's own
    // redraw, and a refresh waits for the next tick.
    bool locked() const noexcept { return locked_; }
    void set_locked(bool on) noexcept { locked_ = on; }

    // No cell can be edited; an edit that reaches the table anyway writes nothing.
    void set_read_only(bool on);

    // The variable shown in a row, or -1.
    int row_var(int row) const;
    // Whether the filter shows the variable in a row.
    bool shows_variable(int var) const;
    // Every variable of the table, in row (code-point) order, whatever the filter shows.
    std::vector<int> variable_order() const;
    // Redraws the rows of that variable from shared memory, unless the table is locked (an edit
    // redraws its row itself).
    void redraw_variable(int var);

    // The widest the value column may be after a rebuild: a third of the visible width, so the
    // symbolic names stay in view (the full value is in the cell's tooltip).
    int value_column_cap() const;

signals:
    // A committed text, converted to the kind of that variable's cell, to be written.
    void value_entered(int var, const plantlib::CellValue& value);
    // A committed text that writes nothing, and why ("<name>: <why>").
    void edit_refused(const QString& why);

protected:
    // The viewport's resize: the value column's cap follows the visible width.
    void resizeEvent(QResizeEvent* event) override;
    // In read-only mode, what would have opened an editor on a value cell says why it does not.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    void on_cell_change(int row, int column);
    void cap_value_column();
    // The columns as wide as the widest content any rebuild has shown: a narrower filter neither
    // cuts a value nor moves a column.
    void keep_column_widths();

    bool locked_ = false;
    bool read_only_ = false;
    EditTriggers edit_triggers_;
    // The widest contents of columns 0 to 2 any rebuild has shown (column 3 fills the rest).
    int content_width_[3] = {0, 0, 0};

    // A variable as the filter and the rows need it, prepared once: texts are shared, so
    // putting them into items allocates no text.
    struct Entry {
        int var;            // index in state().vars
        QString name;       // as shown in column 0
        std::string lower;  // name in lower case (plantlib::unicode_lower), for the filter
        QString symbolic;   // column 2, "" when it has none
        std::string symbolic_lower;
        bool has_symbolic;
    };
    std::vector<Entry> entries_;  // in ascending code-point order of name
    // The variable of each row, as the rebuild put its name into column 0 (names are never
    // edited), so a refresh tick need not visit the name items; and the row of each variable, -1
    // when the filter hides it.
    std::vector<int> row_vars_;
    std::vector<int> var_rows_;
};

}  // namespace varlens
