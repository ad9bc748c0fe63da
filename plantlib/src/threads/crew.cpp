/*
 * Shares numbered jobs between the calling thread and the helpers: run() publishes a round under
 * the mutex, all of them draw indices from one atomic counter, and run() returns once every helper
 * has checked back in.
 */
#include "threads/crew.hpp"

#include <algorithm>

#if defined(__linux__)
#include <sched.h>
#endif

namespace plantlib::threads {

unsigned usable_cores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

Crew::Crew(unsigned helpers) {
    for (unsigned i = 0; i < helpers; ++i) helpers_.emplace_back([this] { serve(); });
}

Crew::~Crew() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : helpers_) t.join();
}

void Crew::run(std::size_t n, const std::function<void(std::size_t)>& job) {
    {
        std::lock_guard lock(mutex_);
        job_ = &job;
        jobs_ = n;
        next_ = 0;
        busy_ = helpers_.size();
        ++round_;
    }
    wake_.notify_all();
    take(job);
    std::unique_lock lock(mutex_);
    // Even a helper that drew no index must check in, because the next round rewrites jobs_ and
    // next_, which take() uses without the mutex.
    done_.wait(lock, [&] { return busy_ == 0; });
}

void Crew::take(const std::function<void(std::size_t)>& job) {
    for (std::size_t i; (i = next_.fetch_add(1)) < jobs_;) job(i);
}

void Crew::serve() {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        // A helper that starts late finds round_ at 1 against its 0 and joins without needing the
        // notification.
        wake_.wait(lock, [&] { return stop_ || round_ != seen; });
        if (stop_) return;
        seen = round_;
        const auto* job = job_;
        lock.unlock();
        take(*job);
        lock.lock();
        if (--busy_ == 0) done_.notify_one();
    }
}

}  // namespace plantlib::threads
