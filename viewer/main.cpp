// varlens: opens the control system's shared-memory table, loads the symbolic names, and shows the
// window until it is closed.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "frame.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/logging.hpp"
#include "plantlib/streams.hpp"
#include "plantlib/symbolic_names.hpp"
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

// A start-up failure reaches the operator on standard error and, where a screen is there to show
// it, in a message box; the process then ends with status 1.
int startup_failed(int& argc, char** argv, const std::exception& e) {
    std::fprintf(stderr, "varlens: %s\n", e.what());
    std::fflush(stderr);
    if (can_show_message_box(argc, argv)) {
        QApplication app(argc, argv);
        QMessageBox::critical(nullptr, program_title(), QString::fromUtf8(e.what()));
    }
    return 1;
}

// The viewer's own options, taken out of the command line; the rest goes to the toolkit.
//   --read-only        no cell can be edited
//   --log FILE         the write journal (and every other log line) is appended to FILE as well
//   --record FILE      records the table's variables into FILE from the start, as Record… does
//   FILE               a recording (.jsons, .msgpack, their .xz, .dat) opened in a window of its own
struct Options {
    FrameOptions frame;
    std::string log_file;
    std::vector<std::string> recordings;
    std::string record_into;
};

bool names_a_recording(std::string_view a) {
    if (a.empty() || a.front() == '-') return false;
    try {
        plantlib::stream_form_for_reading(std::string(a));
        return true;
    } catch (const plantlib::ValueError&) {
        return false;
    }
}

Options take_options(int& argc, char** argv) {
    Options o;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--read-only") {
            o.frame.read_only = true;
        } else if (a == "--log") {
            if (i + 1 >= argc) throw plantlib::ValueError("option --log needs a file name");
            o.log_file = argv[++i];
        } else if (a.starts_with("--log=")) {
            o.log_file = std::string(a.substr(6));
        } else if (a == "--record") {
            if (i + 1 >= argc) throw plantlib::ValueError("option --record needs a file name");
            o.record_into = argv[++i];
        } else if (names_a_recording(a)) {
            o.recordings.emplace_back(a);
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
    Options options;
    try {
        options = take_options(argc, argv);
    } catch (const std::exception& e) {
        return startup_failed(argc, argv, e);
    }
    try {
        open_mem();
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
        plantlib::logging_setup(plantlib::LogLevel::info, options.log_file);
    } catch (const std::exception& e) {
        return startup_failed(argc, argv, e);
    }
    QApplication app(argc, argv);
    MyFrame frame(options.frame);
    for (const std::string& file : options.recordings) frame.open_recording(QString::fromLocal8Bit(file.c_str()));
    if (!options.record_into.empty() && !frame.start_recording(QString::fromLocal8Bit(options.record_into.c_str())))
        std::fprintf(stderr, "varlens: %s\n", frame.status_text().toLocal8Bit().constData());
    app.exec();
    return 0;
}

}  // namespace varlens

int main(int argc, char** argv) { return varlens::main(argc, argv); }
