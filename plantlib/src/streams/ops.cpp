// Operations over record streams: time window, progress, merge by time, and the JSON-lines writers.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "io/file.hpp"
#include "io/replace.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/stream_writers.hpp"
#include "plantlib/streams.hpp"

namespace plantlib {

namespace {

// The record's "t" as a number; an error when it is missing or not a number.
double time_of(const NodeRecord& r) {
    const Value* t = r.find(time_field);
    if (!t) throw KeyError("record has no \"t\"");
    if (!t->is_number()) throw TypeError("\"t\" of a record is " + std::string(t->kind_name()) + ", not a number");
    return t->to_double();
}

class FilterSource final : public RecordStream::Source {
public:
    FilterSource(RecordStream in, std::optional<double> since, std::optional<double> till)
        : in_(std::move(in)), since_(since), till_(till) {}

    std::optional<NodeRecord> next() override {
        for (;;) {
            std::optional<NodeRecord> r = in_.next();
            if (!r || (!since_ && !till_)) return r;
            const double t = time_of(*r);
            if (since_ && t < *since_) continue;
            if (till_ && t > *till_) return std::nullopt;  // the rest of the input is not read
            return r;
        }
    }

private:
    RecordStream in_;
    std::optional<double> since_, till_;
};

class ProgressSource final : public RecordStream::Source {
public:
    ProgressSource(RecordStream in, double since, double till, std::function<void(double)> callback, double granularity)
        : in_(std::move(in)), since_(since), till_(till), callback_(std::move(callback)), granularity_(granularity) {}

    std::optional<NodeRecord> next() override {
        std::optional<NodeRecord> r = in_.next();
        if (!r) {
            callback_(1.0);
            return r;
        }
        if (till_ == since_) throw ValueError("progress: the time window is empty (till equals since)");
        if (!(granularity_ > 0)) throw ValueError("progress: the granularity must be above 0");
        double f = (time_of(*r) - since_) / (till_ - since_);
        // A "t" that is not a number counts as the start.
        if (!(f > 0))
            f = 0;
        else if (f > 1)
            f = 1;
        // Cut down in double arithmetic: 0.29 / 0.01 is just below 29, so 0.29 reports as 0.28.
        const double q = std::trunc(f / granularity_) * granularity_;
        if (!last_ || q != *last_) {
            callback_(q);
            last_ = q;
        }
        return r;
    }

private:
    RecordStream in_;
    double since_, till_;
    std::function<void(double)> callback_;
    double granularity_;
    std::optional<double> last_;
};

// Merge key of a head record. A missing "t" counts as 0; a "t" that is present but not a number
// cannot be ordered and raises an error as soon as it is compared.
struct HeadKey {
    double t = 0;
    std::size_t input = 0;
    bool nan = false;
    const char* bad_kind = nullptr;
};

HeadKey key_of(const NodeRecord& r, std::size_t input) {
    HeadKey k;
    k.input = input;
    if (const Value* t = r.find(time_field)) {
        if (t->is_number()) {
            k.t = t->to_double();
            k.nan = std::isnan(k.t);
        } else {
            k.bad_kind = t->kind_name().data();
        }
    }
    return k;
}

// Strict order of heads: by "t" (not-a-number after every number), then by argument order.
bool head_before(const HeadKey& a, const HeadKey& b) {
    if (a.bad_kind || b.bad_kind)
        throw TypeError(std::string("cannot order records by \"t\": a \"t\" is ") +
                        (a.bad_kind ? a.bad_kind : b.bad_kind));
    if (a.nan || b.nan) {
        if (a.nan != b.nan) return b.nan;
    } else if (a.t != b.t) {
        return a.t < b.t;
    }
    return a.input < b.input;
}

class MergeSource final : public RecordStream::Source {
public:
    explicit MergeSource(std::vector<RecordStream> inputs) : inputs_(std::move(inputs)), heads_(inputs_.size()) {}

    std::optional<NodeRecord> next() override {
        if (!started_) {
            started_ = true;
            heap_.reserve(inputs_.size());
            for (std::size_t i = 0; i < inputs_.size(); ++i) refill(i);
        } else if (taken_ != none) {
            // The input of the record handed on last is read only now, when the next record is
            // asked for: an error there must not swallow the record before it.
            const std::size_t i = std::exchange(taken_, none);
            refill(i);
        }
        if (heap_.empty()) return std::nullopt;
        std::pop_heap(heap_.begin(), heap_.end(), after);
        const std::size_t i = heap_.back().input;
        heap_.pop_back();
        taken_ = i;
        return std::move(heads_[i]);
    }

private:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    // Min-heap comparator for the std heap algorithms.
    static bool after(const HeadKey& a, const HeadKey& b) { return head_before(b, a); }

