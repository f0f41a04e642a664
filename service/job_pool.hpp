// A fixed set of worker threads behind a queue of fixed length.
//
// Admission is decided at once: a job is either accepted (running or waiting) or refused, so
// a caller can answer "busy" before it spends anything on the request. A waiting job whose
// deadline passes before a worker takes it is dropped unrun. Nothing in here grows with the
// load: at most `workers` jobs run and at most `queue` wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumora::service {

class JobPool {
  public:
    using Clock = std::chrono::steady_clock;
    // Runs on a worker; `expired` is true when the deadline passed while the job waited, in
    // which case the job should only report that and return.
    using Job = std::function<void(bool expired)>;

    JobPool(std::size_t workers, std::size_t queue);
    ~JobPool();  // finishes what was accepted, then joins
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    // False (and `job` untouched) when every worker is busy and the queue is full, or the pool
    // is draining.
    bool trySubmit(Job job, Clock::time_point deadline);

    // Refuses new work; returns when every accepted job has finished.
    void drain();

    std::size_t workers() const { return threads_.size(); }
    std::size_t queueCapacity() const { return capacity_; }
    std::size_t queued() const;
    std::size_t running() const;

  private:
    struct Pending {
        Job job;
        Clock::time_point deadline;
    };
    void workerLoop();

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Pending> pending_;
    std::size_t running_ = 0;
    bool draining_ = false;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace lumora::service
