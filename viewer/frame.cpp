/*
 * Wires a live variable list to an editable, undoable journal of writes. A timer tick calls
 * refresh(), which updates the table and then the trend window. Cell edits, undo, redo and
 * snapshot restores all end in journal_write(), the one place here that writes a cell; it appends
 * to writes_, and history_ refers to those records by index. The constructor has to build widgets
 * first, then actions, then menus, because each stage uses pointers set by the one before. While
 * state().vars is empty, a second timer keeps trying to open the table and a notice takes the
 * list's place.
 */
#include "frame.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStringListModel>
#include <QTimer>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <exception>

#include "plantlib/cell_text.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/files.hpp"
#include "plantlib/logging.hpp"
#include "qt_text.hpp"
#include "status_line.hpp"
#include "table_text.hpp"
#include "trend.hpp"
#include "variable_table.hpp"
#include "version.hpp"
#include "viewer_state.hpp"

namespace varlens {

using plantlib::CellValue;

namespace {

QString clock_text(const QDateTime& t) { return t.toString(QStringLiteral("HH:mm:ss")); }

// remember_filter() drops the oldest entries beyond this number, so the twenty-first distinct
// filter pushes out the first.
constexpr int filter_history_size = 20;

}  // namespace

QString program_title() { return QStringLiteral("varlens v") + qt_text(version::text); }

MyFrame::MyFrame() : MyFrame(FrameOptions{}) {}

// The order matters: set_read_only() uses the banner, the table and the actions, and
// show_table_notice() starts or stops table_poll_, so both come after what they touch has been
// made. The first fill_table() has no filter; later ones follow the filter's text.
MyFrame::MyFrame(const FrameOptions& options) : options_(options), read_only_(options.read_only) {
    // look_for_table() calls this without a check, so an empty function gets its default here,
    // before anything can poll.
    if (!options_.reopen_table) options_.reopen_table = [] { open_mem(); };
    build_layout();
    fill_table();
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) { fill_table(text); });
    // write_variable() lets a failed write's exception through. It is caught here because an
    // exception must not travel back through Qt's signal delivery.
    connect(table_, &VariableTable::value_entered, this, [this](int var, const CellValue& value) {
        try {
            write_variable(var, value, QStringLiteral("edit"));
        } catch (const std::exception& e) {
            report_failure("edit", e);
        }
    });
    connect(table_, &VariableTable::edit_refused, this, &MyFrame::say_status);
    build_actions();
    build_menus();
    build_filter_history();
    // Applies the starting mode to the table, the action, the banner and the title in one go;
    // until now only the flag was set.
    set_read_only(read_only_);
    // No table, or an empty one: the window says so and looks for it until it is there.
    table_poll_ = new QTimer(this);
    table_poll_->setInterval(table_poll_ms);
    connect(table_poll_, &QTimer::timeout, this, &MyFrame::look_for_table);
    show_table_notice();
    // The id is kept because timerEvent() also receives ticks of timers that are not this one.
    timer_id_ = startTimer(100);
    resize(700, 600);
    show();
}

