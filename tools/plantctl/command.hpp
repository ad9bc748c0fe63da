#pragma once
// The plumbing shared by plantctl's commands. Each cmd_<command>.cpp adds one top-level command
// with its sub-commands; main adds them in the order of its list (the order --help shows), parses,
// runs the chosen callback and prints what it emitted.
#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "plantlib/files.hpp"
#include "plantlib/signals.hpp"
#include "plantlib/value.hpp"

namespace plantctl {

void add_ini(CLI::App& app);
void add_signals(CLI::App& app);
void add_silo_to_bin(CLI::App& app);
void add_structure(CLI::App& app);
void add_symbolic_names(CLI::App& app);
void add_parameters(CLI::App& app);
void add_exchange(CLI::App& app);
void add_placements(CLI::App& app);
void add_shm(CLI::App& app);
// shm publish, a sub-command of shm (cmd_shm_publish.cpp).
void add_shm_publish(CLI::App& shm);
// shm serve (cmd_shm_serve.cpp), added by add_shm.
void add_shm_serve(CLI::App& shm);
void add_streams(CLI::App& app);

// Buffered output: printed only when the command succeeds, so a failure never leaves a partial
// result on standard output.
void emit_json(const plantlib::Value& v);
void emit_json(const plantlib::NodeRecord& r);
void emit_raw(std::string_view bytes);
// Text composed with "\n" line ends, printed with the platform's (standard output is binary, so
// the bytes printed are the bytes composed: CR LF on Windows comes from here and from the library's
// writers, never from the C runtime).
void emit_text(std::string_view text);

// Talk that is not a result (what was looked for and not found, what was passed over): each line
// of `lines` on standard error with "plantctl: " before it, at once.
void say_on_stderr(std::string_view lines);

// Streaming output for commands whose results may be unbounded: written and flushed at once.
void stream_json(const plantlib::NodeRecord& r);
void stream_json(const plantlib::Value& v);
void stream_raw(std::string_view bytes);

// For a command that runs until it is asked to stop and then ends cleanly: from catch_interrupts()
// on, Ctrl+C and SIGTERM only make interrupted() true; release_interrupts() restores the default.
void catch_interrupts();
bool interrupted() noexcept;
void release_interrupts();

// The silo wiring of the base.ini an option named (--silo-to-bin), or none when it named none; the
// file must be readable as plantlib::require_readable_file says.
std::optional<plantlib::SiloToBin> silo_wiring(const std::string& base_ini);

// A map as one JSON object, in the map's order: variable name -> text, key -> record.
plantlib::NodeRecord as_record(const plantlib::SignalNameMap& names);
plantlib::NodeRecord as_record(const plantlib::OrderedMap<plantlib::NodeRecord>& records);

}  // namespace plantctl
