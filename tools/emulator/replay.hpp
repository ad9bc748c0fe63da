#pragma once
// plantemu --replay: a recorded session played back into a table of its own.
#include <sys/types.h>

#include <time.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

namespace plantemu {

struct ReplayOptions {
    std::vector<std::string> files;
    double speed = 1;
    bool loop = false;
    // Type codes of variables known by name (from a base.ini); the others by their recorded values.
    std::map<std::string, char> codes;
    std::string name;  // the shared-memory object
    mode_t mode = 0600;
    bool replace = false;
};

// Creates the table from the names the recordings hold and writes each record's values at its
// time offset from the first record, divided by the speed, the files merged by time. After the
// last record the table keeps its values until stop is set (or, with loop, starts over). Returns
// the process's exit status; errors of the readers and the table reach the caller.
int replay(const ReplayOptions& options, const volatile std::sig_atomic_t& stop);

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

}  // namespace plantemu