MyFrame::~MyFrame() {
    // The children outlive this part of the window: what they signal while they are torn down (the
    // filter losing the focus ends its editing) must not reach it.
    for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

// The widgets are children of the central widget, which the window owns, so nothing here is
// deleted by hand. The banner and the notice start hidden; set_read_only() and show_table_notice()
// decide later whether they appear.
void MyFrame::build_layout() {
    auto* central = new QWidget(this);
    filter_ = new QLineEdit(central);
    filter_->setObjectName(QStringLiteral("filter"));
    filter_->setAccessibleName(QStringLiteral("filter"));
    filter_->setPlaceholderText(QStringLiteral("filter: name or symbolic name; a|b or a,b for either"));
    table_ = new VariableTable(central);
    table_->setObjectName(QStringLiteral("variables"));
    table_->setAccessibleName(QStringLiteral("variables"));

    // Inside the window, where a kiosk or a maximised window still shows it (a title may not be).
    read_only_banner_ = new QLabel(QStringLiteral("Read-only: values are shown, nothing is written. "
                                                  "Table > Read-only turns it off."),
                                   central);
    read_only_banner_->setObjectName(QStringLiteral("read-only banner"));
    read_only_banner_->setAccessibleName(read_only_banner_->text());
    read_only_banner_->setWordWrap(true);
    read_only_banner_->setMargin(4);
    // A label does not paint its own background by default; without this the background role set
    // next would have no visible effect.
    read_only_banner_->setAutoFillBackground(true);
    read_only_banner_->setBackgroundRole(QPalette::ToolTipBase);
    read_only_banner_->setForegroundRole(QPalette::ToolTipText);
    read_only_banner_->hide();

    table_notice_ = new QLabel(central);
    table_notice_->setObjectName(QStringLiteral("table notice"));
    table_notice_->setAlignment(Qt::AlignCenter);
    table_notice_->setWordWrap(true);
    table_notice_->setMargin(24);
    table_notice_->hide();

    auto* layout = new QVBoxLayout;
    layout->addWidget(read_only_banner_);
    layout->addWidget(filter_);
    layout->addWidget(table_);
    // A hidden widget takes no room in the layout, so the stretch counts only while the notice
    // stands in for the table and lets it fill the space.
    layout->addWidget(table_notice_, 1);
    central->setLayout(layout);
    setCentralWidget(central);

    status_line_ = new StatusLine(this);
    statusBar()->addWidget(status_line_, 1);
}

void MyFrame::build_actions() {
    // The second text serves as both object name and tooltip, so changing it also changes the name
    // by which the action is looked up. The slot hangs on triggered, which a user's choice emits
    // but setChecked() does not; code can therefore set a check mark without running the slot.
    const auto make = [this](const QString& text, const QString& accessible, auto slot) {
        auto* a = new QAction(text, this);
        a->setObjectName(accessible);
        a->setToolTip(accessible);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    // The number is a table column: 0 for the name, 1 for the value. The row copy further down
    // passes -1 for the whole row.
    copy_name_action_ = make(QStringLiteral("Copy name"), QStringLiteral("copy name"), [this] { copy_cell(0); });
    copy_value_action_ = make(QStringLiteral("Copy value"), QStringLiteral("copy value"), [this] { copy_cell(1); });
    copy_value_action_->setShortcut(QKeySequence::Copy);
    // Only while the table has the focus: the filter and a cell editor keep their own Ctrl+C.
    copy_value_action_->setShortcutContext(Qt::WidgetShortcut);
    table_->addAction(copy_value_action_);
    copy_row_action_ = make(QStringLiteral("Copy row"), QStringLiteral("copy row"), [this] { copy_cell(-1); });
    export_action_ = make(QStringLiteral("Export rows to CSV…"), QStringLiteral("export rows to CSV"), [this] {
        // Spreadsheets where the decimal point is a comma take ";" between fields: the one of the
        // user's settings comes first, the other is a choice.
        const char usual = csv_list_separator();
        // With ";" as the usual separator the choices are ";" then ","; with "," they are the
        // other way round. The dialog writes the picked entry into chosen, and comparing it with
        // the first entry gives back the separator.
        const QStringList choices = {csv_separator_choice(usual), csv_separator_choice(usual == ';' ? ',' : ';')};
        QString chosen = choices.front();
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export the shown rows"),
                                                          in_documents(QStringLiteral("varlens.csv")),
                                                          choices.join(QStringLiteral(";;")), &chosen);
        // An empty path means the dialog was cancelled. The result of export_csv() is not needed,
        // as it reports success or failure on the status line itself.
        if (!path.isEmpty()) export_csv(path, chosen == choices.front() ? usual : (usual == ';' ? ',' : ';'));
    });
    plot_action_ = make(QStringLiteral("Plot"), QStringLiteral("plot"), [this] { plot_row(action_row()); });
    snapshot_action_ =
        make(QStringLiteral("Take snapshot"), QStringLiteral("take snapshot"), [this] { take_snapshot(); });
    compare_action_ = make(QStringLiteral("Compare with snapshot…"), QStringLiteral("compare with snapshot"), [this] {
        CompareDialog* d = compare_dialog();
        show_comparison();
        d->show();
        d->raise();
    });
    // There is nothing to compare with until take_snapshot() has run, which enables it.
    compare_action_->setEnabled(false);
    writes_action_ = make(QStringLiteral("Writes…"), QStringLiteral("writes"), [this] {
        WritesDialog* d = writes_dialog();
        d->show();
        d->raise();
    });
    writes_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));
    undo_action_ =
        make(QStringLiteral("Undo last write"), QStringLiteral("undo last write"), [this] { undo_last_write(); });
    undo_action_->setShortcut(QKeySequence::Undo);
    // Undo and redo start disabled because the history is empty; update_undo_actions() sets them
    // from then on.
    undo_action_->setEnabled(false);
    redo_action_ = make(QStringLiteral("Redo write"), QStringLiteral("redo write"), [this] { redo_write(); });
    // Both habits: Ctrl+Shift+Z, and Ctrl+Y from Windows.
    redo_action_->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    redo_action_->setEnabled(false);
    read_only_action_ =
        make(QStringLiteral("Read-only"), QStringLiteral("read-only"), [this](bool on) { set_read_only(on); });
    read_only_action_->setCheckable(true);
    find_action_ = make(QStringLiteral("Find"), QStringLiteral("find"), [this] {
        filter_->setFocus(Qt::ShortcutFocusReason);
        filter_->selectAll();
    });
    find_action_->setShortcut(QKeySequence::Find);
    quit_action_ = make(QStringLiteral("Quit"), QStringLiteral("quit"), [this] { close(); });
    quit_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    about_action_ = make(QStringLiteral("About varlens…"), QStringLiteral("about"), [this] { show_about(); });
    highlight_action_ = make(QStringLiteral("Highlight changes"), QStringLiteral("highlight changes"),
                             [this](bool on) { set_highlight_changes(on); });
    highlight_action_->setCheckable(true);
    // Setting the mark does not emit triggered, so this only mirrors the stored setting and does
    // not call set_highlight_changes().
    highlight_action_->setChecked(state().highlight_changes);
    round_action_ =
        make(QStringLiteral("Round reals"), QStringLiteral("round reals"), [this](bool on) { set_round_reals(on); });
    round_action_->setCheckable(true);
    round_action_->setChecked(state().round_reals);

    // The position of the groups matters: build_menus() leaves the last one out of the Table menu,
    // so the journal's group has to stay last. The context menu shows all of them.
    row_actions_ = {
        {copy_name_action_, copy_value_action_, copy_row_action_},
        {plot_action_, export_action_},
        {snapshot_action_, compare_action_},
        {writes_action_, undo_action_, redo_action_, read_only_action_},
    };
}

