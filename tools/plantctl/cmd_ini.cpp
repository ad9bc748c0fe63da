// plantctl ini: a plant INI file as the library reads it (dump) and as the library writes it
// back (format).
#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "command.hpp"
#include "io/file.hpp"
#include "plantlib/config_parser.hpp"
#include "plantlib/cp1250.hpp"
#include "plantlib/json_text.hpp"

namespace {

// Text written straight into storage that only grows: room is asked for before a stretch of text,
// not before each byte.
class TextBuffer {
public:
    explicit TextBuffer(std::size_t capacity)
        : data_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {}

    // Room for n more bytes after the text; end_at() keeps what was written there.
    char* room(std::size_t n) {
        if (capacity_ - size_ < n) {
            const std::size_t capacity = std::max(2 * capacity_, size_ + n);
            auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
            std::memcpy(bigger.get(), data_.get(), size_);
            data_ = std::move(bigger);
            capacity_ = capacity;
        }
        return data_.get() + size_;
    }
    void end_at(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }

    TextBuffer& operator+=(std::string_view s) {
        std::memcpy(room(s.size()), s.data(), s.size());
        size_ += s.size();
        return *this;
    }
    TextBuffer& operator+=(char c) {
        *room(1) = c;
        ++size_;
        return *this;
    }
    void clear() { size_ = 0; }
    std::string_view view() const { return {data_.get(), size_}; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_, size_ = 0;
};

// The JSON string of Windows-1250 bytes, each byte's escape taken from a table: the same text as
// decoding to UTF-8 and escaping that, without the pass through UTF-8. The table is made by
// that very pass, byte by byte, so the two cannot differ.
class Cp1250Json {
public:
    Cp1250Json() {
        std::string json;
        for (unsigned b = 0; b < 256; ++b) {
            // An undefined byte: the reader refuses such a file before any byte is written.
            if (!plantlib::cp1250_defined(static_cast<unsigned char>(b))) continue;
            const char byte = static_cast<char>(b);
            json.clear();
            plantlib::append_json_string(json, plantlib::cp1250_decode(std::string_view(&byte, 1)));
            const std::string_view escape = std::string_view(json).substr(1, json.size() - 2);
            char form[8] = {};
            std::memcpy(form, escape.data(), escape.size());
            form[7] = static_cast<char>(escape.size());
            std::memcpy(&forms_[b], form, 8);
        }
    }

    // The JSON string of parts(i) for i < n, joined by "\n".
    template <class Parts>
    void append(TextBuffer& out, std::size_t n, const Parts& parts) const {
        out += '"';
        for (std::size_t i = 0; i < n; ++i) {
            const std::string_view bytes = parts(i);
            // Room for the longest escapes, the line end before and the quote after, and for
            // the last eight-byte store: no byte needs a check of its own.
            char* o = out.room(6 * bytes.size() + 11);
            if (i) {
                std::memcpy(o, "\\n", 2);
                o += 2;
            }
            for (const char c : bytes) {
                // One load gives the escape and, in its last byte, its length.
                const std::uint64_t form = forms_[static_cast<unsigned char>(c)];
                std::memcpy(o, &form, 8);
                if constexpr (std::endian::native == std::endian::little)
                    o += form >> 56;
                else
                    o += form & 0xFF;
            }
            out.end_at(o);
        }
        out += '"';
    }
    void append(TextBuffer& out, std::string_view bytes) const {
        append(out, 1, [bytes](std::size_t) { return bytes; });
    }

private:
    // Each byte's escape (at most six bytes) with its length in the eighth byte, in memory order.
    std::uint64_t forms_[256] = {};
};

using plantlib::KelConfigParser;
using TextSpan = KelConfigParser::TextSpan;

// Pieces of the JSON text are made of about this much of the file's text each.
constexpr std::size_t piece_size = 64 * 1024;

// Every section of a file that has read well, as where its names and values lie in the file, in
// large blocks. A file that fails to read prints nothing, so nothing can be printed before its
// end; until then only these places are held, not the bytes, which are read again as they are
// printed.
class HeldSections {
public:
    struct Section {
        TextSpan name;
        const TextSpan* spans;    // each option's name, then the lines of its value
        const std::size_t* ends;  // where each option's spans end
        std::size_t options;
        bool defaults;  // the "DEFAULT" section
    };

