/*
 * Checks how log lines are formatted, filtered by level and passed to the console and to files,
 * and what is logged when an exception goes uncaught. The outputs belong to the whole process and
 * accumulate: logging_setup adds handlers until logging_reset clears them, so the fixture resets
 * before and after each of its tests. A typical test sets up the outputs, logs a few lines, then
 * compares the captured standard error or the file with a pattern in which only the time stamp is
 * left open. Cases that end the process run in a child, whose exit signal and output are checked
 * from outside.
 */
#include "plantlib/logging.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
// GCC 12 warns about libstdc++'s own std::regex code when built with the sanitizers
// (-Wmaybe-uninitialized inside <regex>); the pattern checks below are plain std::regex use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <sstream>
#include <stdexcept>
#include <vector>

#include <spdlog/spdlog.h>

#include "plantlib/errors.hpp"
#include "test_support.hpp"

using namespace plantlib;
using testing_support::read_bytes;
using testing_support::TempDir;

namespace {

// "2024-02-01 08:05:00.123456"
const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})";

// The pattern must cover the whole text, so an extra line or a missing final line break counts as
// a mismatch.
bool matches(const std::string& text, const std::string& re) { return std::regex_match(text, std::regex(re)); }

// Line ends are removed, and a final line break adds no empty element, so the size is the number
// of lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// 2024-02-01 08:05:00.123456 UTC
spdlog::details::log_msg message_at(spdlog::level::level_enum level, std::string_view text) {
    const auto t =
        std::chrono::system_clock::time_point(std::chrono::seconds(1706774700)) + std::chrono::microseconds(123456);
    // The message keeps views of the logger name and the text, not copies. The text must outlive
    // the message, which holds for the literals passed in this file.
    return spdlog::details::log_msg(t, spdlog::source_loc{}, "plantlib", level, text);
}

// Changes the time zone of the whole process for the life of the object and then puts back the
// former state. While it exists, no other thread should be reading the environment or converting
// local times.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz) {
        // The old value is copied before setenv, which may invalidate the pointer from getenv.
        // had_ tells an unset variable from one set to an empty text, as the two are restored
        // differently.
        if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
        setenv("TZ", tz, 1);
        // Makes the C library take over the changed variable; localtime_r, for one, need not look
        // at it by itself.
        tzset();
    }
    ~ScopedTz() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

// noinline keeps the throw in a stack frame of its own.
[[gnu::noinline]] void throw_boom() { throw std::runtime_error("boom"); }
// An error leaving a noexcept function reaches the terminate handler like one leaving main.
[[gnu::noinline]] void escape_boom() noexcept { throw_boom(); }

// TearDown runs before the member dir is destroyed, so the handlers are reset while the directory
// of their files still exists.
class Logging : public ::testing::Test {
protected:
    void SetUp() override { logging_reset(); }
    void TearDown() override { logging_reset(); }
    TempDir dir;
};

}  // namespace

TEST(KelFormatter, LocalTimeStampAndLevelNames) {
    // With a zero offset local time equals UTC, which lets the expected stamps be written as
    // constants.
    ScopedTz tz("UTC0");
    KelFormatter f;
    EXPECT_EQ(f.format_time(message_at(spdlog::level::info, "")), "2024-02-01 08:05:00.123456");
    const struct {
        spdlog::level::level_enum level;
        const char* line;
    } cases[] = {
        {spdlog::level::debug, "2024-02-01 08:05:00.123456: DEBUG: length_sec too small, overriding to 5\n"},
        {spdlog::level::info, "2024-02-01 08:05:00.123456: INFO: length_sec too small, overriding to 5\n"},
        {spdlog::level::warn, "2024-02-01 08:05:00.123456: WARNING: length_sec too small, overriding to 5\n"},
        {spdlog::level::err, "2024-02-01 08:05:00.123456: ERROR: length_sec too small, overriding to 5\n"},
        {spdlog::level::critical, "2024-02-01 08:05:00.123456: CRITICAL: length_sec too small, overriding to 5\n"},
    };
    for (const auto& c : cases) {
        spdlog::memory_buf_t buf;
        f.format(message_at(c.level, "length_sec too small, overriding to 5"), buf);
        // The formatter itself adds the line break, and it writes WARNING and ERROR where the
        // library's own names are shorter.
        EXPECT_EQ(fmt::to_string(buf), c.line);
    }
    // A copy made for a handler keeps the pattern and date format.
    KelFormatter g("[%&] %*", "%H:%M");
    spdlog::memory_buf_t buf;
    // In this pattern %& gives the level name and %* the time, written with the date format
    // "%H:%M". Both settings have to survive the clone for this line to come out.
    g.clone()->format(message_at(spdlog::level::warn, "x"), buf);
    EXPECT_EQ(fmt::to_string(buf), "[WARNING] 08:05\n");
}

