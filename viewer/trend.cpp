#include "trend.hpp"

#include <QBuffer>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

#include "viewer_state.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/files.hpp"

namespace varlens {

TrendWindow::TrendWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("varlens trend"));
    setAccessibleName(QStringLiteral("trend"));

    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignBottom);
    time_axis_ = new QDateTimeAxis;
    time_axis_->setFormat(QStringLiteral("HH:mm:ss"));
    time_axis_->setTitleText(QStringLiteral("time"));
    value_axis_ = new QValueAxis;
    chart_->addAxis(time_axis_, Qt::AlignBottom);
    chart_->addAxis(value_axis_, Qt::AlignLeft);
    const QDateTime now = QDateTime::currentDateTime();
    time_axis_->setRange(now.addMSecs(-span_ms), now);

    view = new QChartView(chart_, this);
    view->setRenderHint(QPainter::Antialiasing);
    view->setAccessibleName(QStringLiteral("trend plot"));

    pause_button = new QToolButton(this);
    pause_button->setText(QStringLiteral("Pause"));
    pause_button->setCheckable(true);
    pause_button->setAccessibleName(QStringLiteral("pause trend"));
    save_button = new QToolButton(this);
    save_button->setText(QStringLiteral("Save as PNG…"));
    save_button->setAccessibleName(QStringLiteral("save trend as PNG"));
    connect(save_button, &QToolButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save the trend as PNG"),
                                                          QStringLiteral("trend.png"),
                                                          QStringLiteral("PNG pictures (*.png)"));
        if (path.isEmpty()) return;
        try {
            save_png(path);
        } catch (const plantlib::Error& e) {
            QMessageBox::warning(this, windowTitle(), QString::fromUtf8(e.what()));
        }
    });

    auto* bar = new QHBoxLayout;
    bar->addWidget(pause_button);
    bar->addWidget(save_button);
    bar->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(view);
    resize(800, 450);
}

TrendWindow::~TrendWindow() = default;

bool TrendWindow::has_variable(int var) const {
    return std::any_of(plots_.begin(), plots_.end(), [var](const Plot& p) { return p.var == var; });
}

bool TrendWindow::add_variable(int var) {
    const auto& vars = state().vars;
    if (var < 0 || static_cast<std::size_t>(var) >= vars.size() || has_variable(var)) return false;
    const Variable& v = vars[static_cast<std::size_t>(var)];
    if (v.cell->kind() == plantlib::CellValue::Kind::bytes) return false;
    auto* series = new QLineSeries;
    series->setName(QString::fromUtf8(v.name.data(), static_cast<qsizetype>(v.name.size())));
    chart_->addSeries(series);
    series->attachAxis(time_axis_);
    series->attachAxis(value_axis_);
    plots_.push_back({var, series});
    return true;
}

void TrendWindow::sample(qint64 epoch_ms) {
    if (paused() || plots_.empty()) return;
    const auto& vars = state().vars;
    const qint64 oldest = epoch_ms - span_ms;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    // Until ten minutes have been sampled, the axis starts at the first sample kept.
    qint64 first = epoch_ms;
    for (const Plot& p : plots_) {
        const plantlib::CellValue v = vars[static_cast<std::size_t>(p.var)].cell->read();
        const double y = v.is_real() ? v.as_real() : static_cast<double>(v.as_int());
        // A NaN or an infinity has no place on the axis: the line has a gap there.
        if (std::isfinite(y)) p.series->append(static_cast<qreal>(epoch_ms), y);
        int old = 0;
        while (old < p.series->count() && p.series->at(old).x() < static_cast<qreal>(oldest)) ++old;
        if (old > 0) p.series->removePoints(0, old);
        if (p.series->count() > 0) first = std::min(first, static_cast<qint64>(p.series->at(0).x()));
        for (const QPointF& pt : p.series->points()) {
            lo = std::min(lo, pt.y());
            hi = std::max(hi, pt.y());
        }
    }
    time_axis_->setRange(QDateTime::fromMSecsSinceEpoch(std::max(oldest, first)),
                         QDateTime::fromMSecsSinceEpoch(std::max(epoch_ms, first + 1000)));
    if (lo <= hi) {
        // A flat line sits in the middle of a band of its own size, not on the frame.
        const double pad = hi > lo ? (hi - lo) * 0.05 : std::max(1.0, std::abs(hi) * 0.05);
        value_axis_->setRange(lo - pad, hi + pad);
    }
}

int TrendWindow::sample_count(int i) const { return static_cast<int>(plots_.at(static_cast<std::size_t>(i)).series->count()); }

bool TrendWindow::paused() const noexcept { return pause_button->isChecked(); }
void TrendWindow::set_paused(bool on) { pause_button->setChecked(on); }

void TrendWindow::save_png(const QString& path) const {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!view->grab().save(&buffer, "PNG"))
        throw plantlib::FileError("trend picture for " + path.toStdString() + ": PNG encoding failed");
    plantlib::write_file_atomic(path.toStdString(), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace varlens