    // Into a block, after what it holds: one vector of all the spans, grown as the file is read,
    // would copy them over and over. The spans of a stretch of the file that begins at `from`
    // count from there.
    void add(const KelConfigParser::SectionSpans& s, std::uint64_t from) {
        const std::size_t spans = s.spans.size() * sizeof(TextSpan);
        char* const at = room(spans + s.ends.size() * sizeof(std::size_t));
        auto* const held_spans = reinterpret_cast<TextSpan*>(at);
        auto* const held_ends = reinterpret_cast<std::size_t*>(at + spans);
        std::transform(s.spans.begin(), s.spans.end(), held_spans, [from](TextSpan t) { return shifted(t, from); });
        std::copy(s.ends.begin(), s.ends.end(), held_ends);
        sections_.push_back({shifted(s.name, from), held_spans, held_ends, s.ends.size(), s.defaults});
    }
    // The sections of the stretch of the file after this one's.
    void append(HeldSections&& next) {
        std::move(next.blocks_.begin(), next.blocks_.end(), std::back_inserter(blocks_));
        sections_.insert(sections_.end(), next.sections_.begin(), next.sections_.end());
        used_ = next.used_;
        next = {};
    }
    // "DEFAULT" first when it holds options, else not at all: the order of the JSON text.
    void defaults_first() {
        const auto d = std::find_if(sections_.begin(), sections_.end(), [](const Section& s) { return s.defaults; });
        if (d == sections_.end()) return;
        if (d->options == 0)
            sections_.erase(d);
        else
            std::rotate(sections_.begin(), d, d + 1);
    }

    const std::vector<Section>& sections() const { return sections_; }
    static std::size_t first(const Section& s, std::size_t option) { return option ? s.ends[option - 1] : 0; }
    static TextSpan name(const Section& s, std::size_t option) { return s.spans[first(s, option)]; }
    // Where the option's text ends in the file: the end of its value's last line.
    static std::uint64_t end(const Section& s, std::size_t option) { return s.spans[s.ends[option] - 1].end; }

private:
    static TextSpan shifted(TextSpan t, std::uint64_t by) { return {t.begin + by, t.end + by}; }
    // n bytes at the end of the last block; a section larger than a block gets one of its own.
    char* room(std::size_t n) {
        if (blocks_.empty() || blocks_.back().size - used_ < n) {
            const std::size_t size = std::max(block, n);
            blocks_.push_back({std::make_unique_for_overwrite<std::uint64_t[]>(size / 8 + 1), size});
            used_ = 0;
        }
        char* const at = reinterpret_cast<char*>(blocks_.back().data.get()) + used_;
        used_ += n;
        return at;
    }

