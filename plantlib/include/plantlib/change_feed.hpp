#pragma once
// The change feed of the live table: the values of a chosen set of variables, numbered by a
// generation, and at each look at the table the variables whose value changed since the previous
// look. Every face that follows the table over time (plantctl shm watch and record, the web server,
// the broker publisher) looks through one of these, so they all agree on what counts as a change.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plantlib/filter.hpp"
#include "plantlib/libsh.hpp"
#include "plantlib/signals.hpp"

namespace plantlib {

// The variables of `table` that `filter` passes, by name or by their text in `symbolic`, in
// ascending code-point order of the names: the rows varlens lists for that filter text.
std::vector<std::string> matching_variable_names(const KelLibSh& table, const VariableFilter& filter,
                                                 const SignalNameMap& symbolic);

// The same value for a change report: equal by CellValue's ==, and a NaN that stays a NaN is no
// change (IEEE equality alone would report it at every look).
bool same_cell_value(const CellValue& a, const CellValue& b) noexcept;

class ChangeFeed {
public:
    struct Options {
        // A real counts as changed only when it moved by more than this from the value last
        // reported (so a slow drift is still reported once it adds up); 0 reports every change.
        // A NaN or an infinity appearing or going away is always a change.
        double real_deadband = 0.0;
        // The generation of the first snapshot. A caller that rebuilds its feed (a table that
        // came back) carries its numbering on so that readers of the old one see it go forward.
        std::uint64_t first_generation = 1;
    };

    // Binds the cells of `names` (in that order; KeyError for a name not in the table) and takes
    // the first snapshot. The table must outlive the feed.
    ChangeFeed(const KelLibSh& table, std::vector<std::string> names);
    ChangeFeed(const KelLibSh& table, std::vector<std::string> names, Options options);

    std::size_t size() const noexcept { return names_.size(); }
    const std::vector<std::string>& names() const noexcept { return names_; }
    const std::string& name(std::size_t i) const { return names_[i]; }
    char type(std::size_t i) const { return types_[i]; }
    CellValue::Kind kind(std::size_t i) const { return ShCell(nullptr, types_[i]).kind(); }
    const ShCell& cell(std::size_t i) const { return *cells_[i]; }
    // The position of a variable in the feed, or none.
    std::optional<std::size_t> index_of(std::string_view name) const noexcept;

    // The values read by the last look (or at construction): the current snapshot.
    std::span<const CellValue> values() const noexcept { return values_; }
    const CellValue& value(std::size_t i) const { return values_[i]; }
    // The value last reported as a change (or the first snapshot's): with a deadband this may
    // lag behind value(i) by up to the deadband.
    const CellValue& reported(std::size_t i) const { return reported_[i]; }
    // The snapshot's number: first_generation after construction, one more after every look
    // that found a change.
    std::uint64_t generation() const noexcept { return generation_; }

    // Reads every cell once and returns the positions (ascending) of the variables that changed
    // since they were last reported; valid until the next look. Empty when nothing changed.
    std::span<const std::uint32_t> look();
    // What the last look returned.
    std::span<const std::uint32_t> changed() const noexcept { return changed_; }

    // Binds the same variables in another opening of the table (the control system's table opened
    // again after it went away; the old one may be gone already), keeping the values, the generation and what was
    // reported, so that the next look reports what changed in between. False, with the feed unchanged, when one of the
    // variables is missing from `table` or has another type code there.
    bool rebind(const KelLibSh& table);

    // A deadband of its own for one real variable (ignored for the other kinds).
    void set_real_deadband(std::size_t i, double deadband);

private:
    std::vector<std::string> names_;
    std::vector<const ShCell*> cells_;
    std::vector<char> types_;  // kept apart from the cells, which go with their table
    std::vector<CellValue> values_;
    std::vector<CellValue> reported_;
    std::vector<double> deadbands_;  // empty while every deadband is 0
    std::vector<std::uint32_t> changed_;
    std::uint64_t generation_;
};

}  // namespace plantlib