TEST(KelFormatter, DateFormatsAndTimeZone) {
    const auto msg = message_at(spdlog::level::info, "");
    {
        ScopedTz tz("UTC0");
        KelFormatter f;
        // %f stands for the six digits of the microseconds, which strftime doesn't know. A doubled
        // percent sign has to be recognised first: "%%f" gives the text "%f", and only the single
        // "%f" after it becomes 123456. An empty format means the default one.
        const struct {
            const char* datefmt;
            const char* want;
        } cases[] = {
            {"", "2024-02-01 08:05:00.123456"}, {"%H:%M", "08:05"}, {"%d.%m.%Y %f", "01.02.2024 123456"},
            {"%%f %f%%", "%f 123456%"},         {"plain", "plain"},
        };
        for (const auto& c : cases) EXPECT_EQ(f.format_time(msg, c.datefmt), c.want) << c.datefmt;
    }
    {
        // The sign in such a zone text is the reverse of the usual one: it gives the hours to add
        // to local time to reach UTC.
        ScopedTz tz("CET-1");  // one hour east of UTC, no database needed
        EXPECT_EQ(KelFormatter().format_time(msg), "2024-02-01 09:05:00.123456");
    }
}

TEST(LogLevelArg, NumbersAndExactNames) {
    using L = spdlog::level::level_enum;
    // A number between two levels goes up to the next one: 25 lies above INFO (20), so it lets
    // through WARNING and higher. Anything below DEBUG counts as DEBUG, and 51, above CRITICAL,
    // switches all output off.
    const struct {
        LogLevelArg arg;
        L want;
    } cases[] = {
        {"DEBUG", L::debug},
        {"INFO", L::info},
        {"WARNING", L::warn},
        {"ERROR", L::err},
        {"CRITICAL", L::critical},
        {10, L::debug},
        {0, L::debug},
        {20, L::info},
        {25, L::warn},
        {50, L::critical},
        {51, L::off},
        {LogLevel::error, L::err},
        {std::string("INFO"), L::info},
    };
    for (const auto& c : cases) EXPECT_EQ(c.arg.threshold(), c.want);
    // Names must match exactly, including case and blanks; common short forms such as WARN are
    // refused, not guessed.
    for (const char* bad : {"info", "WARN", "FATAL", "", " INFO"})
        EXPECT_THROW_MSG(
            LogLevelArg(bad).threshold(), ValueError,
            std::string("unknown log level name: '") + bad + "' (expected DEBUG, INFO, WARNING, ERROR or CRITICAL)");
}

TEST_F(Logging, BeforeSetUpWarningsGoToStandardError) {
    testing::internal::CaptureStderr();
    // Without any set-up the threshold is WARNING, so this line must not appear.
    log_info("early info");
    log_warning("early {}", "warning");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(matches(err, stamp + ": WARNING: early warning\n")) << err;
}

