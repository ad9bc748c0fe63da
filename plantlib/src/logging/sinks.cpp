// The logger's handlers: the list that hands each line to every handler, the log file, standard
// error.
#include <cstdio>
#include <memory>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "logging/internal.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#else
#include <io.h>
#endif

namespace plantlib::logging_detail {

namespace {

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

}  // namespace

void diagnostic(const char* what) noexcept {
    std::fprintf(stderr, "plantlib: log handler failed, line dropped: %s\n", what);
}

std::shared_ptr<spdlog::sinks::sink> default_output() {
    auto s = std::make_shared<spdlog::sinks::stderr_sink_st>();
    s->set_level(spdlog::level::warn);
    s->set_formatter(std::make_unique<KelFormatter>());
    return s;
}

std::shared_ptr<spdlog::sinks::sink> file_sink(io::File file) { return std::make_shared<FileSink>(std::move(file)); }

bool has_stderr() {
#if defined(_WIN32)
    return _fileno(stderr) >= 0;
#else
    return fcntl(STDERR_FILENO, F_GETFL) != -1;
#endif
}

}  // namespace plantlib::logging_detail
