// The web server's own work at 20,000 variables: the JSON snapshot a page loads first (at most
// 20 ms), and one look at the table that finds 1% of the variables changed and turns them into
// the event every client gets (ten of them a second).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <random>
#include <string>

#include "table_shape.hpp"
#include "web_view.hpp"

namespace {

struct Fixture {
    libsh_table::Table table;
    plantctl::web::LiveTable live;

    static plantctl::web::Options options() {
        plantctl::web::Options o;
        o.library = PLANTLIB_BENCH_LIBSH;
        return o;
    }
    explicit Fixture(const std::string& name) : table(web_bench::make_table(name)), live(options()) {
        table.remove_on_destroy();
        live.step();
    }
};

std::string table_name() {
    const std::string name = "/plantlib-serve-bench-" + std::to_string(::getpid());
    ::setenv(LIBSH_NAME_ENV, name.c_str(), 1);
    return name;
}

Fixture& fixture() {
    static Fixture f(table_name());
    return f;
}

void snapshot(benchmark::State& state) {
    auto& f = fixture();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto a = f.live.snapshot();
        bytes = a.body.size();
        benchmark::DoNotOptimize(a);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(snapshot)->Unit(benchmark::kMillisecond);

// 200 of the integer cells moved, then the look that reports them (and queues the event).
void look_1_percent(benchmark::State& state) {
    auto& f = fixture();
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint32_t> pick(0, web_bench::variables / 10 - 1);
    std::int64_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        for (int k = 0; k < 200; ++k) {
            auto& it = f.table.items()[pick(random) * 10];  // 'B' cells
            libsh_table::put_int(it, (libsh_table::get_int(it) + 1) % 200);
        }
        state.ResumeTiming();
        f.live.step();
    }
    state.counters["generation"] = static_cast<double>(f.live.generation() % 1'000'000);
}
BENCHMARK(look_1_percent)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
