// Reading every cell of a 20,000-variable table through KelLibSh: the viewer's refresh re-reads
// every visible variable every 100 ms, so one full pass has to stay far below that.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "libsh_table.hpp"
#include "plantlib/libsh.hpp"

namespace {

constexpr std::uint32_t variables = 20'000;

// A table shaped like a plant's: mostly binary and analog I/O, some reals and texts.
libsh_table::Table make_table(const std::string& name) {
    auto t = libsh_table::Table::create(name, variables, 0600, true);
    static const char codes[] = {'B', 'B', 'B', 'B', 'W', 'W', 'D', 'M', 'L', '$'};
    for (std::uint32_t i = 0; i < variables; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "IORSH_VAR_%05u", i);
        auto& it = t.items()[i];
        libsh_table::set_item(it, n, codes[i % 10]);
        if (it.type == '$')
            libsh_table::put_text(it, "Beton C25/30");
        else if (it.type == 'D')
            libsh_table::put_real(it, i * 0.5);
        else
            libsh_table::put_int(it, i);
    }
    t.publish();
    t.remove_on_destroy();
    return t;
}

// By name, as the viewer's refresh does: one look-up and one read per variable.
void read_all_by_name(benchmark::State& state, const plantlib::KelLibSh& mem) {
    for (auto _ : state) {
        for (const auto& name : mem.keys()) benchmark::DoNotOptimize(mem.read(name));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mem.size()));
}

// Through cells bound once: no look-up per read.
void read_all_bound(benchmark::State& state, const plantlib::KelLibSh& mem) {
    std::vector<const plantlib::ShCell*> cells;
    for (const auto& name : mem.keys()) cells.push_back(&mem.cell(name));
    for (auto _ : state) {
        for (const auto* c : cells) benchmark::DoNotOptimize(c->read());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cells.size()));
}

void read_all_values(benchmark::State& state, const plantlib::KelLibSh& mem) {
    for (auto _ : state) {
        for (const auto& v : mem.values()) benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mem.size()));
}

void copy_all(benchmark::State& state, const plantlib::KelLibSh& mem) {
    for (auto _ : state) benchmark::DoNotOptimize(mem.copy());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mem.size()));
}

void open_table(benchmark::State& state) {
    for (auto _ : state) {
        plantlib::KelLibSh mem;
        benchmark::DoNotOptimize(mem.size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string name = "/plantlib-bench-" + std::to_string(getpid());
    setenv(LIBSH_NAME_ENV, name.c_str(), 1);
    auto table = make_table(name);
    const plantlib::KelLibSh mem;
    benchmark::RegisterBenchmark("read_20000_by_name", read_all_by_name, std::cref(mem))->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("read_20000_bound_cells", read_all_bound, std::cref(mem))
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("read_20000_values_view", read_all_values, std::cref(mem))
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("copy_20000", copy_all, std::cref(mem))->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("open_20000", open_table)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