    static constexpr std::size_t block = std::size_t(1) << 20;
    struct Block {
        std::unique_ptr<std::uint64_t[]> data;  // of eight-byte words, the alignment of spans and ends
        std::size_t size;                       // in bytes
    };
    static_assert(sizeof(TextSpan) % 8 == 0 && sizeof(std::size_t) <= 8 && 8 % sizeof(std::size_t) == 0);
    std::vector<Block> blocks_;
    std::size_t used_ = 0;  // bytes of the last block, a multiple of eight
    std::vector<Section> sections_;
};

// A stretch of the JSON text: from option `option` of section `section` up to, not including,
// option `end_option` of section `end_section` (option 0 of a section: before its name); its
// text lies in bytes [begin, end) of the file.
struct Piece {
    std::size_t section, option, end_section, end_option;
    std::uint64_t begin, end;
};

// Pieces of about `size` bytes of the file each, cut between options. The places of a piece come
// in the order of the file; "DEFAULT", which comes first wherever it stands, is a piece of its own.
std::vector<Piece> cut_pieces(const HeldSections& held, std::size_t size) {
    std::vector<Piece> pieces;
    const auto& sections = held.sections();
    Piece p{};
    bool open = false;
    auto start = [&](std::size_t s, std::size_t o, std::uint64_t at) {
        if (open) return;
        p.section = s;
        p.option = o;
        p.begin = at;
        open = true;
    };
    std::uint64_t end = 0;  // of what the open piece holds
    // Ends the open piece before option o of section s (0: before the section).
    auto close = [&](std::size_t s, std::size_t o) {
        p.end_section = s;
        p.end_option = o;
        p.end = end;
        pieces.push_back(p);
        open = false;
    };
    for (std::size_t s = 0; s < sections.size(); ++s) {
        const HeldSections::Section& section = sections[s];
        start(s, 0, section.name.begin);
        end = section.name.end;
        for (std::size_t o = 0; o < section.options; ++o) {
            start(s, o, held.name(section, o).begin);
            end = held.end(section, o);
            if (end - p.begin < size) continue;
            if (o + 1 == section.options)
                close(s + 1, 0);
            else
                close(s, o + 1);
        }
        if (open && section.defaults) close(s + 1, 0);
    }
    if (open) close(sections.size(), 0);
    return pieces;
}

// The bytes of the file being dumped, read at any place, as often as needed: from the open file,
// or, for input that can be read only once (a pipe), from all of it held.
class DumpInput {
public:
    explicit DumpInput(plantlib::io::File& file) : file_(file) {
        const plantlib::io::File::Info info = file.info();
        once_ = !info.regular;
        if (once_) held_ = file.read_all();
        size_ = once_ ? held_.size() : info.size;
    }
    // Its size when it was opened.
    std::uint64_t size() const { return size_; }
    // Up to n bytes from offset on, fewer only at the end.
    std::size_t read_at(char* buf, std::size_t n, std::uint64_t offset) const {
        if (!once_) return file_.read_at(buf, n, offset);
        if (offset >= held_.size()) return 0;
        n = std::min<std::size_t>(n, held_.size() - static_cast<std::size_t>(offset));
        std::memcpy(buf, held_.data() + offset, n);
        return n;
    }
    const std::string& label() const { return file_.label(); }

private:
    const plantlib::io::File& file_;
    bool once_;
    std::string held_;
    std::uint64_t size_;
};

// The bytes of a file at given places, read again from the file that was read, a stretch at a
// time: it holds about a piece, or one line where that is longer.
class FileWindow {
public:
    explicit FileWindow(const DumpInput& file) : file_(file) {}

    // The bytes of span, which lies before `until`.
    std::string_view bytes(TextSpan span, std::uint64_t until) {
        const std::size_t n = static_cast<std::size_t>(span.end - span.begin);
        if (n == 0) return {};
        if (span.begin < at_ || span.end > at_ + size_) {
            const std::size_t want =
                std::max<std::size_t>(n, std::min<std::uint64_t>(until - span.begin, 2 * piece_size));
            if (want > capacity_) {
                buf_ = std::make_unique_for_overwrite<char[]>(want);
                capacity_ = want;
            }
            size_ = file_.read_at(buf_.get(), want, span.begin);
            at_ = span.begin;
            // Only a file cut short since it was read ends before a place found in it.
            if (size_ < n) {
                size_ = 0;
                throw plantlib::FileError(file_.label() + ": changed while it was read");
            }
        }
        return {buf_.get() + (span.begin - at_), n};
    }

private:
    const DumpInput& file_;
    std::unique_ptr<char[]> buf_;
    std::size_t capacity_ = 0, size_ = 0;
    std::uint64_t at_ = 0;  // where the bytes held begin in the file
};

// The JSON text of one piece: "Section": {"name": "value", ...}, the sections after the first
// preceded by ", ".
void put_piece(TextBuffer& out, const HeldSections& held, const Cp1250Json& cp1250, const Piece& p, FileWindow& file) {
    const auto& sections = held.sections();
    const std::size_t last = p.end_option ? p.end_section : p.end_section - 1;
    for (std::size_t s = p.section; s <= last; ++s) {
        const HeldSections::Section& section = sections[s];
        const std::size_t begin = s == p.section ? p.option : 0;
        const std::size_t end = s == p.end_section ? p.end_option : section.options;
        if (begin == 0) {
            if (s) out += ", ";
            cp1250.append(out, file.bytes(section.name, p.end));
            out += ": {";
        }
        for (std::size_t o = begin; o < end; ++o) {
            if (o) out += ", ";
            const TextSpan* const spans = section.spans + held.first(section, o);
            cp1250.append(out, file.bytes(spans[0], p.end));
            out += ": ";
            const std::size_t lines = section.spans + section.ends[o] - spans - 1;
            cp1250.append(out, lines, [&](std::size_t i) { return file.bytes(spans[1 + i], p.end); });
        }
        if (end == section.options) out += '}';
    }
}

// Threads kept for the whole command, to share its work out twice: reading the file and
// printing it. Starting a thread costs a few hundred microseconds on a busy machine, as much as
// the part of the work it would take over.
class Crew {
public:
    explicit Crew(unsigned helpers) {
        for (unsigned i = 0; i < helpers; ++i) helpers_.emplace_back([this] { serve(); });
    }
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;
    ~Crew() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : helpers_) t.join();
    }

