// A stream file read on several threads: one reads and cuts the data into pieces that end at a line
// or object end, the others read each piece with the general reader into a sink of the caller's
// (JSON text for write_as_jsons), and the caller's thread takes the sinks in file order.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "plantlib/json_text.hpp"
#include "plantlib/streams.hpp"
#include "streams/source.hpp"

namespace plantlib {

namespace streams_detail {

namespace {

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : rest_(bytes) {}
    std::size_t read(char* buf, std::size_t n) override {
        n = std::min(n, rest_.size());
        std::memcpy(buf, rest_.data(), n);
        rest_.remove_prefix(n);
        return n;
    }

private:
    std::string_view rest_;
};

// The data of another source from an offset on.
class SkipSource final : public ByteSource {
public:
    SkipSource(std::unique_ptr<ByteSource> inner, std::uint64_t skip) : inner_(std::move(inner)), skip_(skip) {}
    std::size_t read(char* buf, std::size_t n) override {
        while (skip_ > 0) {
            const std::size_t got = inner_->read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(skip_, n)));
            if (got == 0) return 0;
            skip_ -= got;
        }
        return inner_->read(buf, n);
    }

private:
    std::unique_ptr<ByteSource> inner_;
    std::uint64_t skip_;
};

// Where the general reader would take the next line of `data`: just after its last line end.
// A CR as the last byte may be the first half of a CR LF, so it counts only when no more data
// follows (`final`). 0 when the data holds no whole line.
std::size_t lines_end(std::string_view data, bool final) {
    std::size_t lf = data.rfind('\n');
    lf = lf == std::string_view::npos ? 0 : lf + 1;
    std::size_t cr = data.rfind('\r');
    cr = cr == std::string_view::npos ? 0 : cr + 1;
    if (cr == data.size() && !final) cr = 0;
    return std::max(lf, cr);
}

// Line ends in a piece that ends with one: LF, CR LF or a lone CR, as the line reader splits.
std::size_t count_line_ends(std::string_view s) {
    if (std::memchr(s.data(), '\r', s.size()) == nullptr)
        return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n') {
            ++n;
        } else if (s[i] == '\r') {
            ++n;
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        }
    }
    return n;
}

// One piece of the data, or the end, an error of the reading, or the place from which the
// general reader alone takes over.
struct Piece {
    enum class Kind { data, end, error, rest } kind = Kind::data;
    std::string bytes;
    std::uint64_t offset = 0;  // of its first byte in the data
    std::size_t units = 0;     // line ends or objects in it
    std::exception_ptr error;
    std::unique_ptr<RecordSink> sink;
    bool ok = false;
    bool done = false;
};

class Pipeline {
public:
    Pipeline(const std::string& path, StreamForm form, const SinkMaker& make, unsigned workers, std::size_t piece_size,
             ReadCounter bytes_read)
        : path_(path),
          form_(form),
          make_(make),
          depth_(workers + 2),
          piece_size_(piece_size),
          bytes_read_(std::move(bytes_read)) {
        reader_ = std::thread([this] { read(); });
        for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline() { stop(); }

    // The next piece in data order, once it is done.
    std::unique_ptr<Piece> next() {
        std::unique_lock lock(mutex_);
        done_cv_.wait(lock, [this] { return !order_.empty() && order_.front()->done; });
        std::unique_ptr<Piece> p = std::move(order_.front());
        order_.pop_front();
        room_cv_.notify_one();
        return p;
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
        }
        room_cv_.notify_all();
        work_cv_.notify_all();
        if (reader_.joinable()) reader_.join();
        for (auto& w : workers_) w.join();
    }

private:
    bool put(std::unique_ptr<Piece> p) {
        std::unique_lock lock(mutex_);
        room_cv_.wait(lock, [this] { return order_.size() < depth_ || stopped_; });
        if (stopped_) return false;
        if (p->kind == Piece::Kind::data) {
            todo_.push_back(p.get());
            work_cv_.notify_one();
        } else {
            p->done = true;
            done_cv_.notify_one();
        }
        order_.push_back(std::move(p));
        return true;
    }

