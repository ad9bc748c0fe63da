// The window's costs over a plant-sized table: 20,000 variables, 1% of them changed between ticks
// (written as the control system writes them, straight into the shared-memory object).
#include <QApplication>
#include <QLineEdit>
#include <QTableWidget>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame.hpp"
#include "libsh_table.hpp"
#include "viewer_state.hpp"

namespace {

constexpr int variables = 20000;

struct Fixture {
    libsh_table::Table shm;
    std::unique_ptr<varlens::MyFrame> frame;
    std::mt19937 rng{42};
    int tick = 0;

    Fixture() {
        const std::string object = "/varlens-bench-" + std::to_string(getpid());
        setenv(LIBSH_NAME_ENV, object.c_str(), 1);
        shm = libsh_table::Table::create(object, variables, 0600, true);
        shm.remove_on_destroy();
        // A plant-like mix: mostly binary I/O, then analog reals, counters, set points and texts.
        static const struct {
            const char* prefix;
            char type;
        } kinds[] = {{"IORSH_DI_", 'B'}, {"IORSH_DO_", 'B'}, {"IORSH_AI_", 'D'}, {"IORSH_AO_", 'D'},
                     {"CNT_", 'L'},      {"SP_", 'W'},       {"TEMP_", 'M'},     {"TXT_", '$'}};
        for (int i = 0; i < variables; ++i) {
            const auto& k = kinds[i % 8];
            char name[64];
            std::snprintf(name, sizeof name, "%s%05d", k.prefix, i);
            auto& it = shm.items()[i];
            libsh_table::set_item(it, name, k.type);
            change(it);
        }
        shm.publish();
        varlens::open_mem();
        frame = std::make_unique<varlens::MyFrame>();
    }
    ~Fixture() {
        frame.reset();
        varlens::state().vars.clear();
        varlens::state().var_index.clear();
        varlens::state().mem.reset();
    }

    void change(libsh_item& it) {
        const auto v = static_cast<std::int64_t>(rng() % 100000);
        switch (it.type) {
            case 'D': libsh_table::put_real(it, static_cast<double>(v) / 7.0); break;
            case '$': {
                char text[32];
                const int n = std::snprintf(text, sizeof text, "state %lld", static_cast<long long>(v));
                libsh_table::put_text(it, std::string_view(text, static_cast<std::size_t>(n)));
                break;
            }
            default: libsh_table::put_int(it, v); break;
        }
    }
    // 1% of the variables, as the control system would write them between two ticks.
    void change_one_percent() {
        for (int i = 0; i < variables / 100; ++i) change(shm.items()[rng() % variables]);
    }
};

// Made on first use, gone before the application object.
std::unique_ptr<Fixture> the_fixture;
Fixture& fixture() {
    if (!the_fixture) the_fixture = std::make_unique<Fixture>();
    return *the_fixture;
}

void BM_RefreshUnchanged(benchmark::State& st) {
    auto& f = fixture();
    f.frame->fill_table();
    f.frame->refresh();
    for (auto _ : st) f.frame->refresh();
    st.counters["rows"] = f.frame->findChild<QTableWidget*>(QStringLiteral("variables"))->rowCount();
}
BENCHMARK(BM_RefreshUnchanged)->Unit(benchmark::kMillisecond);

void BM_RefreshOnePercentChanged(benchmark::State& st) {
    auto& f = fixture();
    f.frame->fill_table();
    for (auto _ : st) {
        st.PauseTiming();
        f.change_one_percent();
        st.ResumeTiming();
        f.frame->refresh();
    }
}
BENCHMARK(BM_RefreshOnePercentChanged)->Unit(benchmark::kMillisecond);

void BM_Rebuild(benchmark::State& st) {
    auto& f = fixture();
    for (auto _ : st) f.frame->fill_table();
    st.counters["rows"] = f.frame->findChild<QTableWidget*>(QStringLiteral("variables"))->rowCount();
}
BENCHMARK(BM_Rebuild)->Unit(benchmark::kMillisecond);

// "iorsh_ai" typed into the filter one character at a time: one rebuild per keystroke, from
// nearly every row ("i") down to a quarter of them. Time per keystroke.
void BM_FilterTyped(benchmark::State& st) {
    auto& f = fixture();
    const QString word = QStringLiteral("iorsh_ai");
    QLineEdit* filter = f.frame->findChild<QLineEdit*>(QStringLiteral("filter"));
    for (auto _ : st) {
        st.PauseTiming();
        filter->setText(QString());
        st.ResumeTiming();
        for (qsizetype n = 1; n <= word.size(); ++n) filter->setText(word.left(n));
    }
    // items_per_second is keystrokes per second.
    st.SetItemsProcessed(st.iterations() * word.size());
    filter->setText(QString());
}
BENCHMARK(BM_FilterTyped)->Unit(benchmark::kMillisecond);

// The floor: every cell read by name through the table's map interface, and through cells bound
// once (what the refresh does).
void BM_ReadEveryCellByName(benchmark::State& st) {
    auto& f = fixture();
    const auto& mem = *varlens::state().mem;
    for (auto _ : st)
        for (const auto& name : mem.keys()) benchmark::DoNotOptimize(mem.read(name));
    (void)f;
}
BENCHMARK(BM_ReadEveryCellByName)->Unit(benchmark::kMillisecond);

void BM_ReadEveryCellBound(benchmark::State& st) {
    auto& f = fixture();
    for (auto _ : st)
        for (const auto& v : varlens::state().vars) benchmark::DoNotOptimize(v.cell->read());
    (void)f;
}
BENCHMARK(BM_ReadEveryCellBound)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    the_fixture.reset();
    return 0;
}
