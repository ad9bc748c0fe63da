#include "frame.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCompleter>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStringListModel>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <exception>

#include "plantlib/cell_text.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/files.hpp"
#include "plantlib/logging.hpp"
#include "qt_text.hpp"
#include "recorder.hpp"
#include "recording_window.hpp"
#include "table_text.hpp"
#include "trend.hpp"
#include "variable_table.hpp"
#include "version.hpp"
#include "viewer_state.hpp"

namespace varlens {

using plantlib::CellValue;

namespace {

QString clock_text(const QDateTime& t) { return t.toString(QStringLiteral("HH:mm:ss")); }

constexpr int filter_history_size = 20;

}  // namespace

QString program_title() { return QStringLiteral("varlens v") + qt_text(version::text); }

MyFrame::MyFrame() : MyFrame(FrameOptions{}) {}

MyFrame::MyFrame(const FrameOptions& options) : read_only_(options.read_only) {
    build_layout();
    fill_table();
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) { fill_table(text); });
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
    set_read_only(read_only_);
    timer_id_ = startTimer(100);
    resize(700, 600);
    show();
}

MyFrame::~MyFrame() {
    recorder_.reset();
    // The children outlive this part of the window: what they signal while they are torn down (the
    // filter losing the focus ends its editing) must not reach it.
    for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

void MyFrame::build_layout() {
    auto* central = new QWidget(this);
    filter_ = new QLineEdit(central);
    filter_->setObjectName(QStringLiteral("filter"));
    filter_->setAccessibleName(QStringLiteral("filter"));
    filter_->setPlaceholderText(QStringLiteral("filter: name or symbolic name; a|b or a,b for either"));
    table_ = new VariableTable(central);
    table_->setObjectName(QStringLiteral("variables"));
    table_->setAccessibleName(QStringLiteral("variables"));

    auto* layout = new QVBoxLayout;
    layout->addWidget(filter_);
    layout->addWidget(table_);
    central->setLayout(layout);
    setCentralWidget(central);

    status_line_ = new QLabel(this);
    status_line_->setObjectName(QStringLiteral("write outcome"));
    status_line_->setAccessibleName(QStringLiteral("write outcome"));
    status_line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->addWidget(status_line_, 1);
    recording_indicator_ = new RecordingIndicator(this);
    statusBar()->addPermanentWidget(recording_indicator_);
    connect(recording_indicator_->stop, &QPushButton::clicked, this, [this] { stop_recording(); });
}

void MyFrame::build_actions() {
    const auto make = [this](const QString& text, const QString& accessible, auto slot) {
        auto* a = new QAction(text, this);
        a->setObjectName(accessible);
        a->setToolTip(accessible);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    copy_name_action_ = make(QStringLiteral("Copy name"), QStringLiteral("copy name"), [this] { copy_cell(0); });
    copy_value_action_ = make(QStringLiteral("Copy value"), QStringLiteral("copy value"), [this] { copy_cell(1); });
    copy_value_action_->setShortcut(QKeySequence::Copy);
    // Only while the table has the focus: the filter and a cell editor keep their own Ctrl+C.
    copy_value_action_->setShortcutContext(Qt::WidgetShortcut);
    table_->addAction(copy_value_action_);
    copy_row_action_ = make(QStringLiteral("Copy row"), QStringLiteral("copy row"), [this] { copy_cell(-1); });
    export_action_ = make(QStringLiteral("Export rows to CSV…"), QStringLiteral("export rows to CSV"), [this] {
        const QString path =
            QFileDialog::getSaveFileName(this, QStringLiteral("Export the shown rows"), QStringLiteral("varlens.csv"),
                                         QStringLiteral("CSV files (*.csv)"));
        if (!path.isEmpty()) export_csv(path);
    });
    plot_action_ = make(QStringLiteral("Plot"), QStringLiteral("plot"), [this] { plot_row(action_row()); });
    snapshot_action_ =
        make(QStringLiteral("Take snapshot"), QStringLiteral("take snapshot"), [this] { take_snapshot(); });
    compare_action_ = make(QStringLiteral("Compare with snapshot…"), QStringLiteral("compare with snapshot"), [this] {
        CompareDialog* d = compare_dialog();
        d->show_differences(*snapshot_, compare_with_snapshot());
        d->show();
        d->raise();
    });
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
    undo_action_->setEnabled(false);
    read_only_action_ =
        make(QStringLiteral("Read-only"), QStringLiteral("read-only"), [this](bool on) { set_read_only(on); });
    read_only_action_->setCheckable(true);
    find_action_ = make(QStringLiteral("Find"), QStringLiteral("find"), [this] {
        filter_->setFocus(Qt::ShortcutFocusReason);
        filter_->selectAll();
    });
    find_action_->setShortcut(QKeySequence::Find);
    open_recording_action_ = make(QStringLiteral("Open recording…"), QStringLiteral("open recording"), [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, QStringLiteral("Open a recording"), QString(),
            QStringLiteral("Recordings (*.jsons *.jsons.xz *.msgpack *.msgpack.xz *.dat *.dat.xz);;All files (*)"));
        if (!path.isEmpty()) open_recording(path);
    });
    open_recording_action_->setShortcut(QKeySequence::Open);
    record_action_ = make(QStringLiteral("Record…"), QStringLiteral("record"), [this] {
        if (recorder_ && recorder_->running()) {
            stop_recording();
            return;
        }
        // The dialog asks before an existing file is replaced.
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Record the shown variables"), QStringLiteral("varlens.jsons"),
            QStringLiteral("Recordings (*.jsons *.jsons.xz *.msgpack *.msgpack.xz)"));
        if (!path.isEmpty()) start_recording(path, QFileInfo::exists(path));
    });

    row_actions_ = {
        {copy_name_action_, copy_value_action_, copy_row_action_},
        {plot_action_, export_action_},
        {snapshot_action_, compare_action_},
        {writes_action_, undo_action_, read_only_action_},
    };
}