void MyFrame::build_menus() {
    // The Table menu: finding, then the row's groups but the journal's; the journal has a menu of
    // its own, and the mode closes the Table menu.
    QMenu* table_menu = menuBar()->addMenu(QStringLiteral("&Table"));
    table_menu->addAction(find_action_);
    // With four groups g runs over 0, 1 and 2. Writing g + 1 < size() instead of g < size() - 1
    // keeps the unsigned arithmetic from wrapping if there were no groups.
    for (std::size_t g = 0; g + 1 < row_actions_.size(); ++g) {
        if (g > 0) table_menu->addSeparator();
        for (QAction* a : row_actions_[g]) table_menu->addAction(a);
    }
    table_menu->addSeparator();
    table_menu->addAction(read_only_action_);
    table_menu->addSeparator();
    table_menu->addAction(quit_action_);
    QMenu* writes_menu = menuBar()->addMenu(QStringLiteral("&Writes"));
    writes_menu->addActions({writes_action_, undo_action_, redo_action_});
    QMenu* view_menu = menuBar()->addMenu(QStringLiteral("&View"));
    view_menu->addActions({highlight_action_, round_action_});
    QMenu* help_menu = menuBar()->addMenu(QStringLiteral("&Help"));
    help_menu->addAction(about_action_);

    // Only with this policy does the table emit customContextMenuRequested instead of handling the
    // click itself.
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this, &MyFrame::show_row_menu);
}

