#include "service/job_pool.hpp"

namespace lumora::service {

JobPool::JobPool(std::size_t workers, std::size_t queue) : capacity_(queue) {
    if (workers == 0) workers = 1;
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { workerLoop(); });
}

JobPool::~JobPool() {
    drain();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

bool JobPool::trySubmit(Job job, Clock::time_point deadline) {
    {
        std::lock_guard lock(mutex_);
        if (draining_) return false;
        // A free worker takes the job at once; otherwise it needs a place in the queue.
        const std::size_t idleWorkers = threads_.size() - running_;
        if (pending_.size() >= idleWorkers + capacity_) return false;
        pending_.push_back({std::move(job), deadline});
    }
    wake_.notify_one();
    return true;
}

void JobPool::drain() {
    std::unique_lock lock(mutex_);
    draining_ = true;
    idle_.wait(lock, [this] { return pending_.empty() && running_ == 0; });
}

std::size_t JobPool::queued() const {
    std::lock_guard lock(mutex_);
    const std::size_t idleWorkers = threads_.size() - running_;
    return pending_.size() > idleWorkers ? pending_.size() - idleWorkers : 0;
}

std::size_t JobPool::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void JobPool::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;  // stopping, nothing left
        Pending next = std::move(pending_.front());
        pending_.pop_front();
        ++running_;
        lock.unlock();
        const bool expired = Clock::now() >= next.deadline;
        try {
            next.job(expired);
        } catch (...) {
            // A job reports its own failures; one that throws must not take the worker along.
        }
        next.job = nullptr;  // release what the job captured before the pool counts it done
        lock.lock();
        --running_;
        if (pending_.empty() && running_ == 0) idle_.notify_all();
    }
}

}  // namespace lumora::service