void MyFrame::build_menus() {
    // The Table menu: finding, then the row's groups but the journal's; the journal has a menu of
    // its own, and the mode closes the Table menu.
    QMenu* table_menu = menuBar()->addMenu(QStringLiteral("&Table"));
    table_menu->addAction(find_action_);
    for (std::size_t g = 0; g + 1 < row_actions_.size(); ++g) {
        if (g > 0) table_menu->addSeparator();
        for (QAction* a : row_actions_[g]) table_menu->addAction(a);
    }
    table_menu->addSeparator();
    table_menu->addActions({open_recording_action_, record_action_});
    table_menu->addSeparator();
    table_menu->addAction(read_only_action_);
    QMenu* writes_menu = menuBar()->addMenu(QStringLiteral("&Writes"));
    writes_menu->addActions({writes_action_, undo_action_});

    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this, &MyFrame::show_row_menu);
}

void MyFrame::show_row_menu(const QPoint& pos) {
    context_row_ = table_->indexAt(pos).row();
    const bool on_row = context_row_ >= 0;
    for (QAction* a : {copy_name_action_, copy_value_action_, copy_row_action_}) a->setEnabled(on_row);
    const int var = on_row ? row_var(context_row_) : -1;
    plot_action_->setEnabled(var >= 0 &&
                             state().vars[static_cast<std::size_t>(var)].cell->kind() != CellValue::Kind::bytes);
    QMenu menu(this);
    menu.setAccessibleName(QStringLiteral("row actions"));
    for (std::size_t g = 0; g < row_actions_.size(); ++g) {
        if (g > 0) menu.addSeparator();
        for (QAction* a : row_actions_[g]) menu.addAction(a);
    }
    menu.exec(table_->viewport()->mapToGlobal(pos));
    context_row_ = -1;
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
    auto* clear = new QShortcut(QKeySequence(Qt::Key_Escape), filter_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(clear, &QShortcut::activated, this, [this] {
        remember_filter(filter_->text());
        filter_->clear();
    });
    auto* recent = new QShortcut(QKeySequence(Qt::Key_Down), filter_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(recent, &QShortcut::activated, this, [this, completer] {
        completer->setCompletionPrefix(filter_->text());
        completer->complete();
    });
}

void MyFrame::fill_table(const QString& filter) { table_->fill(filter); }

void MyFrame::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_id_) {
        QMainWindow::timerEvent(event);
        return;
    }
    refresh();
}

void MyFrame::refresh() {
    if (table_->locked()) return;
    table_->refresh();
    if (recorder_) recording_indicator_->show_recorder(recorder_.get());
}

void MyFrame::closeEvent(QCloseEvent* event) {
    stop_recording();
    if (trend_) trend_->close();
    for (RecordingWindow* w : recording_windows()) w->close();
    QMainWindow::closeEvent(event);
}

