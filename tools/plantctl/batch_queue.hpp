#pragma once
// The hand-over of batches between the two threads of a command that reads on one and writes on
// the other. The queue is bounded, so the faster side runs at most a few batches ahead and memory
// stays that of those batches. Batches the consumer is done with go back to the producer, so
// that their storage is freed or filled again by the thread that allocated it: two threads
// freeing each other's memory item by item contend for the allocator's lock.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace plantctl {

template <class Batch>
class BatchQueue {
public:
    explicit BatchQueue(std::size_t depth) : depth_(depth) {}
    BatchQueue(const BatchQueue&) = delete;
    BatchQueue& operator=(const BatchQueue&) = delete;

    // Producer: waits for room and queues the batch; false, the batch dropped, once the consumer
    // has stopped. The batches given back since the last call are moved to `given_back`.
    bool put(Batch&& batch, std::vector<Batch>& given_back) {
        std::unique_lock lock(mutex_);
        space_cv_.wait(lock, [this] { return batches_.size() < depth_ || stopped_; });
        if (stopped_) return false;
        batches_.push_back(std::move(batch));
        for (auto& b : given_back_) given_back.push_back(std::move(b));
        given_back_.clear();
        ready_cv_.notify_one();
        return true;
    }

    // Producer: no more batches. `error`, if any, reaches the consumer after the batches queued.
    void close(std::exception_ptr error = nullptr) {
        std::lock_guard lock(mutex_);
        closed_ = true;
        error_ = std::move(error);
        ready_cv_.notify_one();
    }

    // Consumer: the next batch; nothing once the producer has closed the queue (its error is
    // rethrown then) or the queue was stopped.
    std::optional<Batch> take() {
        std::unique_lock lock(mutex_);
        ready_cv_.wait(lock, [this] { return !batches_.empty() || closed_ || stopped_; });
        if (stopped_) return std::nullopt;
        if (batches_.empty()) {
            if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
            return std::nullopt;
        }
        std::optional<Batch> b(std::move(batches_.front()));
        batches_.pop_front();
        space_cv_.notify_one();
        return b;
    }

    // Consumer: a batch done with, for the producer to free or fill again.
    void give_back(Batch&& batch) {
        std::lock_guard lock(mutex_);
        given_back_.push_back(std::move(batch));
    }

    // Either side: the other stops waiting; put returns false and take nothing from now on.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        space_cv_.notify_all();
        ready_cv_.notify_all();
    }

private:
    const std::size_t depth_;
    std::mutex mutex_;
    std::condition_variable ready_cv_, space_cv_;
    std::deque<Batch> batches_;
    std::vector<Batch> given_back_;
    bool closed_ = false;
    bool stopped_ = false;
    std::exception_ptr error_;
};

}  // namespace plantctl