    // This thread and the helpers.
    unsigned size() const { return static_cast<unsigned>(helpers_.size()) + 1; }

    // job(i) for every i < n, on this thread and the helpers; returns when all are done. job
    // must not throw.
    void run(std::size_t n, const std::function<void(std::size_t)>& job) {
        {
            std::lock_guard lock(mutex_);
            job_ = &job;
            jobs_ = n;
            next_ = 0;
            busy_ = helpers_.size();
            ++round_;
        }
        wake_.notify_all();
        take(job);
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0; });
    }

private:
    void take(const std::function<void(std::size_t)>& job) {
        for (std::size_t i; (i = next_.fetch_add(1)) < jobs_;) job(i);
    }
    void serve() {
        std::uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || round_ != seen; });
            if (stop_) return;
            seen = round_;
            const auto* job = job_;
            lock.unlock();
            take(*job);
            lock.lock();
            if (--busy_ == 0) done_.notify_one();
        }
    }

    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t jobs_ = 0;
    std::atomic<std::size_t> next_{0};
    std::size_t busy_ = 0;     // helpers still at the round's jobs
    std::uint64_t round_ = 0;  // counts the calls of run()
    bool stop_ = false;
};

// Writes the pieces' text in order, made on several threads: turning bytes into JSON text takes
// most of the time of a dump. At most a few pieces wait to be written, their text made in
// storage that goes round, so memory stays that of the places held. Every thread makes pieces and
// writes those that are next in order: one that waited for a writer to wake would hold up all.
class PieceWriter {
public:
    PieceWriter(const HeldSections& held, const Cp1250Json& cp1250, const std::vector<Piece>& pieces,
                const DumpInput& file, unsigned threads)
        : held_(held), cp1250_(cp1250), pieces_(pieces), file_(file), slots_(2 * threads), threads_(threads) {
        // Room for a piece's text made here, on one thread: texts grown on several threads at once
        // make each thread's allocator ask the system for memory, which stalls them all.
        for (Slot& slot : slots_) slot.text.room(piece_size * 5 / 2);
    }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    // Hands each piece's text to write, in order, on one thread at a time; rethrows an error.
    template <class Write>
    void run(Crew& crew, const Write& write) {
        crew.run(threads_, [&](std::size_t) { work(write); });
        if (error_) std::rethrow_exception(error_);
    }

private:
    // On cache lines of their own: threads writing neighbouring texts would otherwise fight over
    // the line that holds their sizes.
    struct alignas(64) Slot {
        TextBuffer text{0};
        bool done = false;
    };

