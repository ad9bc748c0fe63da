#pragma once
// The plot of the trend and recording windows: variables against the plant's local time, in lanes.
//
// The plot is a widget of our own on QPainter, not a charting module: varlens then needs nothing
// beyond Qt Widgets on Linux and on Windows (where Qt is built from Debian's qtbase source alone,
// and no charting module's source is at hand), and it stays clear of a GPL-only charting licence.
//
// Each pixel column draws the smallest and the largest value of the samples it covers, so a
// recording of millions of samples draws in a few milliseconds and a single sample far off the
// rest (a spike) shows at every zoom; a NaN sample is a gap, where the line breaks.
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varlens {

// The times of samples taken together (a recording's records, each with the values of many
// variables): each time once, and the series sampled at it keep its number (4 bytes) instead of
// the time itself (8). Numbers count from the first time ever added, also after older times are
// dropped; 2^32 of them are allowed.
class SampleTimes {
public:
    // The number of t when it comes after the last time, else that of the last: a clock stepping
    // back must not unsort the column.
    std::uint32_t add(double t);
    double operator[](std::uint32_t i) const noexcept { return t_[i - first_]; }
    bool empty() const noexcept { return t_.empty(); }
    // Forgets the times numbered before i.
    void drop_before(std::uint32_t i);
    void shrink() { t_.shrink_to_fit(); }
    // Room for that many times in all, kept at hand (at least half as much again once it runs out).
    void reserve(std::size_t n);
    std::size_t bytes() const noexcept { return sizeof(*this) + t_.capacity() * sizeof(double); }

private:
    std::vector<double> t_;
    std::uint32_t first_ = 0;  // the number of t_[0]
};

// One variable's samples in time order: the number of each sample's time and its value (12 bytes
// a sample), and beside them the smallest and largest finite value of every block of samples, so
// that the extent of a long stretch is read from a few block summaries.
class SampleSeries {
public:
    struct Extent {
        double lo;
        double hi;  // lo > hi: no finite value
        bool empty() const noexcept { return lo > hi; }
    };

    // Times of its own, or those shared with the other variables of a recording (appended to in
    // time order across them all).
    explicit SampleSeries(std::shared_ptr<SampleTimes> times = std::make_shared<SampleTimes>());

    // A NaN value is a gap. A time before the last one of the times is taken as the last.
    void append(double t, double value);
    void clear();

    std::size_t size() const noexcept { return at_.size(); }
    bool empty() const noexcept { return at_.empty(); }
    double time(std::size_t i) const noexcept { return (*times_)[at_[i]]; }
    double value(std::size_t i) const noexcept { return v_[i]; }
    // The first index at or after `from` whose time is not before t.
    std::size_t lower_bound(double t, std::size_t from = 0) const noexcept;
    // The first index at or after `from` whose time is after t.
    std::size_t upper_bound(double t, std::size_t from = 0) const noexcept;
    // The smallest and the largest finite value of the samples [from, to).
    Extent extent(std::size_t from, std::size_t to) const noexcept;
    // The value held at time t: that of the last sample at or before t; none before the first
    // sample and in a gap.
    std::optional<double> value_at(double t) const noexcept;

    // Drops the samples before t (and the times before them, unless shared).
    void drop_before(double t);
    // Room for that many samples, so that a recording read in batches grows its columns once
    // rather than doubling them over and over.
    void reserve(std::size_t n);
    std::size_t capacity() const noexcept { return v_.capacity(); }
    // Gives back the room kept for growth when it is more than a tenth of the samples (after a
    // recording has been read; giving back less costs a copy of every sample for little).
    void shrink();
    // The memory the samples and their summaries take; times shared with other series are not
    // counted.
    std::size_t bytes() const noexcept;

    // The finite values are 0 and 1, both seen (drawn as steps); every finite value is a whole
    // number.
    bool binary() const noexcept { return only_zero_one_ && seen_zero_ && seen_one_; }
    bool integral() const noexcept { return integral_; }

private:
    static constexpr std::size_t block = 128;
    void summarise_from(std::size_t block_index);
    Extent extent_of_raw(std::size_t from, std::size_t to) const noexcept;

    std::shared_ptr<SampleTimes> times_;
    std::vector<std::uint32_t> at_;  // the number of each sample's time in times_
    std::vector<double> v_;
    std::vector<Extent> blocks_;  // per block of `block` samples, the last one possibly partial
    bool only_zero_one_ = true;
    bool seen_zero_ = false;
    bool seen_one_ = false;
    bool integral_ = true;
};

// A variable's name and the text its lane shows: "Mixer1.sig_is_running (IORSH_DI_005)", or the
// name alone when it has no symbolic name.
QString series_label(const QString& name, const QString& symbolic);

class PlotWidget : public QWidget {
    Q_OBJECT
public:
    struct Range {
        double lo;  // POSIX seconds
        double hi;
        double span() const noexcept { return hi - lo; }
    };
    struct Series {
        QString name;
        QString label;
        std::shared_ptr<SampleSeries> data;
        int lane;
        QColor colour;
    };
    // What one pixel column of a series draws: the extent of its samples, the first and the last
    // value (the line comes in at the first and leaves at the last), and whether a gap lies before
    // the first or after the last finite value.
    struct Column {
        double x;  // the column's centre, or the sample's own place when it holds one
        double lo, hi, first, last;
        bool gap_before, gap_after;
    };
    struct Tick {
        double t;
        QString label;
    };

    explicit PlotWidget(QWidget* parent = nullptr);

    // A series in a lane of its own (or in the one lane); its index is the number before it.
    int add_series(const QString& name, const QString& label, std::shared_ptr<SampleSeries> data);
    void remove_series(int i);
    int series_count() const noexcept { return static_cast<int>(series_.size()); }
    const Series& series(int i) const { return series_.at(static_cast<std::size_t>(i)); }
    // The index of the series of that name, or -1.
    int find_series(const QString& name) const;
    static QColor colour_for(int i);

    // All series in one lane with one scale, or each in its own lane (unless set_lane joined it).
    void set_one_lane(bool on);
    bool one_lane() const noexcept { return one_lane_; }
    // Puts a series into the lane of another series (joined), or into a lane of its own (lane < 0).
    void join_lane(int series, int with_series);
    int lane_of(int series) const;
    int lane_count() const;

    // The time the data spans, up to `now` when one is set (a live plot's time goes on).
    Range whole_range() const;
    // The time shown: the whole, unless zoomed or panned.
    Range view_range() const;
    bool showing_whole() const noexcept { return !view_; }
    void set_view(Range r);
    void show_whole();
    // factor < 1 zooms in, keeping the time `about` at its place.
    void zoom(double factor, double about);
    // Moves the view by that fraction of its span (negative: back in time).
    void pan(double fraction);
    // Centres the view on t (keeping its span) and puts the cursor there.
    void jump_to(double t);
    void set_now(std::optional<double> t);
    // The time the data is known to span beyond what the series hold (a recording's first to last
    // record, also before a variable is plotted).
    void set_extent(std::optional<Range> r);

    // The cursor line, whose time every lane reads its series' values at.
    std::optional<double> cursor() const noexcept { return cursor_; }
    void set_cursor(std::optional<double> t);
    // "name = value" of every series at the cursor, as the lanes show them.
    QStringList cursor_readout() const;

    // The columns a series draws over the range in that many pixels; the extent of them all.
    std::vector<Column> columns(int series, Range r, int width, SampleSeries::Extent* extent = nullptr) const;
    // The values a lane spans over the view: its series' values with a margin (a flat line in the
    // middle of a band), or 0..1 with nothing to show; a binary lane shows 0 and 1.
    SampleSeries::Extent lane_scale(int lane) const;
    // The time axis' ticks over the range for that width, on the plant's local clock.
    std::vector<Tick> time_ticks(Range r, int width) const;
    // Where the time axis runs, in widget coordinates.
    QRect plot_area() const;
    // The time at an x of the plot area, and back.
    double time_at(double x) const;
    double x_of(double t) const;

    // The plot as it is drawn now, and as PNG into a file (replaced at once; FileError).
    QImage picture();
    void save_png(const QString& path);

    QSize sizeHint() const override { return {780, 420}; }

signals:
    void view_changed();
    void cursor_moved();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Lane {
        std::vector<int> series;
        QRect rect;
        SampleSeries::Extent scale;
        bool binary;
    };
    std::vector<Lane> layout_lanes(const QRect& area) const;
    static SampleSeries::Extent padded_scale(SampleSeries::Extent e, bool binary);
    QRect area_for(const QSize& size) const;
    void draw(QPainter& painter, const QRect& whole);
    void renumber_lanes();

    std::vector<Series> series_;
    bool one_lane_ = false;
    int next_colour_ = 0;
    std::optional<Range> view_;
    std::optional<double> now_;
    std::optional<Range> extent_;
    std::optional<double> cursor_;
    // A drag: a box to zoom to (from x), or a pan (from the view at its start).
    enum class Drag { none, box, pan } drag_ = Drag::none;
    int drag_from_x_ = 0;
    int drag_to_x_ = 0;
    Range drag_view_{0, 1};
};

// The plant's local time of a POSIX time, as "2024-01-15 08:30:00.250 +01:00".
QString plant_time_text(double t, bool with_offset = true);
// A time typed by the operator: "YYYY-MM-DD HH:MM[:SS]" or "HH:MM[:SS]" on the plant's clock (the
// latter on the day of `day_of`), or POSIX seconds. None when it is none of these.
std::optional<double> parse_plant_time(const QString& text, double day_of);
// A value as the number text of the library (a whole number without ".0" when `integral`).
QString sample_text(double v, bool integral);

}  // namespace varlens
