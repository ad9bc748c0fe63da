#pragma once
// The varlens window: every variable of the shared-memory table with its live value, symbolic name
// and kind, filtered by a text typed above the table, refreshed every 100 ms, and written back when
// the operator types a value into a value cell.
#include <QAction>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plantlib/libsh.hpp"
#include "plantlib/signals.hpp"
#include "journal.hpp"
#include "snapshot.hpp"

class QCompleter;
class QStringListModel;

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
    // When each variable's shown value last changed (now_ms(); 0: not since the table was opened),
    // and the latest of these: the delegate fades a changed value cell out from it.
    std::vector<qint64> changed_at;
    qint64 last_change = 0;
    // The clock of the change times, in milliseconds; empty: a monotonic clock. Tests set it.
    std::function<qint64()> clock;
};
ViewerState& state();

// Milliseconds on the change clock (state().clock when set), never 0.
qint64 now_ms();

// How long a changed value cell stands out.
inline constexpr qint64 highlight_ms = 3000;
// The background of a value cell whose value changed age_ms ago: strongest at once, fading to
// nothing at highlight_ms; an invalid colour when there is nothing to show.
QColor change_highlight(qint64 age_ms);

// Whether two values read from a cell show the same value: a NaN is the same as a NaN (unlike
// operator==, which the refresh uses, so a NaN cell is redrawn on every tick but does not stand out).
bool same_value(const plantlib::CellValue& a, const plantlib::CellValue& b) noexcept;

// The tooltip of a type cell: the type code, the cell's width and range ("type B: unsigned 8-bit
// cell, 0..255").
const QString& type_tooltip(char type);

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

// The filter text cut into pieces by plantlib::filter_pieces (the one filter of the viewer and
// plantctl): lower case, stripped; split at every "|" when there is one, else at every ",";
// pieces not trimmed; empty pieces dropped, repeated pieces kept once.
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

protected:
    // A value cell whose value changed lately gets a fading background, from its variable's change
    // time: the items stay as the refresh left them.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class TrendWindow;

// What the operator chose on the command line.
struct FrameOptions {
    bool read_only = false;  // no cell can be edited; the title says so
};

class MyFrame : public QMainWindow {
    Q_OBJECT
public:
    // Builds, fills and shows the window. Takes the table and ior_to_base as they are now.
    MyFrame();
    explicit MyFrame(const FrameOptions& options);
    ~MyFrame() override;

    // Rebuilds all rows for that filter text.
    void fill_table(const QString& filter = QString());
    // One refresh of the value column, as the timer's tick runs it.
    void refresh();

    QLineEdit* lineedit = nullptr;
    QTableWidget* table = nullptr;
    bool _table_lock = false;

    // --- Beyond the bare list: what a write did, a journal with undo, a read-only mode, copies,
    // CSV export, snapshots, trends, filter history. None of it changes the list, the refresh, the
    // filter or how an edit is converted.

    // Under the table: the outcome of the last write, or why nothing was written.
    QLabel* status_line = nullptr;

    bool read_only() const noexcept { return read_only_; }
    void set_read_only(bool on);

    // Writes value into the variable's cell (index in state().vars), journals the write (log and
    // the Writes list) with `origin` saying why, redraws its row and tells the outcome on the
    // status line. Nothing is written in read-only mode (the status line says so); false then.
    bool write_variable(int var, const plantlib::CellValue& value, const QString& origin);
    const std::vector<WriteRecord>& writes() const noexcept { return writes_; }
    // Writes the value the variable held before that write back (itself journaled).
    bool undo_write(std::size_t index);
    bool undo_last_write();
    WritesDialog* writes_dialog();

    void take_snapshot();
    const std::optional<Snapshot>& snapshot() const noexcept { return snapshot_; }
    // The variables whose value differs from the snapshot's, in row (code-point) order.
    std::vector<SnapshotDifference> compare_with_snapshot() const;
    // Writes the snapshot's values of those variables back (journaled).
    void restore_from_snapshot(const std::vector<int>& vars);
    CompareDialog* compare_dialog();

    // The variable shown in a row, or -1.
    int row_var(int row) const;
    // The rows the filter shows, as CSV, into that file (replaced at once); the status line says
    // how it went. False when it failed.
    bool export_csv(const QString& path);
    // Adds the row's variable to the trend window (numeric kinds only); false when it cannot be
    // plotted.
    bool plot_row(int row);
    TrendWindow* trend_window() const noexcept { return trend_; }

    // The filters used lately, newest first.
    QStringList filter_history() const;
    void remember_filter(const QString& filter);

    // The widest the value column may be after a rebuild: a third of the table's visible width,
    // so the symbolic names stay in view (the full value is in the cell's tooltip).
    int value_column_cap() const;

    QAction* copy_name_action = nullptr;
    QAction* copy_value_action = nullptr;
    QAction* copy_row_action = nullptr;
    QAction* export_action = nullptr;
    QAction* plot_action = nullptr;
    QAction* snapshot_action = nullptr;
    QAction* compare_action = nullptr;
    QAction* writes_action = nullptr;
    QAction* undo_action = nullptr;
    QAction* read_only_action = nullptr;
    QAction* find_action = nullptr;

public slots:
    void on_text_change(const QString& text);
    void on_cell_change(int row, int column);

protected:
    // One refresh of the value column per tick of the 100 ms timer.
    void timerEvent(QTimerEvent* event) override;
    // The value column's cap follows the table's visible width.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_actions();
    void update_title();
    void say_status(const QString& text);
    // The row the context menu was opened on, else the current row; -1 when neither.
    int action_row() const;
    void copy_cell(int column);
    void cap_value_column();
    void redraw_variable(int var);

    bool read_only_ = false;
    std::vector<WriteRecord> writes_;
    WritesDialog* writes_dialog_ = nullptr;
    std::optional<Snapshot> snapshot_;
    CompareDialog* compare_dialog_ = nullptr;
    TrendWindow* trend_ = nullptr;
    QStringListModel* filter_history_ = nullptr;
    int context_row_ = -1;
    QAbstractItemView::EditTriggers edit_triggers_;
    // Column 1's width as the resize to contents left it.
    int value_content_width_ = 0;

    // A variable as the filter and the rows need it, prepared once: texts are shared, so
    // putting them into items allocates no text.
    struct Entry {
        int var;           // index in state().vars
        QString name;      // as shown in column 0
        std::string lower;  // name in lower case (plantlib::unicode_lower), for the filter
        QString symbolic;  // column 2, "" when it has none
        std::string symbolic_lower;
        bool has_symbolic;
    };
    std::vector<Entry> entries_;  // in ascending code-point order of name
    // The variable of each row, as the rebuild put its name into column 0 (names are never
    // edited), so a refresh tick need not visit the name items.
    std::vector<int> row_vars_;
    int timer_id_ = 0;
};

}  // namespace varlens
