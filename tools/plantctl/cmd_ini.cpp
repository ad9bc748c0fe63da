// plantctl ini: a plant INI file as the library reads it (dump) and as the library writes it
// back (format).
#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "command.hpp"
#include "plantlib/config_parser.hpp"
#include "plantlib/cp1250.hpp"
#include "plantlib/json_text.hpp"

namespace {

// The JSON string of Windows-1250 bytes, each byte's escape taken from a table: the same text as
// decoding to UTF-8 and escaping that, without the pass through UTF-8. The table is made by
// that very pass, byte by byte, so the two cannot differ.
class Cp1250Json {
public:
    Cp1250Json() {
        std::string json;
        for (unsigned b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            std::string utf8;
            try {
                utf8 = plantlib::cp1250_decode(std::string_view(&byte, 1));
            } catch (const plantlib::CodecError&) {
                continue;  // undefined: the reader refuses such a file before any byte is written
            }
            json.clear();
            plantlib::append_json_string(json, utf8);
            const std::string_view escape = std::string_view(json).substr(1, json.size() - 2);
            char form[8] = {};
            std::memcpy(form, escape.data(), escape.size());
            form[7] = static_cast<char>(escape.size());
            std::memcpy(&forms_[b], form, 8);
        }
    }

    void append(std::string& out, std::string_view bytes) const {
        // Put together on the stack and appended in blocks: growing the string by the longest
        // escape of every byte first would fill that room with zeros, only to cut most of it.
        char buf[1024];
        char* o = buf;
        char* const full = buf + sizeof buf - 8;  // room for one more eight-byte store and the quote
        *o++ = '"';
        for (const char c : bytes) {
            if (o > full) {
                out.append(buf, static_cast<std::size_t>(o - buf));
                o = buf;
            }
            // One load gives the escape and, in its last byte, its length.
            const std::uint64_t form = forms_[static_cast<unsigned char>(c)];
            std::memcpy(o, &form, 8);
            if constexpr (std::endian::native == std::endian::little)
                o += form >> 56;
            else
                o += form & 0xFF;
        }
        *o++ = '"';
        out.append(buf, static_cast<std::size_t>(o - buf));
    }

private:
    // Each byte's escape (at most six bytes) with its length in the eighth byte, in memory order.
    std::uint64_t forms_[256] = {};
};

using SectionBytes = plantlib::KelConfigParser::SectionBytes;

// Pieces of the JSON text are made of about this much of the file's text each.
constexpr std::size_t piece_size = 64 * 1024;

// Every section of a file that has read well, in Windows-1250 as the reader hands them over:
// names and values side by side in large blocks, so holding them costs hardly more than their
// bytes. A file that fails to read prints nothing, so nothing can be printed before its end; the
// bytes are held until then, not their JSON text, which is nearly twice as long.
class HeldSections {
public:
    struct Section {
        std::string_view name;
        std::string_view bytes;   // the options' names and values, one after another
        const std::size_t* ends;  // where each name and each value ends in bytes
        std::size_t options;
    };

    // The section's bytes and ends go into a block, after what the block holds: one vector of
    // all the ends, grown as the file is read, would copy them over and over.
    void add(std::string_view name, std::string_view bytes, const std::vector<std::size_t>& ends) {
        const std::size_t text = name.size() + bytes.size();
        const std::size_t ends_at = aligned(text);
        char* const at = room(ends_at + ends.size() * sizeof(std::size_t));
        std::memcpy(at, name.data(), name.size());
        std::memcpy(at + name.size(), bytes.data(), bytes.size());
        auto* const held_ends = reinterpret_cast<std::size_t*>(at + ends_at);
        std::copy(ends.begin(), ends.end(), held_ends);
        sections_.push_back({{at, name.size()}, {at + name.size(), bytes.size()}, held_ends, ends.size() / 2});
    }
    // Puts the section added last first.
    void move_last_to_front() { std::rotate(sections_.begin(), sections_.end() - 1, sections_.end()); }

