/*
 * Stores sampled values against shared time stamps and draws them as stacked lanes over one time
 * axis. Samples enter through SampleSeries::append(), which also keeps the extent of each block of
 * values, so that columns() can reduce a time range to about one entry per pixel without reading
 * every value. draw() takes the visible range, lays out the lanes, scales each to its columns and
 * paints, for the widget and the saved picture alike. Input handlers change the view, the cursor
 * or the drag state and ask for a repaint. Times are POSIX seconds; the plant's clock comes in for
 * text and ticks.
 */
#include "plot.hpp"

#include <QBuffer>
#include <QDateTime>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "plantlib/errors.hpp"
#include "plantlib/exchange.hpp"
#include "plantlib/files.hpp"
#include "plantlib/number_text.hpp"
#include "qt_text.hpp"

namespace varlens {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Ticks at round steps: the smallest step of 1, 2 or 5 times a power of ten that keeps the ticks
// at most `max_ticks` over the range.
double value_step(double span, int max_ticks) {
    // Written as a negation so that a NaN span is caught along with zero and negative ones, before
    // the logarithm.
    if (!(span > 0) || max_ticks < 1) return 1.0;
    // A span of 37 with 5 ticks gives rough 7.4 and magnitude 1, so the step is 10; a span of 0.9
    // with 4 ticks gives 0.225 and 0.1, so the step is 0.5.
    const double rough = span / max_ticks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * magnitude >= rough) return m * magnitude;
    // Reached only when rounding leaves ten times the magnitude just below rough.
    return 10.0 * magnitude;
}

// The round values between lo and hi at that step. Counted, not summed: far from zero a small step
// does not move a sum.
std::vector<double> value_ticks(double lo, double hi, double step, int max_ticks) {
    std::vector<double> ticks;
    const double first = std::ceil(lo / step);
    // A span of max_ticks steps holds at most max_ticks + 1 round values, so this limit cuts no
    // tick off and still ends the loop if hi is infinite.
    for (int k = 0; k <= max_ticks + 1; ++k) {
        const double y = (first + k) * step;
        if (!(y <= hi)) break;
        ticks.push_back(y);
    }
    return ticks;
}

QString value_label(double v, double step) {
    if (std::abs(v) < step * 1e-6) v = 0;  // no "-0"
    if (std::abs(v) >= 1e7 || step >= 1e6) return QString::number(v, 'g', 4);
    // As many decimals as the step needs.
    const int decimals = step >= 1 ? 0 : std::min(9, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    // A step of 0.05 gives ceil(1.301) = 2 decimals and a step of 0.1 gives 1. The 1e-9 taken off
    // above keeps a rounding error in the logarithm from adding a decimal.
    return QString::number(v, 'f', decimals);
}

// Time steps the axis ticks at, in seconds: whole fractions of seconds, minutes, hours and days.
constexpr std::array<double, 31> time_steps = {
    0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1,  0.2,   0.5,   1,     2,     5,      10,     15,      30,     60,
    120,   300,   600,   900,  1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800, 1209600, 2419200};

// The remainder takes the sign of b, unlike std::fmod: floor_mod(-1, 24) is 23, so hours before
// 1970 fall on the right hour of the day.
double floor_mod(double a, double b) { return a - b * std::floor(a / b); }

// The plant's clock reading of a POSIX time, in seconds since the epoch of the clock's own count.
double plant_clock(double t) { return t + plantlib::comm::plant_utc_offset(t); }

QString clock_text(double t, const QString& format) {
    const double local = plant_clock(t);
    // The shifted time is handed to Qt as if it were UTC, so that Qt adds no zone of its own. It
    // is rounded to the nearest millisecond; cutting off instead could show a tick at .005 as
    // .004.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(local * 1000.0 + 0.5)), Qt::UTC)
        .toString(format);
}

}  // namespace

// ---- SampleTimes, SampleSeries ---------------------------------------------------------------------

std::uint32_t SampleTimes::add(double t) {
    // With nothing stored and first_ at 0 this wraps to 4294967295, and last + 1 below wraps back
    // to 0, the index of the first time.
    const auto last = static_cast<std::uint32_t>(first_ + t_.size() - 1);
    // A time that is not later than the last one gets the last one's index. Series sampled
    // together thus share one entry, and the stored times keep rising, which the binary searches
    // rely on.
    if (!t_.empty() && !(t > t_.back())) return last;
    if (first_ + t_.size() > std::numeric_limits<std::uint32_t>::max())
        throw plantlib::ValueError("more than 2^32 sample times in one plot");
    t_.push_back(t);
    return last + 1;
}

// Removes the times numbered below i. first_ grows by the number removed, so indexes handed out
// earlier keep their meaning: with first_ at 100, i at 130 and 50 times stored, 30 go and first_
// becomes 130.
void SampleTimes::drop_before(std::uint32_t i) {
    if (i <= first_) return;
    const std::size_t k = std::min<std::size_t>(i - first_, t_.size());
    t_.erase(t_.begin(), t_.begin() + static_cast<std::ptrdiff_t>(k));
    first_ += static_cast<std::uint32_t>(k);
}

void SampleTimes::reserve(std::size_t n) {
    // n counts from index 0, so the times already dropped are taken off: they need no room.
    n -= std::min<std::size_t>(n, first_);
    if (n <= t_.capacity()) return;
    // Growing by at least half the capacity keeps a caller that raises n a little at a time from
    // copying all the times on each call.
    t_.reserve(std::max(n, t_.capacity() + t_.capacity() / 2));
}

