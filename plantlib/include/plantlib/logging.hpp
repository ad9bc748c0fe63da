#pragma once
// The process-wide logger through which the library and the plant's programs log, and its set-up.
//
// Every line reads "<time stamp>: <LEVEL>: <message>", e.g.
//   2024-02-01 08:05:00.123456: DEBUG: length_sec too small, overriding to 5
// with the local time to the microsecond and the level names DEBUG, INFO, WARNING, ERROR, CRITICAL.
//
// Before logging_setup the logger already works: like a program that has not configured logging
// yet, it writes WARNING and above to standard error in the same line format and drops the rest.
// The first logging_setup replaces that default output with its own handlers; every further call
// adds handlers (a second call makes each line appear twice on each output).
//
// Lines are written whole, one at a time, whatever thread logs them, and flushed at once, so a
// line logged just before the process dies is not lost.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

namespace plantlib {

// The levels with their numbers.
enum class LogLevel : int { debug = 10, info = 20, warning = 30, error = 40, critical = 50 };

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL" (and "TRACE" / "OFF" for the facility's extra levels).
std::string_view log_level_name(spdlog::level::level_enum level) noexcept;

// The level argument of logging_setup: a level number or one of the level names (exact spelling).
// A number n lets through the messages whose level number is at least n (25 lets WARNING through,
// 0 everything, above 50 nothing).
class LogLevelArg {
public:
    LogLevelArg(int number) noexcept : v_(number) {}
    LogLevelArg(LogLevel level) noexcept : v_(static_cast<int>(level)) {}
    LogLevelArg(const char* name) : v_(std::string(name)) {}
    LogLevelArg(std::string_view name) : v_(std::string(name)) {}
    LogLevelArg(const std::string& name) : v_(name) {}

    // The facility's level below which a handler drops messages; ValueError naming an unknown name.
    spdlog::level::level_enum threshold() const;

private:
    std::variant<int, std::string> v_;
};

// The system's log formatter: the facility's line building with two extra pattern flags,
//   %*  the time stamp, as format_time renders it
//   %&  the level name ("WARNING")
// besides the facility's own flags (%v is the message). The default pattern gives the line format
// "<time stamp>: <LEVEL>: <message>"; lines end with the platform's line end.
// A subclass that overrides format_time overrides clone as well, so that handlers get its copies.
class KelFormatter : public spdlog::formatter {
public:
    static constexpr std::string_view default_pattern = "%*: %&: %v";
    static constexpr std::string_view default_datefmt = "%Y-%m-%d %H:%M:%S.%f";

    // datefmt: strftime conversions plus %f for the microseconds in 6 digits; empty for the default.
    explicit KelFormatter(std::string pattern = std::string(default_pattern), std::string datefmt = {});
    ~KelFormatter() override;
    KelFormatter(const KelFormatter&) = delete;
    KelFormatter& operator=(const KelFormatter&) = delete;

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

    // The message's creation time in local time, rendered with datefmt when it is given and not
    // empty, else with default_datefmt: "2024-02-01 08:05:00.123456".
    virtual std::string format_time(const spdlog::details::log_msg& msg, std::string_view datefmt = {}) const;

    const std::string& pattern() const noexcept { return pattern_; }
    const std::string& datefmt() const noexcept { return datefmt_; }

private:
    std::string pattern_;
    std::string datefmt_;
    std::unique_ptr<spdlog::pattern_formatter> inner_;
};

// Configures the process-wide logger:
// - errors that escape the main thread (or any thread not started through start_thread / run_logged)
//   are logged at critical level, "unhandled exception" (or "unhandled exception in thread <name>")
//   with the error's type, message and call stack on the next lines, and the process then aborts;
// - errors that escape a thread started through start_thread / run_logged are logged at critical
//   level, "unhandled exception in thread <name>", and that thread ends (the process goes on);
// - the logger lets every message through to the handlers, which filter by `level`;
// - when print_ and the process has a standard error stream, a handler writing to standard error,
//   else a handler discarding everything;
// - when fn is not empty: its directory is created with all missing parents, and a handler
//   appends to the file (opened now, after the console or null handler).
// Errors: ValueError for an unknown level name (no handler is added then); FileError when the
// directory cannot be created or the file cannot be opened (the console or null handler is in
// place by then). A line that a handler cannot write is dropped with a diagnostic on standard
// error, and logging goes on.
void logging_setup(LogLevelArg level, std::string_view fn = {}, bool print_ = true);

// Back to the state before the first logging_setup: the handlers are removed, the default output
// returns and the previous terminate handler is restored. For tests and for programs that set
// logging up afresh.
void logging_reset();

// The process-wide logger (also the facility's default logger, so spdlog::info() goes through it).
spdlog::logger& logger();

template <class... A>
void log_debug(fmt::format_string<A...> f, A&&... a) {
    logger().log(spdlog::level::debug, f, std::forward<A>(a)...);
}
template <class... A>
void log_info(fmt::format_string<A...> f, A&&... a) {
    logger().log(spdlog::level::info, f, std::forward<A>(a)...);
}
template <class... A>
void log_warning(fmt::format_string<A...> f, A&&... a) {
    logger().log(spdlog::level::warn, f, std::forward<A>(a)...);
}
template <class... A>
void log_error(fmt::format_string<A...> f, A&&... a) {
    logger().log(spdlog::level::err, f, std::forward<A>(a)...);
}
template <class... A>
void log_critical(fmt::format_string<A...> f, A&&... a) {
    logger().log(spdlog::level::critical, f, std::forward<A>(a)...);
}

// Inside a catch block: logs message with the caught error's type and message on the next lines.
void log_exception(std::string_view message, LogLevel level = LogLevel::error);

// Inside a catch block (or a terminate handler): "<type>: <message>" of the current error, with
// "caused by: ..." lines for nested errors. Empty when there is no current error.
std::string describe_current_exception();

// ---- threads ----------------------------------------------------------------------------------------

// Names the calling thread; the name shows in "unhandled exception in thread <name>" (the OS keeps
// the first 15 bytes for its tools).
void set_thread_name(std::string name);
// The calling thread's name: the one given by set_thread_name, else the OS's name for it, else
// "#<OS thread id>".
std::string thread_name();

namespace detail {
// Logs the current error as an unhandled error of the calling thread.
void report_thread_exception() noexcept;
}  // namespace detail

// Runs fn(args...); an error escaping it is logged as an unhandled error of this thread and
// swallowed, so that the thread ends normally and the process goes on.
template <class F, class... A>
void run_logged(F&& fn, A&&... args) {
    try {
        std::invoke(std::forward<F>(fn), std::forward<A>(args)...);
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must go on unwinding
#endif
    } catch (...) {
        detail::report_thread_exception();
    }
}

// A thread named `name` running fn(args...) under run_logged. Arguments are copied or moved
// into the thread, as for std::thread.
template <class F, class... A>
std::thread start_thread(std::string name, F&& fn, A&&... args) {
    return std::thread([name = std::move(name), fn = std::forward<F>(fn), ... args = std::forward<A>(args)]() mutable {
        set_thread_name(std::move(name));
        run_logged(std::move(fn), std::move(args)...);
    });
}

}  // namespace plantlib
