#include "viewer_state.hpp"

#include <QElapsedTimer>

#include <array>
#include <cmath>
#include <cstdio>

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
    st.last_change = 0;
    // libsh keeps one table per process: the old one is closed before the new one is opened.
    st.mem.reset();
    st.mem = std::make_unique<plantlib::KelLibSh>(library);
    // The names live in the table object, which stays put behind the pointer, so the views and
    // the index built on them stay valid as long as this table is open.
    st.vars.reserve(st.mem->size());
    for (const std::string& name : st.mem->keys()) st.vars.push_back(Variable{name, &st.mem->cell(name)});
    for (std::size_t i = 0; i < st.vars.size(); ++i) st.var_index.emplace(st.vars[i].name, static_cast<int>(i));
    st.mem_cache.reset(st.vars.size());
    st.changed_at.assign(st.vars.size(), 0);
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

QColor change_highlight(qint64 age_ms) {
    if (age_ms < 0 || age_ms >= highlight_ms) return {};
    // Amber, from nearly opaque to clear: readable text on any row at any moment of the fade.
    const double left = 1.0 - static_cast<double>(age_ms) / static_cast<double>(highlight_ms);
    return QColor(255, 196, 0, static_cast<int>(std::lround(200 * left)));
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