    void refill(std::size_t i) {
        heads_[i] = inputs_[i].next();
        if (!heads_[i]) {
            inputs_[i] = RecordStream();  // an exhausted input is dropped (its file closed)
            return;
        }
        heap_.push_back(key_of(*heads_[i], i));
        std::push_heap(heap_.begin(), heap_.end(), after);
    }

    std::vector<RecordStream> inputs_;
    std::vector<std::optional<NodeRecord>> heads_;
    std::vector<HeadKey> heap_;
    bool started_ = false;
    std::size_t taken_ = none;
};

class SaveSource final : public RecordStream::Source {
public:
    SaveSource(std::string path, RecordStream in) : path_(std::move(path)), tmp_(path_ + "_"), in_(std::move(in)) {}
    SaveSource(const SaveSource&) = delete;
    SaveSource& operator=(const SaveSource&) = delete;

    // Stopped early or failed: what was handed on stays in the temporary file, the target is
    // not touched.
    ~SaveSource() override {
        if (!file_) return;
        try {
            flush();
        } catch (const Error&) {
            // Nothing to report to: the sequence was abandoned or has already raised.
        }
    }

    std::optional<NodeRecord> next() override {
        if (!file_) open();
        std::optional<NodeRecord> r = in_.next();
        if (!r) {
            finish();
            return r;
        }
        // The whole line is built first, so a record that cannot be written leaves no part of
        // itself in the file.
        line_.clear();
        append_json(line_, *r);
        line_ += text_line_end;
        buffer_ += line_;
        if (buffer_.size() >= flush_size) flush();
        return r;
    }

private:
    static constexpr std::size_t flush_size = 1 << 20;

    void open() {
        std::error_code ec;
        // A device or a pipe (/dev/null, /dev/stdout) cannot be replaced by a file: renaming over
        // it would put a plain file in its place. It is written straight.
        const auto type = std::filesystem::status(io::native_path(path_), ec).type();
        straight_ = type == std::filesystem::file_type::character || type == std::filesystem::file_type::block ||
                    type == std::filesystem::file_type::fifo || type == std::filesystem::file_type::socket;
        const std::string& name = straight_ ? path_ : tmp_;
        if (!straight_ && std::filesystem::is_regular_file(io::native_path(tmp_), ec)) {
            if (!std::filesystem::remove(io::native_path(tmp_), ec) && ec)
                throw FileError(tmp_ + ": cannot delete: " + ec.message());
        }
        file_ = io::File::open(name, straight_ ? io::Open::append : io::Open::truncate);
        if (!file_) io::fail(name, "cannot open for writing", file_.error());
        buffer_.reserve(flush_size + 4096);
    }

    // Writes the buffered lines; after a failure they are not tried again.
    void flush() {
        std::string out;
        out.swap(buffer_);
        file_.write_all(out);
        out.clear();
        buffer_.swap(out);
    }

    void finish() {
        flush();
        if (straight_)
            file_.close();
        else
            io::replace_with(file_, tmp_, path_, path_);
    }

    std::string path_, tmp_;
    RecordStream in_;
    io::File file_;
    bool straight_ = false;
    std::string buffer_, line_;
};

}  // namespace

RecordStream filter_since_till(RecordStream in, std::optional<double> since, std::optional<double> till) {
    return RecordStream(std::make_unique<FilterSource>(std::move(in), since, till));
}

RecordStream progress(RecordStream in, double since, double till, std::function<void(double)> callback,
                      double granularity) {
    return RecordStream(std::make_unique<ProgressSource>(std::move(in), since, till, std::move(callback), granularity));
}

RecordStream merge_iterables_by_t(std::vector<RecordStream> inputs) {
    return RecordStream(std::make_unique<MergeSource>(std::move(inputs)));
}

RecordStream save_to_jsons(std::string path, RecordStream in) {
    return RecordStream(std::make_unique<SaveSource>(std::move(path), std::move(in)));
}

void append_to_jsons(const std::string& path, const NodeRecord& record) {
    std::string line;
    append_json(line, record);
    line += text_line_end;
    io::File f = io::File::open(path, io::Open::append);
    if (!f) io::fail(path, "cannot open for writing", f.error());
    f.write_all(line);
    f.close();
}

}  // namespace plantlib
