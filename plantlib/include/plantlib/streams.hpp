#pragma once
// Recorded signal streams: lazy, single-pass sequences of records read from JSON-lines and
// MessagePack files (plain or xz-compressed), a time window over them, a merge of several by time
// and a progress reporter. The writers are in stream_writers.hpp.
//
// Every sequence pulls one item at a time from the one before it, so a recording of any length
// passes through in constant memory. A file reader opens its file when the first item is asked
// for and closes it when the data ends, on an error, or when the sequence is dropped.
//
// Decisions this module makes (documented here because callers can observe them):
// - Integers beyond the signed 64-bit range, in JSON text and in MessagePack (uint64 above
//   9223372036854775807), become the nearest real.
// - A JSON number too large for a double (1e400) reads as an infinity of its sign; one too small
//   reads as a zero of its sign.
// - JSON and MessagePack values nested deeper than `max_nesting_depth` levels are refused with a
//   ParseError rather than risking the stack.
// - A MessagePack extension value becomes a record {"ext_type": code, "data": <bytes>}; the
//   timestamp extension (code -1) becomes {"ext_type": -1, "seconds": s, "nanoseconds": ns}.
//   A byte-string map key becomes the text key of the same bytes (they must be UTF-8); any other
//   key kind is refused.
// - An xz or LZMA-alone header whose decoder would need more than 256 MiB (a dictionary beyond
//   what any preset uses) is refused as damaged data instead of allocating it.
// - A merge orders a "t" that is not-a-number after every number.
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plantlib/value.hpp"

namespace plantlib {

// The record field holding a record's time in POSIX seconds.
inline constexpr std::string_view time_field = "t";

// Deepest nesting of lists and maps the stream readers accept.
inline constexpr std::size_t max_nesting_depth = 1000;

// A lazy, single-pass sequence of T. Move-only; it owns whatever it reads from (files, decoders,
// the sequences it was built on). After its end, or after it raised an error, it stays ended and
// has released everything it held.
template <class T>
class KelStream {
public:
    // What produces the items: next() gives the following item, or nullopt at the end.
    class Source {
    public:
        virtual ~Source() = default;
        virtual std::optional<T> next() = 0;
    };

    // Input iterator over the stream; begin() may be called once. The item it points at may be
    // moved from.
    class iterator {
    public:
        using iterator_concept = std::input_iterator_tag;
        using iterator_category = std::input_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using reference = T&;
        using pointer = T*;

        iterator() = default;
        T& operator*() const { return *stream_->current_; }
        T* operator->() const { return &*stream_->current_; }
        iterator& operator++() {
            stream_->current_ = stream_->next();
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const iterator& it, std::default_sentinel_t) { return it.at_end(); }

    private:
        friend class KelStream;
        explicit iterator(KelStream* s) : stream_(s) {}
        bool at_end() const { return stream_ == nullptr || !stream_->current_; }
        KelStream* stream_ = nullptr;
    };

    // An empty stream.
    KelStream() = default;
    explicit KelStream(std::unique_ptr<Source> source) : source_(std::move(source)) {}
    KelStream(KelStream&&) noexcept = default;
    KelStream& operator=(KelStream&&) noexcept = default;
    KelStream(const KelStream&) = delete;
    KelStream& operator=(const KelStream&) = delete;
    ~KelStream() = default;

    // The next item, or nullopt when the stream has ended. An error ends the stream and is
    // raised to the caller; items handed out before stay valid.
    std::optional<T> next() {
        if (!source_) return std::nullopt;
        try {
            std::optional<T> item = source_->next();
            if (!item) source_.reset();
            return item;
        } catch (...) {
            source_.reset();
            throw;
        }
    }

    // True once the end was reached, an error was raised, or for a default-constructed stream.
    bool ended() const noexcept { return !source_; }

