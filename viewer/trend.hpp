#pragma once
// The trend window: chosen numeric variables plotted against time, one sample per refresh tick,
// over the last ten minutes.
//
// The plot is a widget of our own on QPainter, not a charting module: varlens then needs nothing
// beyond Qt Widgets on Linux and on Windows (where Qt is built from Debian's qtbase source alone,
// and no charting module's source is at hand), and it stays clear of a GPL-only charting licence.
// A time axis, several series, autoscale, a legend and a picture of itself are all it needs.
#include <QColor>
#include <QString>
#include <QWidget>

#include <deque>
#include <vector>

class QToolButton;

namespace varlens {

// Lines of samples against wall-clock time: the time axis spans the samples kept (at least a
// second), the value axis the range of their values with a margin, a legend names each line.
class TrendPlot : public QWidget {
    Q_OBJECT
public:
    struct Sample {
        qint64 epoch_ms;
        double value;
        bool after_gap;  // the line is broken before this sample
    };
    struct Range {
        double lo;
        double hi;
    };

    explicit TrendPlot(QWidget* parent = nullptr);

    // A new line, empty; its index is the number of lines before it.
    int add_series(const QString& name);
    int series_count() const noexcept { return static_cast<int>(series_.size()); }
    const QString& series_name(int i) const { return series_.at(static_cast<std::size_t>(i)).name; }
    QColor series_colour(int i) const;
    // A finite value is kept; anything else breaks the line there and keeps nothing.
    void append(int i, qint64 epoch_ms, double value);
    // Drops every sample older than that time, from every line.
    void drop_before(qint64 epoch_ms);
    const std::deque<Sample>& samples(int i) const { return series_.at(static_cast<std::size_t>(i)).samples; }

    // The axes as the next paint draws them: time in milliseconds since the epoch. The time axis
    // ends at the latest time given to set_now (or the latest sample).
    Range time_range() const;
    Range value_range() const;
    void set_now(qint64 epoch_ms);

    QSize sizeHint() const override { return {780, 380}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Series {
        QString name;
        std::deque<Sample> samples;
        bool gap_pending = false;
    };
    std::vector<Series> series_;
    qint64 now_ms_ = 0;
};

class TrendWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 span_ms = 10 * 60 * 1000;

    explicit TrendWindow(QWidget* parent = nullptr);
    ~TrendWindow() override;

    // Adds a variable (index in state().vars) of a numeric kind; false when it is a text or is
    // plotted already.
    bool add_variable(int var);
    bool has_variable(int var) const;
    int variable_count() const noexcept { return static_cast<int>(vars_.size()); }
    // One sample of every plotted variable at that time (milliseconds since the epoch), and the
    // samples older than the span dropped. Nothing while paused.
    void sample(qint64 epoch_ms);
    // The samples kept of the i-th plotted variable.
    int sample_count(int i) const;

    bool paused() const noexcept;
    void set_paused(bool on);
    // The plot as PNG into that file (replaced at once); FileError when it cannot be written.
    void save_png(const QString& path) const;

    TrendPlot* view = nullptr;
    QToolButton* pause_button = nullptr;
    QToolButton* save_button = nullptr;

private:
    std::vector<int> vars_;  // per line of the plot, in its order
};

}  // namespace varlens
