#pragma once
// The emulator's time: points on the monotonic clock, an offset in seconds added to one, and the
// wait until one comes. The tick loop and the replay both pace themselves with these.
#include <time.h>

#include <cmath>
#include <csignal>

namespace plantemu {

inline timespec monotonic_now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// t moved by s seconds (either way), to the nearest nanosecond.
inline timespec add_seconds(timespec t, double s) {
    const auto ns = static_cast<long long>(std::llround(s * 1e9));
    long long total = static_cast<long long>(t.tv_nsec) + ns % 1'000'000'000LL;
    t.tv_sec += static_cast<time_t>(ns / 1'000'000'000LL + total / 1'000'000'000LL);
    total %= 1'000'000'000LL;
    if (total < 0) {
        total += 1'000'000'000LL;
        --t.tv_sec;
    }
    t.tv_nsec = static_cast<long>(total);
    return t;
}

inline bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Sleeps until that time of the monotonic clock, or less: a signal ends the sleep early on POSIX
// (the handlers are installed without SA_RESTART). Callers check the time again.
inline void sleep_until_monotonic(const timespec& due) {
#ifdef _WIN32
    // winpthreads' clock_nanosleep refuses every clock but the real-time one, and a signal does
    // not cut a sleep short there: a relative sleep, at most 0.1 s, so that a stop is seen soon.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = (static_cast<long long>(due.tv_sec) - now.tv_sec) * 1'000'000'000LL + (due.tv_nsec - now.tv_nsec);
    if (ns <= 0) return;
    ns = ns < 100'000'000LL ? ns : 100'000'000LL;
    const timespec step{0, static_cast<long>(ns)};
    nanosleep(&step, nullptr);
#else
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
#endif
}

// Sleeps until the time or until stop is set by a signal.
inline void sleep_until(const timespec& due, const volatile std::sig_atomic_t& stop) {
    while (!stop) {
        if (!before(monotonic_now(), due)) return;
        sleep_until_monotonic(due);
    }
}

}  // namespace plantemu