    iterator begin() {
        current_ = next();
        return iterator(this);
    }
    std::default_sentinel_t end() const noexcept { return {}; }

private:
    std::unique_ptr<Source> source_;
    std::optional<T> current_;
};

using RecordStream = KelStream<NodeRecord>;
using ValueStream = KelStream<Value>;

// A stream that calls `next` for each item until it returns nullopt.
template <class T>
KelStream<T> make_stream(std::function<std::optional<T>()> next) {
    struct FunctionSource : KelStream<T>::Source {
        std::function<std::optional<T>()> fn;
        std::optional<T> next() override { return fn(); }
    };
    auto s = std::make_unique<FunctionSource>();
    s->fn = std::move(next);
    return KelStream<T>(std::move(s));
}

// A stream over items held in memory.
template <class T>
KelStream<T> stream_of(std::vector<T> items) {
    struct VectorSource : KelStream<T>::Source {
        std::vector<T> items;
        std::size_t pos = 0;
        std::optional<T> next() override {
            if (pos >= items.size()) return std::nullopt;
            return std::move(items[pos++]);
        }
    };
    auto s = std::make_unique<VectorSource>();
    s->items = std::move(items);
    return KelStream<T>(std::move(s));
}

// ---- Readers ----

// JSON lines. A line ends at LF, CR LF or CR. Of each line only the part from its first "{" to its
// last "}" is parsed; a line without such a part is skipped (blank lines, a cut-off last line
// without "}", text such as a time stamp or byte-order mark around the object). Members keep their
// order; a repeated member name keeps its first place and takes the last value. The literals NaN,
// Infinity and -Infinity are accepted. Errors name the stream and the line.
// The istream must outlive the returned stream; `name` is used in error messages.
RecordStream read_jsons_raw(std::istream& in, std::string name = "<stream>");
RecordStream read_jsons(std::string path);
// The file is an xz container (several concatenated streams allowed) or legacy LZMA-alone data.
RecordStream read_jsons_xz(std::string path);

// MessagePack objects stored one after another. An object cut off by the end of the data ends the
// sequence without an error (the writer may still be appending to the file).
ValueStream read_msgpacks_raw(std::istream& in, std::string name = "<stream>");
ValueStream read_msgpacks(std::string path);
ValueStream read_msgpacks_xz(std::string path);

// The objects of a MessagePack stream as records; an object that is not a map raises TypeError.
RecordStream as_records(ValueStream objects);

// The records of a stream file read by its name: ".jsons" and ".dat" as JSON lines, ".jsons.xz"
// and ".dat.xz" xz-compressed, ".msgpack" and ".msgpack.xz" as MessagePack maps. ValueError naming
// the path for any other ending; the readers' errors otherwise.
RecordStream read_stream_file(const std::string& path);

// How many bytes of its file a reader has taken so far (of the compressed file in the xz forms, a
// few chunks ahead of the records handed out): another thread may look at it while the reader
// runs, to show how far reading has come against the file's size.
using ReadCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
RecordStream read_stream_file(const std::string& path, ReadCounter bytes_read);

// The records of a stream file that another program is still writing, as they are appended (as
// tail -f follows a text): at the end of the data so far the reader calls `idle` and, unless that
// returns true, waits a tenth of a second and looks again; an incomplete last line or object
// waits for its end instead of being skipped. The sequence ends when `idle` returns true
// (whatever is incomplete then is dropped) or, in the xz forms, at the end of the xz stream (its
// writer finished it). The forms and the errors of read_stream_file; a file cut off for good
// never ends by itself. `idle` runs on the consumer's thread, inside next().
RecordStream follow_stream_file(const std::string& path, std::function<bool()> idle);
RecordStream follow_stream_file(const std::string& path, std::function<bool()> idle, ReadCounter bytes_read);

// One complete JSON text read with the rules of a JSON line (any value at the top, not only an
// object). ParseError on malformed text, EncodingError on text that is not UTF-8.
Value json_value_from_text(std::string_view text);

// The four forms of a stream file (stream_writers.hpp has the form a file name asks for).
enum class StreamForm { jsons, jsons_xz, msgpack, msgpack_xz };

// The form read_stream_file reads a file in, by its name: ".jsons" and ".dat" JSON lines,
// ".jsons.xz" and ".dat.xz" xz-compressed, ".msgpack" and ".msgpack.xz" MessagePack; ValueError
// naming the path for any other ending.
StreamForm stream_form_for_reading(const std::string& path);

// The records of one stream file as JSON lines (append_json, text_line_end), handed to `write` in
// file order in blocks of about a mebibyte: the text, and after it the error, that reading the
// file with read_jsons / read_jsons_xz, or as_records of read_msgpacks / read_msgpacks_xz, and
// writing each record would give. `threads` threads (0: as many as the process may run at once,
// at most five; 1: the caller's alone) take turns at reading the data and cutting it at line or
// object ends, and parse and write the pieces side by side. A piece that fails, and whatever
// follows it, is read again by the general reader alone.
void write_as_jsons(const std::string& path, StreamForm form, const std::function<void(std::string_view)>& write,
                    unsigned threads = 0);
// The records of a stream as JSON lines, handed to `write` in order: the text, and after it the
// stream's error, that writing each record as it comes would give. The stream is read on one
// thread at a time, a batch of records after another, while `threads` threads (0 and 1 as above)
// write the batches read before.
void write_as_jsons(RecordStream records, const std::function<void(std::string_view)>& write, unsigned threads = 0);

// A consumer's share of a stream file read on several threads (read_in_pieces): the records of
// one piece of the file, handed to it in file order on a working thread.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    // The size of the piece's data, before its first record.
    virtual void expect(std::size_t bytes) { (void)bytes; }
    virtual void add(const NodeRecord& record) = 0;
    // Enough for one sink: what follows a piece that failed is read by the general reader alone,
    // which hands its sink on and starts another once this says so.
    virtual bool full() const = 0;
};
// Gives a new sink; called on the working threads.
using SinkMaker = std::function<std::unique_ptr<RecordSink>()>;
// Takes a filled sink, one at a time and in file order; false stops the reading.
using SinkTaker = std::function<bool(std::unique_ptr<RecordSink>)>;

