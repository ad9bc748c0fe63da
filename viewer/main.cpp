// varlens: opens the control system's shared-memory table, loads the symbolic names, and shows the
// window until it is closed.
#include <QApplication>
#include <QDialog>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "io/windows_api.hpp"
#endif

#include "frame.hpp"
#include "io/arguments.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/libsh.hpp"
#include "plantlib/logging.hpp"
#include "plantlib/symbolic_names.hpp"
#include "startup.hpp"
#include "viewer_state.hpp"

namespace varlens {
namespace {

// Whether a message box can be shown without blocking a run nobody watches or aborting for want
// of a display: not on the offscreen and minimal platforms (tests, scripts), and on Linux only
// when a display server is named.
bool can_show_message_box(int argc, char** argv) {
    std::string platform;
    if (const char* p = std::getenv("QT_QPA_PLATFORM")) platform = p;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) platform = argv[i + 1];
    const std::string_view name = std::string_view(platform).substr(0, platform.find(':'));
    if (name == "offscreen" || name == "minimal" || name == "vnc") return false;
#if defined(_WIN32) || defined(__APPLE__)
    return true;
#else
    const auto set = [](const char* var) {
        const char* v = std::getenv(var);
        return v && *v;
    };
    if (name == "wayland") return set("WAYLAND_DISPLAY");
    if (name == "xcb") return set("DISPLAY");
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
#endif
}

// What the start-up says goes to standard error and to the log file, where a program started
// from the Start menu (no console) still leaves it. Until the window is up the log is the file
// alone, so that standard error gets each line once.
void startup_note(spdlog::level::level_enum level, const std::string& message) {
    std::fprintf(stderr, "varlens: %s\n", message.c_str());
    std::fflush(stderr);
    plantlib::logger().log(level, "varlens: {}", message);
}

// A start-up failure reaches the operator on standard error, in the log and, where a screen is
// there to show it, in a message box; the process then ends with status 1.
int startup_failed(int& argc, char** argv, const std::string& message) {
    startup_note(spdlog::level::err, message);
    if (can_show_message_box(argc, argv)) {
        QApplication app(argc, argv);
        startup_failure_box(QString::fromStdString(message))->exec();
    }
    return 1;
}

int startup_failed(int& argc, char** argv, const std::exception& e) { return startup_failed(argc, argv, e.what()); }

std::string program_dir(char** argv) {
#ifdef _WIN32
    (void)argv;
    return {};
#else
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path().string();
    return argv[0] ? std::filesystem::path(argv[0]).parent_path().string() : std::string();
#endif
}

#ifdef _WIN32
// A GUI program has no console of its own. Started from one (cmd.exe, PowerShell), it writes its
// messages there; started with its output redirected, to where that goes; started from the
// Start menu, nowhere but the log.
void attach_parent_console() {
    const auto unset = [](DWORD which) {
        const HANDLE h = GetStdHandle(which);
        return h == nullptr || h == INVALID_HANDLE_VALUE;
    };
    if (!unset(STD_OUTPUT_HANDLE) && !unset(STD_ERROR_HANDLE)) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (unset(STD_OUTPUT_HANDLE)) std::freopen("CONOUT$", "w", stdout);
    if (unset(STD_ERROR_HANDLE)) std::freopen("CONOUT$", "w", stderr);
}
#endif

// The viewer's own options, taken out of the command line; the rest goes to the toolkit.
//   --read-only        no cell can be edited
//   --log FILE         the write journal (and every other log line) is appended to FILE as well
struct Options {
    FrameOptions frame;
    std::string log_file;
};

struct Stop {
    int status;
};

Options take_options(int& argc, char** argv) {
    Options o;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(usage_text().c_str(), stdout);
            throw Stop{0};
        } else if (a == "--version") {
            std::printf("%s\n", version_line().c_str());
            throw Stop{0};
        } else if (a == "--read-only") {
            o.frame.read_only = true;
        } else if (a == "--log") {
            if (i + 1 >= argc) throw plantlib::ValueError("option --log needs a file name");
            o.log_file = argv[++i];
        } else if (a.starts_with("--log=")) {
            o.log_file = std::string(a.substr(6));
        } else {
            argv[out++] = argv[i];
        }
    }
    argv[out] = nullptr;
    argc = out;
    return o;
}

}  // namespace

// The start-up: table, symbolic names, application, window, event loop. Returns the exit status.
int main(int& argc, char** argv) {
#ifdef _WIN32
    attach_parent_console();
#endif
    Options options;
    try {
        options = take_options(argc, argv);
    } catch (const Stop& stop) {
        std::fflush(stdout);
        return stop.status;
    } catch (const std::exception& e) {
        return startup_failed(argc, argv, e);
    }
    try {
        plantlib::logging_setup(plantlib::LogLevel::info, options.log_file, false);
    } catch (const std::exception& e) {
        return startup_failed(argc, argv, e);
    }
    try {
        open_mem();
    } catch (const plantlib::NoTableError& e) {
        // The window says so and picks the table up once the control system has made it.
        options.frame.no_table_reason = QString::fromUtf8(e.what());
        startup_note(spdlog::level::warn, std::string(e.what()) + "; waiting for it");
    } catch (const plantlib::LibraryError& e) {
        return startup_failed(argc, argv, missing_library_text(e.what(), program_dir(argv)));
    } catch (const std::exception& e) {
        return startup_failed(argc, argv, e);
    }
    try {
        state().editor_active = false;
        // Symbolic names, before the application exists: from the first structure.hjson found,
        // else the first base.ini, else none (one line says so).
        state().ior_to_base = plantlib::startup_symbolic_names(std::cout);
        std::cout.flush();
        // The write journal goes to the log: standard error, and the file when one is named.
        plantlib::logging_reset();
        plantlib::logging_setup(plantlib::LogLevel::info, options.log_file);
        plantlib::log_info("{}: {} variables, {} symbolic names", version_line(), state().vars.size(),
                           state().ior_to_base.size());
    } catch (const std::exception& e) {
        return startup_failed(argc, argv, e);
    }
    QApplication app(argc, argv);
    MyFrame frame(options.frame);
    app.exec();
    return 0;
}

}  // namespace varlens

int main(int argc, char** argv) {
    // Paths and every other argument as UTF-8 (on Windows main() gets them in the ANSI code page).
    plantlib::io::Utf8Arguments utf8(argc, argv);
    return varlens::main(argc, argv);
}
