// The INI file as one JSON object, made on several threads from where its sections lie.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ini/json_dump.hpp"
#include "io/file.hpp"
#include "plantlib/config_parser.hpp"
#include "plantlib/cp1250.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/json_text.hpp"
#include "threads/in_order.hpp"

namespace plantlib {

namespace ini_detail {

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
            if (!cp1250_defined(static_cast<unsigned char>(b))) continue;
            const char byte = static_cast<char>(b);
            json.clear();
            append_json_string(json, cp1250_decode(std::string_view(&byte, 1)));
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
    explicit DumpInput(io::File& file) : file_(file) {
        const io::File::Info info = file.info();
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
    const io::File& file_;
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
                throw FileError(file_.label() + ": changed while it was read");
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
bool read_in_parts(threads::Crew& crew, const DumpInput& file, const std::string& fn,
                   const std::vector<std::uint64_t>& starts, HeldSections& held) {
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

// Files from twice this size on are read in parts, one for each part of this size, up to one for
// each thread.
constexpr std::uint64_t default_part_size = 512 * 1024;

// A piece of the JSON text as it is made: which piece, and its text.
struct TextPiece {
    std::size_t index = 0;
    // Room for a piece's text made here, on the thread that sets the pieces up: texts grown on
    // several threads at once make each thread's allocator ask the system for memory, which
    // stalls them all.
    TextBuffer text{piece_size * 5 / 2};
};

}  // namespace

DumpReport write_json(io::File& opened, const std::string& fn, const std::function<void(std::string_view)>& write,
                      const DumpPlan& plan) {
    DumpReport report;
    const DumpInput file(opened);
    const std::uint64_t size = file.size();
    // A small file is read and printed before threads would have started.
    const std::uint64_t cores = plan.threads ? plan.threads : std::min(threads::usable_cores(), 4u);
    const std::uint64_t part_size = plan.part_size ? plan.part_size : default_part_size;
    threads::Crew crew(static_cast<unsigned>(std::clamp<std::uint64_t>(size / (part_size / 2), 1, cores)) - 1);
    const auto parts = static_cast<unsigned>(std::min<std::uint64_t>(crew.size(), size / part_size));
    HeldSections held;
    if (parts >= 2) {
        report.parts = parts;
        if (!read_in_parts(crew, file, fn, part_starts(file, size, parts), held)) report.read_whole_again = true;
    }
    if (parts < 2 || report.read_whole_again) {
        held = HeldSections();
        FilePart whole;
        read_part(file, fn, whole);
        held = std::move(whole.held);
    }
    held.defaults_first();

    const Cp1250Json cp1250;
    const std::vector<Piece> pieces = cut_pieces(held, plan.piece_size ? plan.piece_size : piece_size);
    // The object's opening brace goes out with the first piece, its closing one after the last.
    bool first = true;
    const auto threads = static_cast<unsigned>(std::clamp<std::size_t>(pieces.size() / 2, 1, crew.size()));
    std::vector<FileWindow> windows;
    windows.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) windows.emplace_back(file);
    std::size_t next = 0;
    threads::in_order<TextPiece>(
        crew, threads, 2 * threads,
        [&](TextPiece& p) {
            if (next == pieces.size()) return false;
            p.index = next++;
            return true;
        },
        [&](TextPiece& p, std::size_t thread) {
            p.text.clear();
            if (p.index == 0) p.text += '{';
            put_piece(p.text, held, cp1250, pieces[p.index], windows[thread]);
        },
        [&](TextPiece& p) {
            first = false;
            write(p.text.view());
            return true;
        });
    std::string end = first ? "{}" : "}";
    end += text_line_end;
    write(end);
    return report;
}

}  // namespace ini_detail

void write_ini_as_json(const std::string& fn, const std::function<void(std::string_view)>& write) {
    io::File file = io::open_for_reading(fn);
    ini_detail::write_json(file, fn, write, {});
}

}  // namespace plantlib
