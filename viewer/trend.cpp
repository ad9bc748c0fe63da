/*
 * Plots numeric variables against the local clock in a window of their own. On each call,
 * TrendWindow::sample reads the chosen cells and appends the values to TrendPlot, which keeps them
 * per series, drops those older than the span and repaints. The two classes share only an index:
 * entry i of vars_ belongs to series i of the plot, so both lists must grow together. Both axes
 * are worked out afresh from the kept samples at each paint, so nothing has to be updated when
 * samples come or go.
 */
#include "trend.hpp"

#include <QBuffer>
#include <QDateTime>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "plantlib/errors.hpp"
#include "plantlib/files.hpp"
#include "qt_text.hpp"
#include "viewer_state.hpp"

namespace varlens {

namespace {

// Ticks at round steps: the smallest step of 1, 2 or 5 times a power of ten that keeps the ticks
// at most `max_ticks` over the range.
double value_step(double span, int max_ticks) {
    // Written as a negation so that a NaN span is caught here as well as zero and negative ones.
    if (!(span > 0) || max_ticks < 1) return 1.0;
    const double rough = span / max_ticks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    // A span of 7 with at most 4 ticks gives rough 1.75 and magnitude 1, so the step is 2.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * magnitude >= rough) return m * magnitude;
    // Reached only if rounding leaves ten times the magnitude just below rough.
    return 10.0 * magnitude;
}

// Time ticks fall on whole seconds and minutes of the clock.
qint64 time_step_ms(qint64 span_ms, int max_ticks) {
    static constexpr std::array<qint64, 11> steps = {1'000,  2'000,   5'000,   10'000,  15'000,   30'000,
                                                     60'000, 120'000, 300'000, 600'000, 1'800'000};
    // A span of 60000 ms with room for 7 ticks passes over 5000, which would give 12, and takes
    // 10000, which gives 6. Spans too long for the last step still get it, and then more ticks
    // than asked for.
    for (qint64 s : steps)
        if (span_ms / s <= max_ticks) return s;
    return steps.back();
}

// The round values between lo and hi at that step. Counted, not summed: far from zero a small step
// does not move a sum.
std::vector<double> value_ticks(double lo, double hi, double step, int max_ticks) {
    std::vector<double> ticks;
    // The first multiple of the step at or above lo: for lo 0.3 and step 0.5 it is 1, so the ticks
    // start at 0.5.
    const double first = std::ceil(lo / step);
    // The count is bounded as well as the value, so the loop ends even if the step is too small to
    // move y. The negated test below also stops at a NaN.
    for (int k = 0; k <= max_ticks + 1; ++k) {
        const double y = (first + k) * step;
        if (!(y <= hi)) break;
        ticks.push_back(y);
    }
    return ticks;
}

// A step of 0.05 gives 2 decimals and a step of 0.1 gives 1; the small 1e-9 keeps a rounding error
// in the logarithm from adding a decimal.
QString value_label(double v, double step) {
    // As many decimals as the step needs, and no "-0".
    const int decimals = step >= 1 ? 0 : std::min(9, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    if (std::abs(v) < step * 1e-6) v = 0;
    return QString::number(v, 'f', decimals);
}

}  // namespace

TrendPlot::TrendPlot(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(false);
    setMinimumSize(320, 200);
    now_ms_ = QDateTime::currentMSecsSinceEpoch();
}

// The returned index is the one append and series_colour expect; it also fixes the place in the
// legend.
int TrendPlot::add_series(const QString& name) {
    series_.push_back({name, {}, false});
    update();
    return static_cast<int>(series_.size()) - 1;
}

QColor TrendPlot::series_colour(int i) const {
    // Colours that stay apart from each other on white and for the common colour blindnesses.
    static const std::array<QColor, 8> palette = {
        QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
        QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b), QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};
    // The colours repeat from the ninth series on.
    return palette[static_cast<std::size_t>(i) % palette.size()];
}

// A value that is not finite is never stored; it marks the next finite one as coming after a gap,
// so that paintEvent breaks the line there. The values 1, NaN, 2 leave two samples, the second
// with after_gap set. Before the first sample there is no line to break, so no gap is noted. An
// index out of range throws from at().
void TrendPlot::append(int i, qint64 epoch_ms, double value) {
    Series& s = series_.at(static_cast<std::size_t>(i));
    if (!std::isfinite(value)) {
        s.gap_pending = !s.samples.empty();
        return;
    }
    s.samples.push_back({epoch_ms, value, s.gap_pending});
    s.gap_pending = false;
    update();
}

// Removes from the front only, so it relies on samples being appended in time order. The sample
// that ends up first has nothing before it, so its gap mark is cleared.
void TrendPlot::drop_before(qint64 epoch_ms) {
    for (Series& s : series_) {
        while (!s.samples.empty() && s.samples.front().epoch_ms < epoch_ms) s.samples.pop_front();
        if (!s.samples.empty()) s.samples.front().after_gap = false;
    }
    update();
}

// Moves the right end of the time axis even when no series received a value.
void TrendPlot::set_now(qint64 epoch_ms) {
    now_ms_ = epoch_ms;
    update();
}

TrendPlot::Range TrendPlot::time_range() const {
    // Until the span has been sampled, the axis starts at the first sample kept.
    qint64 first = now_ms_;
    for (const Series& s : series_)
        if (!s.samples.empty()) first = std::min(first, s.samples.front().epoch_ms);
    // The range is at least one second wide, because paintEvent divides by its width.
    const qint64 last = std::max(now_ms_, first + 1000);
    return {static_cast<double>(first), static_cast<double>(last)};
}

TrendPlot::Range TrendPlot::value_range() const {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Series& s : series_)
        for (const Sample& p : s.samples) {
            lo = std::min(lo, p.value);
            hi = std::max(hi, p.value);
        }
    // Without samples lo and hi keep their infinite start values, and a plain 0 to 1 axis is used.
    if (lo > hi) return {0.0, 1.0};
    // A flat line sits in the middle of a band of its own size, not on the frame.
    const double pad = hi > lo ? (hi - lo) * 0.05 : std::max(1.0, std::abs(hi) * 0.05);
    // Values from 10 to 20 give 9.5 to 20.5, a flat 100 gives 95 to 105 and a flat 0 gives -1 to
    // 1. The padding also keeps the height from being zero, which paintEvent divides by.
    return {lo - pad, hi + pad};
}