TEST_F(Logging, ConsoleFiltersByLevel) {
    logging_setup("INFO");
    // The capture redirects the standard error descriptor itself, so it also catches a console
    // handler created earlier.
    testing::internal::CaptureStderr();
    log_debug("hidden");
    log_info("shown {}", 5);
    // Code that calls spdlog directly must reach the same handlers, in the same line format.
    spdlog::info("through the facility's default logger");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(matches(err, stamp + ": INFO: shown 5\n" + stamp + ": INFO: through the facility's default logger\n"))
        << err;
}

TEST_F(Logging, FileOnlyFiltersByLevelAndAppends) {
    const std::string fn = dir.write("logs/x.log", "earlier line\n");

    testing::internal::CaptureStderr();
    // 30 is the number of WARNING, and false leaves out the console handler.
    logging_setup(30, fn, false);
    log_info("not kept");
    log_warning("w");
    log_error("e");
    log_critical("c");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The file is read straight after the log calls, with no flush or reset between, so a line has
    // to be in the file when its call returns.
    const auto lines = lines_of(read_bytes(fn));
    // Three new lines follow the existing one: the file is appended to, and the INFO line is
    // missing.
    ASSERT_EQ(lines.size(), 4u) << read_bytes(fn);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_TRUE(matches(lines[1], stamp + ": WARNING: w"));
    EXPECT_TRUE(matches(lines[2], stamp + ": ERROR: e"));
    EXPECT_TRUE(matches(lines[3], stamp + ": CRITICAL: c"));
}

TEST_F(Logging, MissingDirectoryIsCreated) {
    const auto fn = dir.path() / "a" / "b" / "x.log";
    // Neither a nor b exists yet, so the whole chain of directories has to be made.
    logging_setup("DEBUG", fn.string(), false);
    log_debug("d");
    EXPECT_TRUE(matches(read_bytes(fn), stamp + ": DEBUG: d\n"));
}

TEST_F(Logging, EachSetUpAddsHandlers) {
    const std::string fn = dir.file("x.log");
    logging_setup("DEBUG", fn, false);
    // A second handler on the same file joins the first one, and each keeps its own threshold. The
    // INFO line passes only the DEBUG handler and the ERROR line passes both, which makes three
    // lines. The later, stricter level must not silence the earlier handler.
    logging_setup("ERROR", fn, false);
    log_info("once");
    log_error("twice");
    const auto lines = lines_of(read_bytes(fn));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(matches(lines[0], stamp + ": INFO: once"));
    EXPECT_TRUE(matches(lines[1], stamp + ": ERROR: twice"));
    EXPECT_TRUE(matches(lines[2], stamp + ": ERROR: twice"));
}

TEST_F(Logging, SetUpFailures) {
    // An unknown level name adds nothing: the default output still works.
    EXPECT_THROW_MSG(logging_setup("info", dir.file("x.log")), ValueError,
                     "unknown log level name: 'info' (expected DEBUG, INFO, WARNING, ERROR or CRITICAL)");
    // The level name is checked before the file is opened, so a wrong name leaves no empty log
    // file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.log")));
    testing::internal::CaptureStderr();
    log_warning("still default");
    EXPECT_TRUE(matches(testing::internal::GetCapturedStderr(), stamp + ": WARNING: still default\n"));

    // A log file that cannot be opened fails after the console handler is in place.
    // The rest of the message is the logging library's own account of the failure.
    EXPECT_THROW_MSG_HAS(logging_setup("INFO", dir.path().string()), FileError,
                         "cannot open log file '" + dir.path().string() + "': ");
    // plain is a regular file, so no directory can be made at that path and the system answers
    // ENOTDIR.
    dir.write("plain", "");
    EXPECT_THROW_MSG(
        logging_setup("INFO", dir.file("plain/x.log")), FileError,
        "cannot create log directory '" + dir.file("plain") + "': " + testing_support::errno_text(ENOTDIR));
    testing::internal::CaptureStderr();
    log_info("console");
    // Both failed set-ups with a valid level had already added their console handler, so one call
    // prints the line twice.
    EXPECT_TRUE(matches(testing::internal::GetCapturedStderr(), "(" + stamp + ": INFO: console\n){2}"));
}

