/*
 * Shows one recording in a window of its own: a filterable list of variables to tick, a plot of
 * the ticked ones, and a status line. A RecordingReader fills data_ through this thread's event
 * loop, and its grew signal makes the window extend the list, the plot's time range and the
 * status. Ticks and direct calls both end in plot_variable() and unplot_variable(), which keep the
 * list and the plot in step with signals blocked. A timer polls the reading progress between
 * batches. The exports work on what the plot currently shows and report through say().
 */
#include "recording_window.hpp"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTimerEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include "plantlib/errors.hpp"
#include "plantlib/files.hpp"
#include "plantlib/filter.hpp"
#include "plantlib/number_text.hpp"
#include "plot.hpp"
#include "qt_text.hpp"
#include "table_text.hpp"
#include "viewer_state.hpp"

namespace varlens {

namespace {

// The visible text of an item may also carry the symbolic name, so the bare name is kept under
// this role; lookups go by it.
constexpr int name_role = Qt::UserRole + 1;

// The symbolic name the main window shows beside a variable, or "".
QString symbolic_of(const QString& name) {
    const std::string* s = state().ior_to_base.find(name.toStdString());
    return s ? qt_text(*s) : QString();
}

}  // namespace

// Merges the plotted series by time, one row per distinct time in the view. Each series has a
// cursor, and a row takes the earliest time under any of them. With samples of A at 1 and 2 and of
// B at 2 and 3, the rows are 1 (A only), 2 (both) and 3 (B only), a missing value being an empty
// field. This relies on the times within a series never going backwards.
std::string visible_range_csv(const PlotWidget& plot, char separator) {
    const PlotWidget::Range r = plot.view_range();
    std::vector<QStringList> lines;
    QStringList header{QStringLiteral("time"), QStringLiteral("t")};
    // A series and the half-open run of its samples, at up to end, still to be written.
    struct Head {
        const SampleSeries* s;
        std::size_t at, end;
    };
    std::vector<Head> heads;
    for (int i = 0; i < plot.series_count(); ++i) {
        const PlotWidget::Series& s = plot.series(i);
        header.push_back(s.name);
        heads.push_back({s.data.get(), s.data->lower_bound(r.lo), s.data->upper_bound(r.hi)});
    }
    lines.push_back(header);
    for (;;) {
        double t = std::numeric_limits<double>::infinity();
        for (const Head& h : heads)
            if (h.at < h.end) t = std::min(t, h.s->time(h.at));
        // No cursor has a sample left. With nothing plotted this holds at once and only the header
        // is written.
        if (!std::isfinite(t)) break;
        // The same time twice, as readable text and as a plain number.
        QStringList fields{plant_time_text(t), qt_text(plantlib::format_real(t))};
        for (Head& h : heads) {
            QString field;
            // Of several samples at one time the last is what the variable held.
            while (h.at < h.end && h.s->time(h.at) == t) {
                // Comparing times exactly works because t is a copy of one of them, so at least
                // one cursor moves on in each pass and the loop ends. A gap (NaN) empties the
                // field even after a number at the same time: 5 followed by null gives an empty
                // field.
                const double v = h.s->value(h.at++);
                field = std::isnan(v) ? QString() : sample_text(v, h.s->integral());
            }
            fields.push_back(field);
        }
        lines.push_back(std::move(fields));
    }
    return csv_text(lines, separator);
}

// The Qt::Window flag makes this a top-level window even when it has a parent. The widgets come
// first, then the connections, and the reader last, since its signals use nearly all of them.
RecordingWindow::RecordingWindow(const QString& path, QWidget* parent) : QWidget(parent, Qt::Window) {
    // An open recording does not keep the program running once its other windows are closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QFileInfo(path).fileName() + QStringLiteral(" – varlens recording"));
    setAccessibleName(QStringLiteral("recording"));

    filter = new QLineEdit(this);
    filter->setAccessibleName(QStringLiteral("recording filter"));
    filter->setPlaceholderText(QStringLiteral("filter: name or symbolic name; a|b or a,b for either"));
    filter->setClearButtonEnabled(true);
    variables = new QListWidget(this);
    variables->setAccessibleName(QStringLiteral("recording variables"));
    variables->setToolTip(QStringLiteral("Tick a variable to plot it"));

    plot = new PlotWidget(this);
    plot->setAccessibleName(QStringLiteral("recording plot"));

    progress = new QProgressBar(this);
    progress->setAccessibleName(QStringLiteral("reading progress"));
    // The bar counts thousandths; timerEvent() scales the reader's 0..1 to match.
    progress->setRange(0, 1000);
    cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAccessibleName(QStringLiteral("cancel reading"));
    status = new QLabel(this);
    status->setAccessibleName(QStringLiteral("recording status"));
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* whole = new QToolButton(this);
    whole->setText(QStringLiteral("Whole"));
    whole->setAccessibleName(QStringLiteral("show the whole recording"));
    whole->setToolTip(QStringLiteral("Back to the whole recording (Home, or a double click)"));
    go_to_edit = new QLineEdit(this);
    go_to_edit->setAccessibleName(QStringLiteral("go to time"));
    go_to_edit->setPlaceholderText(QStringLiteral("go to: HH:MM:SS or YYYY-MM-DD HH:MM"));
    go_to_edit->setMaximumWidth(260);
    one_lane = new QCheckBox(QStringLiteral("One lane"), this);
    one_lane->setAccessibleName(QStringLiteral("one lane for all"));
    auto* csv = new QToolButton(this);
    csv->setText(QStringLiteral("Export CSV…"));
    csv->setAccessibleName(QStringLiteral("export the visible range as CSV"));
    auto* png = new QToolButton(this);
    png->setText(QStringLiteral("Save PNG…"));
    png->setAccessibleName(QStringLiteral("save the plot as PNG"));

    auto* bar = new QHBoxLayout;
    bar->addWidget(whole);
    bar->addWidget(go_to_edit);
    bar->addWidget(one_lane);
    bar->addStretch(1);
    bar->addWidget(csv);
    bar->addWidget(png);
    auto* reading = new QHBoxLayout;
    reading->addWidget(status, 1);
    reading->addWidget(progress);
    reading->addWidget(cancel);

    auto* side = new QWidget(this);
    auto* side_layout = new QVBoxLayout(side);
    side_layout->setContentsMargins(0, 0, 0, 0);
    side_layout->addWidget(filter);
    side_layout->addWidget(variables, 1);
    auto* right = new QWidget(this);
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->addLayout(bar);
    right_layout->addWidget(plot, 1);
    auto* split = new QSplitter(this);
    split->addWidget(side);
    split->addWidget(right);
    // Extra width goes to the plot's side; the list keeps its own.
    split->setStretchFactor(1, 1);
    split->setSizes({260, 840});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split, 1);
    layout->addLayout(reading);