SampleSeries::SampleSeries(std::shared_ptr<SampleTimes> times) : times_(std::move(times)) {}

// Adds one entry to at_ and one to v_, which must stay the same length: entry k of each belongs to
// sample k. The stored time can be later than t, since SampleTimes holds a time that steps back at
// its last one.
void SampleSeries::append(double t, double value) {
    at_.push_back(times_->add(t));
    v_.push_back(value);
    const std::size_t b = (at_.size() - 1) / block;
    // A new block starts with its extent reversed, low at plus infinity and high at minus
    // infinity, so the first finite value replaces both ends.
    if (b == blocks_.size()) blocks_.push_back({infinity, -infinity});
    // A NaN is stored like other samples, where it marks a gap, but it touches neither the block's
    // extent nor the flags that choose how the series is drawn and printed.
    if (std::isfinite(value)) {
        Extent& e = blocks_[b];
        e.lo = std::min(e.lo, value);
        e.hi = std::max(e.hi, value);
        if (value == 0)
            seen_zero_ = true;
        else if (value == 1)
            seen_one_ = true;
        else
            only_zero_one_ = false;
        if (value != std::floor(value)) integral_ = false;
    }
}

// The times stay, because other series may hold indexes into them. The next time appended is
// therefore still compared with the last one stored there.
void SampleSeries::clear() {
    at_.clear();
    v_.clear();
    blocks_.clear();
    only_zero_one_ = integral_ = true;
    seen_zero_ = seen_one_ = false;
}

// Index of the first sample at or after t, looking no earlier than `from`, or size() when there is
// none. The search needs times that do not fall along at_, which SampleTimes::add() provides.
std::size_t SampleSeries::lower_bound(double t, std::size_t from) const noexcept {
    from = std::min(from, at_.size());
    const auto it = std::lower_bound(at_.begin() + static_cast<std::ptrdiff_t>(from), at_.end(), t,
                                     [this](std::uint32_t i, double t) { return (*times_)[i] < t; });
    return static_cast<std::size_t>(it - at_.begin());
}

// As lower_bound(), but for the first sample later than t, so samples exactly at t count as before
// the result.
std::size_t SampleSeries::upper_bound(double t, std::size_t from) const noexcept {
    from = std::min(from, at_.size());
    const auto it = std::upper_bound(at_.begin() + static_cast<std::ptrdiff_t>(from), at_.end(), t,
                                     [this](double t, std::uint32_t i) { return t < (*times_)[i]; });
    return static_cast<std::size_t>(it - at_.begin());
}

// Reads single values up to a block boundary, then the summaries of whole blocks, then single
// values again. From 3 values before block 2 to 2 values into block 5 it looks at 3 values, 3
// summaries and 2 values. An empty range gives the reversed, empty extent.
SampleSeries::Extent SampleSeries::extent(std::size_t from, std::size_t to) const noexcept {
    Extent e{infinity, -infinity};
    to = std::min(to, v_.size());
    const auto take = [&e](double v) {
        // A NaN compares false both ways and is left out.
        if (v < e.lo) e.lo = v;
        if (v > e.hi) e.hi = v;
    };
    std::size_t i = from;
    for (; i < to && i % block != 0; ++i) take(v_[i]);
    // A block that reaches beyond `to` is left to the loop below, as its summary would bring in
    // values outside the range.
    for (; i + block <= to; i += block) {
        const Extent& b = blocks_[i / block];
        if (b.lo < e.lo) e.lo = b.lo;
        if (b.hi > e.hi) e.hi = b.hi;
    }
    for (; i < to; ++i) take(v_[i]);
    return e;
}

std::optional<double> SampleSeries::value_at(double t) const noexcept {
    // A value holds until the next sample, so the answer is the last sample at or before t. There
    // is none before the first sample, nor where that last sample is a NaN.
    const std::size_t after = upper_bound(t);
    if (after == 0) return std::nullopt;
    const double v = v_[after - 1];
    if (std::isnan(v)) return std::nullopt;
    return v;
}

// Keeps the summaries before block_index and works out the later ones from the raw values. The
// last block may be only partly filled, hence the std::min.
void SampleSeries::summarise_from(std::size_t block_index) {
    blocks_.resize(block_index);
    for (std::size_t i = block_index * block; i < v_.size(); i += block)
        blocks_.push_back(extent_of_raw(i, std::min(v_.size(), i + block)));
}

SampleSeries::Extent SampleSeries::extent_of_raw(std::size_t from, std::size_t to) const noexcept {
    Extent e{infinity, -infinity};
    for (std::size_t i = from; i < to; ++i) {
        if (v_[i] < e.lo) e.lo = v_[i];
        if (v_[i] > e.hi) e.hi = v_[i];
    }
    return e;
}

// Removes the samples earlier than t; one exactly at t stays. The times themselves are dropped
// only when no other series shares them, as the others still index them, and this is done while
// at_ still holds the index of the first sample to keep.
void SampleSeries::drop_before(double t) {
    const std::size_t k = lower_bound(t);
    if (k == 0) return;
    // The last time stays: it is what a time stepping back is held at.
    if (times_.use_count() == 1) times_->drop_before(k < at_.size() ? at_[k] : at_.back());
    at_.erase(at_.begin(), at_.begin() + static_cast<std::ptrdiff_t>(k));
    v_.erase(v_.begin(), v_.begin() + static_cast<std::ptrdiff_t>(k));
    // All values moved down by k, so the blocks no longer start at the same samples and every
    // summary has to be made again.
    summarise_from(0);
}

