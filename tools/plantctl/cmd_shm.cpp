// plantctl shm: the control system's shared-memory variable table on the command line.
// Each variable prints as {"name": ..., "type": <type code>, "value": ...}; texts are decoded from
// Windows-1250. Typed values go through the same conversions as the viewer's value column.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command.hpp"
#include "plantlib/cell_text.hpp"
#include "plantlib/libsh.hpp"

namespace {

using plantlib::CellValue;
using plantlib::KelLibSh;

plantlib::NodeRecord variable_json(const std::string& name, char type, const CellValue& v) {
    plantlib::NodeRecord r;
    r.set("name", plantlib::Value(name));
    r.set("type", plantlib::Value(std::string(1, type)));
    switch (v.kind()) {
        case CellValue::Kind::integer: r.set("value", plantlib::Value(v.as_int())); break;
        case CellValue::Kind::real: r.set("value", plantlib::Value(v.as_real())); break;
        case CellValue::Kind::bytes: r.set("value", plantlib::Value(plantlib::decode_cell_bytes(v.as_bytes()))); break;
    }
    return r;
}

// The viewer's filter: lower case, trimmed, then cut at every "|" (or, without one, at every ","),
// empty pieces dropped. A name matches when there are no pieces or one of them occurs in its
// lower-case form. Letter case is folded for ASCII letters only: variable names are ASCII.
std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::vector<std::string> filter_pieces(const std::string& text) {
    std::string s = ascii_lower(text);
    const auto is_ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && is_ws(s.back())) s.pop_back();
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), is_ws));
    if (s.empty()) return {};
    const char sep = s.find('|') != std::string::npos ? '|' : ',';
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const auto end = s.find(sep, start);
        std::string piece = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty() && std::find(pieces.begin(), pieces.end(), piece) == pieces.end())
            pieces.push_back(std::move(piece));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces;
}

// The matching names in ascending code-point order (byte order of UTF-8), as the viewer lists them.
std::vector<std::string> matching_names(const KelLibSh& mem, const std::string& filter) {
    const auto pieces = filter_pieces(filter);
    std::vector<std::string> names;
    for (const auto& name : mem) {
        if (pieces.empty()) {
            names.push_back(name);
            continue;
        }
        const std::string lower = ascii_lower(name);
        for (const auto& p : pieces)
            if (lower.find(p) != std::string::npos) {
                names.push_back(name);
                break;
            }
    }
    std::sort(names.begin(), names.end());
    return names;
}

volatile std::sig_atomic_t interrupted = 0;
extern "C" void on_interrupt(int) { interrupted = 1; }

// Same value for the purpose of a change report: a NaN that stays NaN is no change.
bool same(const CellValue& a, const CellValue& b) {
    if (a.is_real() && b.is_real() && a.as_real() != a.as_real() && b.as_real() != b.as_real()) return true;
    return a == b;
}

void add_shm(CLI::App& app) {
    auto* shm = app.add_subcommand(
        "shm", "The control system's shared-memory variable table (loaded through libsh.so; the stand-in "
               "reads the object named by LIBSH_NAME).");
    shm->require_subcommand(1);

    auto filter = std::make_shared<std::string>();
    auto* list = shm->add_subcommand(
        "list", "Every variable whose name matches FILTER, in code-point order of the names, one JSON line each.");
    list->add_option("FILTER", *filter,
                     "pieces separated by \"|\" (or else \",\"); a name matches when it contains one of them, "
                     "letter case ignored; empty: every variable");
    list->callback([filter] {
        const KelLibSh mem;
        for (const auto& name : matching_names(mem, *filter)) {
            const auto& cell = mem.cell(name);
            plantctl::emit_json(variable_json(name, cell.type(), cell.read()));
        }
    });

    auto name = std::make_shared<std::string>();
    auto* get = shm->add_subcommand("get", "One variable's current value.");
    get->add_option("NAME", *name, "variable name, exact letter case")->required();
    get->callback([name] {
        const KelLibSh mem;
        const auto& cell = mem.cell(*name);
        plantctl::emit_json(variable_json(*name, cell.type(), cell.read()));
    });

    auto value = std::make_shared<std::string>();
    auto* set = shm->add_subcommand(
        "set", "Write VALUE into a variable, converted by the variable's kind as the viewer's value column "
               "does, and print what the table then holds (an integer reduced to the cell's width).");
    set->add_option("NAME", *name, "variable name, exact letter case")->required();
    set->add_option("VALUE", *value, "integer, real or text (stored in Windows-1250, at most 64 bytes)")
        ->required();
    set->callback([name, value] {
        KelLibSh mem;
        const auto& cell = mem.cell(*name);
        cell.write(plantlib::cell_value_from_text(*value, cell.kind()), *name);
        plantctl::emit_json(variable_json(*name, cell.type(), cell.read()));
    });

    struct WatchOptions {
        std::string filter;
        int interval_ms = 100;
        bool initial = false;
    };
    auto w = std::make_shared<WatchOptions>();
    auto* watch = shm->add_subcommand(
        "watch", "Print every change of the matching variables as a JSON line, until interrupted (Ctrl+C).");
    watch->add_option("FILTER", w->filter, "as for list");
    watch->add_option("--interval", w->interval_ms, "milliseconds between two looks at the table")
        ->check(CLI::Range(1, 3'600'000));
    watch->add_flag("--initial", w->initial, "print every matching variable once before the first change");
    watch->callback([w] {
        const KelLibSh mem;
        std::vector<const plantlib::ShCell*> cells;
        const auto names = matching_names(mem, w->filter);
        for (const auto& n : names) cells.push_back(&mem.cell(n));
        std::vector<CellValue> last;
        last.reserve(cells.size());
        for (std::size_t i = 0; i < cells.size(); ++i) {
            last.push_back(cells[i]->read());
            if (w->initial) plantctl::stream_json(variable_json(names[i], cells[i]->type(), last[i]));
        }
        std::signal(SIGINT, on_interrupt);
        std::signal(SIGTERM, on_interrupt);
        while (!interrupted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(w->interval_ms));
            for (std::size_t i = 0; i < cells.size() && !interrupted; ++i) {
                const CellValue v = cells[i]->read();
                if (same(v, last[i])) continue;
                last[i] = v;
                plantctl::stream_json(variable_json(names[i], cells[i]->type(), v));
            }
        }
    });
}

plantctl::Registration reg(60, add_shm);

}  // namespace
