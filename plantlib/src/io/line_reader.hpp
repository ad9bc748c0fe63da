#pragma once
// The one line splitter of the library's text readers. Internal.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plantlib::io {

// Splits bytes into lines ending in LF, CR LF or a lone CR; the last line needs no end. The bytes
// come whole (over), pushed piece by piece (append) or pulled from a source (next). Lines are
// views into the reader's buffer, valid until it is given more bytes; nothing is allocated per
// line. A CR LF split between two pieces is one line end.
class LineReader {
public:
    explicit LineReader(std::size_t initial_capacity = 256 * 1024)
        : cap_wanted_(std::max<std::size_t>(initial_capacity, 1)) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The lines of a text held elsewhere, not copied; the text must outlive the reader.
    explicit LineReader(std::string_view whole) : data_(whole.data()), end_(whole.size()), at_end_(true) {}

    // The next complete line without its end; false when the bytes so far hold none, or, after
    // the end, when every line has been taken.
    bool take(std::string_view& line) noexcept {
        if (skip_lf_ && beg_ < end_) {
            if (data_[beg_] == '\n') ++beg_;
            skip_lf_ = false;
        }
        if (beg_ == end_) return false;
        const char* const p = data_ + beg_;
        const std::size_t avail = end_ - beg_;
        const char* const term = find_line_end();
        if (term) {
            line = std::string_view(p, static_cast<std::size_t>(term - p));
            beg_ = static_cast<std::size_t>(term - data_) + 1;
            if (*term == '\r') skip_lf_ = true;  // an LF right after it, even in the next piece, belongs to it
            return true;
        }
        if (!at_end_) return false;
        line = std::string_view(p, avail);
        beg_ = end_;
        return true;
    }

    // Adds bytes after those already given.
    void append(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), make_room());
            std::memcpy(store_.get() + end_, bytes.data(), n);
            end_ += n;
            bytes.remove_prefix(n);
        }
    }

    // No more bytes follow: the last line is complete without its end.
    void finish() noexcept { at_end_ = true; }

    // Where a byte of a line just taken lies in all the bytes given so far.
    std::uint64_t offset_of(const char* p) const noexcept { return dropped_ + static_cast<std::uint64_t>(p - data_); }

    // The next line, reading from `read(char* buf, std::size_t n) -> std::size_t` (0 at the end)
    // while the bytes so far hold no complete one; false after the last line.
    template <class Read>
    bool next(std::string_view& line, Read&& read) {
        while (!take(line)) {
            if (at_end_) return false;
            const std::size_t room = make_room();
            const std::size_t got = read(store_.get() + end_, room);
            if (got == 0) at_end_ = true;
            end_ += got;
        }
        return true;
    }

private:
    // The first CR or LF at or after beg_, or nullptr when the bytes so far hold none. Remembers
    // how far it found none, so that a line that comes in many pieces is not searched again and
    // again from its start.
    const char* find_line_end() noexcept {
        const char* q = data_ + std::max(beg_, clear_to_);
        const char* const end = data_ + end_;
#if defined(__SSE2__)
        // Both bytes sixteen at a time: lines are short, and two searches of a line, one for each,
        // cost twice.
        const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
        for (; end - q >= 16; q += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
            if (hits != 0) return q + std::countr_zero(static_cast<unsigned>(hits));
        }
#endif
        for (; q < end; ++q)
            if (*q == '\r' || *q == '\n') return q;
        clear_to_ = end_;
        return nullptr;
    }

    // Free space after the bytes given, made by dropping the lines taken (what is left of an
    // unfinished line moves to the front) and, when that is not enough, by a buffer twice the size;
    // its size. The buffer is made only when first needed: a reader that is never read costs nothing.
    std::size_t make_room() {
        if (!store_) {
            store_ = std::make_unique_for_overwrite<char[]>(cap_wanted_);
            cap_ = cap_wanted_;
            data_ = store_.get();
        }
        if (beg_ > 0) {
            const std::size_t avail = end_ - beg_;
            std::memmove(store_.get(), store_.get() + beg_, avail);
            clear_to_ = clear_to_ > beg_ ? clear_to_ - beg_ : 0;
            dropped_ += beg_;
            end_ = avail;
            beg_ = 0;
        }
        if (end_ == cap_) {
            auto bigger = std::make_unique_for_overwrite<char[]>(cap_ * 2);
            std::memcpy(bigger.get(), store_.get(), end_);
            store_ = std::move(bigger);
            cap_ *= 2;
            data_ = store_.get();
        }
        return cap_ - end_;
    }

    std::unique_ptr<char[]> store_;
    const char* data_ = nullptr;
    std::size_t cap_wanted_ = 0, cap_ = 0, beg_ = 0, end_ = 0;
    std::size_t clear_to_ = 0;   // the bytes before it hold no line end
    std::uint64_t dropped_ = 0;  // bytes taken and dropped from the front of the buffer
    bool skip_lf_ = false;
    bool at_end_ = false;
};

}  // namespace plantlib::io
