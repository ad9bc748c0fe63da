// plantctl ini: a plant INI file as the library reads it (dump) and as the library writes it
// back (format).
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
            std::string utf8;
            try {
                utf8 = plantlib::cp1250_decode(std::string_view(reinterpret_cast<const char*>(&b), 1));
            } catch (const plantlib::CodecError&) {
                continue;  // undefined: the reader refuses such a file before any byte is written
            }
            json.clear();
            plantlib::append_json_string(json, utf8);
            const std::string_view escape = std::string_view(json).substr(1, json.size() - 2);
            std::memcpy(text_[b], escape.data(), escape.size());
            len_[b] = static_cast<std::uint8_t>(escape.size());
        }
    }

    void append(std::string& out, std::string_view bytes) const {
        const std::size_t at = out.size();
        // Room for the longest escape of every byte, eight bytes written for each.
        out.resize(at + 2 + bytes.size() * 6 + 2);
        char* o = out.data() + at;
        *o++ = '"';
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            std::memcpy(o, text_[b], 8);
            o += len_[b];
        }
        *o++ = '"';
        out.resize(static_cast<std::size_t>(o - out.data()));
    }

private:
    char text_[256][8] = {};
    std::uint8_t len_[256] = {};
};

// "Section": {...} with the section's own options, names and values in Windows-1250.
void put_section(JsonBlocks& json, const Cp1250Json& cp1250, const plantlib::KelConfigParser& p,
                 const std::string& name) {
    std::string* out = &json.room();
    cp1250.append(*out, name);
    *out += ": {";
    bool first = true;
    p.for_each_own(name, [&](const std::string& k, const std::string& v) {
        out = &json.room();
        if (!first) *out += ", ";
        first = false;
        cp1250.append(*out, k);
        *out += ": ";
        cp1250.append(*out, v);
    });
    *out += '}';
}

// Turns sections into JSON text on a second thread while the file is still being read: reading
// and writing the text take about as long as each other. The reader packs each section as it is
// handed over (every text after its length) and passes the packs over a few at a time; at most a
// few packs wait, so memory stays that of the text. Dropping the writer stops its thread.
class SectionWriter {
public:
    explicit SectionWriter(const Cp1250Json& cp1250) : cp1250_(cp1250), worker_([this] { run(); }) {}
    SectionWriter(const SectionWriter&) = delete;
    SectionWriter& operator=(const SectionWriter&) = delete;
    ~SectionWriter() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_cv_.notify_all();
        space_cv_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    void add(const plantlib::KelConfigParser& p, const std::string& name) {
        put_text(name);
        const std::size_t count_at = pack_.size();
        put_size(0);
        std::uint32_t count = 0;
        p.for_each_own(name, [&](const std::string& k, const std::string& v) {
            put_text(k);
            put_text(v);
            ++count;
        });
        std::memcpy(pack_.data() + count_at, &count, sizeof count);
        if (pack_.size() >= pack_size) hand_over();
    }

    // The text of every section added, once all are written; rethrows the thread's error.
    JsonBlocks finish() {
        hand_over();
        {
            std::unique_lock lock(mutex_);
            done_ = true;
        }
        ready_cv_.notify_one();
        worker_.join();
        if (error_) std::rethrow_exception(error_);
        return std::move(json_);
    }
    bool any() const { return any_; }

private:
    static constexpr std::size_t pack_size = 64 * 1024;
    static constexpr std::size_t max_packs = 4;

    void put_size(std::uint32_t n) { pack_.append(reinterpret_cast<const char*>(&n), sizeof n); }
    void put_text(const std::string& t) {
        put_size(static_cast<std::uint32_t>(t.size()));
        pack_ += t;
    }

    void hand_over() {
        if (pack_.empty()) return;
        any_ = true;
        std::unique_lock lock(mutex_);
        space_cv_.wait(lock, [this] { return packs_.size() < max_packs || stopping_; });
        packs_.push_back(std::move(pack_));
        pack_.clear();
        if (!spare_.empty()) {
            pack_ = std::move(spare_.back());
            spare_.pop_back();
        }
        ready_cv_.notify_one();
    }

