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

struct Sample {
    std::uint32_t var;
    double t;
    double v;
};

// The samples of a run of records, gathered on a thread of the library's reading: its variables
// numbered in the order they come in it. Every member of a record is a sample of its variable at
// the record's "t": a number or a boolean as it is, null as a gap; texts and other values are not
// plotted.
struct PieceSamples final : plantlib::RecordSink {
    std::vector<std::string> names;
    std::vector<bool> numeric;
    std::unordered_map<std::string, std::uint32_t> index;
    std::vector<Sample> samples;
    std::size_t records = 0;  // with a time or not
    std::size_t timed = 0;
    double first_t = nan;
    double last_t = nan;

    void expect(std::size_t bytes) override { samples.reserve(bytes / 16); }
    bool full() const override { return samples.size() >= batch_samples; }
    void add(const plantlib::NodeRecord& r) override {
        ++records;
        const plantlib::Value* tv = r.find(plantlib::time_field);
        if (!tv || !tv->is_number()) return;
        const double t = tv->to_double();
        if (!std::isfinite(t)) return;
        if (timed++ == 0) first_t = t;
        last_t = t;
        for (const auto& [name, value] : r) {
            if (name == plantlib::time_field) continue;
            auto [it, added] = index.try_emplace(name, static_cast<std::uint32_t>(names.size()));
            if (added) {
                names.push_back(name);
                numeric.push_back(false);
            }
            double v;
            if (value.is_number() || value.is_bool())
                v = value.to_double();
            else if (value.is_null())
                v = nan;
            else
                continue;
            if (!std::isnan(v)) numeric[it->second] = true;
            samples.push_back({it->second, t, v});
        }
    }
};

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
    std::vector<std::string> new_names;  // the variables first met in this batch, in order
    std::vector<int> turned_numeric;     // variables whose first number is in this batch
    std::vector<Sample> samples;
    std::size_t records = 0;
    double first_t = nan;
    double last_t = nan;
    // The part of the file read when the batch was made: what the batches so far foretell of the
    // whole.
    double read = 0;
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
    d.numeric_variables += batch.turned_numeric.size();
    // A column out of room is given what the part of the file read so far foretells for it.
    std::vector<std::size_t> coming(d.variables.size());
    for (const Sample& s : batch.samples) ++coming[s.var];
    const double read = batch.read;
    for (std::size_t i = 0; i < coming.size(); ++i) {
        SampleSeries& series = *d.variables[i].samples;
        const std::size_t needed = series.size() + coming[i];
        if (needed <= series.capacity()) continue;
        const double foretold = read >= 0.02 ? static_cast<double>(needed) / read * 1.05 : 0.0;
        series.reserve(std::max(needed + needed / 2, static_cast<std::size_t>(foretold)));
    }
    if (read >= 0.02 && !batch.samples.empty())
        d.times->reserve(static_cast<std::size_t>(static_cast<double>(d.records + batch.records) / read * 1.05));
    for (const Sample& s : batch.samples) d.variables[s.var].samples->append(s.t, s.v);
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
    auto batch = std::make_unique<Batch>();
    auto last_hand_over = Clock::now();
    // The recording's variables, numbered in the order they first come.
    std::unordered_map<std::string, std::uint32_t> index;
    std::vector<bool> numeric;
    const auto flush = [&](std::optional<State> state = std::nullopt, const QString& problem = {}) {
        batch->read = file_size_ ? std::min(1.0, static_cast<double>(bytes_read_->load(std::memory_order_relaxed)) /
                                                     static_cast<double>(file_size_))
                                 : 0.0;
        batch->state = state;
        batch->problem = problem;
        hand_over(std::move(batch), false);
        batch = std::make_unique<Batch>();
        last_hand_over = Clock::now();
    };
    // A piece's samples into the batch, its variables numbered as the recording's.
    std::size_t records = 0;
    const auto merge = [&](PieceSamples& piece) {
        records += piece.records;
        std::vector<std::uint32_t> to_recording(piece.names.size());
        for (std::size_t i = 0; i < piece.names.size(); ++i) {
            auto [it, added] = index.try_emplace(piece.names[i], static_cast<std::uint32_t>(index.size()));
            if (added) {
                batch->new_names.push_back(piece.names[i]);
                numeric.push_back(false);
            }
            to_recording[i] = it->second;
            if (piece.numeric[i] && !numeric[it->second]) {
                numeric[it->second] = true;
                batch->turned_numeric.push_back(static_cast<int>(it->second));
            }
        }
        for (Sample& sample : piece.samples) sample.var = to_recording[sample.var];
        if (batch->samples.empty()) {
            batch->samples = std::move(piece.samples);
        } else {
            if (batch->samples.capacity() < batch->samples.size() + piece.samples.size())
                batch->samples.reserve(std::max(batch_samples, batch->samples.size()) + piece.samples.size());
            batch->samples.insert(batch->samples.end(), piece.samples.begin(), piece.samples.end());
        }
        if (piece.timed) {
            if (batch->records == 0) batch->first_t = piece.first_t;
            batch->last_t = piece.last_t;
            batch->records += piece.timed;
        }
    };

    const std::string path = path_.toStdString();
    try {
        std::error_code ec;
        const auto modified = std::filesystem::last_write_time(fs_path(path_), ec);
        const bool still_written =
            !ec && std::filesystem::file_time_type::clock::now() - modified < still_written_within;

        // On the library's reading threads, as plantctl streams cat reads; each piece handed on as
        // it comes.
        QString problem;
        try {
            plantlib::read_in_pieces(
                path, [] { return std::make_unique<PieceSamples>(); },
                [&](std::unique_ptr<plantlib::RecordSink> sink) {
                    // Each piece goes on as it is: gathering pieces into a batch copied every
                    // sample once more, a good part of the whole reading.
                    merge(static_cast<PieceSamples&>(*sink));
                    flush();
                    return !stop_.load();
                },
                0, bytes_read_);
        } catch (const plantlib::Error& e) {
            // Nothing read: the file itself is the problem, not its end.
            if (records == 0) throw;
            problem = QString::fromUtf8(e.what());
        }
        if (stop_) {
            flush(State::cancelled);
        } else if (still_written) {
            flush(State::following);
            // Read again from the start by the follower, which waits at the end for what comes.
            std::size_t skip = records;
            PieceSamples pending;
            const auto hand_on = [&] {
                merge(pending);
                pending = PieceSamples();
                flush();
            };
            plantlib::RecordStream followed = plantlib::follow_stream_file(path, [&] {
                if (pending.records) hand_on();
                return stop_.load();
            });
            while (std::optional<plantlib::NodeRecord> r = followed.next()) {
                if (skip > 0) {
                    --skip;
                    continue;
                }
                pending.add(*r);
                if (pending.full() || (pending.records % 256 == 0 && Clock::now() - last_hand_over >= batch_interval))
                    hand_on();
            }
            if (pending.records) merge(pending);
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