    template <class Write>
    void work(const Write& write) {
        FileWindow window(file_);
        std::unique_lock lock(mutex_);
        while (!error_ && written_ < pieces_.size()) {
            Slot& front = slots_[written_ % slots_.size()];
            if (!writing_ && front.done) {
                writing_ = true;
                lock.unlock();
                const bool ok = attempt([&] { write(front.text.view()); });
                lock.lock();
                writing_ = false;
                if (ok) {
                    front.done = false;
                    ++written_;
                }
                cv_.notify_all();
            } else if (next_ < pieces_.size() && next_ < written_ + slots_.size()) {
                const std::size_t i = next_++;
                Slot& slot = slots_[i % slots_.size()];
                lock.unlock();
                const bool ok = attempt([&] {
                    slot.text.clear();
                    put_piece(slot.text, held_, cp1250_, pieces_[i], window);
                });
                lock.lock();
                slot.done = ok;
                // The front piece ready, or an error that stops every thread.
                if (i == written_ || !ok) cv_.notify_all();
            } else {
                cv_.wait(lock);
            }
        }
    }

    // Runs f; an error is kept for run() to rethrow, and stops every thread.
    template <class F>
    bool attempt(F&& f) {
        try {
            f();
            return true;
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!error_) error_ = std::current_exception();
            return false;
        }
    }

    const HeldSections& held_;
    const Cp1250Json& cp1250_;
    const std::vector<Piece>& pieces_;
    const DumpInput& file_;
    std::vector<Slot> slots_;
    const unsigned threads_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t next_ = 0;     // the next piece to make
    std::size_t written_ = 0;  // pieces written
    bool writing_ = false;     // a thread is writing the front piece
    std::exception_ptr error_;
};

// A stretch of a file, [begin, end), read on its own.
struct FilePart {
    std::uint64_t begin = 0, end = std::numeric_limits<std::uint64_t>::max();  // to the file's end
    HeldSections held;
    std::vector<std::string> sections;  // their names
};

void read_part(const DumpInput& file, const std::string& fn, FilePart& part) {
    std::uint64_t at = part.begin;
    const KelConfigParser names = KelConfigParser::read_section_spans(
        fn,
        [&](char* buf, std::size_t n) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, part.end - at));
            const std::size_t got = file.read_at(buf, want, at);
            at += got;
            return got;
        },
        [&](KelConfigParser::SectionSpans& s) { part.held.add(s, part.begin); });
    part.sections = names.sections();
}

// Where parts of a file of `size` bytes may begin, about `parts` of them alike in size: at a '['
// that begins a line. Such a line is a section header or, in a file that reads well, an option
// whose name begins with '['; it ends whatever option came before, so the sections before it read
// the same without what follows.
std::vector<std::uint64_t> part_starts(const DumpInput& file, std::uint64_t size, unsigned parts) {
    std::vector<std::uint64_t> starts{0};
    constexpr std::size_t window = 64 * 1024;
    const auto buf = std::make_unique_for_overwrite<char[]>(window);
    for (unsigned k = 1; k < parts; ++k) {
        const std::uint64_t limit = size / parts * (k + 1);
        // The byte before each place searched is read with it.
        for (std::uint64_t at = std::max(size / parts * k, starts.back() + 1); at < limit;) {
            const std::size_t got = file.read_at(buf.get(), window, at - 1);
            if (got < 2) break;
            const char* const b = buf.get();
            const char* p = b + 1;
            while ((p = static_cast<const char*>(std::memchr(p, '[', static_cast<std::size_t>(b + got - p)))) &&
                   p[-1] != '\n' && p[-1] != '\r')
                ++p;
            if (p) {
                starts.push_back(at - 1 + static_cast<std::uint64_t>(p - b));
                break;
            }
            at += got - 1;
        }
    }
    return starts;
}

