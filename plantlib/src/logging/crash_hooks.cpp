// Crash hooks: the terminate handler that logs an error nobody caught (type, message, the chain of
// nested errors, the call stack), the report of an error that ends a thread, and thread names.
#include "plantlib/logging.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <typeinfo>

#include <spdlog/spdlog.h>

#include "logging/internal.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/json_text.hpp"

#if defined(__GLIBC__) || defined(__APPLE__)
#include <execinfo.h>
#define PLANTLIB_HAVE_BACKTRACE 1
#endif
#if !defined(_WIN32)
#include <pthread.h>
#include <unistd.h>
#endif

namespace plantlib {

namespace logging_detail {

namespace {

namespace lvl = spdlog::level;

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
            line =
                line.substr(0, open + 1) + demangle(line.substr(open + 1, plus - open - 1).c_str()) + line.substr(plus);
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

}  // namespace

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

}  // namespace logging_detail

using namespace logging_detail;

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
    return std::string("#").append(std::to_string(gettid()));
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
