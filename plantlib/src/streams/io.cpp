// Byte sources of the stream readers.
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#endif
#ifndef PLANTLIB_NO_LZMA
#include <lzma.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <istream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "io/file.hpp"
#include "plantlib/errors.hpp"
#include "streams/source.hpp"

namespace plantlib::streams_detail {

namespace {

class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::string& path) : file_(io::File::open(path, io::Open::read)) {
        if (!file_) io::fail(path, "cannot open", file_.error());
#ifdef POSIX_FADV_SEQUENTIAL
        ::posix_fadvise(file_.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    }
    std::size_t read(char* buf, std::size_t n) override { return file_.read_some(buf, n); }

private:
    io::File file_;
};

// Adds what passes through to a counter another thread may read.
class CountingSource final : public ByteSource {
public:
    CountingSource(std::unique_ptr<ByteSource> inner, ReadCounter counter)
        : inner_(std::move(inner)), counter_(std::move(counter)) {}
    std::size_t read(char* buf, std::size_t n) override {
        const std::size_t got = inner_->read(buf, n);
        counter_->fetch_add(got, std::memory_order_relaxed);
        return got;
    }

private:
    std::unique_ptr<ByteSource> inner_;
    ReadCounter counter_;
};

class FollowSource final : public ByteSource {
public:
    FollowSource(const std::string& path, std::function<bool()> idle)
        : file_(io::File::open(path, io::Open::read)), idle_(std::move(idle)) {
        if (!file_) io::fail(path, "cannot open", file_.error());
    }
    std::size_t read(char* buf, std::size_t n) override {
        for (;;) {
            const std::size_t got = file_.read_some(buf, n);
            if (got > 0 || n == 0) return got;
            if (idle_()) throw FollowEnded{};
            std::this_thread::sleep_for(poll_interval);
#ifdef _WIN32
            // The C runtime remembers an end of file it has read and reports it again without
            // looking; moving the position, even by nothing, makes it look.
            ::_lseeki64(file_.fd(), 0, SEEK_CUR);
#endif
        }
    }

private:
    // A recorder flushes once a second; a tenth of that keeps a follower close behind it.
    static constexpr std::chrono::milliseconds poll_interval{100};

    io::File file_;
    std::function<bool()> idle_;
};

class IstreamSource final : public ByteSource {
public:
    IstreamSource(std::istream& in, std::string name) : in_(in), name_(std::move(name)) {}
    std::size_t read(char* buf, std::size_t n) override {
        if (!in_.good()) {
            if (in_.bad()) throw FileError(name_ + ": cannot read");
            return 0;
        }
        in_.read(buf, static_cast<std::streamsize>(n));
        if (in_.bad()) throw FileError(name_ + ": cannot read");
        return static_cast<std::size_t>(in_.gcount());
    }

private:
    std::istream& in_;
    std::string name_;
};

#ifndef PLANTLIB_NO_LZMA
// An lzma_stream and what liblzma allocated for it.
class LzmaStream {
public:
    LzmaStream() = default;
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;
    ~LzmaStream() { lzma_end(&strm_); }
    lzma_stream* get() noexcept { return &strm_; }

private:
    lzma_stream strm_ = LZMA_STREAM_INIT;
};

constexpr std::uint64_t xz_memory_limit = 256u << 20;

const char* lzma_reason(lzma_ret r) {
    switch (r) {
        case LZMA_MEM_ERROR: return "out of memory";
        case LZMA_MEMLIMIT_ERROR: return "needs more memory than allowed (256 MiB)";
        case LZMA_FORMAT_ERROR: return "not in the xz or lzma format";
        case LZMA_OPTIONS_ERROR: return "unsupported compression options";
        case LZMA_DATA_ERROR: return "compressed data is corrupt";
        case LZMA_BUF_ERROR: return "compressed data is cut off";
        case LZMA_UNSUPPORTED_CHECK: return "unsupported integrity check";
        case LZMA_PROG_ERROR: return "decoder misuse";
        default: return "unknown decoder error";
    }
}

class XzSource final : public ByteSource {
public:
    XzSource(std::unique_ptr<ByteSource> in, std::string name, bool one_stream)
        : in_(std::move(in)), name_(std::move(name)), inbuf_(in_chunk) {
        // The auto decoder takes both the xz container and legacy LZMA-alone data; CONCATENATED
        // reads every xz stream of the file, not only the first. The memory limit stops a header
        // from claiming a dictionary of gigabytes (a 33-byte file can ask for 3 GiB); the largest
        // preset needs 65 MiB to decode.
        const lzma_ret r = lzma_auto_decoder(strm_.get(), xz_memory_limit, one_stream ? 0 : LZMA_CONCATENATED);
        if (r != LZMA_OK) fail(r);
    }

    std::size_t read(char* buf, std::size_t n) override {
        if (finished_ || n == 0) return 0;
        lzma_stream* s = strm_.get();
        s->next_out = reinterpret_cast<std::uint8_t*>(buf);
        s->avail_out = n;
        while (s->avail_out == n) {
            if (s->avail_in == 0 && !input_ended_) {
                const std::size_t got = in_->read(inbuf_.data(), inbuf_.size());
                if (got == 0) input_ended_ = true;
                s->next_in = reinterpret_cast<const std::uint8_t*>(inbuf_.data());
                s->avail_in = got;
            }
            const lzma_ret r = lzma_code(s, input_ended_ ? LZMA_FINISH : LZMA_RUN);
            if (r == LZMA_STREAM_END) {
                finished_ = true;
                break;
            }
            // Without more input and at the end of the file, the decoder reports LZMA_BUF_ERROR:
            // the container is cut off, which is damage like any other.
            if (r != LZMA_OK) fail(r);
        }
        return n - s->avail_out;
    }

private:
    static constexpr std::size_t in_chunk = 64 * 1024;