    bool put_marker(Piece::Kind kind, std::uint64_t offset, std::exception_ptr error = nullptr) {
        auto p = std::make_unique<Piece>();
        p->kind = kind;
        p->offset = offset;
        p->error = std::move(error);
        return put(std::move(p));
    }

    bool put_data(std::string& buf, std::size_t length, std::uint64_t& offset, std::size_t units) {
        if (length == 0) return true;
        auto p = std::make_unique<Piece>();
        p->offset = offset;
        p->units = units;
        std::string rest(buf, length);  // the start of the next piece, usually short
        p->bytes = std::move(buf);
        p->bytes.resize(length);
        buf = std::move(rest);
        offset += length;
        return put(std::move(p));
    }

    // The reading thread.
    void read() {
        std::string buf;
        std::uint64_t offset = 0;
        try {
            std::unique_ptr<ByteSource> src = file_factory(path_, is_xz(form_), bytes_read_)();
            bool eof = false;
            while (!eof) {
                const std::size_t had = buf.size();
                buf.resize(had + piece_size_);
                std::size_t got;
                try {
                    got = src->read(buf.data() + had, piece_size_);
                } catch (...) {
                    // The general reader takes what came whole before the error, then raises it.
                    buf.resize(had);
                    const Objects whole = is_msgpack(form_) ? whole_objects(buf) : Objects();
                    const std::size_t cut = is_msgpack(form_) ? whole.length : lines_end(buf, true);
                    if (put_data(buf, cut, offset, whole.count))
                        put_marker(Piece::Kind::error, offset, std::current_exception());
                    return;
                }
                buf.resize(had + got);
                eof = got == 0;
                if (!eof && buf.size() < piece_size_) continue;
                std::size_t cut, units = 0;
                if (is_msgpack(form_)) {
                    const Objects whole = whole_objects(buf);
                    if (whole.bad) {
                        if (put_data(buf, whole.length, offset, whole.count)) put_marker(Piece::Kind::rest, offset);
                        return;
                    }
                    // A cut-off object at the very end is the general reader's to leave out.
                    cut = eof ? buf.size() : whole.length;
                    units = whole.count;
                } else {
                    cut = eof ? buf.size() : lines_end(buf, false);
                }
                if (cut == 0 && !eof) {
                    // A line or an object this long is left to the general reader, with the rest.
                    if (buf.size() < 64 * piece_size_) continue;
                    put_marker(Piece::Kind::rest, offset);
                    return;
                }
                if (!put_data(buf, cut, offset, units)) return;
            }
            put_marker(Piece::Kind::end, offset);
        } catch (...) {
            put_marker(Piece::Kind::error, offset, std::current_exception());
        }
    }

    // A working thread: reads pieces with the general reader into sinks.
    void work() {
        for (;;) {
            Piece* p;
            {
                std::unique_lock lock(mutex_);
                work_cv_.wait(lock, [this] { return !todo_.empty() || stopped_; });
                if (stopped_) return;
                p = todo_.front();
                todo_.pop_front();
            }
            try {
                RecordStream records = records_from(
                    form_, [&b = p->bytes] { return std::make_unique<MemorySource>(b); }, path_, 0);
                p->sink = make_();
                p->sink->expect(p->bytes.size());
                std::size_t n = 0;
                while (auto r = records.next()) {
                    p->sink->add(*r);
                    ++n;
                }
                if (is_msgpack(form_)) {
                    p->ok = n == p->units;  // the cut and the reader agree on where objects end
                } else {
                    p->units = count_line_ends(p->bytes);
                    p->ok = true;
                }
            } catch (...) {
                p->ok = false;
                p->sink.reset();
            }
            std::string().swap(p->bytes);
            std::lock_guard lock(mutex_);
            p->done = true;
            done_cv_.notify_one();
        }
    }