// The order of the steps matters: the legend's height limits the plot area, the value labels'
// width sets its left edge, and only then can times and values be mapped to pixels. Grid, frame,
// curves and legend follow, so the curves lie over the grid.
void TrendPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm(font());
    const Range t = time_range();
    const Range v = value_range();

    // The legend below the plot, one swatch and name per line, wrapped to the width.
    const int line_h = fm.height();
    const int swatch = line_h * 3 / 2;
    std::vector<QRect> legend;
    {
        int x = 8, y = 0;
        for (const Series& s : series_) {
            const int w = swatch + 4 + fm.horizontalAdvance(s.name) + 16;
            // The test on x keeps an entry wider than the whole window on its row instead of
            // leaving an empty row above it.
            if (x > 8 && x + w > width() - 8) {
                x = 8;
                y += line_h + 4;
            }
            legend.emplace_back(x, y, w, line_h);
            x += w;
        }
    }
    // bottom() is the last pixel row inside the rectangle, hence the 1; the 8 is spacing. One row
    // of height 15 takes 23.
    const int legend_h = legend.empty() ? 0 : legend.back().bottom() + 1 + 8;

    // The plot area: room on the left for the widest value label, below for the time labels.
    const int value_ticks_max = std::max(2, (height() - legend_h) / (line_h * 3));
    const double vstep = value_step(v.hi - v.lo, value_ticks_max);
    const std::vector<double> ticks = value_ticks(v.lo, v.hi, vstep, value_ticks_max);
    int label_w = 0;
    for (double y : ticks) label_w = std::max(label_w, fm.horizontalAdvance(value_label(y, vstep)));
    // The lower limit of 10 keeps the area's size positive in a very small widget.
    const QRect area(label_w + 14, 8, std::max(10, width() - label_w - 14 - 12),
                     std::max(10, height() - 8 - (line_h + 10) - legend_h));
    const auto px = [&](double ms) { return area.left() + (ms - t.lo) / (t.hi - t.lo) * area.width(); };
    // Pixels count downwards while values grow upwards, so the value is taken off the bottom edge.
    const auto py = [&](double y) { return area.bottom() - (y - v.lo) / (v.hi - v.lo) * area.height(); };

    const QPen grid_pen(QColor(0xe0, 0xe0, 0xe0), 0);
    const QPen text_pen(QColor(0x30, 0x30, 0x30));
    painter.setPen(text_pen);
    for (double y : ticks) {
        const double yy = py(y);
        painter.setPen(grid_pen);
        painter.drawLine(QPointF(area.left(), yy), QPointF(area.right(), yy));
        painter.setPen(text_pen);
        painter.drawText(QRectF(0, yy - line_h / 2.0, label_w + 8, line_h), Qt::AlignRight | Qt::AlignVCenter,
                         value_label(y, vstep));
    }
    const int time_label_w = fm.horizontalAdvance(QStringLiteral("00:00:00")) + 16;
    const qint64 tstep = time_step_ms(static_cast<qint64>(t.hi - t.lo), std::max(1, area.width() / time_label_w));
    // Ticks on the local clock's whole steps: the offset of local time shifts them.
    const qint64 offset_ms =
        static_cast<qint64>(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(t.lo)).offsetFromUtc()) * 1000;
    // Rounds the left edge up to a whole step in local time, then goes back to UTC. With offset 0,
    // step 5000 and left edge 12345, the first tick is at 15000. The offset matters where the step
    // does not divide it, such as half-hour steps at 5:45 from UTC. The offset at the left edge
    // serves all the ticks.
    const qint64 first_tick = ((static_cast<qint64>(t.lo) + offset_ms + tstep - 1) / tstep) * tstep - offset_ms;
    for (qint64 ms = first_tick; static_cast<double>(ms) <= t.hi; ms += tstep) {
        const double xx = px(static_cast<double>(ms));
        painter.setPen(grid_pen);
        painter.drawLine(QPointF(xx, area.top()), QPointF(xx, area.bottom()));
        painter.setPen(text_pen);
        painter.drawText(QRectF(xx - time_label_w / 2.0, area.bottom() + 4, time_label_w, line_h), Qt::AlignCenter,
                         QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss")));
    }
    painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 0));
    painter.drawRect(area);

    painter.save();
    // The frame drawn by drawRect reaches one pixel past the rectangle on the right and at the
    // bottom, and the clip takes that in.
    painter.setClipRect(area.adjusted(0, 0, 1, 1));
    for (int i = 0; i < series_count(); ++i) {
        const Series& s = series_[static_cast<std::size_t>(i)];
        QPainterPath path;
        for (const Sample& p : s.samples) {
            const QPointF at(px(static_cast<double>(p.epoch_ms)), py(p.value));
            if (path.elementCount() == 0 || p.after_gap)
                path.moveTo(at);
            else
                path.lineTo(at);
        }
        painter.setPen(QPen(series_colour(i), 2));
        painter.drawPath(path);
        // A lone sample has no line to show it: a dot does.
        if (s.samples.size() == 1) painter.drawEllipse(path.currentPosition(), 2.0, 2.0);
    }
    painter.restore();

    const int legend_top = height() - legend_h + 4;
    for (int i = 0; i < series_count(); ++i) {
        // The legend was laid out from y = 0 with one rectangle per series in the same order, so
        // it is only shifted to the bottom here and can be indexed by series.
        const QRect r = legend[static_cast<std::size_t>(i)].translated(0, legend_top);
        painter.setPen(QPen(series_colour(i), 3));
        painter.drawLine(QPoint(r.left(), r.center().y()), QPoint(r.left() + swatch, r.center().y()));
        painter.setPen(text_pen);
        painter.drawText(QRect(r.left() + swatch + 4, r.top(), r.width() - swatch - 4, r.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, series_[static_cast<std::size_t>(i)].name);
    }
}

