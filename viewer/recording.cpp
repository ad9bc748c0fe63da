#include "recording.hpp"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>

#include "plantlib/errors.hpp"
#include "plantlib/streams.hpp"
#include "qt_text.hpp"

namespace varlens {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A file its writer touched this recently is taken as still growing: the recorders flush every
// second.
constexpr auto still_written_within = std::chrono::seconds(5);
// Batches handed to the window: big enough that handing over costs little, small enough that the
// window fills while the rest is read.
constexpr std::size_t batch_samples = 1 << 18;
constexpr auto batch_interval = std::chrono::milliseconds(150);

std::filesystem::path fs_path(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

}  // namespace

std::size_t RecordingData::samples() const {
    std::size_t n = 0;
    for (const Variable& v : variables) n += v.samples->size();
    return n;
}

double RecordingData::bytes_per_sample() const {
    std::size_t bytes = times->bytes();
    for (const Variable& v : variables) bytes += v.samples->bytes();
    const std::size_t n = samples();
    return n ? static_cast<double>(bytes) / static_cast<double>(n) : 0.0;
}

struct RecordingReader::Batch {
    struct Sample {
        std::uint32_t var;
        double t;
        double v;
    };
    std::vector<std::string> new_names;  // the variables first met in this batch, in order
    std::vector<int> turned_numeric;     // variables whose first number is in this batch
    std::vector<Sample> samples;
    std::size_t records = 0;
    double first_t = nan;
    double last_t = nan;
    std::optional<State> state;
    QString problem;
};

RecordingReader::RecordingReader(QString path, RecordingData* data, QObject* parent)
    : QObject(parent),
      path_(std::move(path)),
      data_(data),
      bytes_read_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
    std::error_code ec;
    file_size_ = std::filesystem::file_size(fs_path(path_), ec);
    if (ec) file_size_ = 0;
    thread_ = std::thread([this] { run(); });
}

RecordingReader::~RecordingReader() { stop(); }

void RecordingReader::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

double RecordingReader::progress() const noexcept {
    if (state_ != State::reading) return 1.0;
    if (file_size_ == 0) return 0.0;
    return std::min(
        1.0, static_cast<double>(bytes_read_->load(std::memory_order_relaxed)) / static_cast<double>(file_size_));
}

void RecordingReader::hand_over(std::unique_ptr<Batch> batch, bool last) {
    std::shared_ptr<Batch> shared(std::move(batch));
    QMetaObject::invokeMethod(
        this,
        [this, shared, last] {
            take(*shared);
            emit grew();
            if (last) emit finished();
        },
        Qt::QueuedConnection);
}

void RecordingReader::take(Batch& batch) {
    RecordingData& d = *data_;
    for (std::string& name : batch.new_names) {
        const QString qname = qt_text(name);
        d.index.emplace(qname, static_cast<int>(d.variables.size()));
        d.variables.push_back({qname, std::make_shared<SampleSeries>(d.times), false});
    }
    for (int v : batch.turned_numeric) d.variables[static_cast<std::size_t>(v)].numeric = true;
    for (const Batch::Sample& s : batch.samples) d.variables[s.var].samples->append(s.t, s.v);
    if (batch.records) {
        if (d.records == 0) d.first_t = batch.first_t;
        d.last_t = batch.last_t;
        d.records += batch.records;
    }
    if (batch.state) {
        state_ = *batch.state;
        problem_ = batch.problem;
        // What was read is what stays: the room kept for growth goes back.
        if (state_ != State::reading && state_ != State::following) {
            d.times->shrink();
            for (RecordingData::Variable& v : d.variables) v.samples->shrink();
        }
    }
}