// The row under the pointer is held in context_row_ while the menu is open, and action_row()
// prefers it to the current row. The actions thus work on the row that was clicked, even if
// another one is selected.
void MyFrame::show_row_menu(const QPoint& pos) {
    context_row_ = table_->indexAt(pos).row();
    const bool on_row = context_row_ >= 0;
    for (QAction* a : {copy_name_action_, copy_value_action_, copy_row_action_}) a->setEnabled(on_row);
    const int var = on_row ? row_var(context_row_) : -1;
    // The test for var >= 0 must come first, as -1 would turn into a huge index. Cells of kind
    // bytes have no number to draw, and plot_row() refuses them as well.
    plot_action_->setEnabled(var >= 0 &&
                             state().vars[static_cast<std::size_t>(var)].cell->kind() != CellValue::Kind::bytes);
    QMenu menu(this);
    menu.setAccessibleName(QStringLiteral("row actions"));
    for (std::size_t g = 0; g < row_actions_.size(); ++g) {
        if (g > 0) menu.addSeparator();
        for (QAction* a : row_actions_[g]) menu.addAction(a);
    }
    // exec() returns after the chosen action has run, so context_row_ may be cleared only after
    // it. The position is relative to the viewport, not to the table with its headers.
    menu.exec(table_->viewport()->mapToGlobal(pos));
    context_row_ = -1;
    // These same action objects also sit in the Table menu, and one of them carries the copy
    // shortcut. Left disabled after a click beside the rows, they would stay dead there too;
    // copy_cell() and plot_row() check the row themselves.
    for (QAction* a : {copy_name_action_, copy_value_action_, copy_row_action_, plot_action_}) a->setEnabled(true);
}

void MyFrame::build_filter_history() {
    // Esc clears the filter; recent filters come back through the completer (Down shows them all).
    filter_history_ = new QStringListModel(this);
    auto* completer = new QCompleter(filter_history_, filter_);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->popup()->setAccessibleName(QStringLiteral("recent filters"));
    filter_->setCompleter(completer);
    connect(filter_, &QLineEdit::editingFinished, this, [this] { remember_filter(filter_->text()); });
    // The widget context limits Escape to a focused filter, so Escape in a cell editor still
    // closes that editor.
    auto* clear = new QShortcut(QKeySequence(Qt::Key_Escape), filter_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(clear, &QShortcut::activated, this, [this] {
        // The text has to be remembered before clear() removes it. Clearing then emits
        // textChanged, which fills the table with all rows again.
        remember_filter(filter_->text());
        filter_->clear();
    });
    auto* recent = new QShortcut(QKeySequence(Qt::Key_Down), filter_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(recent, &QShortcut::activated, this, [this, completer] {
        // Text already in the filter narrows the popup to recent filters containing it; an empty
        // filter offers the whole list.
        completer->setCompletionPrefix(filter_->text());
        completer->complete();
    });
}

void MyFrame::fill_table(const QString& filter) { table_->fill(filter); }

// Only this window's own refresh timer leads to refresh(); other ticks go to the base class, which
// may have timers of its own.
void MyFrame::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_id_) {
        QMainWindow::timerEvent(event);
        return;
    }
    refresh();
}

void MyFrame::refresh() {
    // While the table is locked the whole tick is dropped, so the trend window gets no sample
    // either.
    if (table_->locked()) return;
    table_->refresh();
    if (trend_) {
        // A failing sample is reported and the tick ends normally; the exception must not leave an
        // event handler. The table has already been refreshed by then.
        try {
            trend_->sample(QDateTime::currentMSecsSinceEpoch());
        } catch (const std::exception& e) {
            report_failure("trend", e);
        }
    }
}

void MyFrame::update_title() {
    QString title = program_title();
    if (read_only_) title += QStringLiteral(" (read-only)");
    setWindowTitle(title);
}

// Can be called from code as well as from the menu, so it brings every place that shows the mode
// into line. Dialogs are touched only if they exist; one opened later takes the mode from
// read_only_ when it is created.
void MyFrame::set_read_only(bool on) {
    read_only_ = on;
    table_->set_read_only(on);
    if (read_only_action_->isChecked() != on) read_only_action_->setChecked(on);
    read_only_banner_->setVisible(on);
    // Undo stays at hand in read-only mode, to say why it writes nothing.
    update_undo_actions();
    if (writes_dialog_) writes_dialog_->undo_chosen->setEnabled(!on && writes_dialog_->chosen() >= 0);
    if (compare_dialog_) compare_dialog_->write_back->setEnabled(!on);
    update_title();
}

// Has to follow each change of history_, or the menu entries would lag behind it. The Writes
// dialog's button also goes off in read-only mode, whereas the two actions look at the history
// alone.
void MyFrame::update_undo_actions() {
    undo_action_->setEnabled(history_.can_undo());
    redo_action_->setEnabled(history_.can_redo());
    if (writes_dialog_) writes_dialog_->undo_last->setEnabled(!read_only_ && history_.can_undo());
}