void SampleSeries::reserve(std::size_t n) {
    at_.reserve(n);
    v_.reserve(n);
    blocks_.reserve(n / block + 1);
}

void SampleSeries::shrink() {
    if (times_.use_count() == 1) times_->shrink();
    // Shrinking copies the data, so it is done only when the spare room exceeds a tenth of the
    // values: 1000 values in room for 1100 stay put, in room for 1200 they are moved.
    if (v_.capacity() - v_.size() <= v_.size() / 10) return;
    at_.shrink_to_fit();
    v_.shrink_to_fit();
    blocks_.shrink_to_fit();
}

std::size_t SampleSeries::bytes() const noexcept {
    const std::size_t own = sizeof(*this) + at_.capacity() * sizeof(std::uint32_t) + v_.capacity() * sizeof(double) +
                            blocks_.capacity() * sizeof(Extent);
    // Shared times are left out, since a sum over the series would otherwise count them once for
    // each.
    return times_.use_count() == 1 ? own + times_->bytes() : own;
}

QString series_label(const QString& name, const QString& symbolic) {
    return symbolic.isEmpty() ? name : symbolic + QStringLiteral(" (") + name + QStringLiteral(")");
}

// ---- times and values as text -------------------------------------------------------------------------

QString plant_time_text(double t, bool with_offset) {
    QString text = clock_text(t, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (with_offset) {
        const int offset = plantlib::comm::plant_utc_offset(t);
        // An offset of 7200 seconds is 120 minutes and reads +02:00. The sign is written
        // separately, so the division works on the absolute value.
        const int minutes = std::abs(offset) / 60;
        text += QStringLiteral(" %1%2:%3")
                    .arg(QChar(offset < 0 ? u'-' : u'+'))
                    .arg(minutes / 60, 2, 10, QChar(u'0'))
                    .arg(minutes % 60, 2, 10, QChar(u'0'));
    }
    return text;
}

// Accepts POSIX seconds, a time of day on the plant's date of day_of, or an ISO date and a time
// separated by a space or T. Whatever does not fit gives nullopt and not an exception.
std::optional<double> parse_plant_time(const QString& typed, double day_of) {
    const QString text = typed.trimmed();
    if (text.isEmpty()) return std::nullopt;
    // Tried first, so a bare "10" means ten seconds after the epoch and not ten o'clock.
    if (const auto seconds = plantlib::parse_real(text.toStdString()); seconds && std::isfinite(*seconds))
        return *seconds;
    QString date, time;
    const qsizetype sep = text.indexOf(QRegularExpression(QStringLiteral("[ T]")));
    if (sep < 0) {
        date = clock_text(day_of, QStringLiteral("dd.MM.yyyy"));
        time = text;
    } else {
        const QString iso = text.left(sep);
        // Only the length and the two hyphens are checked here. Wrong digits are left to
        // exchange_time(), whose ValueError becomes nullopt below.
        if (iso.size() != 10 || iso[4] != u'-' || iso[7] != u'-') return std::nullopt;
        // Reorders the date for the library: 2024-03-05 becomes 05.03.2024.
        date = iso.mid(8, 2) + u'.' + iso.mid(5, 2) + u'.' + iso.left(4);
        time = text.mid(sep + 1).trimmed();
    }
    // Five characters are H:mm to the library, so a time of day needs two-digit hours here.
    if (!((time.size() == 5 || time.size() == 8) && time[2] == u':')) return std::nullopt;
    try {
        return plantlib::comm::exchange_time(date.toStdString(), time.toStdString());
    } catch (const plantlib::ValueError&) {
        return std::nullopt;
    }
}

SampleSeries::Extent PlotWidget::padded_scale(SampleSeries::Extent e, bool binary) {
    if (binary) return {-0.15, 1.15};
    if (e.empty()) return {0, 1};
    // A flat line sits in the middle of a band of its own size, not on the frame.
    const double pad = e.hi > e.lo ? (e.hi - e.lo) * 0.05 : std::max(1.0, std::abs(e.hi) * 0.05);
    // Values from 0 to 10 get a scale of -0.5 to 10.5, a flat 100 gets 95 to 105 and a flat 0 gets
    // -1 to 1. The ends stay apart, which draw() needs when it divides by their difference.
    return {e.lo - pad, e.hi + pad};
}

// Repeats the steps by which draw() scales a lane, at the widget's present size and view, so the
// two have to change together. An unknown lane gives 0 to 1.
SampleSeries::Extent PlotWidget::lane_scale(int lane) const {
    const QRect area = plot_area();
    const std::vector<Lane> lanes = layout_lanes(area);
    if (lane < 0 || static_cast<std::size_t>(lane) >= lanes.size()) return {0, 1};
    SampleSeries::Extent scale{infinity, -infinity};
    for (int i : lanes[static_cast<std::size_t>(lane)].series) {
        SampleSeries::Extent e;
        columns(i, view_range(), area.width(), &e);
        scale.lo = std::min(scale.lo, e.lo);
        scale.hi = std::max(scale.hi, e.hi);
    }
    return padded_scale(scale, lanes[static_cast<std::size_t>(lane)].binary);
}

QString sample_text(double v, bool integral) {
    // Below 9.0e15, a little under 2^53, a double holds whole numbers exactly and the cast cannot
    // overflow. A NaN fails the comparison and goes to format_real().
    if (integral && std::abs(v) < 9.0e15) return qt_text(plantlib::format_int(static_cast<std::int64_t>(v)));
    return qt_text(plantlib::format_real(v));
}

// ---- PlotWidget -----------------------------------------------------------------------------------

PlotWidget::PlotWidget(QWidget* parent) : QWidget(parent) {
    setMinimumSize(320, 200);
    setFocusPolicy(Qt::StrongFocus);
    // Makes move events arrive with no button held, so that the cursor can follow the pointer.
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("plot"));
}

