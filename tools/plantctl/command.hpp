#pragma once
// The plumbing shared by plantctl's sub-commands. Each cmd_*.cpp registers its sub-commands with a
// static Registration; main parses, runs the chosen callback and prints what it emitted.
#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "plantlib/value.hpp"

namespace plantctl {

// Adds sub-commands to the top-level app. `order` keeps --help listing stable across files.
struct Registration {
    Registration(int order, std::function<void(CLI::App&)> add);
};

// Buffered output: printed only when the command succeeds, so a failure never leaves a partial
// result on standard output.
void emit_json(const plantlib::Value& v);
void emit_json(const plantlib::NodeRecord& r);
void emit_raw(std::string_view bytes);
// Text composed with "\n" line ends, printed with the platform's (standard output is binary, so
// the bytes printed are the bytes composed: CR LF on Windows comes from here and from the library's
// writers, never from the C runtime).
void emit_text(std::string_view text);

// Streaming output for commands whose results may be unbounded: written and flushed at once.
void stream_json(const plantlib::NodeRecord& r);
void stream_json(const plantlib::Value& v);
void stream_raw(std::string_view bytes);

// For a command that runs until it is asked to stop and then ends cleanly: from catch_interrupts()
// on, Ctrl+C and SIGTERM only make interrupted() true; release_interrupts() restores the default.
void catch_interrupts();
bool interrupted() noexcept;
void release_interrupts();

// A file named on the command line must exist and be a readable plain file; otherwise this
// raises plantlib::FileError naming it (the library itself reads a missing INI file as empty).
void require_readable_file(const std::string& path);

}  // namespace plantctl