void MyFrame::say_status(const QString& text) { status_line_->show_message(text); }

QString MyFrame::status_message() const { return status_line_->message(); }

void MyFrame::set_highlight_changes(bool on) {
    state().highlight_changes = on;
    if (highlight_action_->isChecked() != on) highlight_action_->setChecked(on);
    // Asks for a repaint of the visible cells, so the new setting shows at once and not only where
    // a value happens to change.
    table_->viewport()->update();
}

void MyFrame::set_round_reals(bool on) {
    state().round_reals = on;
    if (round_action_->isChecked() != on) round_action_->setChecked(on);
    table_->viewport()->update();
}

int MyFrame::row_var(int row) const { return table_->row_var(row); }

int MyFrame::action_row() const { return context_row_ >= 0 ? context_row_ : table_->currentRow(); }

void MyFrame::copy_cell(int column) {
    const int row = action_row();
    // The row is -1 when the table has no current cell; nothing is copied then and the clipboard
    // keeps its content.
    if (row < 0 || row >= table_->rowCount()) return;
    QApplication::clipboard()->setText(column < 0 ? row_text(table_, row) : _text(table_, row, column));
}

// Records are only ever appended to writes_, which is why the returned index stays valid as a
// reference from history_. This method does not touch history_: the caller decides whether a write
// is a step of its own, part of a larger one, or a replay.
std::optional<std::size_t> MyFrame::journal_write(int var, const CellValue& value, const QString& origin) {
    const Variable& v = state().vars[static_cast<std::size_t>(var)];
    // Checked here so that edits, undo, redo and snapshot restores are all stopped by the same
    // test.
    if (read_only_) {
        say_status(var_name(var) + QStringLiteral(": read-only, nothing written (Table > Read-only turns it off)"));
        return std::nullopt;
    }
    // The old value must be read before the write, since undo puts it back. If the write throws,
    // the record is dropped and the journal holds nothing about it.
    WriteRecord rec{QDateTime::currentDateTime(), var, v.cell->read(), value, CellValue(), origin};
    v.cell->write(value, v.name);
    // Read back from the cell rather than copied from value, so the record shows what the cell
    // really holds afterwards.
    rec.after = v.cell->read();
    writes_.push_back(rec);
    plantlib::log_info("varlens write {}", write_record_text(rec).toStdString());
    if (writes_dialog_) writes_dialog_->append(rec);
    table_->redraw_variable(var);
    note_write(var);
    return writes_.size() - 1;
}

QString MyFrame::write_sentence(const WriteRecord& rec) const {
    const Variable& v = state().vars[static_cast<std::size_t>(rec.var)];
    return QString::fromStdString(
        plantlib::cell_write_report(v.name, rec.before, rec.written, rec.after, v.cell->type()));
}

// A single write forms a step with one index. If journal_write() throws or refuses, history_ stays
// as it was; the exception goes on to the caller.
bool MyFrame::write_variable(int var, const CellValue& value, const QString& origin) {
    const std::optional<std::size_t> index = journal_write(var, value, origin);
    if (!index) return false;
    history_.push({*index});
    update_undo_actions();
    say_status(write_sentence(writes_[*index]));
    return true;
}

