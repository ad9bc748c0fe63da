#include "shm_table.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "command.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/filter.hpp"

namespace plantctl {

CLI::Option* add_wait_flag(CLI::App& command, bool& wait) {
    return command.add_flag("--wait", wait,
                            "when there is no shared-memory table yet (the control system not running), wait "
                            "for it instead of failing");
}

std::optional<plantlib::KelLibSh> open_table(bool wait) {
    if (!wait) return plantlib::KelLibSh::open_existing();
    catch_interrupts();
    // Loaded for the whole wait, so the library is not loaded afresh for every look and can keep
    // what it said about the missing table to itself the second time.
    const plantlib::SharedLibrary kept_loaded(plantlib::KelLibSh::default_library());
    bool told = false;
    while (!interrupted()) {
        try {
            plantlib::KelLibSh table = plantlib::KelLibSh::open_existing();
            if (told) say_on_stderr("the shared-memory table is there: " + std::to_string(table.size()) + " variables");
            return table;
        } catch (const plantlib::NoTableError& e) {
            if (!told) say_on_stderr(std::string(e.what()) + "; waiting for it (Ctrl+C to stop)");
            told = true;
        }
        // Short sleeps, so that an interruption ends the wait at once.
        for (int i = 0; i < 25 && !interrupted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

namespace {

// Edits (insertions, deletions, replacements of a byte) that turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The names someone typing `name` may have meant: those equal to it but for letter case, else the
// nearest few within a couple of typing slips (letter case ignored).
std::vector<std::string> names_meant(const plantlib::KelLibSh& table, std::string_view name) {
    std::string typed;
    try {
        typed = plantlib::unicode_lower(name);
    } catch (const plantlib::EncodingError&) {
        return {};
    }
    std::vector<std::string> same_letters;
    std::vector<std::pair<std::size_t, std::string>> near;
    const std::size_t slips = typed.size() < 4 ? 0 : typed.size() < 8 ? 1 : 2;
    for (const auto& candidate : table) {
        const std::string lower = plantlib::unicode_lower(candidate);
        if (lower == typed) {
            same_letters.push_back(candidate);
        } else if (slips > 0 && lower.size() + slips >= typed.size() && lower.size() <= typed.size() + slips) {
            if (const auto d = edit_distance(typed, lower); d <= slips) near.emplace_back(d, candidate);
        }
    }
    if (!same_letters.empty()) {
        std::sort(same_letters.begin(), same_letters.end());
        return same_letters;
    }
    std::sort(near.begin(), near.end());
    std::vector<std::string> meant;
    for (std::size_t i = 0; i < near.size() && i < 3; ++i) meant.push_back(near[i].second);
    return meant;
}

}  // namespace

const plantlib::ShCell& variable_cell(const plantlib::KelLibSh& table, std::string_view name) {
    if (const auto* cell = table.find(name)) return *cell;
    std::string message = "no variable '" + std::string(name) + "' in the shared-memory table";
    const auto meant = names_meant(table, name);
    for (std::size_t i = 0; i < meant.size(); ++i)
        message += (i == 0 ? "; did you mean " : i + 1 == meant.size() ? " or " : ", ") + meant[i];
    if (!meant.empty()) message += "?";
    throw plantlib::KeyError(message);
}

}  // namespace plantctl
