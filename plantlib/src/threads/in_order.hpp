#pragma once
// Pieces cut one after another, made on several threads and handed on in the order they were cut:
// the one way the library spreads the reading or printing of one file over the cores.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "threads/crew.hpp"

namespace plantlib::threads {

// Runs on `threads` of the crew (at most its size), each doing whatever is next: handing on the
// front piece once it is made, cutting the next piece and making it, or waiting. Cutting and handing
// on are each done by one thread at a time, in order; making, on all at once.
//   cut(Piece&) -> bool:                fills the next piece; false when there is none
//   make(Piece&, std::size_t thread):   turns the piece into what is handed on; thread < threads,
//                                       for what a thread keeps of its own
//   hand_on(Piece&) -> bool:            false stops: nothing more is cut or handed on
// At most `slots` pieces are cut and not yet handed on; the Piece objects are kept and filled
// again, so storage they hold is reused. The first exception of any of them stops every thread
// and is rethrown here. On one thread all of it runs in turn on the caller's.
template <class Piece, class Cut, class Make, class HandOn>
void in_order(Crew& crew, unsigned threads, std::size_t slots, Cut&& cut, Make&& make, HandOn&& hand_on) {
    // On cache lines of their own: threads filling neighbouring pieces would otherwise fight over
    // the line that holds them.
    struct alignas(64) Slot {
        Piece piece{};
        bool done = false;
    };
    std::vector<Slot> slot(std::max<std::size_t>(slots, 1));
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t cut_count = 0, handed = 0;
    bool cutting = false, handing = false, ended = false, stopped = false;
    std::exception_ptr error;

    // f() under a catch: an exception is kept and stops every thread.
    auto attempt = [&](auto&& f) {
        try {
            return f();
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!error) error = std::current_exception();
            return false;
        }
    };
    auto work = [&](std::size_t thread) {
        std::unique_lock lock(mutex);
        while (!error && !stopped && !(ended && handed == cut_count)) {
            Slot& front = slot[handed % slot.size()];
            if (!handing && handed < cut_count && front.done) {
                handing = true;
                lock.unlock();
                const bool go = attempt([&] { return hand_on(front.piece); });
                lock.lock();
                handing = false;
                front.done = false;
                ++handed;
                if (!go) stopped = true;
                changed.notify_all();
            } else if (!cutting && !ended && cut_count < handed + slot.size()) {
                Slot& next = slot[cut_count % slot.size()];
                cutting = true;
                lock.unlock();
                const bool got = attempt([&] { return cut(next.piece); });
                lock.lock();
                cutting = false;
                if (!got) {
                    ended = true;
                    changed.notify_all();
                    continue;
                }
                const std::size_t index = cut_count++;
                // Another thread may cut the next piece while this one makes its own.
                changed.notify_all();
                lock.unlock();
                const bool made = attempt([&] {
                    make(next.piece, thread);
                    return true;
                });
                lock.lock();
                next.done = made;
                if (index == handed || !made) changed.notify_all();
            } else {
                changed.wait(lock);
            }
        }
    };
    threads = std::max(1u, std::min(threads, crew.size()));
    if (threads == 1)
        work(0);
    else
        crew.run(threads, work);
    if (error) std::rethrow_exception(error);
}

}  // namespace plantlib::threads
