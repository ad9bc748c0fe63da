#include "trend.hpp"

#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QShortcut>
#include <QTimerEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "plantlib/errors.hpp"
#include "plot.hpp"
#include "qt_text.hpp"
#include "viewer_state.hpp"

namespace varlens {

TrendWindow::TrendWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    // The main window's end is the program's end: this window never keeps it going.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("varlens trend"));
    setAccessibleName(QStringLiteral("trend"));

    view = new PlotWidget(this);
    view->setAccessibleName(QStringLiteral("trend plot"));
    plotted = new QListWidget(this);
    plotted->setAccessibleName(QStringLiteral("plotted variables"));
    plotted->setMaximumWidth(240);

    const auto tool = [this](const QString& text, const QString& accessible) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setAccessibleName(accessible);
        return b;
    };
    pause_button = tool(QStringLiteral("Pause"), QStringLiteral("pause trend"));
    pause_button->setCheckable(true);
    auto* whole = tool(QStringLiteral("Latest"), QStringLiteral("show the latest ten minutes"));
    remove_button = tool(QStringLiteral("Remove"), QStringLiteral("remove the chosen variable"));
    remove_button->setToolTip(QStringLiteral("Take the chosen variable out of the trend (Delete)"));
    one_lane = new QCheckBox(QStringLiteral("One lane"), this);
    one_lane->setAccessibleName(QStringLiteral("one lane for all"));
    save_button = tool(QStringLiteral("Save as PNG…"), QStringLiteral("save trend as PNG"));

    connect(pause_button, &QToolButton::toggled, this, [this](bool on) {
        // What comes after a pause is not joined to what came before it.
        last_sample_ms_ = 0;
        if (on)
            for (const auto& s : samples_)
                if (!s->empty()) s->append(s->time(s->size() - 1), std::nan(""));
    });
    connect(whole, &QToolButton::clicked, view, &PlotWidget::show_whole);
    connect(one_lane, &QCheckBox::toggled, view, &PlotWidget::set_one_lane);
    const auto remove_chosen = [this] {
        const int row = plotted->currentRow();
        if (row >= 0) remove_variable(row);
    };
    connect(remove_button, &QToolButton::clicked, this, remove_chosen);
    auto* del = new QShortcut(QKeySequence::Delete, plotted, nullptr, nullptr, Qt::WidgetShortcut);
    connect(del, &QShortcut::activated, this, remove_chosen);
    connect(save_button, &QToolButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save the trend as PNG"),
                                                          in_documents(QStringLiteral("trend.png")),
                                                          QStringLiteral("PNG pictures (*.png)"));
        if (path.isEmpty()) return;
        try {
            save_png(path);
        } catch (const plantlib::Error& e) {
            QMessageBox::warning(this, windowTitle(), QString::fromUtf8(e.what()));
        }
    });

    auto* bar = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{pause_button, whole, remove_button, one_lane, save_button})
        bar->addWidget(w);
    bar->addStretch(1);
    auto* body = new QHBoxLayout;
    body->addWidget(plotted);
    body->addWidget(view, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addLayout(body, 1);
    resize(980, 480);
    set_sampling(true);
}

TrendWindow::~TrendWindow() = default;

void TrendWindow::set_sampling(bool on) {
    if (on && !timer_id_) timer_id_ = startTimer(period_ms);
    if (!on && timer_id_) {
        killTimer(timer_id_);
        timer_id_ = 0;
    }
}

void TrendWindow::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_id_) {
        QWidget::timerEvent(event);
        return;
    }
    try {
        sample(QDateTime::currentMSecsSinceEpoch());
    } catch (const std::exception& e) {
        report_failure("trend", e);
    }
}

bool TrendWindow::has_variable(int var) const { return std::find(vars_.begin(), vars_.end(), var) != vars_.end(); }

bool TrendWindow::add_variable(int var) {
    const auto& vars = state().vars;
    if (var < 0 || static_cast<std::size_t>(var) >= vars.size() || has_variable(var)) return false;
    const Variable& v = vars[static_cast<std::size_t>(var)];
    if (v.cell->kind() == plantlib::CellValue::Kind::bytes) return false;
    const std::string* symbolic = state().ior_to_base.find(v.name);
    const QString label = series_label(qt_text(v.name), symbolic ? qt_text(*symbolic) : QString());
    auto samples = std::make_shared<SampleSeries>();
    view->add_series(qt_text(v.name), label, samples);
    auto* item = new QListWidgetItem(label, plotted);
    item->setForeground(PlotWidget::colour_for(view->series_count() - 1).darker(120));
    vars_.push_back(var);
    samples_.push_back(std::move(samples));
    return true;
}

void TrendWindow::remove_variable(int i) {
    if (i < 0 || i >= variable_count()) return;
    view->remove_series(i);
    delete plotted->takeItem(i);
    vars_.erase(vars_.begin() + i);
    samples_.erase(samples_.begin() + i);
}

void TrendWindow::sample(qint64 epoch_ms) {
    if (paused() || vars_.empty()) return;
    const auto& vars = state().vars;
    const double t = static_cast<double>(epoch_ms) / 1000.0;
    const bool late = last_sample_ms_ != 0 && epoch_ms - last_sample_ms_ > gap_after_ms;
    for (std::size_t i = 0; i < vars_.size(); ++i) {
        SampleSeries& s = *samples_[i];
        if (late && !s.empty()) s.append(static_cast<double>(last_sample_ms_) / 1000.0, std::nan(""));
        const plantlib::CellValue v = vars[static_cast<std::size_t>(vars_[i])].cell->read();
        s.append(t, v.is_real() ? v.as_real() : static_cast<double>(v.as_int()));
        s.drop_before(static_cast<double>(epoch_ms - span_ms) / 1000.0);
    }
    last_sample_ms_ = epoch_ms;
    view->set_now(t);
}

int TrendWindow::sample_count(int i) const {
    const SampleSeries& s = *samples_.at(static_cast<std::size_t>(i));
    int n = 0;
    for (std::size_t k = 0; k < s.size(); ++k)
        if (!std::isnan(s.value(k))) ++n;
    return n;
}

bool TrendWindow::paused() const noexcept { return pause_button->isChecked(); }
void TrendWindow::set_paused(bool on) { pause_button->setChecked(on); }

void TrendWindow::save_png(const QString& path) const { view->save_png(path); }

}  // namespace varlens