QColor PlotWidget::colour_for(int i) {
    // Colours that stay apart from each other on white and for the common colour blindnesses.
    static const std::array<QColor, 8> palette = {
        QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
        QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b), QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};
    // The ninth series gets the first colour again.
    return palette[static_cast<std::size_t>(i) % palette.size()];
}

int PlotWidget::add_series(const QString& name, const QString& label, std::shared_ptr<SampleSeries> data) {
    int lane = 0;
    for (const Series& s : series_) lane = std::max(lane, s.lane + 1);
    // The counter goes up with each series added and does not come down on removal, so the next
    // colour does not depend on how many series are left.
    series_.push_back({name, label, std::move(data), lane, colour_for(next_colour_++)});
    update();
    return series_count() - 1;
}

// i must be a valid index. The series after it move down by one, so indexes held by a caller go
// stale.
void PlotWidget::remove_series(int i) {
    series_.erase(series_.begin() + i);
    renumber_lanes();
    update();
}

int PlotWidget::find_series(const QString& name) const {
    for (int i = 0; i < series_count(); ++i)
        if (series_[static_cast<std::size_t>(i)].name == name) return i;
    return -1;
}

// Closes gaps in the lane numbers and keeps their order: lanes 0, 2, 2, 5 become 0, 1, 1, 2. A gap
// would show as an empty lane, because lane_count() goes by the highest number.
void PlotWidget::renumber_lanes() {
    std::vector<int> ids;
    for (const Series& s : series_) ids.push_back(s.lane);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (Series& s : series_) s.lane = static_cast<int>(std::lower_bound(ids.begin(), ids.end(), s.lane) - ids.begin());
}

// The series keep their own lane numbers meanwhile, so turning this off brings the former lanes
// back.
void PlotWidget::set_one_lane(bool on) {
    one_lane_ = on;
    update();
}

// Puts a series into the lane of another or, when with_series is negative, into a new lane at the
// bottom. An index out of range throws from at().
void PlotWidget::join_lane(int series, int with_series) {
    Series& s = series_.at(static_cast<std::size_t>(series));
    if (with_series >= 0) {
        s.lane = series_.at(static_cast<std::size_t>(with_series)).lane;
    } else {
        s.lane = 0;
        // The loop also meets s itself and may then count one too far. With two series in lane 0,
        // splitting off the second gives it 1, then 2 at its own turn, and renumber_lanes() makes
        // that 1.
        for (const Series& o : series_) s.lane = std::max(s.lane, o.lane + 1);
    }
    renumber_lanes();
    update();
}

int PlotWidget::lane_of(int series) const { return one_lane_ ? 0 : series_.at(static_cast<std::size_t>(series)).lane; }

int PlotWidget::lane_count() const {
    if (series_.empty()) return 0;
    if (one_lane_) return 1;
    int n = 0;
    for (const Series& s : series_) n = std::max(n, s.lane + 1);
    return n;
}

// Spans the first to the last sample of all series, widened by the extent and the present time
// where these are set.
PlotWidget::Range PlotWidget::whole_range() const {
    double lo = infinity, hi = -infinity;
    for (const Series& s : series_)
        if (!s.data->empty()) {
            lo = std::min(lo, s.data->time(0));
            hi = std::max(hi, s.data->time(s.data->size() - 1));
        }
    if (extent_) {
        lo = std::min(lo, extent_->lo);
        hi = std::max(hi, extent_->hi);
    }
    if (now_) {
        hi = std::max(hi, *now_);
        // With no samples and no extent lo is still infinite, and this brings it down to the
        // present time, so the axis starts there.
        lo = std::min(lo, hi);
    }
    if (lo > hi) return {0, 1};
    // Until a second has been sampled, the axis shows one.
    return {lo, std::max(hi, lo + 1.0)};
}

PlotWidget::Range PlotWidget::view_range() const { return view_ ? *view_ : whole_range(); }

void PlotWidget::set_view(Range r) {
    if (!std::isfinite(r.lo) || !std::isfinite(r.hi)) return;
    // A millisecond is the finest a recording's clock tells apart.
    if (r.span() < 1e-3) {
        const double mid = (r.lo + r.hi) / 2;
        r = {mid - 5e-4, mid + 5e-4};
    }
    const Range whole = whole_range();
    // A view that covers everything is dropped instead of stored, so that the axis goes on growing
    // as samples arrive.
    if (r.lo <= whole.lo && r.hi >= whole.hi) {
        show_whole();
        return;
    }
    view_ = r;
    update();
    emit view_changed();
}

void PlotWidget::show_whole() {
    view_.reset();
    update();
    emit view_changed();
}

