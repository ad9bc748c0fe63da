#pragma once
// The trend window: chosen numeric variables of the live table plotted against the plant's local
// time, sampled every 100 ms on the window's own timer (so sampling goes on whatever the main
// window is busy with, a dialog included), over the last ten minutes. Each variable has a lane
// and a scale of its own unless the lanes are joined; a variable can be taken out again.
#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QListWidget;
class QToolButton;

namespace varlens {

class PlotWidget;
class SampleSeries;

class TrendWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 span_ms = 10 * 60 * 1000;
    static constexpr int period_ms = 100;
    // A tick this much later than the one before it (the program was held up) is a gap: the line
    // breaks there instead of running straight across the time not sampled.
    static constexpr qint64 gap_after_ms = 5 * period_ms;

    explicit TrendWindow(QWidget* parent = nullptr);
    ~TrendWindow() override;

    // Adds a variable (index in state().vars) of a numeric kind; false when it is a text or is
    // plotted already.
    bool add_variable(int var);
    // Takes the i-th plotted variable out of the trend.
    void remove_variable(int i);
    bool has_variable(int var) const;
    int variable_count() const noexcept { return static_cast<int>(vars_.size()); }
    // One sample of every plotted variable at that time (milliseconds since the epoch), and the
    // samples older than the span dropped. Nothing while paused.
    void sample(qint64 epoch_ms);
    // The values kept of the i-th plotted variable (a NaN keeps none).
    int sample_count(int i) const;
    // Whether the window's own timer samples (tests drive sample() themselves).
    void set_sampling(bool on);

    bool paused() const noexcept;
    void set_paused(bool on);
    // The plot as PNG into that file (replaced at once); FileError when it cannot be written.
    void save_png(const QString& path) const;

    PlotWidget* view = nullptr;
    QListWidget* plotted = nullptr;
    QToolButton* pause_button = nullptr;
    QToolButton* remove_button = nullptr;
    QToolButton* save_button = nullptr;
    QCheckBox* one_lane = nullptr;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    std::vector<int> vars_;  // per series of the plot, in its order
    std::vector<std::shared_ptr<SampleSeries>> samples_;
    qint64 last_sample_ms_ = 0;
    int timer_id_ = 0;
};

}  // namespace varlens
