// The viewer over a live table: the emulator rewrites 20,000 variables at 1 kHz while the window
// refreshes, rebuilds on filter changes and commits edits, for a bounded time (10 s; more with
// VARLENS_SOAK_SECONDS=<seconds>). Nothing may crash or report a failure, memory must stay flat
// once warm, and every accepted edit must be in shared memory afterwards.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableWidget>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "frame.hpp"
#include "libsh_table.hpp"
#include "plantlib/cell_text.hpp"
#include "plantlib/cp1250.hpp"
#include "plantlib/libsh.hpp"
#include "test_support.hpp"
#include "variable_table.hpp"
#include "viewer_state.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define SOAK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_UNDER_ASAN 1
#endif
#endif

namespace {

using Clock = std::chrono::steady_clock;
using plantlib::CellValue;
using varlens::state;

constexpr int variables = 20000;

double soak_seconds() {
    const char* s = std::getenv("VARLENS_SOAK_SECONDS");
    const double v = s ? std::atof(s) : 0.0;
    return v > 0 ? v : 10.0;
}

// Resident set size in KiB.
long rss_kib() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The emulator in a child process, stopped with SIGTERM (it then removes its table).
class Emulator {
public:
    Emulator(const std::string& object, int count, double rate) {
        const std::string bin = testing_support::bin_dir().string() + "/plantemu";
        const std::string base_ini = (testing_support::sample_plant() / "set" / "base.ini").string();
        const std::string count_text = std::to_string(count), rate_text = std::to_string(rate);
        pid_ = ::fork();
        if (pid_ == 0) {
            std::freopen("/dev/null", "w", stdout);
            ::execl(bin.c_str(), bin.c_str(), "--name", object.c_str(), "--base-ini", base_ini.c_str(), "--count",
                    count_text.c_str(), "--rate", rate_text.c_str(), "--seed", "1", static_cast<char*>(nullptr));
            std::perror("plantemu");
            ::_exit(127);
        }
    }
    ~Emulator() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Stops it and returns its exit status (-1 when it did not end by itself).
    int stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

// The variables the emulator writes once and then leaves alone (an operator's set points), so an
// edit of them stays in shared memory until the next edit; with a text to type for each.
struct Editable {
    const char* name;
    std::vector<std::string> texts;
};
const std::vector<Editable>& editables() {
    static const std::vector<Editable> list = {
        {"SYS_MODE", {"0", "1", "2", "255", " 3 ", "two"}},
        {"SYS_FLAGS", {"0", "90", "165", "0x5A"}},
        {"SCALE_TARE", {"-120", "-32768", "32767", "0", "-1_000", "1.5"}},
        {"WATER_SETPOINT", {"182.5", "0.0001", "-1e-05", "1e+16", "3.141592653589793", "inf", "1,5"}},
        {"OPERATOR_MESSAGE",
         {"P\xc5\x99ipraveno", "Pozor: \xc5\xa1\xc4\x8d\xc5\x99\xc5\xbe\xc3\xbd\xc3\xa1", "", std::string(64, 'x'),
          std::string(65, 'x'), "\xe6\x97\xa5\xe6\x9c\xac"}},
    };
    return list;
}

// Filters the operator types: everything, a few, none, and the set points among others.
const std::vector<const char*> filters = {"",
                                          "sys",
                                          "emu_var_1",
                                          "iorsh|sys_mode|water",
                                          "no such variable",
                                          "scale,operator",
                                          "EMU_VAR_0001",
                                          "setpoint|mix|plant|sys"};

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        object_ = "/varlens-soak-" + std::to_string(getpid());
        setenv(LIBSH_NAME_ENV, object_.c_str(), 1);
        libsh_table::remove_object(object_);
    }
    void TearDown() override {
        frame_.reset();
        state().vars.clear();
        state().var_index.clear();
        state().mem.reset();
        libsh_table::remove_object(object_);
    }

    int row_of(const std::string& name) {
        QTableWidget* t = frame_->findChild<QTableWidget*>(QStringLiteral("variables"));
        for (int r = 0; r < t->rowCount(); ++r)
            if (varlens::_text(t, r, 0) == QString::fromStdString(name)) return r;
        return -1;
    }

    std::string object_;
    std::unique_ptr<varlens::MyFrame> frame_;
};

