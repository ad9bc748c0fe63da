#pragma once
// The trend window: chosen numeric variables plotted against time, one sample per refresh tick,
// over the last ten minutes.
#include <QWidget>

#include <deque>
#include <vector>

class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QToolButton;
class QValueAxis;

namespace varlens {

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
    int variable_count() const noexcept { return static_cast<int>(plots_.size()); }
    // One sample of every plotted variable at that time (milliseconds since the epoch), and the
    // samples older than the span dropped. Nothing while paused.
    void sample(qint64 epoch_ms);
    // The samples kept of the i-th plotted variable.
    int sample_count(int i) const;

    bool paused() const noexcept;
    void set_paused(bool on);
    // The plot as PNG into that file (replaced at once); FileError when it cannot be written.
    void save_png(const QString& path) const;

    QChartView* view = nullptr;
    QToolButton* pause_button = nullptr;
    QToolButton* save_button = nullptr;

private:
    struct Plot {
        int var;
        QLineSeries* series;
    };
    std::vector<Plot> plots_;
    QChart* chart_ = nullptr;
    QDateTimeAxis* time_axis_ = nullptr;
    QValueAxis* value_axis_ = nullptr;
};

}  // namespace varlens
