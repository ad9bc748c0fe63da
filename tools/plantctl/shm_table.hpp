#pragma once
// How plantctl's shm commands reach the table: opened once, a missing table an error or, with
// --wait, waited for; a variable looked up by its name with a suggestion when it is mistyped.
#include <CLI/CLI.hpp>

#include <optional>
#include <string_view>

#include "plantlib/libsh.hpp"

namespace plantctl {

// Adds "--wait" to a command that reads the table: wait for the table to appear instead of
// failing when the control system is not running yet.
CLI::Option* add_wait_flag(CLI::App& command, bool& wait);

// The control system's table (KelLibSh::open_existing). Without `wait` a missing table is the
// library's NoTableError, "no shared-memory table in <library> (is the control system running?)",
// which plantctl prints as its error. With `wait` it says once on standard error that it waits,
// looks again four times a second until the table is there, and says when it is; Ctrl+C or
// SIGTERM end the wait, and then it returns nothing. From a wait on, interruptions are caught
// (catch_interrupts), so a command that runs until interrupted goes on without a gap.
std::optional<plantlib::KelLibSh> open_table(bool wait = false);

// The cell of a variable; a name not in the table is a KeyError naming it, with the names it may
// have meant ("no variable 'sys_mode' in the shared-memory table; did you mean SYS_MODE?").
const plantlib::ShCell& variable_cell(const plantlib::KelLibSh& table, std::string_view name);

}  // namespace plantctl