// Scales both sides of the range by the same factor, which leaves `about` at its place on the
// screen: 0 to 100 about 20 with factor 0.5 becomes 10 to 60, with 20 still a fifth of the way in.
void PlotWidget::zoom(double factor, double about) {
    const Range r = view_range();
    set_view({about - (about - r.lo) * factor, about + (r.hi - about) * factor});
}

void PlotWidget::pan(double fraction) {
    const Range r = view_range();
    const double by = r.span() * fraction;
    set_view({r.lo + by, r.hi + by});
}

void PlotWidget::jump_to(double t) {
    const Range r = view_range();
    const double half = r.span() / 2;
    // Set directly and not through set_view(), which could fall back to the whole range and lose t
    // from the middle. View and cursor are both in place before either signal goes out.
    view_ = Range{t - half, t + half};
    cursor_ = t;
    update();
    emit view_changed();
    emit cursor_moved();
}

void PlotWidget::set_extent(std::optional<Range> r) {
    extent_ = r;
    update();
}

void PlotWidget::set_now(std::optional<double> t) {
    now_ = t;
    update();
}

void PlotWidget::set_cursor(std::optional<double> t) {
    cursor_ = t;
    update();
    emit cursor_moved();
}

QStringList PlotWidget::cursor_readout() const {
    QStringList lines;
    if (!cursor_) return lines;
    for (const Series& s : series_) {
        const auto v = s.data->value_at(*cursor_);
        lines.push_back(s.name + QStringLiteral(" = ") +
                        (v ? sample_text(*v, s.data->integral()) : QStringLiteral("(none)")));
    }
    return lines;
}

// Reduces a series to one entry for each pixel column that holds samples, plus the neighbours just
// outside the range. Each entry has the lowest and highest value for a vertical stroke, and the
// first and last for the lines to its neighbours. x counts from the left edge of the area.
std::vector<PlotWidget::Column> PlotWidget::columns(int index, Range r, int width, SampleSeries::Extent* extent) const {
    std::vector<Column> out;
    SampleSeries::Extent all{infinity, -infinity};
    const SampleSeries& s = *series_.at(static_cast<std::size_t>(index)).data;
    const std::size_t n = s.size();
    const double span = r.span();
    // Written before the early return too, so a caller may merge the extent of an empty series
    // without a test.
    if (extent) *extent = all;
    if (n == 0 || !(span > 0) || width <= 0) return out;
    const auto x_of_time = [&](double t) { return (t - r.lo) / span * width; };
    const auto lone = [&](std::size_t k) {
        const double v = s.value(k);
        return Column{x_of_time(s.time(k)), v, v, v, v, false, false};
    };

    std::size_t i = s.lower_bound(r.lo);
    // The sample before the range, where the line into it comes from.
    if (i > 0 && !std::isnan(s.value(i - 1))) out.push_back(lone(i - 1));
    for (int c = 0; c < width && i < n; ++c) {
        std::size_t j;
        if (c == width - 1) {
            // Columns take samples from their left edge up to, but not including, their right
            // edge. The last one includes its right edge, so a sample exactly at r.hi is not lost.
            j = s.upper_bound(r.hi, i);
        } else {
            j = s.lower_bound(r.lo + span * (c + 1) / width, i);
        }
        // A pixel without samples adds no entry; the line is drawn across it from one entry to the
        // next.
        if (j == i) continue;
        const SampleSeries::Extent e = s.extent(i, j);
        // A single sample keeps its exact place, while several share the middle of the pixel.
        const double centre = j - i == 1 ? x_of_time(s.time(i)) : c + 0.5;
        if (e.empty()) {
            out.push_back({centre, nan, nan, nan, nan, true, true});
        } else {
            // The extent is not empty, so there is a value other than NaN between i and j and both
            // searches stop inside the column.
            std::size_t f = i, l = j - 1;
            while (std::isnan(s.value(f))) ++f;
            while (std::isnan(s.value(l))) --l;
            // The flags tell whether a NaN comes before the first value or after the last. For
            // NaN, 3, 7 only gap_before is set, and no line leads in from the left.
            out.push_back({centre, e.lo, e.hi, s.value(f), s.value(l), f > i, l + 1 < j});
            all.lo = std::min(all.lo, e.lo);
            all.hi = std::max(all.hi, e.hi);
        }
        i = j;
    }
    // The sample after the range, where the line goes on to.
    if (i < n && !std::isnan(s.value(i))) out.push_back(lone(i));
    // With no value inside the range the scale comes from the neighbours outside it, so a line
    // that crosses the view still has a height to be drawn at.
    if (all.empty())
        for (const Column& c : out)
            if (!std::isnan(c.lo)) {
                all.lo = std::min(all.lo, c.lo);
                all.hi = std::max(all.hi, c.hi);
            }
    if (extent) *extent = all;
    return out;
}