RecordingWindow* MyFrame::open_recording(const QString& path) {
    auto* w = new RecordingWindow(path, this);
    w->setAttribute(Qt::WA_DeleteOnClose);
    recording_windows_.emplace_back(w);
    w->show();
    w->raise();
    return w;
}

std::vector<RecordingWindow*> MyFrame::recording_windows() const {
    std::vector<RecordingWindow*> out;
    for (const QPointer<RecordingWindow>& w : recording_windows_)
        if (w) out.push_back(w);
    return out;
}

bool MyFrame::start_recording(const QString& path, bool overwrite) {
    stop_recording();
    std::vector<int> vars;
    for (int row = 0; row < table_->rowCount(); ++row) vars.push_back(row_var(row));
    if (vars.empty()) vars = table_->variable_order();
    try {
        recorder_ = std::make_unique<LiveRecorder>(path.toStdString(), vars, overwrite);
    } catch (const std::exception& e) {
        say_status(QStringLiteral("recording not started: ") + QString::fromUtf8(e.what()));
        return false;
    }
    record_action_->setText(QStringLiteral("Stop recording"));
    recording_indicator_->show_recorder(recorder_.get());
    say_status(QStringLiteral("recording %1 variables into %2").arg(vars.size()).arg(path));
    return true;
}

void MyFrame::stop_recording() {
    if (!recorder_) return;
    recorder_->stop();
    const QString path = qt_text(recorder_->path());
    const std::size_t records = recorder_->records();
    const std::string failure = recorder_->failure();
    recorder_.reset();
    recording_indicator_->show_recorder(nullptr);
    record_action_->setText(QStringLiteral("Record…"));
    say_status(failure.empty() ? QStringLiteral("recording of %1 records in %2 ended").arg(records).arg(path)
                               : QStringLiteral("recording in %1 failed: %2").arg(path, qt_text(failure)));
}

void MyFrame::update_title() {
    QString title = program_title();
    if (read_only_) title += QStringLiteral(" (read-only)");
    setWindowTitle(title);
}

void MyFrame::set_read_only(bool on) {
    read_only_ = on;
    table_->set_read_only(on);
    if (read_only_action_->isChecked() != on) read_only_action_->setChecked(on);
    undo_action_->setEnabled(!on && !writes_.empty());
    if (writes_dialog_) {
        writes_dialog_->undo_last->setEnabled(!on && !writes_.empty());
        writes_dialog_->undo_chosen->setEnabled(!on && writes_dialog_->chosen() >= 0);
    }
    if (compare_dialog_) compare_dialog_->write_back->setEnabled(!on);
    update_title();
}

void MyFrame::say_status(const QString& text) { status_line_->setText(text); }

QString MyFrame::status_text() const { return status_line_->text(); }

int MyFrame::row_var(int row) const { return table_->row_var(row); }

int MyFrame::action_row() const { return context_row_ >= 0 ? context_row_ : table_->currentRow(); }

void MyFrame::copy_cell(int column) {
    const int row = action_row();
    if (row < 0 || row >= table_->rowCount()) return;
    QApplication::clipboard()->setText(column < 0 ? row_text(table_, row) : _text(table_, row, column));
}

bool MyFrame::write_variable(int var, const CellValue& value, const QString& origin) {
    const Variable& v = state().vars[static_cast<std::size_t>(var)];
    const QString name = var_name(var);
    if (read_only_) {
        say_status(name + QStringLiteral(": read-only, nothing written"));
        return false;
    }
    WriteRecord rec{QDateTime::currentDateTime(), var, v.cell->read(), CellValue(), origin};
    v.cell->write(value, v.name);
    rec.after = v.cell->read();
    writes_.push_back(rec);
    plantlib::log_info("varlens write {}", write_record_text(rec).toStdString());
    if (writes_dialog_) {
        writes_dialog_->append(rec);
        writes_dialog_->undo_last->setEnabled(true);
    }
    undo_action_->setEnabled(true);
    say_status(name + QStringLiteral(": ") +
               QString::fromStdString(plantlib::cell_write_outcome(value, rec.after, v.cell->type())));
    table_->redraw_variable(var);
    return true;
}

