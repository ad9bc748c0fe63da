// Replays recorded stream files into the shared-memory table.
#include "replay.hpp"

#include <time.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <unordered_map>
#include <utility>

#include "libsh_table.hpp"
#include "plantlib/cp1250.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/stream_writers.hpp"
#include "plantlib/streams.hpp"

namespace plantemu {

namespace {

// The code a recorded value asks for when no base.ini names the variable: an integer a long, a
// real a double, a text a text field. A variable recorded both as integer and real is a double.
std::optional<char> code_of(const plantlib::Value& v) {
    if (v.is_int() || v.is_bool()) return 'L';
    if (v.is_real()) return 'D';
    if (v.is_text() || v.is_bytes()) return '$';
    return std::nullopt;
}

struct Column {
    std::string name;
    std::optional<char> code;
};

// Every member name but "t", in order of first appearance over all files, with its code.
std::vector<Column> recorded_columns(const ReplayOptions& o) {
    std::vector<Column> cols;
    std::unordered_map<std::string, std::size_t> at;
    for (const auto& file : o.files) {
        for (const auto& r : plantlib::read_stream_file(file)) {
            for (const auto& [key, value] : r) {
                if (key == plantlib::time_field) continue;
                auto [it, added] = at.emplace(key, cols.size());
                if (added) cols.push_back({key, std::nullopt});
                Column& c = cols[it->second];
                const auto code = code_of(value);
                if (!code) continue;
                if (!c.code || (*c.code == 'L' && *code == 'D')) c.code = code;
                else if (*c.code != *code && !(*c.code == 'D' && *code == 'L'))
                    throw plantlib::TypeError(file + ": \"" + key + "\" is recorded both as " +
                                              (*c.code == '$' ? "text" : "number") + " and as " +
                                              (*code == '$' ? "text" : "number"));
            }
        }
    }
    for (Column& c : cols) {
        if (const auto known = o.codes.find(c.name); known != o.codes.end()) c.code = known->second;
        if (!c.code) c.code = 'L';  // recorded as null only
    }
    return cols;
}

// Writes one recorded value into its cell, converted to the cell's kind.
void put(libsh_item& it, const plantlib::Value& v, const std::string& name, const std::string& where) {
    if (v.is_null()) return;
    if (it.type == '$') {
        if (!v.is_text() && !v.is_bytes())
            throw plantlib::TypeError(where + ": \"" + name + "\" is a text variable, recorded " + std::string(v.kind_name()));
        const std::string bytes = v.is_text() ? plantlib::cp1250_encode(v.as_text()) : v.as_bytes().data;
        if (bytes.size() > sizeof it.data)
            throw plantlib::ValueError(where + ": \"" + name + "\" holds " + std::to_string(bytes.size()) +
                                       " bytes in Windows-1250, more than the 64 of a text cell");
        libsh_table::put_text(it, bytes);
        return;
    }
    if (!v.is_number() && !v.is_bool())
        throw plantlib::TypeError(where + ": \"" + name + "\" is a numeric variable, recorded " + std::string(v.kind_name()));
    if (it.type == 'D') {
        libsh_table::put_real(it, v.is_bool() ? (v.as_bool() ? 1.0 : 0.0) : v.to_double());
    } else if (v.is_real()) {
        const double d = v.as_real();
        // A real recorded for an integer cell (a base.ini code against a recording): the nearest integer.
        libsh_table::put_int(it, std::isfinite(d) ? static_cast<std::int64_t>(std::llround(d)) : 0);
    } else {
        libsh_table::put_int(it, v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int());
    }
}

timespec add_seconds(timespec t, double s) {
    const auto ns = static_cast<long long>(std::llround(s * 1e9));
    long long total = static_cast<long long>(t.tv_nsec) + ns % 1'000'000'000LL;
    t.tv_sec += static_cast<time_t>(ns / 1'000'000'000LL + total / 1'000'000'000LL);
    total %= 1'000'000'000LL;
    if (total < 0) {
        total += 1'000'000'000LL;
        --t.tv_sec;
    }
    t.tv_nsec = static_cast<long>(total);
    return t;
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Sleeps until the time or a signal (the handlers are installed without SA_RESTART).
void sleep_until(const timespec& due, const volatile std::sig_atomic_t& stop) {
    while (!stop) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!before(now, due)) return;
        sleep_until_monotonic(due);
    }
}

double time_of(const plantlib::NodeRecord& r) {
    const plantlib::Value* t = r.find(plantlib::time_field);
    return t && t->is_number() ? t->to_double() : 0.0;
}

}  // namespace

int replay(const ReplayOptions& o, const volatile std::sig_atomic_t& stop) {
    const std::vector<Column> cols = recorded_columns(o);
    auto table = libsh_table::Table::create(o.name, static_cast<std::uint32_t>(cols.size()), o.mode, o.replace);
    table.remove_on_destroy();
    std::unordered_map<std::string, libsh_item*> cells;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        libsh_item& it = table.items()[i];
        libsh_table::set_item(it, cols[i].name, *cols[i].code);
        if (*cols[i].code == '$') libsh_table::put_text(it, std::string_view(""));  // a null data() would reach memcpy
        else if (*cols[i].code == 'D') libsh_table::put_real(it, 0);
        else libsh_table::put_int(it, 0);
        cells.emplace(cols[i].name, &it);
    }
    table.publish();
    std::cout << "plantemu: " << o.name << " holds " << table.count() << " recorded variables; replaying "
              << o.files.size() << (o.files.size() == 1 ? " file" : " files") << " at " << o.speed
              << " times the recorded pace" << (o.loop ? ", over and over," : "") << " until interrupted" << std::endl;

    do {
        std::vector<plantlib::RecordStream> inputs;
        for (const auto& f : o.files) inputs.push_back(plantlib::read_stream_file(f));
        plantlib::RecordStream merged = plantlib::merge_iterables_by_t(std::move(inputs));
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        std::optional<double> t0;
        double t_last = 0;
        std::size_t n = 0;
        while (!stop) {
            const std::optional<plantlib::NodeRecord> r = merged.next();
            if (!r) break;
            ++n;
            const double t = time_of(*r);
            if (!t0) t0 = t;
            t_last = t;
            sleep_until(add_seconds(start, (t - *t0) / o.speed), stop);
            if (stop) break;
            const std::string where = "record " + std::to_string(n) + " (t " + std::to_string(t) + ")";
            for (const auto& [key, value] : *r) {
                if (key == plantlib::time_field) continue;
                // A file that changed after the table was made: what it added has no cell.
                if (const auto cell = cells.find(key); cell != cells.end()) put(*cell->second, value, key, where);
            }
        }
        // A loop that found no record would only spin.
        if (n == 0) break;
        // The last record stands as long as the records did on average before the replay starts
        // over, so evenly spaced samples loop without a seam.
        if (o.loop && n > 1) sleep_until(add_seconds(start, (t_last - *t0) * static_cast<double>(n) / static_cast<double>(n - 1) / o.speed), stop);
    } while (o.loop && !stop);

    // The last values stay until the emulator is interrupted.
    while (!stop) {
        timespec due{};
        clock_gettime(CLOCK_MONOTONIC, &due);
        sleep_until(add_seconds(due, 3600), stop);
    }
    std::cout << "plantemu: removed " << o.name << std::endl;
    return 0;
}

}  // namespace plantemu
