#pragma once
// Recording from the window: chosen variables of the live table sampled every period into a stream
// file that grows in whole records (the library's crash-safe writer), on a thread of its own so
// that neither a dialog nor a busy window holds the samples up. Every record reaches the disk
// within a second of its sample, so a crash of the program loses at most the last second.
#include <QLabel>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QPushButton;

namespace varlens {

class LiveRecorder {
public:
    // Creates the file at once (FileExistsError for an existing one unless `overwrite`; the
    // writer's errors otherwise) and starts sampling the variables (indices in state().vars).
    LiveRecorder(const std::string& path, std::vector<int> vars, bool overwrite = false,
                 std::chrono::milliseconds period = std::chrono::milliseconds(100));
    LiveRecorder(const LiveRecorder&) = delete;
    LiveRecorder& operator=(const LiveRecorder&) = delete;
    // Stops as stop() does.
    ~LiveRecorder();

    // Ends sampling and the stream (an xz file gets its end); the file is whole when it returns.
    void stop();
    bool running() const noexcept { return !stopped_; }
    const std::string& path() const noexcept { return path_; }
    std::size_t records() const noexcept { return records_; }
    std::size_t variables() const noexcept { return vars_.size(); }
    // Seconds since the start (until the stop).
    double seconds() const;
    // Why the recording stopped by itself (a full disk), or "".
    std::string failure() const;

private:
    void run();

    const std::string path_;
    const std::vector<int> vars_;
    const std::chrono::milliseconds period_;
    const std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point end_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_requested_ = false;
    std::atomic<bool> stopped_{false};
    std::atomic<std::size_t> records_{0};
    std::string failure_;
    struct Writer;
    std::unique_ptr<Writer> writer_;
    std::thread thread_;
};

// The main window's sign of a recording in progress: file, size and time, and the Stop button.
class RecordingIndicator : public QWidget {
    Q_OBJECT
public:
    explicit RecordingIndicator(QWidget* parent = nullptr);
    // Shows that recording (or hides itself for none) and updates its figures.
    void show_recorder(const LiveRecorder* recorder);

    QLabel* text = nullptr;
    QPushButton* stop = nullptr;
};

}  // namespace varlens
