#pragma once
// A recording read into memory on a thread of its own, while the window stays responsive: every
// variable's samples (12 bytes each, and the times of the records), handed to the window in batches as they are read; a
// file still being written is followed as it grows, and one cut off by a crash shows what is whole.
#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "plot.hpp"

namespace varlens {

// The variables of a recording and their samples, as far as it has been read.
struct RecordingData {
    struct Variable {
        QString name;
        std::shared_ptr<SampleSeries> samples;
        bool numeric = false;  // some value was a number or a boolean (texts are not plotted)
    };
    // The records' times, which every variable's samples number.
    std::shared_ptr<SampleTimes> times = std::make_shared<SampleTimes>();
    std::vector<Variable> variables;  // in order of first appearance
    std::unordered_map<QString, int> index;
    std::size_t numeric_variables = 0;
    std::size_t records = 0;
    double first_t = 0;
    double last_t = 0;

    std::size_t samples() const;
    // The memory the samples and the times take, per sample held.
    double bytes_per_sample() const;
};

// Reads one recording file into a RecordingData, on its own thread; the batches reach `data` on
// the thread that owns the reader (the GUI thread), through its event loop.
class RecordingReader : public QObject {
    Q_OBJECT
public:
    enum class State { reading, following, complete, cut_off, failed, cancelled };

    // Starts reading at once. A file changed in the last few seconds is taken as still being
    // written: once read to its end, it is followed until stop() or the reader's end.
    RecordingReader(QString path, RecordingData* data, QObject* parent = nullptr);
    ~RecordingReader() override;

    // Stops reading (a pending batch still arrives); the thread is gone when it returns.
    void stop();
    State state() const noexcept { return state_; }
    // 0..1 of the file read (the initial read; a followed file is at 1 once caught up).
    double progress() const noexcept;
    // Why reading ended short of the file's end (the message of the error, or "the last line is
    // cut off"), or "".
    const QString& problem() const noexcept { return problem_; }
    const QString& path() const noexcept { return path_; }

signals:
    // New samples have arrived in `data`; `state` may have changed.
    void grew();
    void finished();

private:
    struct Batch;
    void run();
    void hand_over(std::unique_ptr<Batch> batch, bool last);
    void take(Batch& batch);

    const QString path_;
    RecordingData* data_;
    std::atomic<bool> stop_{false};
    std::shared_ptr<std::atomic<std::uint64_t>> bytes_read_;
    std::uint64_t file_size_ = 0;
    State state_ = State::reading;
    QString problem_;
    std::thread thread_;
};

}  // namespace varlens
