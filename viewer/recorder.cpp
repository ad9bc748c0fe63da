/*
 * Samples chosen live cells on a background thread, appends one record per period to a stream
 * file, and shows the figures in a small widget. The constructor opens the file before it starts
 * run(), which waits, samples, writes and flushes until stop() or an exception ends it. The mutex
 * guards the stop request, the end time and the failure text, while the record count and the
 * stopped flag are atomics that can be polled without it. The stopped flag is set last, so whoever
 * sees running() turn false also finds the end time and failure text settled.
 */
#include "recorder.hpp"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>

#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "plantlib/cell_text.hpp"
#include "plantlib/stream_writers.hpp"
#include "plantlib/streams.hpp"
#include "qt_text.hpp"
#include "viewer_state.hpp"

namespace varlens {

namespace {

// A cell's value as a recorded member, as plantctl's recorder writes it: numbers as they are,
// texts decoded from Windows-1250.
plantlib::Value member_value(const plantlib::CellValue& v) {
    switch (v.kind()) {
        case plantlib::CellValue::Kind::integer: return plantlib::Value(v.as_int());
        case plantlib::CellValue::Kind::real: return plantlib::Value(v.as_real());
        case plantlib::CellValue::Kind::bytes: break;
    }
    // Bytes leave the switch by its break, so the function returns a value on every path.
    return plantlib::Value(plantlib::decode_cell_bytes(v.as_bytes()));
}

// Wall-clock seconds for the "t" of a record. The sampling schedule uses the steady clock instead,
// so setting the system time changes the recorded times but not the pace.
double posix_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Keeps the library's writer out of the header. It must be complete before the constructor and
// destructor below, because unique_ptr needs the full type there.
struct LiveRecorder::Writer {
    plantlib::KelStreamWriter out;
};

LiveRecorder::LiveRecorder(const std::string& path, std::vector<int> vars, bool overwrite,
                           std::chrono::milliseconds period)
    : path_(path), vars_(std::move(vars)), period_(period), start_(std::chrono::steady_clock::now()) {
    // Opening comes before the thread, so an error here reaches the caller while there is nothing
    // yet to join.
    writer_ = std::make_unique<Writer>(Writer{plantlib::KelStreamWriter(
        path, overwrite ? plantlib::StreamPlacement::grow_overwrite : plantlib::StreamPlacement::grow)});
    thread_ = std::thread([this] { run(); });
}

LiveRecorder::~LiveRecorder() { stop(); }

// Can be called again, as the destructor does: the second call finds nothing to join. The join is
// essential, since destroying a joinable std::thread terminates the program.
void LiveRecorder::stop() {
    {
        // Set under the mutex so that run() cannot test the flag, miss the notification and then
        // sleep until the next sample is due.
        const std::lock_guard lock(mutex_);
        stop_requested_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

double LiveRecorder::seconds() const {
    const std::lock_guard lock(mutex_);
    const auto until = stopped_ ? end_ : std::chrono::steady_clock::now();
    return std::chrono::duration<double>(until - start_).count();
}

std::string LiveRecorder::failure() const {
    const std::lock_guard lock(mutex_);
    return failure_;
}

void LiveRecorder::run() {
    using Clock = std::chrono::steady_clock;
    // Names and cell pointers are looked up once, so the variables must stay in place for as long
    // as the recording runs. The indices are not range-checked.
    std::vector<std::string> names;
    std::vector<const plantlib::ShCell*> cells;
    for (int v : vars_) {
        const Variable& var = state().vars[static_cast<std::size_t>(v)];
        names.emplace_back(var.name);
        cells.push_back(var.cell);
    }
    plantlib::KelStreamWriter& out = writer_->out;
    auto last_flush = Clock::now();
    std::size_t flushed = 0;
    try {
        for (long k = 0;; ++k) {
            // Sample times are counted from the start, so the period does not drift with the work.
            const auto due = start_ + k * period_;
            {
                std::unique_lock lock(mutex_);
                // The first sample (k = 0) is due at once. After a stall the due times lie in the
                // past, so the missed samples follow without waiting, each stamped with the time
                // it was really taken.
                if (wake_.wait_until(lock, due, [this] { return stop_requested_; })) break;
            }
            plantlib::NodeRecord r;
            r.reserve(cells.size() + 1);
            r.set(std::string(plantlib::time_field), plantlib::Value(posix_now()));
            for (std::size_t i = 0; i < cells.size(); ++i) r.set(names[i], member_value(cells[i]->read()));
            out.write(r);
            records_ = out.records();
            // At the default 100 ms period this flushes about every ten records; with a period
            // over a second, each record is flushed as it is written.
            if (out.records() != flushed && Clock::now() - last_flush >= std::chrono::seconds(1)) {
                out.flush();
                flushed = out.records();
                last_flush = Clock::now();
            }
        }
        // Reached only through a stop request; an error while finishing is reported like one while
        // writing.
        out.finish();
    } catch (const std::exception& e) {
        const std::lock_guard lock(mutex_);
        failure_ = e.what();
    }
    const std::lock_guard lock(mutex_);
    end_ = Clock::now();
    stopped_ = true;
}

RecordingIndicator::RecordingIndicator(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("recording in progress"));
    text = new QLabel(this);
    text->setAccessibleName(QStringLiteral("recording figures"));
    stop = new QPushButton(QStringLiteral("Stop"), this);
    stop->setAccessibleName(QStringLiteral("stop recording"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text);
    layout->addWidget(stop);
    // Stays hidden when the parent is shown, until show_recorder() gets a recorder.
    hide();
}

void RecordingIndicator::show_recorder(const LiveRecorder* recorder) {
    if (!recorder) {
        hide();
        return;
    }
    // With an error code a file that cannot be measured gives size 0 in the figures instead of an
    // exception.
    std::error_code ec;
    const auto bytes =
        std::filesystem::file_size(std::filesystem::path(qt_text(recorder->path()).toStdU16String()), ec);
    // Whole seconds, split below: 3725 becomes 1:02:05, with hours unpadded.
    const auto seconds = static_cast<long long>(recorder->seconds());
    QString figures = QStringLiteral("● recording %1: %2 records, %3, %4:%5:%6")
                          .arg(QFileInfo(qt_text(recorder->path())).fileName())
                          .arg(recorder->records())
                          .arg(QLocale::c().formattedDataSize(ec ? 0 : static_cast<qint64>(bytes)))
                          .arg(seconds / 3600)
                          .arg(seconds / 60 % 60, 2, 10, QChar(u'0'))
                          .arg(seconds % 60, 2, 10, QChar(u'0'));
    // A stopped recorder replaces the figures by its reason, or "done" without one; the widget
    // stays up until it is given null.
    if (!recorder->running()) {
        const std::string why = recorder->failure();
        figures = QStringLiteral("recording stopped: ") + qt_text(why.empty() ? std::string("done") : why);
    }
    text->setText(figures);
    text->setToolTip(qt_text(recorder->path()));
    stop->setVisible(recorder->running());
    show();
}

}  // namespace varlens
