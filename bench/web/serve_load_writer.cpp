// The control system of the web view's load test: a table of 20,000 variables (or --count) of
// which it writes 1% every 100 ms, each of them a real cell set to the wall-clock time of the
// write in POSIX seconds, so that a client can tell from a value how long it took to reach it.
//   serve_load_writer [--count N] [--per-look K] [--period-ms P]
// Runs until SIGTERM or SIGINT; removes its table.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include "table_shape.hpp"

namespace {
volatile std::sig_atomic_t stop = 0;
}

int main(int argc, char** argv) {
    std::uint32_t count = web_bench::variables, per_look = 0;
    int period_ms = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--count"))
            count = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--per-look"))
            per_look = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--period-ms"))
            period_ms = std::atoi(argv[i + 1]);
    }
    if (per_look == 0) per_look = count / 100;
    auto table = web_bench::make_table(libsh_table::object_name(), count);
    table.remove_on_destroy();
    std::signal(SIGTERM, [](int) { stop = 1; });
    std::signal(SIGINT, [](int) { stop = 1; });
    std::vector<std::uint32_t> reals;
    for (std::uint32_t i = 0; i < count; ++i)
        if (table.items()[i].type == 'D') reals.push_back(i);
    std::cout << "ready " << count << std::endl;
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> pick(0, reals.size() - 1);
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        for (std::uint32_t k = 0; k < per_look; ++k) libsh_table::put_real(table.items()[reals[pick(random)]], now);
        next += std::chrono::milliseconds(period_ms);
        std::this_thread::sleep_until(next);
    }
    return 0;
}
