/*
 * Reports which of a fixed list of shared-memory cells have changed since they were last reported.
 * The constructor resolves each name to a cell pointer and a first value, and look() re-reads the
 * cells by position; one index means the same variable in names_, cells_, types_, values_ and
 * reported_. The pointers go into the table passed in, so rebind() has to succeed on a new table
 * before look() runs once the old one is gone.
 */
#include "plantlib/change_feed.hpp"

#include <algorithm>
#include <cmath>

namespace plantlib {

std::vector<std::string> matching_variable_names(const KelLibSh& table, const VariableFilter& filter,
                                                 const SignalNameMap& symbolic) {
    std::vector<std::string> names;
    for (const auto& name : table)
        if (filter.matches(name, symbolic.find(name))) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// NaN is unequal to itself, so without this case a cell holding NaN would be reported on every
// look.
bool same_cell_value(const CellValue& a, const CellValue& b) noexcept {
    if (a.is_real() && b.is_real() && std::isnan(a.as_real()) && std::isnan(b.as_real())) return true;
    return a == b;
}

ChangeFeed::ChangeFeed(const KelLibSh& table, std::vector<std::string> names)
    : ChangeFeed(table, std::move(names), Options{}) {}

ChangeFeed::ChangeFeed(const KelLibSh& table, std::vector<std::string> names, Options options)
    : names_(std::move(names)), generation_(options.first_generation) {
    cells_.reserve(names_.size());
    values_.reserve(names_.size());
    for (const auto& n : names_) {
        cells_.push_back(&table.cell(n));
        types_.push_back(cells_.back()->type());
        values_.push_back(cells_.back()->read());
    }
    // The starting values count as reported, so the first look() returns only later changes.
    reported_ = values_;
    changed_.reserve(names_.size());
    if (options.real_deadband != 0.0) deadbands_.assign(names_.size(), options.real_deadband);
}

std::optional<std::size_t> ChangeFeed::index_of(std::string_view name) const noexcept {
    // The names are the caller's order, usually sorted; a look-up is rare (one per write).
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return i;
    return std::nullopt;
}

// The new pointers are gathered aside, so on false the feed still uses the old table unchanged.
bool ChangeFeed::rebind(const KelLibSh& table) {
    std::vector<const ShCell*> cells;
    cells.reserve(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const ShCell* c = table.find(names_[i]);
        if (!c || c->type() != types_[i]) return false;
        cells.push_back(c);
    }
    cells_ = std::move(cells);
    return true;
}

void ChangeFeed::set_real_deadband(std::size_t i, double deadband) {
    if (deadbands_.empty()) deadbands_.assign(names_.size(), 0.0);
    deadbands_.at(i) = deadband;
}

namespace {

// Inside the deadband: both finite and no further apart than it.
bool within(const CellValue& now, const CellValue& before, double deadband) {
    if (deadband <= 0.0 || !now.is_real() || !before.is_real()) return false;
    const double a = now.as_real(), b = before.as_real();
    return std::isfinite(a) && std::isfinite(b) && std::fabs(a - b) <= deadband;
}

}  // namespace

std::span<const std::uint32_t> ChangeFeed::look() {
    changed_.clear();
    const std::size_t n = cells_.size();
    for (std::size_t i = 0; i < n; ++i) {
        values_[i] = cells_[i]->read();
        if (same_cell_value(values_[i], reported_[i])) continue;
        // The distance is taken from the last reported value, so slow drift still shows: with
        // deadband 0.5 and 10.0 reported, 10.3 is skipped and 10.6 is reported.
        if (!deadbands_.empty() && within(values_[i], reported_[i], deadbands_[i])) continue;
        reported_[i] = values_[i];
        changed_.push_back(static_cast<std::uint32_t>(i));
    }
    if (!changed_.empty()) ++generation_;
    // The span views changed_, which the next call overwrites.
    return changed_;
}

}  // namespace plantlib