void RecordingReader::run() {
    using Clock = std::chrono::steady_clock;
    // Room for a whole batch at once: growing it sample by sample copied it over and over.
    const auto new_batch = [] {
        auto b = std::make_unique<Batch>();
        b->samples.reserve(batch_samples + 64);
        return b;
    };
    auto batch = new_batch();
    auto last_hand_over = Clock::now();
    std::unordered_map<std::string, std::uint32_t> index;
    std::vector<bool> numeric;
    const auto flush = [&](std::optional<State> state = std::nullopt, const QString& problem = {}) {
        batch->state = state;
        batch->problem = problem;
        hand_over(std::move(batch), false);
        batch = new_batch();
        last_hand_over = Clock::now();
    };

    // Every member of a record is a sample of its variable at the record's "t": a number or a
    // boolean as it is, null as a gap; texts and other values are not plotted.
    const auto ingest = [&](const plantlib::NodeRecord& r) {
        const plantlib::Value* tv = r.find(plantlib::time_field);
        if (!tv || !tv->is_number()) return;
        const double t = tv->to_double();
        if (!std::isfinite(t)) return;
        if (batch->records == 0) batch->first_t = t;
        batch->last_t = t;
        ++batch->records;
        for (const auto& [name, value] : r) {
            if (name == plantlib::time_field) continue;
            auto [it, added] = index.try_emplace(name, static_cast<std::uint32_t>(index.size()));
            if (added) {
                batch->new_names.push_back(name);
                numeric.push_back(false);
            }
            double v;
            if (value.is_number() || value.is_bool())
                v = value.to_double();
            else if (value.is_null())
                v = nan;
            else
                continue;
            if (!std::isnan(v) && !numeric[it->second]) {
                numeric[it->second] = true;
                batch->turned_numeric.push_back(static_cast<int>(it->second));
            }
            batch->samples.push_back({it->second, t, v});
        }
        if (batch->samples.size() >= batch_samples ||
            (batch->records % 256 == 0 && Clock::now() - last_hand_over >= batch_interval))
            flush();
    };

    const std::string path = path_.toStdString();
    std::size_t records = 0;
    try {
        std::error_code ec;
        const auto modified = std::filesystem::last_write_time(fs_path(path_), ec);
        const bool still_written =
            !ec && std::filesystem::file_time_type::clock::now() - modified < still_written_within;

        QString problem;
        {
            plantlib::RecordStream stream = plantlib::read_stream_file(path, bytes_read_);
            try {
                while (!stop_) {
                    std::optional<plantlib::NodeRecord> r = stream.next();
                    if (!r) break;
                    ++records;
                    ingest(*r);
                }
            } catch (const plantlib::Error& e) {
                // Nothing read: the file itself is the problem, not its end.
                if (records == 0) throw;
                problem = QString::fromUtf8(e.what());
            }
        }
        if (stop_) {
            flush(State::cancelled);
        } else if (still_written) {
            flush(State::following);
            // Read again from the start by the follower, which waits at the end for what comes.
            std::size_t skip = records;
            plantlib::RecordStream followed = plantlib::follow_stream_file(path, [&] {
                if (batch->records || !batch->new_names.empty()) flush();
                return stop_.load();
            });
            while (std::optional<plantlib::NodeRecord> r = followed.next()) {
                if (skip > 0) {
                    --skip;
                    continue;
                }
                ingest(*r);
            }
            flush(stop_ ? State::cancelled : State::complete);
        } else {
            if (problem.isEmpty() && plantlib::stream_form_for_reading(path) == plantlib::StreamForm::jsons) {
                // The reader leaves out a last line without its end; a crash leaves one.
                std::ifstream f(fs_path(path_), std::ios::binary);
                char c = '\n';
                if (f.seekg(-1, std::ios::end) && f.get(c) && c != '\n' && c != '\r')
                    problem = QStringLiteral("the last line is cut off");
            }
            flush(problem.isEmpty() ? State::complete : State::cut_off, problem);
        }
    } catch (const std::exception& e) {
        flush(State::failed, QString::fromUtf8(e.what()));
    }
    hand_over(std::move(batch), true);
}

}  // namespace varlens
