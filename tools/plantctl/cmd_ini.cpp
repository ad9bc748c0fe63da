// plantctl ini: a plant INI file as the library reads it (dump) and as the library writes it
// back (format).
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch_queue.hpp"
#include "command.hpp"
#include "plantlib/config_parser.hpp"
#include "plantlib/cp1250.hpp"
#include "plantlib/json_text.hpp"

namespace {

// The JSON text in blocks of about 1 MiB: one growing string would be copied as it grows and,
// while it grows, held twice.
class JsonBlocks {
public:
    std::string& room() {
        if (blocks_.empty() || blocks_.back().size() >= block) {
            blocks_.emplace_back();
            blocks_.back().reserve(block + block / 8);
        }
        return blocks_.back();
    }
    void print() const {
        for (const auto& b : blocks_) plantctl::stream_raw(b);
    }

private:
    static constexpr std::size_t block = std::size_t(1) << 20;
    std::deque<std::string> blocks_;  // a deque: room() hands out references that must stay valid
};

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

// "Section": {...} with the section's own options, names and values in Windows-1250.
void put_section(JsonBlocks& json, const Cp1250Json& cp1250, const SectionBytes& s) {
    std::string* out = &json.room();
    cp1250.append(*out, s.name);
    *out += ": {";
    const std::string_view bytes = s.bytes;
    std::size_t at = 0;
    for (std::size_t i = 0; i < s.ends.size(); i += 2) {
        out = &json.room();
        if (i) *out += ", ";
        cp1250.append(*out, bytes.substr(at, s.ends[i] - at));
        *out += ": ";
        cp1250.append(*out, bytes.substr(s.ends[i], s.ends[i + 1] - s.ends[i]));
        at = s.ends[i + 1];
    }
    *out += '}';
}

// Turns sections into JSON text on a second thread while the file is still being read: reading
// and writing the text take about as long as each other. The reader's sections are taken over in
// batches of about 64 KiB, at most a few batches waiting, so memory stays that of the text; their
// storage goes back to the reader to be filled again. Dropping the writer stops its thread.
class SectionWriter {
public:
    explicit SectionWriter(const Cp1250Json& cp1250) : cp1250_(cp1250), worker_([this] { run(); }) {}
    SectionWriter(const SectionWriter&) = delete;
    SectionWriter& operator=(const SectionWriter&) = delete;
    ~SectionWriter() {
        queue_.stop();
        if (worker_.joinable()) worker_.join();
    }

    // Takes the section, leaving storage written before in its place.
    void add(SectionBytes& s) {
        any_ = true;
        batch_bytes_ += s.bytes.size() + s.name.size();
        batch_.push_back(std::move(s));
        if (spare_.empty()) {
            s = SectionBytes();
        } else {
            s = std::move(spare_.back());
            spare_.pop_back();
        }
        if (batch_bytes_ >= batch_size) hand_over();
    }

    // The text of every section added, once all are written; rethrows the thread's error.
    JsonBlocks finish() {
        hand_over();
        queue_.close();
        worker_.join();
        if (error_) std::rethrow_exception(error_);
        return std::move(json_);
    }
    bool any() const { return any_; }

private:
    static constexpr std::size_t batch_size = 64 * 1024;
    static constexpr std::size_t max_batches = 4;
    using Batch = std::vector<SectionBytes>;

    void hand_over() {
        if (batch_.empty()) return;
        std::vector<Batch> written;
        // When the thread has failed, finish() reports why: the rest of the file is only read.
        queue_.put(std::move(batch_), written);
        batch_.clear();
        batch_bytes_ = 0;
        // The sections written come back, emptied, to be filled again.
        for (auto& b : written)
            for (auto& s : b) spare_.push_back(std::move(s));
    }

    void run() {
        try {
            while (std::optional<Batch> batch = queue_.take()) {
                for (auto& s : *batch) {
                    write(s);
                    s.bytes.clear();
                    s.ends.clear();
                }
                queue_.give_back(std::move(*batch));
            }
        } catch (...) {
            error_ = std::current_exception();
            queue_.stop();
        }
    }

    void write(const SectionBytes& s) {
        if (written_any_) json_.room() += ", ";
        written_any_ = true;
        put_section(json_, cp1250_, s);
    }

    const Cp1250Json& cp1250_;
    Batch batch_;  // the sections added since the last hand-over
    std::size_t batch_bytes_ = 0;
    std::vector<SectionBytes> spare_;  // sections written, their storage to be filled again
    bool any_ = false;                 // a section was added
    JsonBlocks json_;                  // written by the thread, read once it has ended
    bool written_any_ = false;
    std::exception_ptr error_;  // the thread's, read once it has ended
    plantctl::BatchQueue<Batch> queue_{max_batches};
    std::thread worker_;  // last: starts once everything above exists
};

// {"DEFAULT": {...}, "Section": {...}, ...}: the defaults first when they hold any option, then
// every section in order, each with its own options only. Plant files can hold tens of thousands
// of options: the file is read once, one section at a time, each section going out to JSON text
// in memory as it ends (the text is smaller than the parsed file), and the text is printed once
// the whole file has read well. So a file that fails to read never leaves a partial object on
// the output.
void print_json(const std::string& file) {
    using plantlib::KelConfigParser;
    const Cp1250Json cp1250;
    SectionWriter writer(cp1250);
    const KelConfigParser defaults =
        KelConfigParser::read_section_bytes(file, [&](KelConfigParser::SectionBytes& s) { writer.add(s); });
    const JsonBlocks sections = writer.finish();
    JsonBlocks head;
    head.room() += '{';
    SectionBytes own{std::string(KelConfigParser::default_section), {}, {}};
    defaults.for_each_own(own.name, [&](const std::string& k, const std::string& v) {
        own.bytes += k;
        own.ends.push_back(own.bytes.size());
        own.bytes += v;
        own.ends.push_back(own.bytes.size());
    });
    if (!own.ends.empty()) {
        put_section(head, cp1250, own);
        if (writer.any()) head.room() += ", ";
    }
    head.print();
    sections.print();
    std::string end = "}";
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