    connect(filter, &QLineEdit::textChanged, this, [this] { apply_filter(); });
    // Meant for ticks made by the user. Code here that changes items blocks the list's signals
    // first, or it would come back through this handler.
    connect(variables, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const QString name = item->data(name_role).toString();
        if (item->checkState() == Qt::Checked)
            plot_variable(name);
        else
            unplot_variable(name);
    });
    connect(whole, &QToolButton::clicked, plot, &PlotWidget::show_whole);
    connect(go_to_edit, &QLineEdit::returnPressed, this, [this] {
        if (!go_to(go_to_edit->text())) say(go_to_edit->text() + QStringLiteral(": not a time"));
    });
    connect(one_lane, &QCheckBox::toggled, plot, &PlotWidget::set_one_lane);
    connect(csv, &QToolButton::clicked, this, [this] {
        // The separators as the main window's export offers them.
        const char usual = csv_list_separator();
        // The second choice is a comma if the usual separator is a semicolon, and a semicolon in
        // all other cases.
        const char other = usual == ';' ? ',' : ';';
        const QStringList choices = {csv_separator_choice(usual), csv_separator_choice(other)};
        // Goes in as the preselected file type and comes back as the one picked, which decides the
        // separator below.
        QString chosen = choices.front();
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export the visible range"),
                                                          in_documents(QStringLiteral("recording.csv")),
                                                          choices.join(QStringLiteral(";;")), &chosen);
        if (!path.isEmpty()) export_csv(path, chosen == choices.front() ? usual : other);
    });
    connect(png, &QToolButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save the plot"),
                                                          in_documents(QStringLiteral("recording.png")),
                                                          QStringLiteral("PNG pictures (*.png)"));
        if (!path.isEmpty()) export_png(path);
    });

    // The thread starts here, before grew is connected, yet no batch is lost: batches are queued
    // to this thread and delivered only once its event loop runs.
    reader_ = std::make_unique<RecordingReader>(path, &data_);
    // stop() waits for the thread, but the state changes only when the queued last batch arrives,
    // so the button and status follow a moment later.
    connect(cancel, &QPushButton::clicked, this, [this] { reader_->stop(); });
    connect(reader_.get(), &RecordingReader::grew, this, [this] {
        // The list changes only with a new variable or a first number: most batches bring neither.
        if (data_.variables.size() != listed_variables_ || data_.numeric_variables != listed_numeric_)
            add_list_items(listed_variables_);
        // Until a record with a time has arrived, first_t and last_t are only their initial zeros
        // and would give a false range.
        if (data_.records) plot->set_extent(PlotWidget::Range{data_.first_t, data_.last_t});
        refresh_status();
    });
    // The count of bytes read moves without a signal, so it is polled ten times a second.
    progress_timer_ = startTimer(100);
    refresh_status();
    resize(1100, 640);
}