    [[noreturn]] void fail(lzma_ret r) const { throw ParseError(name_ + ": damaged xz data: " + lzma_reason(r)); }

    std::unique_ptr<ByteSource> in_;
    std::string name_;
    LzmaStream strm_;
    std::vector<char> inbuf_;
    bool input_ended_ = false;
    bool finished_ = false;
};
#endif  // PLANTLIB_NO_LZMA

// Reads the inner source on a worker thread into a few fixed chunks. The reader hands chunks back
// as it empties them, so memory stays at chunk_count * chunk_size whatever the data's length.
class ReadAhead final : public ByteSource {
public:
    explicit ReadAhead(std::unique_ptr<ByteSource> inner) : inner_(std::move(inner)) {
        for (std::size_t i = 0; i < chunk_count; ++i)
            free_.push_back(std::make_unique_for_overwrite<char[]>(chunk_size));
        worker_ = std::thread([this] { run(); });
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        free_cv_.notify_all();
        worker_.join();
    }

    std::size_t read(char* buf, std::size_t n) override {
        if (pos_ == current_.size) {
            std::unique_lock lock(mutex_);
            if (current_.data) {
                free_.push_back(std::move(current_.data));
                free_cv_.notify_one();
            }
            current_ = {};
            pos_ = 0;
            filled_cv_.wait(lock, [this] { return !filled_.empty() || done_; });
            if (filled_.empty()) {
                if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
                return 0;
            }
            current_ = std::move(filled_.front());
            filled_.pop_front();
        }
        const std::size_t k = std::min(n, current_.size - pos_);
        std::memcpy(buf, current_.data.get() + pos_, k);
        pos_ += k;
        return k;
    }

private:
    static constexpr std::size_t chunk_size = 1 << 20;
    static constexpr std::size_t chunk_count = 4;

    struct Chunk {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
    };

    void run() {
        for (;;) {
            Chunk c;
            {
                std::unique_lock lock(mutex_);
                free_cv_.wait(lock, [this] { return !free_.empty() || stopping_; });
                if (stopping_) return;
                c.data = std::move(free_.back());
                free_.pop_back();
            }
            // Fill the chunk whole: fewer hand-overs, and the reader copies in large pieces. The
            // data decoded before an error still goes to the reader, ahead of the error.
            std::exception_ptr error;
            bool end = false;
            try {
                while (c.size < chunk_size) {
                    const std::size_t got = inner_->read(c.data.get() + c.size, chunk_size - c.size);
                    if (got == 0) {
                        end = true;
                        break;
                    }
                    c.size += got;
                }
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            if (c.size > 0) filled_.push_back(std::move(c));
            if (end || error) {
                done_ = true;
                error_ = error;
            }
            filled_cv_.notify_one();
            if (done_) return;
        }
    }

    std::unique_ptr<ByteSource> inner_;  // used by the worker only
    std::mutex mutex_;
    std::condition_variable filled_cv_, free_cv_;
    std::deque<Chunk> filled_;
    std::vector<std::unique_ptr<char[]>> free_;
    bool done_ = false;
    bool stopping_ = false;
    std::exception_ptr error_;
    std::thread worker_;
    // Reader side.
    Chunk current_;
    std::size_t pos_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> open_file(const std::string& path) { return std::make_unique<FileSource>(path); }

std::unique_ptr<ByteSource> istream_source(std::istream& in, std::string name) {
    return std::make_unique<IstreamSource>(in, std::move(name));
}

std::unique_ptr<ByteSource> xz_source(std::unique_ptr<ByteSource> compressed, std::string name, bool one_stream) {
#ifdef PLANTLIB_NO_LZMA
    (void)compressed;
    (void)one_stream;
    throw Error(name + ": xz-compressed streams are not available in this build (no liblzma)");
#else
    return std::make_unique<XzSource>(std::move(compressed), std::move(name), one_stream);
#endif
}

std::unique_ptr<ByteSource> read_ahead(std::unique_ptr<ByteSource> inner) {
    return std::make_unique<ReadAhead>(std::move(inner));
}

ByteSourceFactory file_factory(std::string path, bool xz, ReadCounter counter) {
    return [path = std::move(path), xz, counter = std::move(counter)]() -> std::unique_ptr<ByteSource> {
        std::unique_ptr<ByteSource> file = open_file(path);
        if (counter) file = std::make_unique<CountingSource>(std::move(file), counter);
        if (!xz) return file;
        return read_ahead(xz_source(std::move(file), path));
    };
}

ByteSourceFactory follow_factory(std::string path, bool xz, std::function<bool()> idle, ReadCounter counter) {
    // No read-ahead thread: it waits for whole chunks, and a follower wants each record as it comes.
    return [path = std::move(path), xz, idle = std::move(idle),
            counter = std::move(counter)]() -> std::unique_ptr<ByteSource> {
        std::unique_ptr<ByteSource> file = std::make_unique<FollowSource>(path, idle);
        if (counter) file = std::make_unique<CountingSource>(std::move(file), counter);
        if (!xz) return file;
        return xz_source(std::move(file), path, true);
    };
}

}  // namespace plantlib::streams_detail