    const std::vector<Section>& sections() const { return sections_; }
    static std::string_view name(const Section& s, std::size_t option) {
        const std::size_t at = option ? s.ends[2 * option - 1] : 0;
        return s.bytes.substr(at, s.ends[2 * option] - at);
    }
    static std::string_view value(const Section& s, std::size_t option) {
        const std::size_t at = s.ends[2 * option];
        return s.bytes.substr(at, s.ends[2 * option + 1] - at);
    }
    // The bytes of the section's options [begin, end).
    static std::size_t size(const Section& s, std::size_t begin, std::size_t end) {
        return (end ? s.ends[2 * end - 1] : 0) - (begin ? s.ends[2 * begin - 1] : 0);
    }

private:
    // n bytes at the end of the last block, aligned for the ends; a section larger than a block
    // gets one of its own.
    char* room(std::size_t n) {
        n = aligned(n);
        if (blocks_.empty() || blocks_.back().size - used_ < n) {
            const std::size_t size = std::max(block, n);
            blocks_.push_back({std::make_unique_for_overwrite<std::size_t[]>(size / sizeof(std::size_t)), size});
            used_ = 0;
        }
        char* const at = reinterpret_cast<char*>(blocks_.back().data.get()) + used_;
        used_ += n;
        return at;
    }
    static std::size_t aligned(std::size_t n) {
        return (n + alignof(std::size_t) - 1) / alignof(std::size_t) * alignof(std::size_t);
    }

    static constexpr std::size_t block = std::size_t(1) << 20;
    struct Block {
        std::unique_ptr<std::size_t[]> data;  // of size_t, so that every section starts aligned
        std::size_t size;                     // in bytes
    };
    std::vector<Block> blocks_;
    std::size_t used_ = 0;  // bytes of the last block, a multiple of the alignment
    std::vector<Section> sections_;
};

// A stretch of the JSON text: from option `option` of section `section` up to, not including,
// option `end_option` of section `end_section` (option 0 of a section: before its name).
struct Piece {
    std::size_t section, option, end_section, end_option;
};

// Pieces of about `size` bytes of the file's text, cut between options.
std::vector<Piece> cut_pieces(const HeldSections& held, std::size_t size) {
    std::vector<Piece> pieces;
    const auto& sections = held.sections();
    Piece p{0, 0, 0, 0};
    std::size_t bytes = 0;
    for (std::size_t s = 0; s < sections.size(); ++s) {
        bytes += sections[s].name.size();
        std::size_t from = 0;  // first option of s not yet counted
        for (std::size_t o = 0; o < sections[s].options; ++o) {
            if (bytes + held.size(sections[s], from, o + 1) < size) continue;
            bytes = 0;
            from = o + 1;
            p.end_section = from == sections[s].options ? s + 1 : s;
            p.end_option = from == sections[s].options ? 0 : from;
            pieces.push_back(p);
            p.section = p.end_section;
            p.option = p.end_option;
        }
        bytes += held.size(sections[s], from, sections[s].options);
    }
    if (p.section < sections.size()) pieces.push_back({p.section, p.option, sections.size(), 0});
    return pieces;
}

// The JSON text of one piece: "Section": {"name": "value", ...}, the sections after the first
// preceded by ", ".
void put_piece(std::string& out, const HeldSections& held, const Cp1250Json& cp1250, const Piece& p) {
    const auto& sections = held.sections();
    const std::size_t last = p.end_option ? p.end_section : p.end_section - 1;
    for (std::size_t s = p.section; s <= last; ++s) {
        const HeldSections::Section& section = sections[s];
        const std::size_t begin = s == p.section ? p.option : 0;
        const std::size_t end = s == p.end_section ? p.end_option : section.options;
        if (begin == 0) {
            if (s) out += ", ";
            cp1250.append(out, section.name);
            out += ": {";
        }
        for (std::size_t o = begin; o < end; ++o) {
            if (o) out += ", ";
            cp1250.append(out, held.name(section, o));
            out += ": ";
            cp1250.append(out, held.value(section, o));
        }
        if (end == section.options) out += '}';
    }
}

// Writes the pieces' text in order, made on several threads: turning bytes into JSON text takes
// most of the time of a dump. At most a few pieces wait to be written, their text made in
// storage that goes round, so memory stays that of the bytes held. Every thread makes pieces and
// writes those that are next in order: one that waited for a writer to wake would hold up all.
class PieceWriter {
public:
    PieceWriter(const HeldSections& held, const Cp1250Json& cp1250, const std::vector<Piece>& pieces, unsigned threads)
        : held_(held), cp1250_(cp1250), pieces_(pieces), slots_(2 * threads), threads_(threads) {
        // Room for a piece's text made here, on one thread: strings grown on several threads at
        // once make each thread's allocator ask the system for memory, which stalls them all.
        for (Slot& slot : slots_) slot.text.reserve(piece_size * 5 / 2);
    }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    // Hands each piece's text to write, in order, on one thread at a time; rethrows an error.
    template <class Write>
    void run(const Write& write) {
        std::vector<std::thread> others;
        for (unsigned i = 1; i < threads_; ++i) others.emplace_back([&] { work(write); });
        work(write);
        for (auto& t : others) t.join();
        if (error_) std::rethrow_exception(error_);
    }

private:
    // On cache lines of their own: threads appending to neighbouring strings would otherwise
    // fight over the line that holds their sizes.
    struct alignas(64) Slot {
        std::string text;
        bool done = false;
    };

