#pragma once
// What the parts of the logging module share: level numbers, the handler list behind the one
// logger, the handlers, and the terminate hook that the set-up installs. Internal.
#include <memory>
#include <mutex>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "io/file.hpp"
#include "plantlib/logging.hpp"

namespace plantlib::logging_detail {

using spdlog::details::log_msg;

// The threshold of a numeric level (10 DEBUG ... 50 CRITICAL, above that nothing).
spdlog::level::level_enum threshold_of(int n);
spdlog::level::level_enum to_spdlog(LogLevel l);

// A failed handler's line is dropped with this on standard error.
void diagnostic(const char* what) noexcept;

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

// Standard error at WARNING and above, until the set-up adds the first handler.
std::shared_ptr<spdlog::sinks::sink> default_output();
// Appends every line to the opened log file.
std::shared_ptr<spdlog::sinks::sink> file_sink(io::File file);
bool has_stderr();

// The terminate handler: logs the error that escaped, with its call stack, and aborts.
[[noreturn]] void on_terminate() noexcept;

}  // namespace plantlib::logging_detail