// Qt::Window makes this a window of its own even when it has a parent, which still deletes it.
TrendWindow::TrendWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("varlens trend"));
    setAccessibleName(QStringLiteral("trend"));

    view = new TrendPlot(this);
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
                                                          in_documents(QStringLiteral("trend.png")),
                                                          QStringLiteral("PNG pictures (*.png)"));
        // An empty path means that the dialog was cancelled.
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
    layout->addWidget(view, 1);
    resize(800, 450);
}

TrendWindow::~TrendWindow() = default;

bool TrendWindow::has_variable(int var) const { return std::find(vars_.begin(), vars_.end(), var) != vars_.end(); }

// Refuses an index out of range, a variable already plotted and one of kind bytes, which has no
// number to draw. The series and the entry in vars_ are added as a pair, because sample uses the
// position in one as the index into the other.
bool TrendWindow::add_variable(int var) {
    const auto& vars = state().vars;
    if (var < 0 || static_cast<std::size_t>(var) >= vars.size() || has_variable(var)) return false;
    const Variable& v = vars[static_cast<std::size_t>(var)];
    if (v.cell->kind() == plantlib::CellValue::Kind::bytes) return false;
    view->add_series(qt_text(v.name));
    vars_.push_back(var);
    return true;
}

// All series get the same time stamp, the one passed in. While paused nothing is read and the axis
// does not move either. Integers are plotted as double, so those beyond 2^53 may be rounded.
void TrendWindow::sample(qint64 epoch_ms) {
    if (paused() || vars_.empty()) return;
    const auto& vars = state().vars;
    for (int i = 0; i < variable_count(); ++i) {
        const plantlib::CellValue v = vars[static_cast<std::size_t>(vars_[static_cast<std::size_t>(i)])].cell->read();
        view->append(i, epoch_ms, v.is_real() ? v.as_real() : static_cast<double>(v.as_int()));
    }
    // A sample exactly span_ms old is kept; only older ones go.
    view->drop_before(epoch_ms - span_ms);
    view->set_now(epoch_ms);
}

int TrendWindow::sample_count(int i) const { return static_cast<int>(view->samples(i).size()); }

// The button's checked state is the only record of the pause, so a click and set_paused have the
// same effect.
bool TrendWindow::paused() const noexcept { return pause_button->isChecked(); }
void TrendWindow::set_paused(bool on) { pause_button->setChecked(on); }

// Draws the plot at its present size on the screen, without the buttons. The picture is encoded in
// memory first, so a failed encoding throws before the target file is touched.
void TrendWindow::save_png(const QString& path) const {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!view->grab().save(&buffer, "PNG"))
        throw plantlib::FileError("trend picture for " + path.toStdString() + ": PNG encoding failed");
    plantlib::write_file_atomic(path.toStdString(),
                                std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace varlens