    template <class Write>
    void work(const Write& write) {
        std::unique_lock lock(mutex_);
        while (!error_ && written_ < pieces_.size()) {
            Slot& front = slots_[written_ % slots_.size()];
            if (!writing_ && front.done) {
                writing_ = true;
                lock.unlock();
                const bool ok = attempt([&] { write(std::string_view(front.text)); });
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
                    put_piece(slot.text, held_, cp1250_, pieces_[i]);
                });
                lock.lock();
                slot.done = ok;
                if (i == written_) cv_.notify_all();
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
    std::vector<Slot> slots_;
    const unsigned threads_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t next_ = 0;     // the next piece to make
    std::size_t written_ = 0;  // pieces written
    bool writing_ = false;     // a thread is writing the front piece
    std::exception_ptr error_;
};

// {"DEFAULT": {...}, "Section": {...}, ...}: the defaults first when they hold any option, then
// every section in order, each with its own options only. The file is read once, its sections
// held as bytes; once it has all read well, the text is made in pieces and printed as they come,
// so a file that fails to read never leaves a partial object on the output.
void print_json(const std::string& file) {
    using plantlib::KelConfigParser;
    HeldSections held;
    const KelConfigParser defaults = KelConfigParser::read_section_bytes(
        file, [&](KelConfigParser::SectionBytes& s) { held.add(s.name, s.bytes, s.ends); });
    SectionBytes own;
    defaults.for_each_own(KelConfigParser::default_section, [&](const std::string& k, const std::string& v) {
        own.bytes += k;
        own.ends.push_back(own.bytes.size());
        own.bytes += v;
        own.ends.push_back(own.bytes.size());
    });
    if (!own.ends.empty()) {
        held.add(KelConfigParser::default_section, own.bytes, own.ends);
        held.move_last_to_front();
    }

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
    // A file of a few pieces is written before threads would have started.
    const unsigned threads = static_cast<unsigned>(
        std::clamp<std::size_t>(std::min<std::size_t>(std::thread::hardware_concurrency(), pieces.size() / 2), 1, 4));
    PieceWriter(held, cp1250, pieces, threads).run(write);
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
    dump->callback([file] {
        plantctl::require_readable_file(*file);
        print_json(*file);
    });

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
