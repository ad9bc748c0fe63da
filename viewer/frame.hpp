#pragma once
// The varlens window: every variable of the shared-memory table with its live value, symbolic name
// and kind, filtered by a text typed above the table, refreshed every 100 ms, and written back when
// the operator types a value into a value cell. Around the list: what a write did, a journal with
// undo, a read-only mode, copies, CSV export, snapshots, trends and the filter history; none of it
// changes the list, the refresh, the filter or how an edit is converted.
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "journal.hpp"
#include "snapshot.hpp"
#include "table_text.hpp"

class QAction;
class QLabel;
class QLineEdit;
class QStringListModel;
class QTimer;

namespace varlens {

class StatusLine;
class TrendWindow;
class VariableTable;

// "varlens v5.7": the window's title, and the title of a start-up failure's message box.
QString program_title();

// What the operator chose on the command line.
struct FrameOptions {
    bool read_only = false;  // no cell can be edited; the window says so
    // Opens the table again (open_mem) while there is none or it is empty; errors as open_mem's.
    // Empty: open_mem with the platform's library.
    std::function<void()> reopen_table;
    // Why there is no table, when the start-up could not open one (the window says it and looks
    // for the table every second).
    QString no_table_reason;
};

// The licence notices built into the program (THIRD-PARTY-NOTICES.txt).
QString licence_notices();

// How often the window looks for a table that is not there yet.
inline constexpr int table_poll_ms = 1000;

// Tests and tools reach the widgets by object name: "filter", "variables", "write outcome",
// "read-only banner", "table notice", and the actions by their accessible text ("copy name",
// "read-only", ...).
class MyFrame : public QMainWindow {
    Q_OBJECT
public:
    // Builds, fills and shows the window. Takes the table and ior_to_base as they are now.
    MyFrame();
    explicit MyFrame(const FrameOptions& options);
    ~MyFrame() override;

    // Rebuilds all rows for that filter text.
    void fill_table(const QString& filter = QString());
    // One refresh of the value column and of the trend window, as the timer's tick runs it.
    void refresh();

    bool read_only() const noexcept { return read_only_; }
    void set_read_only(bool on);

    // Writes value into the variable's cell (index in state().vars), journals the write (log and
    // the Writes list) with `origin` saying why, makes it one step to undo, redraws its row and
    // tells the outcome on the status line. Nothing is written in read-only mode (the status
    // line says so); false then.
    bool write_variable(int var, const plantlib::CellValue& value, const QString& origin);
    const std::vector<WriteRecord>& writes() const noexcept { return writes_; }
    // Writes the value the variable held before that write back (itself journaled, and a step
    // of its own to undo).
    bool undo_write(std::size_t index);
    // Undoes the last step not yet undone (Ctrl+Z), then the one before, and so on; redo does
    // the last undone step again (Ctrl+Shift+Z, Ctrl+Y). Both are journaled and say on the status
    // line what they wrote, naming the variable. False when nothing was written.
    bool undo_last_write();
    bool redo_write();
    WritesDialog* writes_dialog();

    // The status line's message (without its time).
    QString status_message() const;
    // Tells the operator on the status line.
    void say_status(const QString& text);

    void take_snapshot();
    const std::optional<Snapshot>& snapshot() const noexcept { return snapshot_; }
    // The variables the filter shows whose value differs from the snapshot's, in row
    // (code-point) order; `hidden`, when given, counts those that differ but the filter hides.
    std::vector<SnapshotDifference> compare_with_snapshot(std::size_t* hidden = nullptr) const;
    // Writes the snapshot's values of those variables back (journaled).
    void restore_from_snapshot(const std::vector<int>& vars);
    CompareDialog* compare_dialog();

    // The variable shown in a row, or -1.
    int row_var(int row) const;
    // The rows the filter shows, as CSV with that field separator (rows_csv), into that file
    // (replaced at once); the status line says how it went. False when it failed.
    bool export_csv(const QString& path, char separator = csv_list_separator());
    // Adds the row's variable to the trend window (numeric kinds only); false when it cannot be
    // plotted.
    bool plot_row(int row);
    TrendWindow* trend_window() const noexcept { return trend_; }

    // The filters used lately, newest first.
    QStringList filter_history() const;
    void remember_filter(const QString& filter);

    // The widest the value column may be after a rebuild (see VariableTable::value_column_cap).
    int value_column_cap() const;

    // View menu: changes stand out; reals rounded.
    void set_highlight_changes(bool on);
    void set_round_reals(bool on);

    // Looks for the table once, as the poll does while there is none or it is empty; true when
    // the window now shows a table with variables.
    bool look_for_table();
    // Whether the window waits for a table (none, or an empty one).
    bool waiting_for_table() const;

    // The About box's text: the version and where the licence notices are.
    static QString about_text();

protected:
    // One refresh per tick of the 100 ms timer.
    void timerEvent(QTimerEvent* event) override;

private:
    void build_layout();
    void build_actions();
    void build_menus();
    void build_filter_history();
    void update_title();
    // The journal's part of a write: writes, reads back, logs, lists it; the index of its record,
    // or none in read-only mode.
    std::optional<std::size_t> journal_write(int var, const plantlib::CellValue& value, const QString& origin);
    // The sentence of one journaled write ("NAME: 150.5 written, was 182.5").
    QString write_sentence(const WriteRecord& rec) const;
    // Undo or redo of one step: the writes, the status line's sentence.
    bool replay_step(const std::vector<std::size_t>& step, bool undo);
    void update_undo_actions();
    void show_table_notice();
    void show_comparison();
    void show_about();
    // The row the context menu was opened on, else the current row; -1 when neither.
    int action_row() const;
    void copy_cell(int column);
    void show_row_menu(const QPoint& pos);

    QLineEdit* filter_ = nullptr;
    VariableTable* table_ = nullptr;
    // Under the table: the outcome of the last write, or why nothing was written.
    StatusLine* status_line_ = nullptr;
    // Above the table, in read-only mode only.
    QLabel* read_only_banner_ = nullptr;
    // In place of the table while there is no table or it is empty.
    QLabel* table_notice_ = nullptr;
    QTimer* table_poll_ = nullptr;
    FrameOptions options_;

    QAction* find_action_ = nullptr;
    QAction* copy_name_action_ = nullptr;
    QAction* copy_value_action_ = nullptr;
    QAction* copy_row_action_ = nullptr;
    QAction* plot_action_ = nullptr;
    QAction* export_action_ = nullptr;
    QAction* snapshot_action_ = nullptr;
    QAction* compare_action_ = nullptr;
    QAction* writes_action_ = nullptr;
    QAction* undo_action_ = nullptr;
    QAction* redo_action_ = nullptr;
    QAction* read_only_action_ = nullptr;
    QAction* quit_action_ = nullptr;
    QAction* about_action_ = nullptr;
    QAction* highlight_action_ = nullptr;
    QAction* round_action_ = nullptr;
    // The actions on a row, in groups, as the context menu lists them; the menu bar takes its
    // Table and Writes menus from the same groups.
    std::vector<std::vector<QAction*>> row_actions_;

    bool read_only_ = false;
    std::vector<WriteRecord> writes_;
    UndoHistory history_;
    WritesDialog* writes_dialog_ = nullptr;
    std::optional<Snapshot> snapshot_;
    CompareDialog* compare_dialog_ = nullptr;
    TrendWindow* trend_ = nullptr;
    QStringListModel* filter_history_ = nullptr;
    int context_row_ = -1;
    int timer_id_ = 0;
};

}  // namespace varlens
