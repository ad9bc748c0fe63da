// plantctl streams: recorded signal streams on the command line.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/exchange.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/number_text.hpp"
#include "plantlib/stream_writers.hpp"
#include "plantlib/streams.hpp"

namespace {

// A time given to --since or --till: POSIX seconds, or the plant's wall-clock reading
// "YYYY-MM-DD HH:MM[:SS]" (or with "T" between date and time), read as exchange records' times are.
double plant_time_arg(const std::string& option, const std::string& text) {
    const auto refuse = [&](const std::string& why) { return CLI::ValidationError(option, "'" + text + "': " + why); };
    if (const auto seconds = plantlib::parse_real(text)) {
        if (!std::isfinite(*seconds)) throw refuse("not a finite number of seconds");
        return *seconds;
    }
    const auto sep = text.find_first_of(" T");
    const std::string date = text.substr(0, sep);
    const auto is_digits = [&](std::size_t from, std::size_t n) {
        for (std::size_t i = from; i < from + n; ++i)
            if (i >= date.size() || date[i] < '0' || date[i] > '9') return false;
        return true;
    };
    const bool iso_date =
        date.size() == 10 && is_digits(0, 4) && date[4] == '-' && is_digits(5, 2) && date[7] == '-' && is_digits(8, 2);
    const std::string time = sep == std::string::npos ? std::string() : text.substr(sep + 1);
    // Five characters are H:mm to the exchange reader, so a time of day needs two-digit hours here.
    const bool iso_time = (time.size() == 5 || time.size() == 8) && time[2] == ':';
    if (!iso_date || !iso_time)
        throw refuse("expected POSIX seconds or the plant's local time as YYYY-MM-DD HH:MM[:SS]");
    try {
        return plantlib::comm::exchange_time(date.substr(8, 2) + "." + date.substr(5, 2) + "." + date.substr(0, 4),
                                             time);
    } catch (const plantlib::ValueError&) {
        throw refuse("not an existing day and time of day");
    }
}

// JSON lines to standard output in large writes. Whatever was produced before an error is written
// out when the writer goes away, so the error line follows the records before it.
class LineWriter {
public:
    LineWriter() { buf_.reserve(chunk + 64 * 1024); }
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;
    ~LineWriter() { flush(); }
    void write(const plantlib::NodeRecord& r) {
        plantlib::append_json(buf_, r);
        buf_ += plantlib::text_line_end;
        if (buf_.size() >= chunk) flush();
    }
    void flush() {
        if (buf_.empty()) return;
        plantctl::stream_raw(buf_);
        buf_.clear();
    }

private:
    static constexpr std::size_t chunk = 1 << 20;
    std::string buf_;
};

// A one-line progress bar on standard error, redrawn when the reported fraction changes.
class ProgressBar {
public:
    ProgressBar() = default;
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    // A bar cut short by an error gets its line ended, so the error starts on a line of its own.
    ~ProgressBar() {
        if (drawn_ && !complete_) std::fputc('\n', stderr);
    }
    void show(double f) {
        if (complete_) return;
        constexpr int width = 40;
        const int fill = static_cast<int>(f * width);
        std::string bar(static_cast<std::size_t>(fill), '#');
        bar.append(static_cast<std::size_t>(width - fill), '.');
        std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), static_cast<int>(f * 100 + 0.5));
        drawn_ = true;
        if (f >= 1) {
            std::fputc('\n', stderr);
            complete_ = true;
        }
        std::fflush(stderr);
    }

private:
    bool drawn_ = false;
    bool complete_ = false;
};

}  // namespace

void plantctl::add_streams(CLI::App& app) {
    auto* streams = app.add_subcommand("streams", "Recorded signal streams.");
    streams->require_subcommand(1);

    struct Options {
        std::vector<std::string> files;
        std::optional<std::string> since_text, till_text;
        std::optional<double> since, till;
        std::string output;
        bool progress = false;
        bool follow = false;
    };
    auto o = std::make_shared<Options>();
    auto* cat = streams->add_subcommand(
        "cat",
        "Print the records of recorded signal files as JSON lines, merged by their time \"t\". "
        "Each file is read by its name: .jsons and .dat as JSON lines, .jsons.xz, .msgpack, "
        ".msgpack.xz. Every file must be ordered by \"t\"; reading ends at the first record after --till.");
    cat->add_option("FILE", o->files, "recorded signal files")->required();
    cat->add_option("--since", o->since_text,
                    "leave out records with \"t\" before this time: POSIX seconds, or the plant's local time "
                    "\"YYYY-MM-DD HH:MM[:SS]\" (a \"T\" may stand for the blank)")
        ->type_name("TIME");
    cat->add_option("--till", o->till_text, "stop at the first record with \"t\" after this time (as for --since)")
        ->type_name("TIME");
    cat->add_option("-o,--output", o->output,
                    "write the records to this JSON-lines file instead (through OUT_, renamed at the end)");
    cat->add_flag("--follow", o->follow,
                  "follow one file that is still being written, as tail -f does: print its records as they "
                  "are appended, until interrupted (Ctrl+C) or, in the xz forms, until its writer ends "
                  "the stream");
    cat->add_flag("--progress", o->progress,
                  "draw a progress bar on standard error (needs --since and --till; on by default when "
                  "standard error is a terminal and both are given)");

    cat->callback([o] {
        if (o->since_text) o->since = plant_time_arg("--since", *o->since_text);
        if (o->till_text) o->till = plant_time_arg("--till", *o->till_text);
        const bool window = o->since && o->till && *o->till > *o->since;
        if (o->progress && !window)
            throw CLI::ValidationError("--progress", "needs --since and --till with --till after --since");
        if (o->follow && o->files.size() != 1)
            throw CLI::ValidationError("--follow", "follows one file, not " + std::to_string(o->files.size()));
        for (const auto& f : o->files) plantlib::require_readable_file(f);

        const bool show_progress = o->progress || (window && ::isatty(STDERR_FILENO));
        // One whole file to standard output, the common case, is read and written on several threads.
        if (!o->follow && o->files.size() == 1 && !o->since && !o->till && o->output.empty()) {
            const std::string& file = o->files.front();
            plantlib::write_as_jsons(file, plantlib::stream_form_for_reading(file),
                                     [](std::string_view text) { plantctl::stream_raw(text); });
            return;
        }

        // Records printed by a follower go out whenever it has caught up with the writer.
        LineWriter out;
        plantlib::RecordStream records;
        if (o->follow) {
            plantctl::catch_interrupts();
            records = plantlib::follow_stream_file(o->files.front(), [&out] {
                out.flush();
                return plantctl::interrupted();
            });
        } else {
            std::vector<plantlib::RecordStream> inputs;
            inputs.reserve(o->files.size());
            for (const auto& f : o->files) inputs.push_back(plantlib::read_stream_file(f));
            records = plantlib::merge_iterables_by_t(std::move(inputs));
        }
        records = plantlib::filter_since_till(std::move(records), o->since, o->till);

        ProgressBar bar;
        if (show_progress) {
            records = plantlib::progress(std::move(records), *o->since, *o->till, [&bar](double f) { bar.show(f); });
        }

        if (!o->output.empty()) {
            plantlib::RecordStream saved = plantlib::save_to_jsons(o->output, std::move(records));
            while (saved.next()) {
            }
            return;
        }
        if (o->follow) {
            while (auto r = records.next()) out.write(*r);
            return;
        }
        plantlib::write_as_jsons(std::move(records), [](std::string_view text) { plantctl::stream_raw(text); });
    });
}