bool MyFrame::undo_write(std::size_t index) {
    if (index >= writes_.size()) return false;
    // A copy, not a reference: the write below appends to writes_, which may move its records in
    // memory while rec is still in use.
    const WriteRecord rec = writes_[index];
    try {
        return write_variable(rec.var, rec.before, QStringLiteral("undo of the write at ") + clock_text(rec.time));
    } catch (const std::exception& e) {
        report_failure("undo", e);
        say_status(var_name(rec.var) + QStringLiteral(": undo failed: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// Goes through journal_write() and not write_variable(), because pushing a new step would make the
// history grow with every undo. The history moves only after all writes of the step have
// succeeded; on a failure it stays put, while the writes already done remain made and journaled.
bool MyFrame::replay_step(const std::vector<std::size_t>& step, bool undo) {
    const QString verb = undo ? QStringLiteral("undo") : QStringLiteral("redo");
    if (step.empty()) {
        say_status(QStringLiteral("nothing to ") + verb);
        return false;
    }
    if (read_only_) {
        say_status(QStringLiteral("read-only: nothing to ") + verb +
                   QStringLiteral(" is written (Table > Read-only turns it off)"));
        return false;
    }
    // One write gives "undone: " and its sentence; three give "undone: 3 writes (…; …; …)".
    QStringList sentences;
    QStringList hidden;
    // An undo takes a step's writes back in reverse order, a redo does them again in order.
    for (std::size_t k = 0; k < step.size(); ++k) {
        // For a step {4, 5, 6} an undo visits 6, 5, 4 and a redo 4, 5, 6. If a step held the same
        // variable twice, the reverse order would leave its earliest value. Copied because
        // journal_write() may reallocate writes_.
        const WriteRecord rec = writes_[step[undo ? step.size() - 1 - k : k]];
        const QString origin =
            (undo ? QStringLiteral("undo of the write at ") : QStringLiteral("redo of the write at ")) +
            clock_text(rec.time);
        try {
            // Redo repeats the value that was asked for, not the one read back after the write.
            const std::optional<std::size_t> done = journal_write(rec.var, undo ? rec.before : rec.written, origin);
            if (!done) return false;
            sentences.push_back(write_sentence(writes_[*done]));
            if (!table_->shows_variable(rec.var)) hidden.push_back(var_name(rec.var));
        } catch (const std::exception& e) {
            report_failure(verb.toStdString(), e);
            say_status(var_name(rec.var) + QStringLiteral(": ") + verb + QStringLiteral(" failed: ") +
                       QString::fromUtf8(e.what()));
            return false;
        }
    }
    if (undo)
        history_.undone();
    else
        history_.redone();
    update_undo_actions();
    // The sentence names the variable and the value, which matters most where the filter hides the row.
    QString text = (undo ? QStringLiteral("undone: ") : QStringLiteral("redone: ")) +
                   (sentences.size() == 1 ? sentences.front()
                                          : QStringLiteral("%1 writes").arg(sentences.size()) + QStringLiteral(" (") +
                                                sentences.join(QStringLiteral("; ")) + QStringLiteral(")"));
    if (!hidden.isEmpty())
        text += QStringLiteral(" (the filter hides ") + hidden.join(QStringLiteral(", ")) + QStringLiteral(")");
    say_status(text);
    return true;
}

bool MyFrame::undo_last_write() { return replay_step(history_.next_undo(), true); }

bool MyFrame::redo_write() { return replay_step(history_.next_redo(), false); }

// Created on first use and then kept. The records made before that are loaded here;
// journal_write() appends the later ones, so none is missing or listed twice.
WritesDialog* MyFrame::writes_dialog() {
    if (!writes_dialog_) {
        writes_dialog_ = new WritesDialog(this);
        for (const WriteRecord& r : writes_) writes_dialog_->append(r);
        writes_dialog_->undo_last->setEnabled(!read_only_ && history_.can_undo());
        connect(writes_dialog_, &WritesDialog::undo_requested, this, [this](std::size_t i) { undo_write(i); });
        connect(writes_dialog_, &WritesDialog::undo_last_requested, this, [this] { undo_last_write(); });
        connect(writes_dialog_->list, &QTableWidget::itemSelectionChanged, this,
                [this] { writes_dialog_->undo_chosen->setEnabled(!read_only_ && writes_dialog_->chosen() >= 0); });
    }
    return writes_dialog_;
}

void MyFrame::take_snapshot() {
    // The qualified name is needed: inside the class, the plain name finds this member function
    // and not the free function. A new snapshot replaces the previous one.
    snapshot_ = varlens::take_snapshot();
    compare_action_->setEnabled(true);
    say_status(QStringLiteral("snapshot of %1 variables taken at %2")
                   .arg(snapshot_->values.size())
                   .arg(clock_text(snapshot_->time)));
}

std::vector<SnapshotDifference> MyFrame::compare_with_snapshot(std::size_t* hidden) const {
    // Set to zero before the early return, so the caller gets a defined count even without a
    // snapshot. If five variables differ and the filter shows three, three are returned and hidden
    // becomes 2.
    if (hidden) *hidden = 0;
    if (!snapshot_) return {};
    std::vector<SnapshotDifference> shown;
    for (SnapshotDifference& d : snapshot_differences(*snapshot_, table_->variable_order())) {
        if (table_->shows_variable(d.var))
            shown.push_back(std::move(d));
        else if (hidden)
            ++*hidden;
    }
    return shown;
}

void MyFrame::show_comparison() {
    std::size_t hidden = 0;
    const std::vector<SnapshotDifference> diffs = compare_with_snapshot(&hidden);
    compare_dialog()->show_differences(*snapshot_, diffs, hidden);
}

// Values are looked up by variable index, and indexes outside the snapshot are skipped. A write
// that fails is reported and the others go on; a refusal in read-only mode ends the loop, since
// the rest would be refused too.
void MyFrame::restore_from_snapshot(const std::vector<int>& vars) {
    if (!snapshot_) return;
    const QString origin = QStringLiteral("back to the snapshot of ") + clock_text(snapshot_->time);
    // One step to undo for all of them.
    std::vector<std::size_t> step;
    for (int var : vars) {
        if (var < 0 || static_cast<std::size_t>(var) >= snapshot_->values.size()) continue;
        try {
            const auto done = journal_write(var, snapshot_->values[static_cast<std::size_t>(var)], origin);
            if (!done) break;
            step.push_back(*done);
        } catch (const std::exception& e) {
            report_failure("write back", e);
        }
    }
    // Counted before the step is moved into the history, after which its size can no longer be
    // relied on.
    const std::size_t written = step.size();
    history_.push(std::move(step));
    update_undo_actions();
    // With one write done, the newest journal record is that write, so its full sentence can be
    // shown. With none, no message is set here and one from journal_write() stays visible.
    if (written == 1) say_status(write_sentence(writes_.back()));
    if (written > 1)
        say_status(QStringLiteral("%1 variables written back to the snapshot of %2")
                       .arg(written)
                       .arg(clock_text(snapshot_->time)));
}

CompareDialog* MyFrame::compare_dialog() {
    if (!compare_dialog_) {
        compare_dialog_ = new CompareDialog(this);
        compare_dialog_->write_back->setEnabled(!read_only_);
        // After writing back, the comparison is made again, so the list shows what still differs.
        connect(compare_dialog_, &CompareDialog::write_back_requested, this, [this](const std::vector<int>& vars) {
            restore_from_snapshot(vars);
            show_comparison();
        });
        connect(compare_dialog_, &CompareDialog::compare_requested, this, [this] { show_comparison(); });
    }
    return compare_dialog_;
}

// The rows come from the table widget, so the file and the count in the message cover just what
// the filter lets through.
bool MyFrame::export_csv(const QString& path, char separator) {
    try {
        plantlib::write_file_atomic(path.toStdString(), rows_csv(table_, separator));
    } catch (const plantlib::Error& e) {
        say_status(QStringLiteral("export failed: ") + QString::fromUtf8(e.what()));
        return false;
    }
    say_status(QStringLiteral("%1 rows exported to %2").arg(table_->rowCount()).arg(QDir::toNativeSeparators(path)));
    return true;
}

bool MyFrame::plot_row(int row) {
    const int var = row_var(row);
    if (var < 0) return false;
    if (state().vars[static_cast<std::size_t>(var)].cell->kind() == CellValue::Kind::bytes) {
        say_status(var_name(var) + QStringLiteral(": a text cannot be plotted"));
        return false;
    }
    // Made for the first plot and reused for later ones. From the moment it exists, refresh()
    // samples it on each tick.
    if (!trend_) trend_ = new TrendWindow(this);
    trend_->add_variable(var);
    trend_->show();
    trend_->raise();
    return true;
}

QStringList MyFrame::filter_history() const { return filter_history_->stringList(); }

// Also runs whenever the filter loses the focus, so the same text arrives often; removing it first
// moves it to the front instead of repeating it. From a, b, c, using b again gives b, a, c. Blank
// text is ignored, and the comparison is exact: "Pump" and "pump" are two entries.
void MyFrame::remember_filter(const QString& filter) {
    if (filter.trimmed().isEmpty()) return;
    QStringList list = filter_history_->stringList();
    list.removeAll(filter);
    list.prepend(filter);
    while (list.size() > filter_history_size) list.removeLast();
    filter_history_->setStringList(list);
}

int MyFrame::value_column_cap() const { return table_->value_column_cap(); }

bool MyFrame::waiting_for_table() const { return state().vars.empty(); }

// Shows either the list or the notice, never both, and runs the poll only while waiting. The
// reason depends on whether there is no table at all or one without variables.
void MyFrame::show_table_notice() {
    const bool waiting = waiting_for_table();
    if (waiting) {
        const QString why = !state().mem
                                ? (options_.no_table_reason.isEmpty()
                                       ? QStringLiteral("no shared-memory table (is the control system running?)")
                                       : options_.no_table_reason)
                                : QStringLiteral("the shared-memory table is empty (is the control system running?)");
        table_notice_->setText(why +
                               QStringLiteral("\n\nThe window shows the variables as soon as the table is there."));
        table_notice_->setAccessibleName(table_notice_->text());
        // Starting a running timer would begin its interval anew, so it is started only when idle.
        if (!table_poll_->isActive()) table_poll_->start();
    } else {
        table_poll_->stop();
    }
    table_notice_->setVisible(waiting);
    table_->setVisible(!waiting);
    filter_->setEnabled(!waiting);
}

bool MyFrame::look_for_table() {
    // A table that already has variables is never opened again from here.
    if (!waiting_for_table()) return true;
    // A table seen empty is opened again: its set of names is fixed when it is opened.
    try {
        options_.reopen_table();
        options_.no_table_reason.clear();
    } catch (const std::exception& e) {
        // The error is kept as the notice's text rather than reported, since the poll may meet the
        // same failure every second.
        options_.no_table_reason = QString::fromUtf8(e.what());
    }
    if (waiting_for_table()) {
        show_table_notice();
        return false;
    }
    // What was kept of the table before belongs to no variable now.
    snapshot_.reset();
    compare_action_->setEnabled(false);
    table_->bind_variables();
    // Uses the text still in the filter, so the new rows match what the filter box shows.
    fill_table(filter_->text());
    show_table_notice();
    say_status(QStringLiteral("shared-memory table opened: %1 variables").arg(state().vars.size()));
    return true;
}

// The two-argument form of arg() replaces both markers in one pass, so a "%2" inside the version
// text would not be substituted. qVersion() names the Qt library in use at run time, not the one
// built against.
QString MyFrame::about_text() {
    return QStringLiteral(
               "<p><b>varlens %1</b></p>"
               "<p>The control system's shared-memory variables, live: filter them, type a value to "
               "write it.</p>"
               "<p>Built with Qt %2, used under the GNU Lesser General Public License version 3. "
               "The licence notices of everything varlens ships with are below (Licence notices), "
               "and in THIRD-PARTY-NOTICES.txt beside the program.</p>")
        .arg(qt_text(version::text), QString::fromLatin1(qVersion()));
}

// The ":/" path reads a resource compiled into the program, not a file on disk. If it is absent, a
// sentence saying so is returned instead of an empty text.
QString licence_notices() {
    QFile f(QStringLiteral(":/varlens/THIRD-PARTY-NOTICES.txt"));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("(the notices are not built into this program)");
    return QString::fromUtf8(f.readAll());
}

void MyFrame::show_about() {
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("About varlens"));
    box.setTextFormat(Qt::RichText);
    box.setText(about_text());
    QPushButton* notices = box.addButton(QStringLiteral("Licence notices…"), QMessageBox::ActionRole);
    QPushButton* about_qt = box.addButton(QStringLiteral("About Qt…"), QMessageBox::ActionRole);
    box.addButton(QMessageBox::Close);
    box.exec();
    // Every button closes the box, so the choice is acted on only after exec() has returned.
    if (box.clickedButton() == about_qt) {
        QMessageBox::aboutQt(this);
    } else if (box.clickedButton() == notices) {
        QDialog d(this);
        d.setWindowTitle(QStringLiteral("Licence notices"));
        // Text, buttons and layout belong to the dialog d, which lives on the stack and deletes
        // them when it goes out of scope.
        auto* text = new QPlainTextEdit(licence_notices(), &d);
        text->setReadOnly(true);
        text->setAccessibleName(QStringLiteral("licence notices"));
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &d);
        // A Close button has the reject role, so the button box emits rejected, not accepted;
        // without this connection it would not close the dialog.
        connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
        auto* layout = new QVBoxLayout(&d);
        layout->addWidget(text);
        layout->addWidget(buttons);
        d.resize(720, 520);
        d.exec();
    }
}

}  // namespace varlens
