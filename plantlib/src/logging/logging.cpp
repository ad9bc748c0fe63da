#include "plantlib/logging.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <typeinfo>
#include <vector>

#include <spdlog/details/null_mutex.h>
#include <spdlog/details/os.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "io/file.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/json_text.hpp"

#if defined(__GLIBC__) || defined(__APPLE__)
#include <execinfo.h>
#define PLANTLIB_HAVE_BACKTRACE 1
#endif
#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#else
#include <io.h>
#endif

namespace plantlib {

namespace {

using spdlog::details::log_msg;
namespace lvl = spdlog::level;

// ---- level names and numbers ----

lvl::level_enum threshold_of(int n) {
    if (n <= 10) return lvl::debug;
    if (n <= 20) return lvl::info;
    if (n <= 30) return lvl::warn;
    if (n <= 40) return lvl::err;
    if (n <= 50) return lvl::critical;
    return lvl::off;
}

lvl::level_enum to_spdlog(LogLevel l) { return threshold_of(static_cast<int>(l)); }

// ---- formatter flags ----

class TimeFlag final : public spdlog::custom_flag_formatter {
public:
    explicit TimeFlag(const KelFormatter* owner) : owner_(owner) {}
    void format(const log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string s = owner_->format_time(msg, owner_->datefmt());
        dest.append(s.data(), s.data() + s.size());
    }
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

// ---- the log file ----

// Appends each line as it comes, through the library's file handle: spdlog's own file sink would
// open a Windows name through the ANSI code page. Every line is written at once (the logger
// flushes after each anyway), so there is nothing to flush.
class FileSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    explicit FileSink(io::File file) : file_(std::move(file)) {}

protected:
    void sink_it_(const log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        file_.write_all(std::string_view(line.data(), line.size()));
    }
    void flush_() override {}

private:
    io::File file_;
};

// ---- the handler list ----

void diagnostic(const char* what) noexcept { std::fprintf(stderr, "plantlib: log handler failed, line dropped: %s\n", what); }

// Hands every line to each handler whose level lets it through. One lock around the whole list
// keeps lines of different threads apart, and a handler that fails loses only its own copy of the
// line.
class HandlerList final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // The output used until the first handler is added.
    void set_default(std::shared_ptr<spdlog::sinks::sink> s) {
        std::lock_guard lk(mutex_);
        sinks_.assign(1, std::move(s));
        default_active_ = true;
    }
    void add(std::shared_ptr<spdlog::sinks::sink> s) {
        std::lock_guard lk(mutex_);
        if (default_active_) {
            sinks_.clear();
            default_active_ = false;
        }
        sinks_.push_back(std::move(s));
    }

protected:
    void sink_it_(const log_msg& msg) override {
        for (auto& s : sinks_) {
            if (!s->should_log(msg.level)) continue;
            try {
                s->log(msg);
            } catch (const std::exception& e) {
                diagnostic(e.what());
            }
        }
    }
    void flush_() override {
        for (auto& s : sinks_) {
            try {
                s->flush();
            } catch (const std::exception& e) {
                diagnostic(e.what());
            }
        }
    }

private:
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks_;
    bool default_active_ = false;
};

std::shared_ptr<spdlog::sinks::sink> default_output() {
    auto s = std::make_shared<spdlog::sinks::stderr_sink_st>();
    s->set_level(lvl::warn);
    s->set_formatter(std::make_unique<KelFormatter>());
    return s;
}

struct LogState {
    std::shared_ptr<HandlerList> handlers;
    std::shared_ptr<spdlog::logger> logger;
    std::mutex setup_mutex;
    bool hook_installed = false;
    std::terminate_handler previous_terminate = nullptr;
};

LogState& state() {
    // Never destroyed: destructors of other static objects may still log at exit.
    static LogState* s = [] {
        auto* st = new LogState;
        st->handlers = std::make_shared<HandlerList>();
        st->handlers->set_default(default_output());
        st->logger = std::make_shared<spdlog::logger>("plantlib", st->handlers);
        st->logger->set_level(lvl::warn);
        st->logger->flush_on(lvl::trace);
        st->logger->set_error_handler(
            [](const std::string& m) { std::fprintf(stderr, "plantlib: logging error: %s\n", m.c_str()); });
        spdlog::set_default_logger(st->logger);
        return st;
    }();
    return *s;
}

// ---- errors and threads ----

#if defined(__linux__)
bool is_main_thread() { return gettid() == getpid(); }
#else
// Static initialisation runs on the main thread.
const std::thread::id main_thread_id = std::this_thread::get_id();
bool is_main_thread() { return std::this_thread::get_id() == main_thread_id; }
#endif

thread_local std::string tl_thread_name;

std::string demangle(const char* name) {
#if defined(__GLIBCXX__)
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && d != nullptr) {
        std::string out(d);
        std::free(d);
        return out;
    }
#endif
    return name;
}

