// A stream file read on several threads: the data is cut into pieces that end at a line or object
// end, each piece is read with the general reader into a sink of the caller's (JSON text for
// write_as_jsons), and the sinks are handed on in file order (threads/in_order.hpp).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "plantlib/json_text.hpp"
#include "plantlib/streams.hpp"
#include "streams/source.hpp"
#include "threads/in_order.hpp"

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
};

// Cuts the data into pieces that end at a line or object end, one after another.
class Cutter {
public:
    Cutter(const std::string& path, StreamForm form, std::size_t piece_size, ReadCounter bytes_read)
        : path_(path), form_(form), piece_size_(piece_size), bytes_read_(std::move(bytes_read)) {}

    // The next piece; false after the end, an error or the rest has been given.
    bool cut(Piece& p) {
        if (finished_) return false;
        if (pending_error_) {
            mark(p, Piece::Kind::error, std::exchange(pending_error_, nullptr));
            return true;
        }
        if (pending_rest_) {
            mark(p, Piece::Kind::rest);
            return true;
        }
        try {
            cut_data(p);
        } catch (...) {
            mark(p, Piece::Kind::error, std::current_exception());
        }
        return true;
    }

private:
    void cut_data(Piece& p) {
        if (!src_) src_ = file_factory(path_, is_xz(form_), bytes_read_)();
        for (;;) {
            if (eof_) return mark(p, Piece::Kind::end);
            const std::size_t had = buf_.size();
            buf_.resize(had + piece_size_);
            std::size_t got;
            try {
                got = src_->read(buf_.data() + had, piece_size_);
            } catch (...) {
                // The general reader takes what came whole before the error, then raises it.
                buf_.resize(had);
                const Objects whole = is_msgpack(form_) ? whole_objects(buf_) : Objects();
                const std::size_t cut = is_msgpack(form_) ? whole.length : lines_end(buf_, true);
                if (!data(p, cut, whole.count)) return mark(p, Piece::Kind::error, std::current_exception());
                pending_error_ = std::current_exception();
                return;
            }
            buf_.resize(had + got);
            eof_ = got == 0;
            if (!eof_ && buf_.size() < piece_size_) continue;
            std::size_t cut, units = 0;
            if (is_msgpack(form_)) {
                const Objects whole = whole_objects(buf_);
                if (whole.bad) {
                    if (!data(p, whole.length, whole.count)) return mark(p, Piece::Kind::rest);
                    pending_rest_ = true;
                    return;
                }
                // A cut-off object at the very end is the general reader's to leave out.
                cut = eof_ ? buf_.size() : whole.length;
                units = whole.count;
            } else {
                cut = eof_ ? buf_.size() : lines_end(buf_, false);
            }
            if (cut == 0 && !eof_) {
                // A line or an object this long is left to the general reader, with the rest.
                if (buf_.size() < 64 * piece_size_) continue;
                return mark(p, Piece::Kind::rest);
            }
            if (data(p, cut, units)) return;
        }
    }

    // The first `length` bytes held as a piece; false, and no piece, when there are none. The
    // piece's storage, from its last use, holds what follows.
    bool data(Piece& p, std::size_t length, std::size_t units) {
        if (length == 0) return false;
        p.kind = Piece::Kind::data;
        p.offset = offset_;
        p.units = units;
        p.bytes.swap(buf_);
        buf_.assign(p.bytes, length);
        p.bytes.resize(length);
        offset_ += length;
        return true;
    }

    void mark(Piece& p, Piece::Kind kind, std::exception_ptr error = nullptr) {
        p.kind = kind;
        p.offset = offset_;
        p.error = std::move(error);
        finished_ = true;
    }

    const std::string& path_;
    const StreamForm form_;
    const std::size_t piece_size_;
    const ReadCounter bytes_read_;
    std::unique_ptr<ByteSource> src_;
    std::string buf_;
    std::uint64_t offset_ = 0;
    bool eof_ = false, finished_ = false, pending_rest_ = false;
    std::exception_ptr pending_error_;
};

// Reads a piece with the general reader into a new sink.
void fill_sink(Piece& p, StreamForm form, const std::string& path, const SinkMaker& make) {
    if (p.kind != Piece::Kind::data) return;
    try {
        RecordStream records = records_from(
            form, [&b = p.bytes] { return std::make_unique<MemorySource>(b); }, path, 0);
        p.sink = make();
        p.sink->expect(p.bytes.size());
        std::size_t n = 0;
        while (auto r = records.next()) {
            p.sink->add(*r);
            ++n;
        }
        if (is_msgpack(form)) {
            p.ok = n == p.units;  // the cut and the reader agree on where objects end
        } else {
            p.units = count_line_ends(p.bytes);
            p.ok = true;
        }
    } catch (...) {
        p.ok = false;
        p.sink.reset();
    }
}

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