TEST_F(Logging, FailingHandlerDropsItsLineOthersGoOn) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string fn = dir.file("ok.log");
    // Writes to /dev/full fail as on a full disk. This handler is added first, so its failure
    // comes before the working handler gets its turn.
    logging_setup("INFO", "/dev/full", false);
    logging_setup("INFO", fn, false);
    testing::internal::CaptureStderr();
    log_info("first");
    log_info("second");
    const std::string err = testing::internal::GetCapturedStderr();
    // The failure is reported on standard error and does not reach the caller of log_info as an
    // exception.
    EXPECT_NE(err.find("line dropped"), std::string::npos) << err;
    EXPECT_TRUE(matches(read_bytes(fn), "(" + stamp + ": INFO: (first|second)\n){2}")) << read_bytes(fn);
}

TEST_F(Logging, LinesOfManyThreadsStayWhole) {
    const std::string fn = dir.file("x.log");
    logging_setup("DEBUG", fn, false);
    std::vector<std::thread> threads;
    // The lambda copies t, since the loop goes on changing it while the threads run.
    for (int t = 0; t < 4; ++t)
        threads.push_back(start_thread("w" + std::to_string(t), [t] {
            for (int i = 0; i < 300; ++i) log_info("thread {} line {} {}", t, i, std::string(100, 'x'));
        }));
    // The file may be read only after all threads have ended, or the count of 4 times 300 lines
    // would not be reached.
    for (auto& th : threads) th.join();
    const auto lines = lines_of(read_bytes(fn));
    ASSERT_EQ(lines.size(), 1200u);
    // The order of lines between threads is left open; what counts is that no line is torn or
    // mixed with another. The pattern is compiled once for all 1200 lines.
    const std::regex re(stamp + ": INFO: thread \\d line \\d+ x{100}");
    for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, re)) << l;
}

TEST_F(Logging, ErrorLeavingAWrappedThreadIsLoggedAndTheProcessGoesOn) {
    const std::string fn = dir.file("x.log");
    logging_setup("DEBUG", fn, false);
    // start_thread catches what leaves the function and logs it under the thread's name, so join
    // returns normally instead of the process being terminated.
    start_thread("worker", [] { throw_boom(); }).join();
    // A thrown value that is no std::exception has no message, so only its type is logged.
    start_thread("other", [] { throw 42; }).join();
    start_thread("outer", [] {
        try {
            throw ValueError("inner");
        } catch (...) {
            // throw_with_nested attaches the exception being handled, so it has to be called
            // inside the catch block. The log then shows the outer error first and the inner one
            // as its cause.
            std::throw_with_nested(FileError("outer"));
        }
    }).join();
    log_info("still running");
    const auto lines = lines_of(read_bytes(fn));
    // Two lines each for worker and other, three for outer with its cause, and one for the last
    // message. Only the first line of a record carries a stamp.
    ASSERT_EQ(lines.size(), 8u) << read_bytes(fn);
    EXPECT_TRUE(matches(lines[0], stamp + ": CRITICAL: unhandled exception in thread worker"));
    EXPECT_EQ(lines[1], "std::runtime_error: boom");
    EXPECT_TRUE(matches(lines[2], stamp + ": CRITICAL: unhandled exception in thread other"));
    EXPECT_EQ(lines[3], "int");
    EXPECT_TRUE(matches(lines[4], stamp + ": CRITICAL: unhandled exception in thread outer"));
    EXPECT_EQ(lines[5], "plantlib::FileError: outer");
    EXPECT_EQ(lines[6], "caused by: plantlib::ValueError: inner");
    EXPECT_TRUE(matches(lines[7], stamp + ": INFO: still running"));
}