RecordingWindow::~RecordingWindow() {
    // The reader's thread ends before the data it fills goes.
    reader_.reset();
}

// True as soon as the initial read is over, however it ended: also while following, after a cancel
// and after a failure.
bool RecordingWindow::read() const noexcept {
    const auto s = reader_->state();
    return s != RecordingReader::State::reading;
}

void RecordingWindow::timerEvent(QTimerEvent* event) {
    if (event->timerId() != progress_timer_) {
        QWidget::timerEvent(event);
        return;
    }
    progress->setValue(static_cast<int>(reader_->progress() * 1000));
    refresh_status();
}

// Appends the variables from index `from` on, then brings all rows up to date. With 40 listed and
// 43 known, it adds those at 40, 41 and 42. When only a first number has come, `from` equals the
// size, nothing is added and just the second loop does work.
void RecordingWindow::add_list_items(std::size_t from) {
    // Setting flags or check states emits itemChanged, which would plot or unplot variables from
    // in here.
    const QSignalBlocker quiet(variables);
    for (std::size_t i = from; i < data_.variables.size(); ++i) {
        const RecordingData::Variable& v = data_.variables[i];
        const QString symbolic = symbolic_of(v.name);
        auto* item = new QListWidgetItem(symbolic.isEmpty() ? v.name : v.name + QStringLiteral("  ") + symbolic);
        item->setData(name_role, v.name);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        variables->addItem(item);
    }
    // Remembered so that the grew handler can skip batches that bring neither a new variable nor a
    // first number.
    listed_variables_ = data_.variables.size();
    listed_numeric_ = data_.numeric_variables;
    // A variable whose values so far were all texts cannot be plotted; its first number can come
    // later.
    for (int row = 0; row < variables->count(); ++row) {
        QListWidgetItem* item = variables->item(row);
        const auto it = data_.index.find(item->data(name_role).toString());
        const bool numeric = it != data_.index.end() && data_.variables[static_cast<std::size_t>(it->second)].numeric;
        // Without flags the row is greyed out and cannot be ticked.
        item->setFlags(numeric ? (Qt::ItemIsEnabled | Qt::ItemIsUserCheckable) : Qt::ItemFlags());
    }
    // New rows start visible, so the current filter has to be applied to them too.
    apply_filter();
}

// Matches the bare name and, where there is one, the symbolic name. Only the visibility of rows
// changes: a ticked variable stays ticked and plotted while its row is hidden.
void RecordingWindow::apply_filter() {
    const plantlib::VariableFilter f(filter->text().toStdString());
    for (int row = 0; row < variables->count(); ++row) {
        QListWidgetItem* item = variables->item(row);
        const std::string name = item->data(name_role).toString().toStdString();
        variables->setRowHidden(row, !f.matches(name, state().ior_to_base.find(name)));
    }
}

// Goes through the edit field, whose textChanged signal runs apply_filter(); setting the text it
// already has emits nothing.
void RecordingWindow::set_filter(const QString& text) { filter->setText(text); }

// The bare names of the rows the filter leaves visible, in list order.
QStringList RecordingWindow::listed() const {
    QStringList names;
    for (int row = 0; row < variables->count(); ++row)
        if (!variables->isRowHidden(row)) names.push_back(variables->item(row)->data(name_role).toString());
    return names;
}

