// Throughput of the stream readers and writers on an in-memory recording; the side-by-side run
// against Python and xz over a large file is bench/streams_compare.sh.
#include <benchmark/benchmark.h>

#include <msgpack.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "plantlib/json_text.hpp"
#include "plantlib/streams.hpp"

using namespace plantlib;

namespace {

// Records shaped like a recorder's: "t" then 5 to 40 I/O signals, mostly few.
std::vector<NodeRecord> make_records(std::size_t n) {
    // A fixed seed, so each run measures the same records.
    std::mt19937 rng(1);
    std::vector<NodeRecord> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        NodeRecord r;
        // Records lie 0.1 s apart with up to 49 ms added. The addition is smaller than the step,
        // so the times still rise from record to record.
        r.set("t", 1705305600.0 + static_cast<double>(i) * 0.1 + static_cast<double>(rng() % 50) / 1000.0);
        // Three quarters of the records stay at 5 draws; otherwise the count grows by 1 to 6 at a
        // time. It can overshoot, from 39 to 45 for example, hence the limit of 40 in the loop.
        std::size_t k = 5;
        while (k < 40 && rng() % 4 == 0) k += 1 + rng() % 6;
        for (std::size_t j = 0; j < std::min<std::size_t>(k, 40); ++j) {
            const unsigned ch = rng() % 64;
            switch (rng() % 3) {
                case 0: r.set("IORSH_DI_0" + std::to_string(10 + ch), static_cast<int>(rng() % 2)); break;
                case 1: r.set("IORSH_AI_" + std::to_string(10 + ch % 16), static_cast<int>(rng() % 32768)); break;
                default:
                    r.set("IORSH_AI_" + std::to_string(10 + ch % 16) + "_VAL",
                          static_cast<double>(rng() % 250000) / 100.0);
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Made once and shared, so the JSON and MessagePack benchmarks work on the same 50,000 records and
// their rates can be compared.
const std::vector<NodeRecord>& records() {
    static const std::vector<NodeRecord> r = make_records(50000);
    return r;
}

const std::string& json_lines() {
    static const std::string s = [] {
        std::string out;
        for (const auto& r : records()) {
            append_json(out, r);
            out += '\n';
        }
        return out;
    }();
    return s;
}

const std::string& msgpack_bytes() {
    static const std::string s = [] {
        msgpack::sbuffer buf;
        msgpack::packer<msgpack::sbuffer> pk(buf);
        for (const auto& r : records()) {
            // The header announces the number of pairs, so exactly that many keys and values must
            // follow, or the reader would take the next record for part of this one.
            pk.pack_map(static_cast<std::uint32_t>(r.size()));
            for (const auto& [k, v] : r) {
                pk.pack(k);
                // Keeps integers as integers in the output. The other branch takes every other
                // value as a real, which holds because make_records stores only integers and
                // doubles.
                if (v.is_int())
                    pk.pack(v.as_int());
                else
                    pk.pack(v.as_real());
            }
        }
        return std::string(buf.data(), buf.size());
    }();
    return s;
}

void BM_ReadJsonLines(benchmark::State& state) {
    const std::string& text = json_lines();
    for (auto _ : state) {
        // A new stream for each pass, since reading uses it up. Its copy of the text is part of
        // the measured time.
        std::istringstream in(text);
        std::size_t n = 0;
        for (auto& r : read_jsons_raw(in)) n += r.size();
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records().size()));
}
BENCHMARK(BM_ReadJsonLines)->Unit(benchmark::kMillisecond);

void BM_ReadMsgpack(benchmark::State& state) {
    const std::string& bytes = msgpack_bytes();
    for (auto _ : state) {
        std::istringstream in(bytes);
        std::size_t n = 0;
        for (auto& v : read_msgpacks_raw(in)) n += v.as_record().size();
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records().size()));
}
BENCHMARK(BM_ReadMsgpack)->Unit(benchmark::kMillisecond);

void BM_WriteJsonText(benchmark::State& state) {
    std::string out;
    for (auto _ : state) {
        // Clearing a string normally keeps its capacity, so after the first pass the buffer hardly
        // has to grow and the time is mostly formatting. The size left by the last pass serves for
        // the throughput below.
        out.clear();
        for (const auto& r : records()) {
            append_json(out, r);
            out += '\n';
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records().size()));
}
BENCHMARK(BM_WriteJsonText)->Unit(benchmark::kMillisecond);

// Merge of k interleaved streams: the per-record cost should grow with log k, not k.
void BM_MergeByT(benchmark::State& state) {
    const auto k = static_cast<std::size_t>(state.range(0));
    // The total stays near 200,000 whatever k is. Division cuts it down: 256 inputs get 781
    // records each, 199,936 in all, so the item count uses the product.
    const std::size_t per_input = 200000 / k;
    for (auto _ : state) {
        std::vector<RecordStream> inputs;
        for (std::size_t i = 0; i < k; ++i) {
            // A shared counter lets the lambda advance its position without being mutable, and
            // copies of it would go on from the same place.
            auto pos = std::make_shared<std::size_t>(0);
            inputs.push_back(make_stream<NodeRecord>([pos, i, k, per_input]() -> std::optional<NodeRecord> {
                if (*pos >= per_input) return std::nullopt;
                // Input i yields i, i + k, i + 2k and so on. With k = 2 that is 0, 2, 4 and 1, 3,
                // 5: each input is sorted, no time occurs twice, and the merge has to change input
                // at every record.
                return NodeRecord{{"t", static_cast<double>((*pos)++ * k + i)}};
            }));
        }
        std::size_t n = 0;
        // The merge takes over the inputs and drains them, so they are built anew in each
        // iteration, within the measured time.
        for (auto& r : merge_iterables_by_t(std::move(inputs))) n += r.size();
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * per_input * k));
}
// The base-2 logarithms of these counts are 1, 4 and 8, so growth with log k is easy to tell from
// growth with k.
BENCHMARK(BM_MergeByT)->Arg(2)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