void write_as_jsons_serially(const std::string& path, StreamForm form,
                             const std::function<void(std::string_view)>& write, std::size_t block_size,
                             std::uint64_t from, std::size_t before) {
    const bool xz = is_xz(form);
    RecordStream records = records_from(
        form,
        [path, xz, from]() -> std::unique_ptr<ByteSource> {
            if (from == 0) return file_factory(path, xz)();
            return std::make_unique<SkipSource>(file_factory(path, xz)(), from);
        },
        path, before);
    std::string text;
    text.reserve(block_size + block_size / 4);
    try {
        while (auto r = records.next()) {
            append_json(text, *r);
            text += text_line_end;
            if (text.size() >= block_size) {
                write(text);
                text.clear();
            }
        }
    } catch (...) {
        if (!text.empty()) write(text);
        throw;
    }
    if (!text.empty()) write(text);
}

void read_in_pieces_of(const std::string& path, StreamForm form, const SinkMaker& make, const SinkTaker& take,
                       unsigned thread_count, std::size_t piece_size, ReadCounter bytes_read) {
    std::uint64_t rest_from = 0;
    std::size_t before = 0;  // lines or objects in the pieces taken
    bool rest = false;       // the general reader alone reads on from rest_from
    {
        const unsigned n = std::max(1u, thread_count);
        threads::Crew crew(n - 1);
        Cutter cutter(path, form, piece_size, std::move(bytes_read));
        threads::in_order<Piece>(
            crew, n, 2 * n, [&](Piece& p) { return cutter.cut(p); },
            [&](Piece& p, std::size_t) { fill_sink(p, form, path, make); },
            [&](Piece& p) {
                if (p.kind == Piece::Kind::end) return false;
                if (p.kind == Piece::Kind::error) std::rethrow_exception(p.error);
                if (p.kind == Piece::Kind::data && p.ok) {
                    before += p.units;
                    return take(std::move(p.sink));
                }
                rest_from = p.offset;
                rest = true;
                return false;
            });
        if (!rest) return;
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

unsigned threads_for(unsigned asked) { return asked == 0 ? std::min(threads::usable_cores(), 5u) : asked; }

// Records read one after another and written as JSON text; the error that ended the reading
// goes out after the text of the records before it.
struct Batch {
    std::vector<NodeRecord> records;
    std::size_t count = 0;
    std::exception_ptr error;        // of the reading, after the batch's records
    std::exception_ptr write_error;  // of a record that cannot be written, after those before it
    std::string text;
};

}  // namespace

void write_as_jsons(const std::string& path, StreamForm form, const std::function<void(std::string_view)>& write,
                    unsigned threads) {
    constexpr std::size_t piece_size = 256 << 10;
    threads = threads_for(threads);
    // On one thread, cutting the data into pieces only adds a pass over it (line ends, object
    // ends) and a copy of it: the general reader reads the file straight through.
    if (threads == 1) return streams_detail::write_as_jsons_serially(path, form, write, piece_size, 0, 0);
    streams_detail::write_as_jsons_in_pieces(path, form, write, threads, piece_size);
}

void read_in_pieces(const std::string& path, const SinkMaker& make, const SinkTaker& take, unsigned threads,
                    ReadCounter bytes_read) {
    streams_detail::read_in_pieces_of(path, stream_form_for_reading(path), make, take, threads_for(threads), 256 << 10,
                                      std::move(bytes_read));
}

void write_as_jsons(RecordStream records, const std::function<void(std::string_view)>& write, unsigned threads) {
    constexpr std::size_t batch_size = 512;
    const unsigned n = threads_for(threads);
    threads::Crew crew(n - 1);
    bool ended = false;
    threads::in_order<Batch>(
        crew, n, 2 * n,
        [&](Batch& b) {
            if (ended) return false;
            b.count = 0;
            b.error = nullptr;
            try {
                while (b.count < batch_size) {
                    auto r = records.next();
                    if (!r) {
                        ended = true;
                        break;
                    }
                    // The records of the batch's last use are freed here, on the reading thread.
                    if (b.count < b.records.size())
                        b.records[b.count] = std::move(*r);
                    else
                        b.records.push_back(std::move(*r));
                    ++b.count;
                }
            } catch (...) {
                b.error = std::current_exception();
                ended = true;
            }
            return b.count > 0 || b.error;
        },
        [](Batch& b, std::size_t) {
            b.text.clear();
            b.write_error = nullptr;
            for (std::size_t i = 0; i < b.count; ++i) {
                const std::size_t before = b.text.size();
                try {
                    append_json(b.text, b.records[i]);
                } catch (...) {
                    b.text.resize(before);
                    b.write_error = std::current_exception();
                    return;
                }
                b.text += text_line_end;
            }
        },
        [&](Batch& b) {
            if (!b.text.empty()) write(b.text);
            if (b.write_error) std::rethrow_exception(b.write_error);
            if (b.error) std::rethrow_exception(b.error);
            return true;
        });
}

}  // namespace plantlib