TEST_F(Logging, LogExceptionAttachesTheCaughtError) {
    const std::string fn = dir.file("x.log");
    logging_setup("DEBUG", fn, false);
    try {
        throw KeyError("key not found: 'Mixer1'");
    } catch (...) {
        // Only a message is passed, so the error has to come from the exception currently being
        // handled; the call belongs inside a catch block.
        log_exception("lookup failed");
    }
    EXPECT_TRUE(
        matches(read_bytes(fn), stamp + ": ERROR: lookup failed\nplantlib::KeyError: key not found: 'Mixer1'\n"));
}

using LoggingDeathTest = Logging;

TEST_F(LoggingDeathTest, UnhandledErrorOfTheMainThreadIsLoggedCritical) {
    const std::string fn = dir.file("x.log");
    // The statement runs in a child process, because the terminate handler ends it with SIGABRT
    // after logging. The handlers set up there don't exist in the parent, but the file stays on
    // disk and is read below.
    EXPECT_EXIT(
        {
            logging_setup("DEBUG", fn, true);
            escape_boom();
        },
        testing::KilledBySignal(SIGABRT), ": CRITICAL: unhandled exception\nstd::runtime_error: boom\n");
    const auto lines = lines_of(read_bytes(fn));
    // Only a lower bound, as the number of stack frames after the heading depends on the build and
    // the platform.
    ASSERT_GE(lines.size(), 3u) << read_bytes(fn);
    EXPECT_TRUE(matches(lines[0], stamp + ": CRITICAL: unhandled exception"));
    EXPECT_EQ(lines[1], "std::runtime_error: boom");
    EXPECT_EQ(lines[2], "Call stack (most recent call first):");
}

TEST_F(LoggingDeathTest, UnhandledErrorOfAnUnwrappedThreadNamesTheThread) {
    EXPECT_EXIT(
        {
            logging_setup("DEBUG");
            std::thread([] {
                // The thread was not made by start_thread, so it has to name itself before the
                // error. The exception then leaves the thread's function and reaches the terminate
                // handler directly, and join never returns.
                set_thread_name("rawworker");
                throw_boom();
            }).join();
        },
        testing::KilledBySignal(SIGABRT),
        ": CRITICAL: unhandled exception in thread rawworker\nstd::runtime_error: boom\n");
}

TEST_F(LoggingDeathTest, WithoutOutputsAnUnhandledErrorLeavesNoTrace) {
    // An empty file name and no console leave no handler at all. The process still aborts, but
    // standard error must be completely empty, without even the usual message of the C++ runtime.
    EXPECT_EXIT(
        {
            logging_setup("DEBUG", "", false);
            escape_boom();
        },
        testing::KilledBySignal(SIGABRT), "^$");
}

// A file name holding a NUL names no file, though the system reads a path only up to its first
// NUL: the set-up fails as for a log file it cannot open, and neither the file named by the part
// before the NUL nor its directory is touched.
TEST_F(Logging, FileNameWithNulNamesNoFile) {
    using namespace std::string_literals;
    // The s suffix used below keeps the NUL inside the string, where a plain literal would be cut
    // off at it.
    const std::string existing = dir.write("x.log", "earlier line\n"), folder = dir.file("logs");
    // The first name would hit an existing file if cut at the NUL, the second a directory that
    // doesn't exist yet.
    for (const std::string& fn : {existing + "\0junk"s, folder + "\0/x.log"s}) {
        // The expected text stops before the NUL, so the check covers only the part of the name in
        // front of it.
        EXPECT_THROW_MSG_HAS(logging_setup("INFO", fn, false), FileError,
                             "cannot open log file '" + fn.substr(0, fn.find('\0')));
    }
    // Logged after both failures, this line would show up in the existing file if a handler had
    // been opened on the shortened name.
    log_warning("goes nowhere");
    EXPECT_EQ(read_bytes(existing), "earlier line\n");
    EXPECT_FALSE(std::filesystem::exists(folder));
}