// Takes the smallest step whose labels fit side by side. If a date with its margin takes 100
// pixels, a width of 800 holds 8 labels, and a span of 60 seconds gets steps of 10.
std::vector<PlotWidget::Tick> PlotWidget::time_ticks(Range r, int width) const {
    std::vector<Tick> ticks;
    const double span = r.span();
    if (!(span > 0) || width <= 0) return ticks;
    const QFontMetrics fm(font());
    const auto max_ticks_for = [&](double step) {
        const QString widest = step < 1 ? QStringLiteral("00:00:00.000") : QStringLiteral("0000-00-00");
        return std::max(1, width / (fm.horizontalAdvance(widest) + 16));
    };
    // The largest step, 28 days, stands when none of them fits.
    double step = time_steps.back();
    for (double s : time_steps)
        if (span / s <= max_ticks_for(s)) {
            step = s;
            break;
        }
    const QString format = step < 1       ? QStringLiteral("HH:mm:ss.zzz")
                           : step < 60    ? QStringLiteral("HH:mm:ss")
                           : step < 86400 ? QStringLiteral("HH:mm")
                                          : QStringLiteral("yyyy-MM-dd");
    if (step < 3600) {
        // Below an hour the plant's clock and UTC tick together: its offsets are whole hours.
        const double step_ms = std::round(step * 1000);
        // Counts whole multiples of the step in milliseconds. Adding 0.001 again and again would
        // drift, as it has no exact binary form.
        for (double k = std::ceil(r.lo * 1000 / step_ms); k * step_ms <= r.hi * 1000; k += 1) {
            const double t = k * step_ms / 1000;
            ticks.push_back({t, clock_text(t, format)});
        }
        return ticks;
    }
    // Whole hours of UTC are whole hours of the plant's clock; those the step names are kept, on
    // the clock, so that across a change of summer time the axis shows the hour that comes twice
    // (or skips the one that never comes).
    const double hours_per_tick = step / 3600;
    const double first_hour = std::ceil(r.lo / 3600);
    const double stride = std::max(1.0, std::floor((span / 3600) / 20000));
    for (double h = first_hour; h * 3600 <= r.hi; h += stride) {
        const double t = h * 3600;
        // A 6-hour step keeps the clock hours 0, 6, 12 and 18. A 7-day step keeps midnights whose
        // day number since 1970-01-01 divides by 7, which are Thursdays.
        const double clock_hours = std::round(plant_clock(t) / 3600);
        const bool on_step = step < 86400 ? floor_mod(clock_hours, hours_per_tick) == 0
                                          : floor_mod(clock_hours, 24) == 0 &&
                                                floor_mod(std::floor(clock_hours / 24), step / 86400) == 0;
        if (on_step) ticks.push_back({t, clock_text(t, format)});
    }
    return ticks;
}

QRect PlotWidget::area_for(const QSize& size) const {
    const QFontMetrics fm(font());
    const int left = fm.horizontalAdvance(QStringLiteral("-00000.000")) + 14;
    const int bottom = 2 * fm.height() + 14;
    // Leaves room for value labels at the left and two lines of text below. The lower limit of 10
    // keeps the sizes positive, since other methods divide by the width.
    return {left, 8, std::max(10, size.width() - left - 14), std::max(10, size.height() - 8 - bottom)};
}

QRect PlotWidget::plot_area() const { return area_for(size()); }

// The inverse of x_of(). An x outside the plot area gives a time outside the view, so a box
// dragged over the edge reaches beyond it.
double PlotWidget::time_at(double x) const {
    const QRect area = plot_area();
    const Range r = view_range();
    return r.lo + (x - area.left()) / area.width() * r.span();
}

double PlotWidget::x_of(double t) const {
    const QRect area = plot_area();
    const Range r = view_range();
    return area.left() + (t - r.lo) / r.span() * area.width();
}

std::vector<PlotWidget::Lane> PlotWidget::layout_lanes(const QRect& area) const {
    std::vector<Lane> lanes(static_cast<std::size_t>(lane_count()));
    for (int i = 0; i < series_count(); ++i) lanes[static_cast<std::size_t>(lane_of(i))].series.push_back(i);
    // Binary lanes need less height than the others.
    double weights = 0;
    for (Lane& l : lanes) {
        l.binary = std::all_of(l.series.begin(), l.series.end(), [this](int i) {
            const SampleSeries& s = *series_[static_cast<std::size_t>(i)].data;
            return s.binary() && !s.empty();
        });
        weights += l.binary ? 0.4 : 1.0;
    }
    constexpr int gap = 6;
    // The height left after the gaps is shared by weight. With 286 pixels, one ordinary and one
    // binary lane, 280 are left and split by 1.0 to 0.4 into 200 and 80.
    const double room = area.height() - gap * (static_cast<double>(lanes.size()) - 1);
    double y = area.top();
    for (Lane& l : lanes) {
        const double h = std::max(16.0, room * (l.binary ? 0.4 : 1.0) / std::max(weights, 1e-9));
        l.rect = QRect(area.left(), static_cast<int>(std::round(y)), area.width(), static_cast<int>(std::round(h)));
        y += h + gap;
    }
    return lanes;
}

void PlotWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw(painter, rect());
}

QImage PlotWidget::picture() {
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    draw(painter, rect());
    return image;
}