TEST_F(Soak, LiveTableUnderRefreshRebuildAndEdits) {
    const double seconds = soak_seconds();
    Emulator emu(object_, variables, 1000.0);

    // The table exists once the emulator has published it.
    const auto wait_until = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        testing::internal::CaptureStderr();
        bool open = false;
        try {
            varlens::open_mem();
            open = true;
        } catch (const plantlib::NoTableError&) {
            // Not published yet (or still empty): looked for again.
        }
        testing::internal::GetCapturedStderr();  // "no table yet" from the library
        if (open && state().mem->size() >= variables) break;
        ASSERT_TRUE(emu.running()) << "plantemu ended before creating the table";
        ASSERT_LT(Clock::now(), wait_until) << "plantemu did not publish its table";
        ::usleep(20'000);
    }
    const plantlib::KelLibSh& mem = *state().mem;
    const std::uint64_t heartbeat0 = static_cast<std::uint64_t>(mem.read("SYS_HEARTBEAT").as_int());

    testing::internal::CaptureStderr();  // any "varlens: ... failed" line is a failure
    testing::internal::CaptureStdout();  // one line per refused text
    frame_ = std::make_unique<varlens::MyFrame>();

    std::mt19937_64 rng(42);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };

    // What each set point must hold: the value of the last accepted edit.
    std::vector<std::optional<CellValue>> expected(editables().size());
    long edits = 0, refused = 0, rebuilds = 0, refreshes = 0;
    long rss_warm = 0, rss_peak = 0;
    const auto start = Clock::now();
    const auto warm_at = start + std::chrono::duration<double>(std::min(3.0, seconds * 0.3));
    const auto end = start + std::chrono::duration<double>(seconds);
    // A loaded machine (or a sanitized build, where a 20,000-row rebuild takes a second or more)
    // gets more time, so that the checks below always see both accepted and refused edits.
    constexpr long min_edits = 40;
    const auto hard_end = end + std::chrono::seconds(120);
    auto next_filter = start;

    while (Clock::now() < end || (edits < min_edits && Clock::now() < hard_end)) {
        // The timer's refreshes, and one more straight away.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        frame_->refresh();
        ++refreshes;

        if (Clock::now() >= next_filter) {
            // Every other rebuild shows all 20,000 rows.
            frame_->findChild<QLineEdit*>(QStringLiteral("filter"))
                ->setText(QString::fromUtf8(rebuilds % 2 ? filters[pick(filters.size())] : ""));
            ++rebuilds;
            next_filter = Clock::now() + std::chrono::milliseconds(300);
        }

        // An edit of a set point that is on screen, through the editor (as the operator does) or
        // straight into the item (as a committed editor does).
        const std::size_t which = pick(editables().size());
        const Editable& e = editables()[which];
        const int row = row_of(e.name);
        if (row >= 0) {
            const std::string& text = e.texts[pick(e.texts.size())];
            const plantlib::ShCell& cell = mem.cell(e.name);
            const CellValue before = cell.read();
            QTableWidget* t = frame_->findChild<QTableWidget*>(QStringLiteral("variables"));
            QTableWidgetItem* item = t->item(row, 1);
            const bool same_text = item->text() == QString::fromStdString(text);
            if (edits % 2 == 0) {
                t->setCurrentCell(row, 1);
                t->editItem(item);
                auto* editor = qobject_cast<QLineEdit*>(t->indexWidget(t->model()->index(row, 1)));
                ASSERT_NE(editor, nullptr);
                editor->setText(QString::fromStdString(text));
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(editor, &press);
                QCoreApplication::processEvents();
            } else {
                item->setText(QString::fromStdString(text));
            }
            ++edits;
            std::optional<CellValue> typed;
            try {
                typed = plantlib::cell_value_from_typed_text(text, cell.type());
            } catch (const plantlib::Error&) {
            }
            if (same_text) {
                // Committing the text shown writes nothing.
                EXPECT_EQ(cell.read(), before) << e.name;
            } else if (typed) {
                // Every text offered fits its cell, so the cell holds exactly the typed value.
                const CellValue stored = cell.read();
                expected[which] = stored;
                EXPECT_EQ(stored, *typed) << e.name << " := " << text;
                EXPECT_EQ(t->item(row, 1)->text().toStdString(), plantlib::cell_value_text(stored)) << e.name;
            } else {
                ++refused;
                EXPECT_EQ(cell.read(), before) << "a refused text changed " << e.name;
            }
            EXPECT_FALSE(state().editor_active);
        }

        const long rss = rss_kib();
        rss_peak = std::max(rss_peak, rss);
        if (rss_warm == 0 && Clock::now() >= warm_at) rss_warm = rss;
        ASSERT_TRUE(emu.running()) << "plantemu ended during the soak";
    }
    const long rss_end = rss_kib();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t ticks = static_cast<std::uint64_t>(mem.read("SYS_HEARTBEAT").as_int()) - heartbeat0;

    // Every accepted edit is still there: the emulator never writes these.
    for (std::size_t i = 0; i < editables().size(); ++i) {
        if (expected[i]) {
            EXPECT_EQ(mem.read(editables()[i].name), *expected[i]) << editables()[i].name;
        }
    }

    frame_.reset();
    // The window's own failure lines; the platform plugin may add notes of its own.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("varlens:"), std::string::npos) << err;
    const std::string out = testing::internal::GetCapturedStdout();
    long told = 0;
    // One line each, whatever the reason (a conversion, a range, a text too long).
    for (char c : out) told += c == '\n';
    EXPECT_EQ(told, refused) << "every refused text is reported once";
    EXPECT_GT(ticks, 0u) << "the emulator did not write during the soak";
    EXPECT_EQ(emu.stop(), 0) << "plantemu did not end cleanly";

    std::printf(
        "[ soak     ] %.1f s: %ld refreshes, %ld rebuilds, %ld edits (%ld refused), emulator %.0f ticks/s "
        "over %d variables; RSS warm %ld KiB, end %ld KiB, peak %ld KiB\n",
        elapsed, refreshes, rebuilds, edits, refused, static_cast<double>(ticks) / elapsed, variables, rss_warm,
        rss_end, rss_peak);
    EXPECT_GT(edits - refused, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(rebuilds, 1);
#ifndef SOAK_UNDER_ASAN
    // Flat once warm: rows, items and caches are rebuilt, not accumulated. (Under AddressSanitizer
    // freed memory sits in quarantine, so there the leak check stands in for this.)
    EXPECT_LT(rss_end - rss_warm, 16 * 1024 + rss_warm / 10) << "memory grows while the window runs";
#endif
}

}  // namespace