bool MyFrame::undo_write(std::size_t index) {
    if (index >= writes_.size()) return false;
    const WriteRecord rec = writes_[index];
    try {
        return write_variable(rec.var, rec.before, QStringLiteral("undo of the write at ") + clock_text(rec.time));
    } catch (const std::exception& e) {
        report_failure("undo", e);
        say_status(var_name(rec.var) + QStringLiteral(": undo failed: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

bool MyFrame::undo_last_write() { return !writes_.empty() && undo_write(writes_.size() - 1); }

WritesDialog* MyFrame::writes_dialog() {
    if (!writes_dialog_) {
        writes_dialog_ = new WritesDialog(this);
        for (const WriteRecord& r : writes_) writes_dialog_->append(r);
        writes_dialog_->undo_last->setEnabled(!read_only_ && !writes_.empty());
        connect(writes_dialog_, &WritesDialog::undo_requested, this, [this](std::size_t i) { undo_write(i); });
        connect(writes_dialog_->list, &QTableWidget::itemSelectionChanged, this,
                [this] { writes_dialog_->undo_chosen->setEnabled(!read_only_ && writes_dialog_->chosen() >= 0); });
    }
    return writes_dialog_;
}

void MyFrame::take_snapshot() {
    snapshot_ = varlens::take_snapshot();
    compare_action_->setEnabled(true);
    say_status(QStringLiteral("snapshot of %1 variables taken at %2")
                   .arg(snapshot_->values.size())
                   .arg(clock_text(snapshot_->time)));
}

std::vector<SnapshotDifference> MyFrame::compare_with_snapshot() const {
    if (!snapshot_) return {};
    return snapshot_differences(*snapshot_, table_->variable_order());
}

void MyFrame::restore_from_snapshot(const std::vector<int>& vars) {
    if (!snapshot_) return;
    const QString origin = QStringLiteral("back to the snapshot of ") + clock_text(snapshot_->time);
    int written = 0;
    for (int var : vars) {
        if (var < 0 || static_cast<std::size_t>(var) >= snapshot_->values.size()) continue;
        try {
            if (write_variable(var, snapshot_->values[static_cast<std::size_t>(var)], origin)) ++written;
        } catch (const std::exception& e) {
            report_failure("write back", e);
        }
    }
    if (written > 1)
        say_status(QStringLiteral("%1 variables written back to the snapshot of %2")
                       .arg(written)
                       .arg(clock_text(snapshot_->time)));
}

CompareDialog* MyFrame::compare_dialog() {
    if (!compare_dialog_) {
        compare_dialog_ = new CompareDialog(this);
        compare_dialog_->write_back->setEnabled(!read_only_);
        connect(compare_dialog_, &CompareDialog::write_back_requested, this, [this](const std::vector<int>& vars) {
            restore_from_snapshot(vars);
            compare_dialog_->show_differences(*snapshot_, compare_with_snapshot());
        });
        connect(compare_dialog_, &CompareDialog::compare_requested, this,
                [this] { compare_dialog_->show_differences(*snapshot_, compare_with_snapshot()); });
    }
    return compare_dialog_;
}

bool MyFrame::export_csv(const QString& path) {
    try {
        plantlib::write_file_atomic(path.toStdString(), rows_csv(table_));
    } catch (const plantlib::Error& e) {
        say_status(QStringLiteral("export failed: ") + QString::fromUtf8(e.what()));
        return false;
    }
    say_status(QStringLiteral("%1 rows exported to %2").arg(table_->rowCount()).arg(path));
    return true;
}

bool MyFrame::plot_row(int row) {
    const int var = row_var(row);
    if (var < 0) return false;
    if (state().vars[static_cast<std::size_t>(var)].cell->kind() == CellValue::Kind::bytes) {
        say_status(var_name(var) + QStringLiteral(": a text cannot be plotted"));
        return false;
    }
    if (!trend_) trend_ = new TrendWindow(this);
    trend_->add_variable(var);
    trend_->show();
    trend_->raise();
    return true;
}

QStringList MyFrame::filter_history() const { return filter_history_->stringList(); }

void MyFrame::remember_filter(const QString& filter) {
    if (filter.trimmed().isEmpty()) return;
    QStringList list = filter_history_->stringList();
    list.removeAll(filter);
    list.prepend(filter);
    while (list.size() > filter_history_size) list.removeLast();
    filter_history_->setStringList(list);
}

int MyFrame::value_column_cap() const { return table_->value_column_cap(); }

}  // namespace varlens