std::string current_exception_type() {
#if defined(__GLIBCXX__)
    if (const std::type_info* t = abi::__cxa_current_exception_type()) return demangle(t->name());
#endif
    return "unknown error";
}

void append_description(std::string& out, int depth) {
    const std::string_view eol = text_line_end;
    try {
        throw;
    } catch (const std::exception& e) {
        std::string type = demangle(typeid(e).name());
        // std::throw_with_nested wraps the thrown type; the reader wants the type that was thrown.
        constexpr std::string_view wrapper = "std::_Nested_exception<";
        if (type.starts_with(wrapper) && type.ends_with('>'))
            type = type.substr(wrapper.size(), type.size() - wrapper.size() - 1);
        out += type;
        out += ": ";
        out += e.what();
        if (depth < 16) {
            try {
                std::rethrow_if_nested(e);
            } catch (...) {
                out += eol;
                out += "caused by: ";
                append_description(out, depth + 1);
            }
        }
    } catch (...) {
        out += current_exception_type();
    }
}

#ifdef PLANTLIB_HAVE_BACKTRACE
// The calling thread's stack, most recent call first, from the frame that threw when the runtime
// did not unwind before giving up (the usual case for an error that nobody catches).
std::string call_stack() {
    void* frames[64];
    const int n = backtrace(frames, 64);
    char** names = backtrace_symbols(frames, n);
    if (names == nullptr) return {};
    int first = 1;  // this function's caller onwards
    for (int i = 0; i < n; ++i)
        if (std::string_view(names[i]).find("(__cxa_throw+") != std::string_view::npos) first = i + 1;
    // The runtime's own terminate and throw machinery says nothing to the reader.
    while (first < n && std::string_view(names[first]).find("libstdc++") != std::string_view::npos) ++first;
    std::string out = "Call stack (most recent call first):";
    for (int i = first; i < n; ++i) {
        std::string line = names[i];
        // "binary(mangled+0x12) [0x...]": show the function's readable name.
        const auto open = line.find('('), plus = line.find('+', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1)
            line = line.substr(0, open + 1) + demangle(line.substr(open + 1, plus - open - 1).c_str()) + line.substr(plus);
        out += text_line_end;
        out += "  ";
        out += line;
    }
    std::free(names);
    return out;
}
#else
std::string call_stack() { return {}; }
#endif

void log_text(lvl::level_enum level, const std::string& text) noexcept {
    try {
        auto& lg = logger();
        lg.log(level, spdlog::string_view_t(text));
        lg.flush();
    } catch (...) {
        // Nothing left to report it to.
    }
}

[[noreturn]] void on_terminate() noexcept {
    // A failure while reporting one, in this thread, must not loop; another thread failing at the
    // same time waits for this one to end the process.
    static std::atomic<std::thread::id> owner{};
    std::thread::id none{};
    if (!owner.compare_exchange_strong(none, std::this_thread::get_id())) {
        if (none == std::this_thread::get_id()) std::abort();
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    try {
        std::string text = is_main_thread() ? "unhandled exception" : "unhandled exception in thread " + thread_name();
        text += text_line_end;
        if (std::current_exception())
            append_description(text, 0);
        else
            text += "terminate called without an active exception";
        if (std::string stack = call_stack(); !stack.empty()) {
            text += text_line_end;
            text += stack;
        }
        log_text(lvl::critical, text);
    } catch (...) {
    }
    std::abort();
}

bool has_stderr() {
#if defined(_WIN32)
    return _fileno(stderr) >= 0;
#else
    return fcntl(STDERR_FILENO, F_GETFL) != -1;
#endif
}

}  // namespace

// ---- public ----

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
    inner_->add_flag<TimeFlag>('*', this).add_flag<LevelNameFlag>('&').set_pattern(pattern_);
}

KelFormatter::~KelFormatter() = default;

void KelFormatter::format(const log_msg& msg, spdlog::memory_buf_t& dest) { inner_->format(msg, dest); }