    const std::string path_;
    const StreamForm form_;
    const SinkMaker& make_;
    const std::size_t depth_;
    const std::size_t piece_size_;
    const ReadCounter bytes_read_;
    std::mutex mutex_;
    std::condition_variable room_cv_, work_cv_, done_cv_;
    std::deque<std::unique_ptr<Piece>> order_;
    std::deque<Piece*> todo_;
    bool stopped_ = false;
    std::thread reader_;
    std::vector<std::thread> workers_;
};

}  // namespace

void read_in_pieces_of(const std::string& path, StreamForm form, const SinkMaker& make, const SinkTaker& take,
                       unsigned threads, std::size_t piece_size, ReadCounter bytes_read) {
    std::uint64_t rest_from = 0;
    std::size_t before = 0;  // lines or objects in the pieces taken
    {
        Pipeline pipeline(path, form, make, threads, piece_size, std::move(bytes_read));
        for (;;) {
            std::unique_ptr<Piece> p = pipeline.next();
            if (p->kind == Piece::Kind::end) return;
            if (p->kind == Piece::Kind::error) std::rethrow_exception(p->error);
            if (p->kind == Piece::Kind::data && p->ok) {
                if (!take(std::move(p->sink))) return;
                before += p->units;
                continue;
            }
            rest_from = p->offset;
            break;
        }
    }
    // The general reader alone, from the start of the piece that failed: the same records as far
    // as it gets, and its error with the right line or object.
    const bool xz = is_xz(form);
    RecordStream records = records_from(
        form, [path, xz, rest_from] { return std::make_unique<SkipSource>(file_factory(path, xz)(), rest_from); }, path,
        before);
    std::unique_ptr<RecordSink> sink = make();
    try {
        while (auto r = records.next()) {
            sink->add(*r);
            if (sink->full()) {
                if (!take(std::move(sink))) return;
                sink = make();
            }
        }
    } catch (...) {
        take(std::move(sink));
        throw;
    }
    take(std::move(sink));
}

namespace {

// Records as JSON lines, a piece's text at once.
class JsonText final : public RecordSink {
public:
    explicit JsonText(std::size_t piece_size) : piece_size_(piece_size) {}
    void expect(std::size_t bytes) override { text.reserve(bytes + bytes / 2); }
    void add(const NodeRecord& r) override {
        append_json(text, r);
        text += text_line_end;
    }
    bool full() const override { return text.size() >= piece_size_; }

    std::string text;

private:
    std::size_t piece_size_;
};

}  // namespace

void write_as_jsons_in_pieces(const std::string& path, StreamForm form,
                              const std::function<void(std::string_view)>& write, unsigned threads,
                              std::size_t piece_size) {
    read_in_pieces_of(
        path, form, [piece_size] { return std::make_unique<JsonText>(piece_size); },
        [&write](std::unique_ptr<RecordSink> sink) {
            const std::string& text = static_cast<JsonText&>(*sink).text;
            if (!text.empty()) write(text);
            return true;
        },
        threads, piece_size, nullptr);
}

}  // namespace streams_detail

namespace {

unsigned spare_threads(unsigned threads) {
    return threads ? threads : std::clamp(std::thread::hardware_concurrency(), 2u, 5u) - 1;
}

}  // namespace

void write_as_jsons(const std::string& path, StreamForm form, const std::function<void(std::string_view)>& write,
                    unsigned threads) {
    streams_detail::write_as_jsons_in_pieces(path, form, write, spare_threads(threads), 256 << 10);
}

void read_in_pieces(const std::string& path, const SinkMaker& make, const SinkTaker& take, unsigned threads,
                    ReadCounter bytes_read) {
    streams_detail::read_in_pieces_of(path, stream_form_for_reading(path), make, take, spare_threads(threads),
                                      256 << 10, std::move(bytes_read));
}

}  // namespace plantlib
