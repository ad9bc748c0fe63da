#include "viewer_state.hpp"

#include <QElapsedTimer>

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>

#include "plantlib/cell_text.hpp"

namespace varlens {

using plantlib::CellValue;

ViewerState& state() {
    static ViewerState s;
    return s;
}

void MemCache::reset(std::size_t n) {
    value_.assign(n, CellValue());
    has_.assign(n, false);
}

std::optional<CellValue> MemCache::get(std::string_view name) const {
    const auto& idx = state().var_index;
    const auto it = idx.find(name);
    if (it == idx.end() || static_cast<std::size_t>(it->second) >= has_.size()) return std::nullopt;
    if (const CellValue* v = find(it->second)) return *v;
    return std::nullopt;
}

void open_mem(const std::string& library) {
    auto& st = state();
    st.var_index.clear();
    st.vars.clear();
    st.mem_cache.reset(0);
    st.changed_at.clear();
    st.changed_by_write.clear();
    st.change_tracks.clear();
    st.last_change = 0;
    // libsh keeps one table per process: the old one is closed before the new one is opened.
    st.mem.reset();
    st.mem = std::make_unique<plantlib::KelLibSh>(plantlib::KelLibSh::open_existing(library));
    // The names live in the table object, which stays put behind the pointer, so the views and
    // the index built on them stay valid as long as this table is open.
    st.vars.reserve(st.mem->size());
    for (const std::string& name : st.mem->keys()) st.vars.push_back(Variable{name, &st.mem->cell(name)});
    for (std::size_t i = 0; i < st.vars.size(); ++i) st.var_index.emplace(st.vars[i].name, static_cast<int>(i));
    st.mem_cache.reset(st.vars.size());
    st.changed_at.assign(st.vars.size(), 0);
    st.changed_by_write.assign(st.vars.size(), false);
    // The first changes after opening tell how a variable moves; they stand out only as flips.
    st.change_tracks.assign(st.vars.size(), ChangeTrack{now_ms(), 0});
}

qint64 now_ms() {
    const auto& st = state();
    if (st.clock) return st.clock();
    static QElapsedTimer since_start = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // 0 stands for "never changed".
    return since_start.elapsed() + 1;
}

namespace {

// The size of a numeric change, or none for texts and for changes from or to a value that is not
// finite.
std::optional<double> change_size(const CellValue& before, const CellValue& after) {
    if (before.kind() != after.kind() || before.is_bytes()) return std::nullopt;
    const double d = before.is_int()
                         ? std::abs(static_cast<double>(after.as_int()) - static_cast<double>(before.as_int()))
                         : std::abs(after.as_real() - before.as_real());
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

bool is_flip(const CellValue& before, const CellValue& after) {
    const auto binary = [](const CellValue& v) { return v.is_int() && (v.as_int() == 0 || v.as_int() == 1); };
    return binary(before) && binary(after);
}

void stand_out(int var, bool by_write) {
    auto& st = state();
    const auto i = static_cast<std::size_t>(var);
    st.last_change = st.changed_at[i] = now_ms();
    st.changed_by_write[i] = by_write;
}

}  // namespace

void note_change(int var, const CellValue& before, const CellValue& after) {
    auto& st = state();
    const auto i = static_cast<std::size_t>(var);
    if (i >= st.change_tracks.size()) return;
    ChangeTrack& track = st.change_tracks[i];
    const qint64 now = now_ms();
    const std::optional<double> size = change_size(before, after);
    const bool after_quiet = now - track.last_change >= quiet_ms;
    const bool step = size && track.mean_step > 0 && *size > step_factor * track.mean_step;
    const bool stands_out = after_quiet || step || is_flip(before, after);
    // A step counts into the usual change only a little, so a second step stands out too.
    if (size)
        track.mean_step = track.mean_step > 0
                              ? track.mean_step + (std::min(*size, step_factor * track.mean_step) - track.mean_step) / 4
                              : *size;
    track.last_change = now;
    if (stands_out && st.highlight_changes) stand_out(var, false);
}

void note_write(int var) {
    auto& st = state();
    if (static_cast<std::size_t>(var) >= st.changed_at.size()) return;
    st.change_tracks[static_cast<std::size_t>(var)].last_change = now_ms();
    if (st.highlight_changes) stand_out(var, true);
}

QColor change_highlight(qint64 age_ms, bool by_write) {
    if (age_ms < 0 || age_ms >= highlight_ms) return {};
    // A pale tint fading to clear: the text stays readable on any row at any moment of the fade,
    // and a column of them does not shout.
    const double left = 1.0 - static_cast<double>(age_ms) / static_cast<double>(highlight_ms);
    const int alpha = static_cast<int>(std::lround(120 * left));
    return by_write ? QColor(70, 140, 255, alpha) : QColor(255, 190, 40, alpha);
}

bool same_value(const CellValue& a, const CellValue& b) noexcept {
    if (a == b) return true;
    return a.is_real() && b.is_real() && std::isnan(a.as_real()) && std::isnan(b.as_real());
}

const QString& type_tooltip(char type) {
    // One text per type code, made once: value cells get it again on every change.
    static std::array<QString, 256> texts;
    QString& t = texts[static_cast<unsigned char>(type)];
    if (t.isEmpty())
        t = QStringLiteral("type ") + QChar::fromLatin1(type) + QStringLiteral(": ") +
            QString::fromStdString(plantlib::cell_type_description(type));
    return t;
}

void say(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void report_failure(std::string_view what, const std::exception& e) {
    std::fprintf(stderr, "varlens: %.*s failed: %s\n", static_cast<int>(what.size()), what.data(), e.what());
    std::fflush(stderr);
}

}  // namespace varlens
