#pragma once
// The varlens window: every variable of the shared-memory table with its live value, symbolic name
// and kind, filtered by a text typed above the table, refreshed every 100 ms, and written back when
// the operator types a value into a value cell.
#include <QLineEdit>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plantlib/libsh.hpp"
#include "plantlib/signals.hpp"

namespace varlens {

// Variable name -> symbolic text shown beside it (what the variable is wired to).
using plantlib::SignalNameMap;

// One variable of the opened table, bound once: its name and its cell in shared memory.
struct Variable {
    std::string_view name;  // owned by the table object
    const plantlib::ShCell* cell;
};

// The value last shown in each variable's value cell, kept per variable of the table (entries are
// added and overwritten, never removed, so a variable the filter hides keeps its entry).
// Shared-memory texts are kept as their raw bytes: Windows-1250 decoding is a function of the
// bytes, so equal bytes always show the same text, and comparing bytes spares a decode per row
// and tick. A change of bytes that decodes to the same text is redrawn, which shows the same text.
class MemCache {
public:
    // Forgets everything; room for `n` variables.
    void reset(std::size_t n);
    // The value last shown for variable `var` (index in state().vars), or null.
    const plantlib::CellValue* find(int var) const noexcept {
        return has_[static_cast<std::size_t>(var)] ? &value_[static_cast<std::size_t>(var)] : nullptr;
    }
    void set(int var, const plantlib::CellValue& v) noexcept {
        value_[static_cast<std::size_t>(var)] = v;
        has_[static_cast<std::size_t>(var)] = true;
    }
    // By name; none when the variable was never shown or is not in the table.
    std::optional<plantlib::CellValue> get(std::string_view name) const;
    // Number of variables with a cached value.
    std::size_t size() const noexcept;

private:
    std::vector<plantlib::CellValue> value_;
    std::vector<bool> has_;
};

// The viewer's process-wide state. `mem` is opened first of all (open_mem); `ior_to_base` is filled
// before any window exists and not changed afterwards.
struct ViewerState {
    std::unique_ptr<plantlib::KelLibSh> mem;
    // The table's variables in table order, and the index of each name in it.
    std::vector<Variable> vars;
    std::unordered_map<std::string_view, int> var_index;
    MemCache mem_cache;
    SignalNameMap ior_to_base;
    // Set while the delegate has a cell editor open (the refresh then leaves the value cell at the
    // current position alone).
    bool editor_active = false;
};
ViewerState& state();

// Opens the shared-memory table (the platform's libsh when `library` is empty) and binds every
// variable; replaces a table opened before and forgets what was shown of it. Errors of KelLibSh
// reach the caller.
void open_mem(const std::string& library = {});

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

// The filter text cut into pieces: lower case, stripped; split at every "|" when there is one,
// else at every ","; pieces not trimmed; empty pieces dropped, repeated pieces kept once.
QStringList filter_pieces(const QString& text);

// Prints one line to standard output at once (the viewer's few messages go there).
void say(std::string_view line);

class Delegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    // An editor closed without committing (Escape) also ends the skip of the current cell;
    // otherwise that cell would stop showing live values until the next commit.
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
};

class MyFrame : public QMainWindow {
    Q_OBJECT
public:
    // Builds, fills and shows the window. Takes the table and ior_to_base as they are now.
    MyFrame();
    ~MyFrame() override;

    // Rebuilds all rows for that filter text.
    void fill_table(const QString& filter = QString());
    // One refresh of the value column, as the timer's tick runs it.
    void refresh();

    QLineEdit* lineedit = nullptr;
    QTableWidget* table = nullptr;
    bool _table_lock = false;

public slots:
    void on_text_change(const QString& text);
    void on_cell_change(int row, int column);

protected:
    // One refresh of the value column per tick of the 100 ms timer.
    void timerEvent(QTimerEvent* event) override;

private:
    // A variable as the filter and the rows need it, prepared once: texts are shared, so
    // putting them into items allocates no text.
    struct Entry {
        int var;           // index in state().vars
        QString name;      // as shown in column 0
        QString lower;     // name in lower case, for the filter
        QString symbolic;  // column 2, "" when it has none
        QString symbolic_lower;
        bool has_symbolic;
    };
    std::vector<Entry> entries_;  // in ascending code-point order of name
    // The variable of each row, as the rebuild put its name into column 0 (names are never
    // edited), so a refresh tick need not visit the name items.
    std::vector<int> row_vars_;
    int timer_id_ = 0;
};

}  // namespace varlens