// The file read in parts side by side, each from a section header on: the sections of a part
// are those that the whole file read at once gives, when the part reads well. Gives false when a
// part failed (an error of the file, or a part that began at an option) or the parts do not join
// up (a section in two of them, "DEFAULT" too).
bool read_in_parts(Crew& crew, const DumpInput& file, const std::string& fn, const std::vector<std::uint64_t>& starts,
                   HeldSections& held) {
    std::vector<FilePart> parts(starts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        parts[i].begin = starts[i];
        if (i + 1 < parts.size()) parts[i].end = starts[i + 1];
    }
    std::vector<char> failed(parts.size(), 0);
    crew.run(parts.size(), [&](std::size_t i) {
        try {
            read_part(file, fn, parts[i]);
        } catch (...) {
            failed[i] = 1;
        }
    });
    if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return false;

    std::unordered_set<std::string_view> names;
    std::size_t defaults = 0;
    for (const FilePart& part : parts) {
        for (const std::string& name : part.sections)
            if (!names.insert(name).second) return false;
        for (const auto& section : part.held.sections()) defaults += section.defaults;
    }
    if (defaults > 1) return false;
    for (FilePart& part : parts) held.append(std::move(part.held));
    return true;
}

// Files from this size on are read in parts, one for each half megabyte up to four.
constexpr std::uint64_t parts_from = 1 << 20;

// {"DEFAULT": {...}, "Section": {...}, ...}: the defaults first when they hold any option, then
// every section in order, each with its own options only. The file is read for where its
// sections lie, in parts side by side when it is large; once it has all read well, the text is
// made in pieces from the bytes read again from the same open file, and printed as they come, so
// a file that fails to read never leaves a partial object on the output. A file that fails to
// read in parts is read again at once, for the error the reader gives it.
void print_json(const std::string& fn) {
    plantlib::io::File opened = plantctl::open_readable_file(fn);
    const DumpInput file(opened);
    const std::uint64_t size = file.size();
    // A small file is read and printed before threads would have started.
    const std::uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
    Crew crew(static_cast<unsigned>(std::clamp<std::uint64_t>(std::min(cores, size / (parts_from / 4)), 1, 4)) - 1);
    const auto parts = static_cast<unsigned>(std::min<std::uint64_t>(crew.size(), size / (parts_from / 2)));
    HeldSections held;
    if (parts < 2 || !read_in_parts(crew, file, fn, part_starts(file, size, parts), held)) {
        FilePart whole;
        read_part(file, fn, whole);
        held = std::move(whole.held);
    }
    held.defaults_first();

    const Cp1250Json cp1250;
    const std::vector<Piece> pieces = cut_pieces(held, piece_size);
    // The object's opening brace goes out with the first piece, its closing one after the last.
    bool first = true;
    const auto write = [&](std::string_view piece) {
        if (!std::exchange(first, false)) return plantctl::stream_raw(piece);
        std::string text = "{";
        text += piece;
        plantctl::stream_raw(text);
    };
    const auto threads = static_cast<unsigned>(std::clamp<std::size_t>(pieces.size() / 2, 1, crew.size()));
    PieceWriter(held, cp1250, pieces, file, threads).run(crew, write);
    std::string end = first ? "{}" : "}";
    end += plantlib::text_line_end;
    plantctl::stream_raw(end);
}

}  // namespace

void plantctl::add_ini(CLI::App& app) {
    auto* ini = app.add_subcommand("ini", "Plant INI files (Windows-1250) as the library reads and writes them.");
    ini->require_subcommand(1);

    auto file = std::make_shared<std::string>();
    auto* dump = ini->add_subcommand(
        "dump",
        "Print the file as one JSON object: \"DEFAULT\" first when it holds options, then every section "
        "in order, each mapping option name to value text (the section's own options only).");
    dump->add_option("FILE", *file, "INI file")->required();
    dump->callback([file] { print_json(*file); });

    auto* format =
        ini->add_subcommand("format",
                            "Print the file as the library writes it back (Windows-1250 bytes, comments dropped, "
                            "\"name=value\" lines, continuation lines after a tab).");
    format->add_option("FILE", *file, "INI file")->required();
    format->callback([file] {
        plantctl::require_readable_file(*file);
        plantctl::emit_raw(plantlib::KelConfigParser(*file).to_bytes());
    });
}
