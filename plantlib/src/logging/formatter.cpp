// The log line's format: level names and numbers, the %* time flag (strftime with %f for the
// microseconds) and the %& level-name flag of KelFormatter.
#include <chrono>
#include <ctime>
#include <string>

#include <spdlog/details/os.h>
#include <spdlog/spdlog.h>

#include "logging/internal.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/logging.hpp"

namespace plantlib {

namespace logging_detail {

namespace lvl = spdlog::level;

// Rounds a number up to the next named level: 25 gives warn, so info messages at 20 stay out.
// Anything up to 10, negatives included, gives debug and never trace; anything above 50 turns
// logging off.
spdlog::level::level_enum threshold_of(int n) {
    if (n <= 10) return lvl::debug;
    if (n <= 20) return lvl::info;
    if (n <= 30) return lvl::warn;
    if (n <= 40) return lvl::err;
    if (n <= 50) return lvl::critical;
    return lvl::off;
}

spdlog::level::level_enum to_spdlog(LogLevel l) { return threshold_of(static_cast<int>(l)); }

namespace {

class TimeFlag final : public spdlog::custom_flag_formatter {
public:
    // The owner is not owned and must outlive this flag, since its date format is read anew for
    // each message.
    explicit TimeFlag(const KelFormatter* owner) : owner_(owner) {}
    void format(const log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string s = owner_->format_time(msg, owner_->datefmt());
        dest.append(s.data(), s.data() + s.size());
    }
    // The copy points to the same owner as the original, which is why KelFormatter::clone does not
    // clone inner_.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<TimeFlag>(owner_); }

private:
    const KelFormatter* owner_;
};

class LevelNameFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string_view s = log_level_name(msg.level);
        dest.append(s.data(), s.data() + s.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

}  // namespace

}  // namespace logging_detail

using namespace logging_detail;

// These names are both printed in log lines and compared by LogLevelArg::threshold, so a change
// here also changes which names are accepted there. The views point to literals and stay valid.
std::string_view log_level_name(spdlog::level::level_enum level) noexcept {
    switch (level) {
        case lvl::trace: return "TRACE";
        case lvl::debug: return "DEBUG";
        case lvl::info: return "INFO";
        case lvl::warn: return "WARNING";
        case lvl::err: return "ERROR";
        case lvl::critical: return "CRITICAL";
        default: return "OFF";
    }
}

// A number is taken as it is and sorted into its band. A name must match exactly, case included:
// "WARNING" is found, while "warning" and "WARN" throw.
spdlog::level::level_enum LogLevelArg::threshold() const {
    if (const int* n = std::get_if<int>(&v_)) return threshold_of(*n);
    const std::string& name = std::get<std::string>(v_);
    for (LogLevel l : {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error, LogLevel::critical})
        if (log_level_name(to_spdlog(l)) == name) return to_spdlog(l);
    throw ValueError("unknown log level name: '" + name + "' (expected DEBUG, INFO, WARNING, ERROR or CRITICAL)");
}

KelFormatter::KelFormatter(std::string pattern, std::string datefmt)
    : pattern_(std::move(pattern)), datefmt_(std::move(datefmt)) {
    inner_ = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, std::string(text_line_end));
    // The flags have to be registered before set_pattern, which compiles the pattern and looks up
    // custom flags as it goes.
    inner_->add_flag<TimeFlag>('*', this).add_flag<LevelNameFlag>('&').set_pattern(pattern_);
}

KelFormatter::~KelFormatter() = default;

void KelFormatter::format(const log_msg& msg, spdlog::memory_buf_t& dest) { inner_->format(msg, dest); }

// Builds a whole new formatter from the two strings, so that the time flag inside it points to the
// new object and not to this one, which may be gone first.
std::unique_ptr<spdlog::formatter> KelFormatter::clone() const {
    return std::make_unique<KelFormatter>(pattern_, datefmt_);
}

std::string KelFormatter::format_time(const log_msg& msg, std::string_view datefmt) const {
    using namespace std::chrono;
    const auto since = msg.time.time_since_epoch();
    auto secs = duration_cast<seconds>(since);
    auto micros = duration_cast<microseconds>(since - secs).count();
    // duration_cast cuts towards zero, so a time before the epoch leaves a negative rest. At -0.25
    // s, secs is 0 and micros -250000; the step makes them -1 and 750000, the same instant.
    if (micros < 0) {  // before 1970
        micros += 1000000;
        secs -= seconds(1);
    }
    const std::tm tm = spdlog::details::os::localtime(static_cast<std::time_t>(secs.count()));

    // strftime knows no %f: put the microseconds in first, leaving "%%" for strftime.
    const std::string_view f = datefmt.empty() ? default_datefmt : datefmt;
    std::string expanded;
    expanded.reserve(f.size() + 8);
    // A percent sign is consumed together with the character after it, so in "%%f" the f is plain
    // text and the output shows "%f". With 1234 microseconds "%S.%f" becomes "%S.001234". A lone
    // percent sign at the end is copied as it is.
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '%' && i + 1 < f.size()) {
            if (f[i + 1] == 'f') {
                expanded += fmt::format("{:06}", micros);
            } else {
                expanded += f[i];
                expanded += f[i + 1];
            }
            ++i;
        } else {
            expanded += f[i];
        }
    }
    // An empty format would make strftime return 0 on every attempt below.
    if (expanded.empty()) return {};
    // strftime gives 0 both for "too small" and for an empty result; grow a few times, then give up.
    std::string out(64 + expanded.size() * 4, '\0');
    // An expanded format of 8 characters starts with 96 bytes and is tried with 384, 1536 and 6144
    // after that. A format whose result is truly empty goes through all four attempts and gives
    // the empty string.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (std::size_t n = std::strftime(out.data(), out.size(), expanded.c_str(), &tm); n > 0) {
            out.resize(n);
            return out;
        }
        out.resize(out.size() * 4);
    }
    return {};
}

}  // namespace plantlib