// Returns false, changing nothing, for a name the recording does not have (yet), one already
// plotted, or one without a number so far.
bool RecordingWindow::plot_variable(const QString& name) {
    const auto it = data_.index.find(name);
    if (it == data_.index.end() || plot->find_series(name) >= 0) return false;
    const RecordingData::Variable& v = data_.variables[static_cast<std::size_t>(it->second)];
    if (!v.numeric) return false;
    // The plot is given the very series the reader appends to, so later batches need no second
    // hand-over.
    plot->add_series(name, series_label(name, symbolic_of(name)), v.samples);
    for (int row = 0; row < variables->count(); ++row)
        if (variables->item(row)->data(name_role).toString() == name) {
            // After a click the tick is already there; after a direct call it is set here, and the
            // blocker keeps that from calling plot_variable() a second time.
            const QSignalBlocker quiet(variables);
            variables->item(row)->setCheckState(Qt::Checked);
        }
    return true;
}

// The reverse of plot_variable(), false if the name is not plotted. The samples stay in data_, so
// the variable can be plotted again without reading the file.
bool RecordingWindow::unplot_variable(const QString& name) {
    const int i = plot->find_series(name);
    if (i < 0) return false;
    plot->remove_series(i);
    for (int row = 0; row < variables->count(); ++row)
        if (variables->item(row)->data(name_role).toString() == name) {
            const QSignalBlocker quiet(variables);
            variables->item(row)->setCheckState(Qt::Unchecked);
        }
    return true;
}

// A text that is not a time leaves the view where it is; the edit field's handler then says so in
// the status line.
bool RecordingWindow::go_to(const QString& text) {
    const auto t = parse_plant_time(text, plot->view_range().lo);
    if (!t) return false;
    plot->jump_to(*t);
    return true;
}

// The whole CSV is built in memory before the file is written. Library errors become a status
// message and false; other exceptions pass to the caller.
bool RecordingWindow::export_csv(const QString& path, char separator) {
    try {
        plantlib::write_file_atomic(path.toStdString(), visible_range_csv(*plot, separator));
    } catch (const plantlib::Error& e) {
        say(QStringLiteral("export failed: ") + QString::fromUtf8(e.what()));
        return false;
    }
    say(QStringLiteral("visible range exported to ") + path);
    return true;
}

// Reports success and library errors in the same way as export_csv().
bool RecordingWindow::export_png(const QString& path) {
    try {
        plot->save_png(path);
    } catch (const plantlib::Error& e) {
        say(QStringLiteral("saving the picture failed: ") + QString::fromUtf8(e.what()));
        return false;
    }
    say(QStringLiteral("plot saved to ") + path);
    return true;
}

// Kept in said_ rather than written to the label, because the timer rebuilds the status ten times
// a second and would wipe it. The message stays until the next one replaces it.
void RecordingWindow::say(const QString& text) {
    said_ = text;
    refresh_status();
}

// Counts first, then the reader's state, then the last message, as in "1200 records, 14 variables
// – following the file as it grows – plot saved to x.png".
QString RecordingWindow::status_text() const {
    using State = RecordingReader::State;
    QString text = QStringLiteral("%1 records, %2 variables").arg(data_.records).arg(data_.variables.size());
    switch (reader_->state()) {
        case State::reading: text += QStringLiteral(" – reading…"); break;
        case State::following: text += QStringLiteral(" – following the file as it grows"); break;
        case State::complete: break;
        case State::cut_off:
            text += QStringLiteral(" – the end of the file is cut off (%1); what is whole is shown")
                        .arg(reader_->problem());
            break;
        // Replaces the counts instead of adding to them; the last message is still appended.
        case State::failed: text = QStringLiteral("cannot read the recording: ") + reader_->problem(); break;
        case State::cancelled: text += QStringLiteral(" – reading cancelled; what was read is shown"); break;
    }
    if (!said_.isEmpty()) text += QStringLiteral(" – ") + said_;
    return text;
}

// One button serves two states, since stopping the reader is both how a read is cancelled and how
// following ends. In the remaining states there is nothing to stop and it is hidden.
void RecordingWindow::refresh_status() {
    const bool reading = reader_->state() == RecordingReader::State::reading;
    progress->setVisible(reading);
    cancel->setVisible(reading || reader_->state() == RecordingReader::State::following);
    cancel->setText(reading ? QStringLiteral("Cancel") : QStringLiteral("Stop following"));
    status->setText(status_text());
}

}  // namespace varlens