std::unique_ptr<spdlog::formatter> KelFormatter::clone() const {
    return std::make_unique<KelFormatter>(pattern_, datefmt_);
}

std::string KelFormatter::format_time(const log_msg& msg, std::string_view datefmt) const {
    using namespace std::chrono;
    const auto since = msg.time.time_since_epoch();
    auto secs = duration_cast<seconds>(since);
    auto micros = duration_cast<microseconds>(since - secs).count();
    if (micros < 0) {  // before 1970
        micros += 1000000;
        secs -= seconds(1);
    }
    const std::tm tm = spdlog::details::os::localtime(static_cast<std::time_t>(secs.count()));

    // strftime knows no %f: put the microseconds in first, leaving "%%" for strftime.
    const std::string_view f = datefmt.empty() ? default_datefmt : datefmt;
    std::string expanded;
    expanded.reserve(f.size() + 8);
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
    if (expanded.empty()) return {};
    // strftime gives 0 both for "too small" and for an empty result; grow a few times, then give up.
    std::string out(64 + expanded.size() * 4, '\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (std::size_t n = std::strftime(out.data(), out.size(), expanded.c_str(), &tm); n > 0) {
            out.resize(n);
            return out;
        }
        out.resize(out.size() * 4);
    }
    return {};
}

spdlog::logger& logger() { return *state().logger; }

void logging_setup(LogLevelArg level, std::string_view fn, bool print_) {
    LogState& st = state();
    std::lock_guard lk(st.setup_mutex);

    // Errors that escape: the terminate handler covers the main thread and unwrapped
    // threads; run_logged reports through the same logger.
    std::terminate_handler prev = std::set_terminate(on_terminate);
    if (!st.hook_installed) {
        st.previous_terminate = prev;
        st.hook_installed = true;
    }
    // Every message reaches the handlers, which filter by their own level.
    st.logger->set_level(lvl::debug);
    // One formatter; each handler gets its own copy.
    const KelFormatter formatter;
    // Console or null handler; an unknown level name fails before anything is added.
    const lvl::level_enum threshold = level.threshold();
    std::shared_ptr<spdlog::sinks::sink> console;
    if (print_ && has_stderr())
        console = std::make_shared<spdlog::sinks::stderr_sink_st>();
    else
        console = std::make_shared<spdlog::sinks::null_sink_st>();
    console->set_level(threshold);
    console->set_formatter(formatter.clone());
    st.handlers->add(std::move(console));
    // File handler, appending.
    if (fn.empty()) return;
    const std::filesystem::path path = io::native_path(fn);
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec)
            throw FileError("cannot create log directory '" + io::utf8_path(path.parent_path()) + "': " + ec.message());
    }
    io::File opened = io::File::open(std::string(fn), io::Open::append);
    if (!opened) throw FileError("cannot open log file '" + std::string(fn) + "': " + io::reason(opened.error()));
    auto file = std::make_shared<FileSink>(std::move(opened));
    file->set_level(threshold);
    file->set_formatter(formatter.clone());
    st.handlers->add(std::move(file));
}

void logging_reset() {
    LogState& st = state();
    std::lock_guard lk(st.setup_mutex);
    if (st.hook_installed) {
        std::set_terminate(st.previous_terminate);
        st.hook_installed = false;
        st.previous_terminate = nullptr;
    }
    st.logger->set_level(lvl::warn);
    st.handlers->set_default(default_output());
}

void log_exception(std::string_view message, LogLevel level) {
    std::string text(message);
    if (std::current_exception()) {
        text += text_line_end;
        append_description(text, 0);
    }
    logger().log(to_spdlog(level), spdlog::string_view_t(text));
}

std::string describe_current_exception() {
    std::string out;
    if (std::current_exception()) append_description(out, 0);
    return out;
}

void set_thread_name(std::string name) {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
    tl_thread_name = std::move(name);
}

std::string thread_name() {
    if (!tl_thread_name.empty()) return tl_thread_name;
#if defined(__linux__)
    char buf[64] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0 && buf[0] != '\0') return buf;
    return "#" + std::to_string(gettid());
#else
    return "#" + fmt::format("{}", std::hash<std::thread::id>{}(std::this_thread::get_id()));
#endif
}

void detail::report_thread_exception() noexcept {
    try {
        std::string text = "unhandled exception in thread " + thread_name();
        text += text_line_end;
        append_description(text, 0);
        log_text(lvl::critical, text);
    } catch (...) {
    }
}

}  // namespace plantlib