void PlotWidget::save_png(const QString& path) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The picture is encoded in memory first, so a failure here leaves the file at path as it was.
    if (!picture().save(&buffer, "PNG"))
        throw plantlib::FileError("plot picture for " + path.toStdString() + ": PNG encoding failed");
    plantlib::write_file_atomic(path.toStdString(),
                                std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void PlotWidget::draw(QPainter& painter, const QRect& whole) {
    painter.fillRect(whole, Qt::white);
    const QFontMetrics fm(font());
    const QRect area = area_for(whole.size());
    const Range r = view_range();
    const QPen grid_pen(QColor(0xe4, 0xe4, 0xe4), 0);
    const QPen frame_pen(QColor(0x90, 0x90, 0x90), 0);
    const QPen text_pen(QColor(0x30, 0x30, 0x30));

    // The time axis under every lane.
    const std::vector<Tick> ticks = time_ticks(r, area.width());
    // Does the work of x_of(), but for the area derived from the rectangle passed in.
    const auto px = [&](double t) { return area.left() + (t - r.lo) / r.span() * area.width(); };
    const int label_w = fm.horizontalAdvance(QStringLiteral("00:00:00.000")) + 12;
    for (const Tick& tick : ticks) {
        const double x = px(tick.t);
        painter.setPen(grid_pen);
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        painter.setPen(text_pen);
        painter.drawText(QRectF(x - label_w / 2.0, area.bottom() + 4, label_w, fm.height()), Qt::AlignCenter,
                         tick.label);
    }
    // The day (or days) and the clock's offset, under the tick labels.
    {
        QString day = clock_text(r.lo, QStringLiteral("yyyy-MM-dd"));
        const QString last_day = clock_text(r.hi, QStringLiteral("yyyy-MM-dd"));
        if (last_day != day) day += QStringLiteral(" – ") + last_day;
        day += QStringLiteral("  (plant time)");
        painter.drawText(QRect(area.left(), area.bottom() + 6 + fm.height(), area.width(), fm.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, day);
    }

    if (series_.empty()) {
        painter.setPen(frame_pen);
        painter.drawRect(area);
        painter.setPen(text_pen);
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("no variable plotted"));
        return;
    }

    std::vector<Lane> lanes = layout_lanes(area);
    // Indexed by series, not by lane. The columns are worked out once here and used again for
    // painting, after the scale of the whole lane is known.
    std::vector<std::vector<Column>> cols(series_.size());
    for (Lane& lane : lanes) {
        SampleSeries::Extent scale{infinity, -infinity};
        for (int i : lane.series) {
            SampleSeries::Extent e;
            cols[static_cast<std::size_t>(i)] = columns(i, r, area.width(), &e);
            scale.lo = std::min(scale.lo, e.lo);
            scale.hi = std::max(scale.hi, e.hi);
        }
        scale = padded_scale(scale, lane.binary);
        lane.scale = scale;
    }

    for (const Lane& lane : lanes) {
        const QRect& box = lane.rect;
        const auto py = [&](double v) {
            // Screen y grows downwards, so the low end of the scale lies at the bottom of the box.
            return box.bottom() - (v - lane.scale.lo) / (lane.scale.hi - lane.scale.lo) * box.height();
        };
        // Value ticks at the left.
        const int max_ticks = std::max(1, box.height() / (fm.height() * 2));
        const double vstep = lane.binary ? 1.0 : value_step(lane.scale.hi - lane.scale.lo, max_ticks);
        for (double y : value_ticks(lane.scale.lo, lane.scale.hi, vstep, max_ticks)) {
            const double yy = py(y);
            painter.setPen(grid_pen);
            painter.drawLine(QPointF(box.left(), yy), QPointF(box.right(), yy));
            painter.setPen(text_pen);
            painter.drawText(QRectF(0, yy - fm.height() / 2.0, box.left() - 6, fm.height()),
                             Qt::AlignRight | Qt::AlignVCenter, value_label(y, vstep));
        }
        painter.setPen(frame_pen);
        painter.drawRect(box);

        painter.save();
        // The columns include samples outside the range, and the lines to them must end at the
        // lane's frame. The restore() below lifts the clip before the names are drawn.
        painter.setClipRect(box.adjusted(0, 0, 1, 1));
        // Without antialiasing: a column's extent is its pixels, and a line its colour.
        painter.setRenderHint(QPainter::Antialiasing, false);
        for (int i : lane.series) {
            const Series& s = series_[static_cast<std::size_t>(i)];
            const bool steps = s.data->binary();
            QVector<QLineF> lines;
            QVector<QPointF> dots;
            const Column* prev = nullptr;
            for (const Column& c : cols[static_cast<std::size_t>(i)]) {
                if (std::isnan(c.lo)) {
                    // A column of NaNs breaks the line: the next one finds nothing to join.
                    prev = nullptr;
                    continue;
                }
                const double x = area.left() + c.x;
                if (c.hi > c.lo) lines.push_back(QLineF(x, py(c.lo), x, py(c.hi)));
                if (prev && !prev->gap_after && !c.gap_before) {
                    const double x0 = area.left() + prev->x;
                    if (steps) {
                        // A series of zeros and ones keeps its old value up to the next sample and
                        // then jumps. A slanted line would show values between the two states.
                        lines.push_back(QLineF(x0, py(prev->last), x, py(prev->last)));
                        if (prev->last != c.first) lines.push_back(QLineF(x, py(prev->last), x, py(c.first)));
                    } else {
                        lines.push_back(QLineF(x0, py(prev->last), x, py(c.first)));
                    }
                } else if (c.hi == c.lo) {
                    // Nothing leads to it: a dot shows it.
                    dots.push_back(QPointF(x, py(c.lo)));
                }
                // Points into cols, which must not change while the lines are gathered.
                prev = c.gap_after ? nullptr : &c;
            }
            painter.setPen(QPen(s.colour, 1.5));
            painter.drawLines(lines);
            painter.setPen(QPen(s.colour, 3.5, Qt::SolidLine, Qt::RoundCap));
            painter.drawPoints(dots.constData(), static_cast<int>(dots.size()));
        }
        painter.restore();

        // The lane's names (and their values at the cursor) over its top left corner.
        int y = box.top() + 3;
        for (int i : lane.series) {
            const Series& s = series_[static_cast<std::size_t>(i)];
            QString text = s.label;
            if (cursor_) {
                const auto v = s.data->value_at(*cursor_);
                text += QStringLiteral(" = ") + (v ? sample_text(*v, s.data->integral()) : QStringLiteral("–"));
            }
            const int w = fm.horizontalAdvance(text) + 26;
            // Names that no longer fit into the lane are left out, so they do not cover the lane
            // below.
            if (y + fm.height() > box.bottom()) break;
            painter.fillRect(QRect(box.left() + 2, y, std::min(w, box.width() - 4), fm.height()),
                             QColor(255, 255, 255, 210));
            painter.setPen(QPen(s.colour, 3));
            painter.drawLine(box.left() + 6, y + fm.height() / 2, box.left() + 18, y + fm.height() / 2);
            painter.setPen(text_pen);
            painter.drawText(QRect(box.left() + 22, y, box.width() - 26, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                             text);
            y += fm.height() + 1;
        }
    }

    if (cursor_ && *cursor_ >= r.lo && *cursor_ <= r.hi) {
        const double x = px(*cursor_);
        painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 1, Qt::DashLine));
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        const QString text = plant_time_text(*cursor_);
        const int w = fm.horizontalAdvance(text) + 10;
        const double left = std::clamp(x - w / 2.0, 0.0, static_cast<double>(whole.width() - w));
        const QRectF label(left, area.bottom() + 4, w, fm.height());
        painter.fillRect(label, QColor(0xff, 0xf4, 0xc0));
        painter.setPen(text_pen);
        painter.drawText(label, Qt::AlignCenter, text);
    }
    if (drag_ == Drag::box) {
        const int a = std::min(drag_from_x_, drag_to_x_), b = std::max(drag_from_x_, drag_to_x_);
        painter.fillRect(QRect(a, area.top(), b - a, area.height()), QColor(0x1f, 0x77, 0xb4, 50));
    }
}