// The records of one stream file, read as write_as_jsons reads them, into sinks: `take` gets them
// in file order, and after the sink with the last whole records the error that read_stream_file
// would raise there. `threads` and `bytes_read` as for write_as_jsons and read_stream_file.
void read_in_pieces(const std::string& path, const SinkMaker& make, const SinkTaker& take, unsigned threads = 0,
                    ReadCounter bytes_read = nullptr);

// ---- Operations ----

// Records with since <= "t" <= till. Records before since are skipped; the first record after till
// ends the sequence without reading further, so the input must be in non-decreasing order of "t".
// With neither bound "t" is not read; otherwise a record without a numeric "t" raises an error.
RecordStream filter_since_till(RecordStream in, std::optional<double> since = std::nullopt,
                               std::optional<double> till = std::nullopt);

// Passes the records through and reports how far "t" has come between since and till: the
// fraction, clamped to 0..1 and cut down to a multiple of granularity, each time it changes; and
// 1 once more when the input is exhausted. till == since raises ValueError at the first record.
RecordStream progress(RecordStream in, double since, double till, std::function<void(double)> callback,
                      double granularity = 0.01);

// Merges streams ordered by "t" into one ordered stream; records of equal "t" leave in argument
// order. A record without "t" counts as t = 0; a "t" that is not a number raises TypeError when it
// has to be compared. Each input is read one record ahead.
RecordStream merge_iterables_by_t(std::vector<RecordStream> inputs);
template <class... S>
requires(std::same_as<S, RecordStream>&&...) RecordStream merge_iterables_by_t(S&&... inputs) {
    std::vector<RecordStream> v;
    v.reserve(sizeof...(S));
    (v.push_back(std::move(inputs)), ...);
    return merge_iterables_by_t(std::move(v));
}

}  // namespace plantlib