    void run() {
        try {
            std::string pack;
            for (;;) {
                {
                    std::unique_lock lock(mutex_);
                    if (!pack.empty()) {
                        pack.clear();
                        spare_.push_back(std::move(pack));
                    }
                    ready_cv_.wait(lock, [this] { return !packs_.empty() || done_ || stopping_; });
                    if (stopping_ || packs_.empty()) return;
                    pack = std::move(packs_.front());
                    packs_.pop_front();
                }
                space_cv_.notify_one();
                write(pack);
            }
        } catch (...) {
            error_ = std::current_exception();
        }
    }

    void write(std::string_view pack) {
        auto take_text = [&pack] {
            std::uint32_t n;
            std::memcpy(&n, pack.data(), sizeof n);
            const std::string_view t = pack.substr(sizeof n, n);
            pack.remove_prefix(sizeof n + n);
            return t;
        };
        while (!pack.empty()) {
            std::string* out = &json_.room();
            if (written_any_) *out += ", ";
            written_any_ = true;
            cp1250_.append(*out, take_text());
            *out += ": {";
            std::uint32_t count;
            std::memcpy(&count, pack.data(), sizeof count);
            pack.remove_prefix(sizeof count);
            for (std::uint32_t i = 0; i < count; ++i) {
                out = &json_.room();
                if (i) *out += ", ";
                cp1250_.append(*out, take_text());
                *out += ": ";
                cp1250_.append(*out, take_text());
            }
            *out += '}';
        }
    }

    const Cp1250Json& cp1250_;
    std::string pack_;  // the sections added since the last hand-over
    bool any_ = false;  // a section was added
    JsonBlocks json_;   // written by the thread, read once it has ended
    bool written_any_ = false;
    std::exception_ptr error_;
    std::mutex mutex_;
    std::condition_variable ready_cv_, space_cv_;
    std::deque<std::string> packs_;
    std::vector<std::string> spare_;  // packs written, their room used again
    bool done_ = false;
    bool stopping_ = false;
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
    const KelConfigParser defaults = KelConfigParser::read_sections_raw(
        file, [&](const KelConfigParser& p, const std::string& name) { writer.add(p, name); });
    const JsonBlocks sections = writer.finish();
    JsonBlocks head;
    head.room() += '{';
    if (!defaults.own_items(KelConfigParser::default_section).empty()) {
        put_section(head, cp1250, defaults, std::string(KelConfigParser::default_section));
        if (writer.any()) head.room() += ", ";
    }
    head.print();
    sections.print();
    std::string end = "}";
    end += plantlib::text_line_end;
    plantctl::stream_raw(end);
}

void add_ini(CLI::App& app) {
    auto* ini = app.add_subcommand("ini", "Plant INI files (Windows-1250) as the library reads and writes them.");
    ini->require_subcommand(1);

    auto file = std::make_shared<std::string>();
    auto* dump = ini->add_subcommand(
        "dump", "Print the file as one JSON object: \"DEFAULT\" first when it holds options, then every section "
                "in order, each mapping option name to value text (the section's own options only).");
    dump->add_option("FILE", *file, "INI file")->required();
    dump->callback([file] {
        plantctl::require_readable_file(*file);
        print_json(*file);
    });

    auto* format = ini->add_subcommand(
        "format", "Print the file as the library writes it back (Windows-1250 bytes, comments dropped, "
                  "\"name=value\" lines, continuation lines after a tab).");
    format->add_option("FILE", *file, "INI file")->required();
    format->callback([file] {
        plantctl::require_readable_file(*file);
        plantctl::emit_raw(plantlib::KelConfigParser(*file).to_bytes());
    });
}

const plantctl::Registration reg(10, add_ini);

}  // namespace