void PlotWidget::mousePressEvent(QMouseEvent* event) {
    const int x = static_cast<int>(event->position().x());
    const bool pan_button = event->button() == Qt::RightButton || event->button() == Qt::MiddleButton ||
                            (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
    if (pan_button) {
        drag_ = Drag::pan;
        // Each move is worked out from the view at the press, so rounding does not add up over a
        // long drag.
        drag_view_ = view_range();
    } else if (event->button() == Qt::LeftButton) {
        drag_ = Drag::box;
    } else {
        return;
    }
    drag_from_x_ = drag_to_x_ = x;
}

void PlotWidget::mouseMoveEvent(QMouseEvent* event) {
    const int x = static_cast<int>(event->position().x());
    drag_to_x_ = x;
    const QRect area = plot_area();
    if (drag_ == Drag::pan) {
        // Dragging right shows earlier times, as if the paper were moved: with 100 seconds over
        // 500 pixels, 50 pixels to the right shift the view by -10 seconds.
        const double by = static_cast<double>(drag_from_x_ - x) / area.width() * drag_view_.span();
        view_ = Range{drag_view_.lo + by, drag_view_.hi + by};
        update();
        emit view_changed();
        return;
    }
    if (x >= area.left() && x <= area.right()) set_cursor(time_at(x));
    // Outside the plot area the cursor stays put and asks for no repaint, yet the box still has to
    // follow the pointer.
    if (drag_ == Drag::box) update();
}

void PlotWidget::mouseReleaseEvent(QMouseEvent* event) {
    const Drag was = drag_;
    // Cleared before the repaint, so that draw() no longer paints the box.
    drag_ = Drag::none;
    if (was == Drag::box) {
        const int a = std::min(drag_from_x_, static_cast<int>(event->position().x()));
        const int b = std::max(drag_from_x_, static_cast<int>(event->position().x()));
        // A movement of less than 4 pixels counts as a click and leaves the view alone.
        if (b - a >= 4) set_view({time_at(a), time_at(b)});
        update();
    }
}

void PlotWidget::mouseDoubleClickEvent(QMouseEvent*) { show_whole(); }

void PlotWidget::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 for one notch of a common wheel. A notch forward shrinks the span to 0.8 of
    // itself and a notch back multiplies it by 1.25, so the two cancel out. Finer devices give
    // fractions of a notch.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) return;
    zoom(std::pow(0.8, notches), time_at(event->position().x()));
    event->accept();
}

void PlotWidget::keyPressEvent(QKeyEvent* event) {
    const Range r = view_range();
    // Zooms about the cursor while it is in view, otherwise about the middle, so the keys do not
    // zoom towards a point that cannot be seen.
    const double about = cursor_ && *cursor_ >= r.lo && *cursor_ <= r.hi ? *cursor_ : (r.lo + r.hi) / 2;
    const bool big = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal: zoom(0.5, about); break;
        case Qt::Key_Minus: zoom(2.0, about); break;
        case Qt::Key_Left: pan(big ? -0.5 : -0.1); break;
        case Qt::Key_Right: pan(big ? 0.5 : 0.1); break;
        case Qt::Key_Home:
        case Qt::Key_0: show_whole(); break;
        // Returns before accept(), so keys not used here go the way the base class sends them.
        default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

}  // namespace varlens
