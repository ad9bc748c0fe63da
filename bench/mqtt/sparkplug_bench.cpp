// The Sparkplug payloads of a plant of 20,000 variables: the NBIRTH with every one of them (sent at
// every connection and rebirth, so it must not hold up the look at the table), the NDATA of the
// 1% that change per look, and reading an NBIRTH back (what a subscriber does).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "plantlib/sparkplug.hpp"

namespace {

namespace sp = plantlib::sparkplug;
constexpr std::size_t variables = 20'000;

// Variables and values are built in one loop and share their index: entry i of `values` belongs to
// variable i, and the encoders are given both. Index 9, for example, is a '$' with the text value
// and, as 9 is divisible by 3, the second name "I_Signal_IORSH_VAR_00009".
struct Plant {
    std::vector<plantlib::CellValue> values;
    // Starts with an empty list and is replaced at the end of the constructor, once all variables
    // are known.
    sp::NodeMetrics node{{}};
    Plant() {
        static const char codes[] = {'B', 'B', 'B', 'B', 'W', 'W', 'D', 'M', 'L', '$'};
        std::vector<sp::NodeVariable> vars;
        for (std::size_t i = 0; i < variables; ++i) {
            char n[32];
            std::snprintf(n, sizeof n, "IORSH_VAR_%05zu", i);
            const char t = codes[i % 10];
            vars.push_back({n, t, i % 3 == 0 ? std::string("I_Signal_") + n : std::string()});
            values.push_back(t == 'D'   ? plantlib::CellValue(static_cast<double>(i) * 0.5)
                             : t == '$' ? plantlib::CellValue::bytes("Beton C25/30")
                                        : plantlib::CellValue(static_cast<std::int64_t>(i % 200)));
        }
        node = sp::NodeMetrics(std::move(vars));
    }
};

// Built at the first call and shared; each benchmark calls it before its timed loop.
const Plant& plant() {
    static const Plant p;
    return p;
}

void nbirth_encode(benchmark::State& state) {
    const auto& p = plant();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The size is the same at each pass, so the last one is reported as the "bytes" counter.
        auto b = p.node.birth(p.values, 3, 1'700'000'000'000);
        bytes = b.size();
        benchmark::DoNotOptimize(b);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(variables));
}
BENCHMARK(nbirth_encode)->Unit(benchmark::kMillisecond);

void ndata_encode_1_percent(benchmark::State& state) {
    const auto& p = plant();
    std::vector<std::uint32_t> changed(variables / 100);
    // Gives 200 indices, 7, 107 up to 19,907. As the type codes repeat every ten, all of these
    // variables are of type 'M'.
    for (std::size_t k = 0; k < changed.size(); ++k) changed[k] = static_cast<std::uint32_t>(k * 100 + 7);
    for (auto _ : state) {
        // Both steps are timed: picking out the changed metrics and encoding them into a payload.
        auto metrics = p.node.changes(p.values, changed, 1'700'000'000'000);
        benchmark::DoNotOptimize(sp::payload_with_metrics(1'700'000'000'000, metrics, 17, false));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(changed.size()));
}
BENCHMARK(ndata_encode_1_percent)->Unit(benchmark::kMicrosecond);

void nbirth_decode(benchmark::State& state) {
    const auto& p = plant();
    // Encoded once outside the loop, so only decoding is measured.
    const std::string b = p.node.birth(p.values, 3, 1'700'000'000'000);
    for (auto _ : state) benchmark::DoNotOptimize(sp::decode_payload(b));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(variables));
}
BENCHMARK(nbirth_decode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
