#include "plantlib/logging.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "io/file.hpp"
#include "logging/internal.hpp"
#include "plantlib/errors.hpp"

namespace plantlib {

namespace {

using namespace logging_detail;
namespace lvl = spdlog::level;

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

}  // namespace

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
    auto file = file_sink(std::move(opened));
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

}  // namespace plantlib
