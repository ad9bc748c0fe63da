#pragma once
// The viewer's process-wide state, without widgets: the opened shared-memory table and its
// variables, the values last shown, the symbolic names, when values changed, and the few messages
// the viewer prints.
#include <QColor>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plantlib/libsh.hpp"
#include "plantlib/signals.hpp"

namespace varlens {

// Variable name -> symbolic text shown beside it (what the variable is wired to).
using plantlib::SignalNameMap;

// One variable of the opened table, bound once: its name and its cell in shared memory.
struct Variable {
    std::string_view name;  // owned by the table object
    const plantlib::ShCell* cell;
};

// The value last shown in each variable's value cell, kept per variable of the table (entries are
// added and overwritten, never removed, so a variable the filter hides keeps its entry).
// Shared-memory texts are kept as their raw bytes: Windows-1250 decoding is a function of the
// bytes, so equal bytes always show the same text, and comparing bytes spares a decode per row
// and tick. A change of bytes that decodes to the same text is redrawn, which shows the same text.
class MemCache {
public:
    // Forgets everything; room for `n` variables.
    void reset(std::size_t n);
    // The value last shown for variable `var` (index in state().vars), or null.
    const plantlib::CellValue* find(int var) const noexcept {
        return has_[static_cast<std::size_t>(var)] ? &value_[static_cast<std::size_t>(var)] : nullptr;
    }
    void set(int var, const plantlib::CellValue& v) noexcept {
        value_[static_cast<std::size_t>(var)] = v;
        has_[static_cast<std::size_t>(var)] = true;
    }
    // By name; none when the variable was never shown or is not in the table.
    std::optional<plantlib::CellValue> get(std::string_view name) const;

private:
    std::vector<plantlib::CellValue> value_;
    std::vector<bool> has_;
};

// How a variable's value has been moving, for telling a change that means something (a digital
// flip, a step, the first change after a quiet while) from one more tick of a moving value.
struct ChangeTrack {
    qint64 last_change = 0;  // when its shown value last changed, or the table was opened
    double mean_step = 0;    // running mean of the sizes of its numeric changes; 0: none yet
};

// `mem` is opened first of all (open_mem); `ior_to_base` is filled before any window exists and
// not changed afterwards.
struct ViewerState {
    std::unique_ptr<plantlib::KelLibSh> mem;
    // The table's variables in table order, and the index of each name in it.
    std::vector<Variable> vars;
    std::unordered_map<std::string_view, int> var_index;
    MemCache mem_cache;
    SignalNameMap ior_to_base;
    // Set while the delegate has a cell editor open (the refresh then leaves the value cell at the
    // current position alone).
    bool editor_active = false;
    // When each variable's value last stood out (now_ms(); 0: not since the table was opened),
    // whether the operator's own write made it stand out, and the latest of these times: the
    // delegate fades such a value cell out from it. How each variable has been moving decides
    // whether a change stands out (note_change).
    std::vector<qint64> changed_at;
    std::vector<bool> changed_by_write;
    std::vector<ChangeTrack> change_tracks;
    qint64 last_change = 0;
    // View menu: changes stand out at all; reals shown rounded (the editor keeps the full text).
    bool highlight_changes = true;
    bool round_reals = false;
    // The clock of the change times, in milliseconds; empty: a monotonic clock. Tests set it.
    std::function<qint64()> clock;
};
ViewerState& state();

// Opens the shared-memory table (the platform's libsh when `library` is empty) and binds every
// variable; replaces a table opened before and forgets what was shown of it. Errors of KelLibSh
// reach the caller; NoTableError when the control system has no table (none, or an empty one),
// and then no table is open.
void open_mem(const std::string& library = {});

// Milliseconds on the change clock (state().clock when set), never 0.
qint64 now_ms();

// How long a changed value cell stands out.
inline constexpr qint64 highlight_ms = 3000;
// A change after this long without one stands out however small it is.
inline constexpr qint64 quiet_ms = 1000;
// A change this many times larger than the variable's usual change is a step and stands out.
inline constexpr double step_factor = 6.0;

// Takes note that the shown value of variable `var` went from `before` to `after` (update_row
// calls it): the value cell stands out when the change is a digital flip (0 <-> 1), a text's
// change or any change after quiet_ms without one, or a step of a moving value; one more small
// move of a value that moves every tick does not. Nothing stands out while the View menu's
// switch is off.
void note_change(int var, const plantlib::CellValue& before, const plantlib::CellValue& after);
// The operator's own write into variable `var` stands out in any case.
void note_write(int var);

// The background of a value cell that stood out age_ms ago: a pale tint, strongest at once,
// fading to nothing at highlight_ms; a cooler one for the operator's own write. An invalid
// colour when there is nothing to show.
QColor change_highlight(qint64 age_ms, bool by_write = false);

// Whether two values read from a cell show the same value: a NaN is the same as a NaN (unlike
// operator==, which the refresh uses, so a NaN cell is redrawn on every tick but does not stand out).
bool same_value(const plantlib::CellValue& a, const plantlib::CellValue& b) noexcept;

// The tooltip of a type cell: the type code, the cell's width and range ("type B: unsigned 8-bit
// cell, 0..255").
const QString& type_tooltip(char type);

// Prints one line to standard output at once (the viewer's few messages go there).
void say(std::string_view line);

// Failures inside a handler must not escape into the event loop: they are reported on standard
// error ("varlens: <what> failed: ...") and the window goes on working.
void report_failure(std::string_view what, const std::exception& e);

}  // namespace varlens
