#pragma once
// Threads that share one job's work out: a crew kept for the whole job, and pieces made on it and
// handed on in the order they were cut (in_order.hpp). Internal; uses nothing else of the library.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace plantlib::threads {

// How many threads this process can run at once: the processors it may run on (taskset, a
// container's share), not the machine's, at least 1. More threads than that only take turns.
unsigned usable_cores();

// Threads kept for a whole job, to share its work out more than once. Starting a thread costs a
// few hundred microseconds on a busy machine, as much as the part of the work it would take over.
class Crew {
public:
    explicit Crew(unsigned helpers);
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;
    ~Crew();

    // The calling thread and the helpers.
    unsigned size() const { return static_cast<unsigned>(helpers_.size()) + 1; }

    // job(i) for every i < n, on the calling thread and the helpers; returns when all are done.
    // job must not throw.
    void run(std::size_t n, const std::function<void(std::size_t)>& job);

private:
    void take(const std::function<void(std::size_t)>& job);
    void serve();

    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t jobs_ = 0;
    std::atomic<std::size_t> next_{0};
    std::size_t busy_ = 0;     // helpers still at the round's jobs
    std::uint64_t round_ = 0;  // counts the calls of run()
    bool stop_ = false;
};

}  // namespace plantlib::threads
