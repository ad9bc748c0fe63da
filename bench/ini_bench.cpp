// Reading and writing a large plant-like INI file (about 5 MB of Windows-1250: hundreds of
// sections of about 100 options, comments, multi-line values, Czech texts).
// The file is PLANTLIB_INI_BENCH_FILE when set (bench/ini_gen.py makes one), else one generated
// here along the same lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "plantlib/config_parser.hpp"
#include "plantlib/cp1250.hpp"
#include "plantlib/files.hpp"

namespace {

// Builds the whole file in memory. The generator has a fixed seed, so repeated runs of one build
// measure the same text. The words are Windows-1250 bytes, not UTF-8, and a static table of them
// is drawn on at random.
std::string generate() {
    static const char* words[] = {"Kamenivo",
                                  "\xb9t\xec"
                                  "rk",
                                  "p\xedsek",
                                  "cement",
                                  "voda",
                                  "p\xf8\xedm\xecs",
                                  "Sm\xecs",
                                  "\xe8.",
                                  "V\xe1ha",
                                  "d\xe1vkov\xe1n\xed",
                                  "\x8anek",
                                  "ventil"};
    std::mt19937 rng(1250);
    // Joins n random words with single spaces. It advances the same generator as the switch below,
    // so adding or dropping a call changes all the random text that follows.
    auto text = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            if (i) s += ' ';
            s += words[rng() % std::size(words)];
        }
        return s;
    };
    std::string out = "; plant configuration\r\n[DEFAULT]\r\nVersion=5.7\r\n\r\n";
    for (int s = 0; s < 850; ++s) {
        out += "[Machine" + std::to_string(s + 1) + "]\r\n";
        for (int o = 0; o < 100; ++o) {
            // Both ways of writing the delimiter occur: options 0, 5, 10 and so on get spaces
            // round the equals sign, the others none.
            out += "Param_" + std::to_string(o) + (o % 5 == 0 ? " = " : "=");
            // The remainder by 6 picks the kind of value, separately from the delimiter and the
            // extra lines. Option 10, for example, is written with " = ", holds a list of 20
            // numbers (10 % 6 = 4) and is followed by a comment line (10 % 20 = 10).
            switch (o % 6) {
                case 0: out += std::to_string(rng() % 100000); break;
                case 1: out += std::to_string((rng() % 100000) / 7.0); break;
                case 2: out += text(6 + rng() % 14); break;
                case 3: out += "IORSH_DI_" + std::to_string(rng() % 256); break;
                case 4:
                    for (int k = 0; k < 20; ++k) out += std::to_string(rng() % 100) + ",";
                    break;
                default: out += text(4) + " 100% ; " + text(8); break;
            }
            out += "\r\n";
            // After options 24, 49, 74 and 99 come indented lines with a blank line between them,
            // then an indented comment and an indented "1=2", which looks like an option but for
            // its indentation.
            if (o % 25 == 24) out += "  " + text(4) + "\r\n\r\n  " + text(5) + "\r\n  ; comment\r\n  1=2\r\n";
            if (o % 20 == 10) out += "; " + text(6) + "\r\n";
        }
        out += "\r\n";
    }
    return out;
}

// The text is read or generated at the first call and kept until the program ends, so the
// reference stays valid. The benchmarks call this outside their timed loops, so that work is not
// measured.
const std::string& sample_bytes() {
    static const std::string bytes = [] {
        if (const char* fn = std::getenv("PLANTLIB_INI_BENCH_FILE")) return plantlib::read_file(fn);
        return generate();
    }();
    return bytes;
}

// Gives a path whose content equals sample_bytes(), which is why the file benchmarks may use the
// size of those bytes for their throughput. Generated text goes to a fixed name in the temporary
// directory, and nothing here removes it afterwards.
const std::string& sample_path() {
    static const std::string path = [] {
        if (const char* fn = std::getenv("PLANTLIB_INI_BENCH_FILE")) return std::string(fn);
        const auto p = std::filesystem::temp_directory_path() / "plantlib-ini-bench.ini";
        plantlib::write_file_atomic(p.string(), sample_bytes());
        return p.string();
    }();
    return path;
}

void BM_IniReadFile(benchmark::State& state) {
    const std::string& fn = sample_path();
    for (auto _ : state) {
        plantlib::KelConfigParser p(fn);
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample_bytes().size()));
}
BENCHMARK(BM_IniReadFile)->Unit(benchmark::kMillisecond);

// The reading half of `plantctl ini dump`: where every section lies in the file.
void BM_IniReadSectionSpans(benchmark::State& state) {
    const std::string& fn = sample_path();
    for (auto _ : state) {
        std::size_t n = 0;
        // Opened again in each iteration, since the previous pass has read the stream up to its
        // end.
        std::FILE* f = std::fopen(fn.c_str(), "rb");
        auto p = plantlib::KelConfigParser::read_section_spans(
            fn, [&](char* buf, std::size_t size) { return std::fread(buf, 1, size, f); },
            [&](plantlib::KelConfigParser::SectionSpans& s) { n += s.spans.size(); });
        std::fclose(f);
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample_bytes().size()));
}
BENCHMARK(BM_IniReadSectionSpans)->Unit(benchmark::kMillisecond);

// Parses text already in memory, where BM_IniReadFile starts from a path; the two results can be
// set side by side.
void BM_IniReadBytes(benchmark::State& state) {
    const std::string& bytes = sample_bytes();
    for (auto _ : state) {
        auto p = plantlib::KelConfigParser::from_bytes(bytes, "bench.ini");
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_IniReadBytes)->Unit(benchmark::kMillisecond);

void BM_Cp1250Decode(benchmark::State& state) {
    const std::string& bytes = sample_bytes();
    for (auto _ : state) benchmark::DoNotOptimize(plantlib::cp1250_decode(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Cp1250Decode)->Unit(benchmark::kMillisecond);

void BM_IniWriteBytes(benchmark::State& state) {
    // Parsed once before the loop, so only the writing is timed. The throughput below counts the
    // bytes of the input, not of the text written.
    const auto p = plantlib::KelConfigParser::from_bytes(sample_bytes(), "bench.ini");
    for (auto _ : state) benchmark::DoNotOptimize(p.to_bytes());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample_bytes().size()));
}
BENCHMARK(BM_IniWriteBytes)->Unit(benchmark::kMillisecond);

void BM_IniLookup(benchmark::State& state) {
    const auto p = plantlib::KelConfigParser::from_bytes(sample_bytes(), "bench.ini");
    std::int64_t n = 0;
    for (auto _ : state) {
        // Sections 1, 8, 15 up to 848 make 122 steps. Each does one read of an integer option and
        // one test for a name that the generated text does not contain, and the time includes
        // building the section name.
        for (int s = 1; s <= 850; s += 7)
            n += p.getint("Machine" + std::to_string(s), "Param_0", 0) + p.has_option("Machine1", "Nope");
    }
    benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_IniLookup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
