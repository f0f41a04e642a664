// The main queue: where everything that touches screens, controller state or alerts runs.
//
// Two forms: VirtualMainQueue, a deterministic queue with a virtual clock that tests and the
// command-line tool drain themselves, and the Qt event-loop queue in platform/qt/. Jobs queued
// with async() run in order; after() and timers fire by the queue's own clock. async() may be
// called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dispatch.hpp"

namespace lumora {

using TimerId = std::uint64_t;

class MainQueue : public Executor {
  public:
    void async(Job job) override = 0;
    // Runs `job` once, `seconds` from now.
    virtual void after(double seconds, Job job) = 0;
    // Runs `tick` every `interval` seconds until cancelled. Returns a non-zero id.
    virtual TimerId scheduleRepeating(double interval, Job tick) = 0;
    // Stops a repeating timer; unknown or already cancelled ids are ignored.
    virtual void cancelTimer(TimerId id) = 0;
    // True on the thread that runs this queue's jobs.
    virtual bool isCurrentThread() const = 0;
};

// The process-wide main queue. Until one is installed, a VirtualMainQueue is used.
MainQueue& mainQueue();
// Installs `queue` (not owned; nullptr restores the built-in virtual queue).
void setMainQueue(MainQueue* queue);

class VirtualMainQueue : public MainQueue {
  public:
    VirtualMainQueue();
    void async(Job job) override;
    void after(double seconds, Job job) override;
    TimerId scheduleRepeating(double interval, Job tick) override;
    void cancelTimer(TimerId id) override;
    bool isCurrentThread() const override;

    // Virtual seconds since creation.
    double now() const;

    // Runs every job that is due now (including jobs queued while running), without moving
    // the clock. Returns the number of jobs run.
    std::size_t drain();
    // Moves the clock forward by `seconds`, firing timers and delayed jobs in time order
    // (each at its own due time), and draining after each. Returns jobs run.
    std::size_t advance(double seconds);
    // Drains, then advances to each next due job until nothing is scheduled within `limit`
    // virtual seconds. Repeating timers keep it busy until `limit`.
    std::size_t runFor(double limit);
    // Waits up to `timeout` of real time for a job to be queued from another thread, then
    // drains. Returns jobs run (0 on timeout). For waiting on background work.
    std::size_t waitAndDrain(std::chrono::milliseconds timeout);
    // Keeps draining until `done()` is true or `timeout` of real time passes. Returns done().
    template <class Pred>
    bool drainUntil(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        drain();
        while (!done()) {
            const auto left = end - std::chrono::steady_clock::now();
            if (left <= std::chrono::milliseconds(0)) return false;
            waitAndDrain(std::chrono::duration_cast<std::chrono::milliseconds>(left));
        }
        return true;
    }

    // Jobs queued and not yet run, timers included.
    std::size_t pendingCount() const;
    // Makes the calling thread the queue's thread (the creating thread by default).
    void adoptCurrentThread();

  private:
    struct Timed {
        Job job;
        double interval = 0;  // > 0 for repeating timers
        TimerId id = 0;
    };
    bool runOneReady();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> ready_;
    std::multimap<std::pair<double, std::uint64_t>, Timed> timed_;  // (due, sequence)
    std::map<TimerId, bool> live_;
    double now_ = 0;
    std::uint64_t sequence_ = 0;
    TimerId nextId_ = 1;
    std::thread::id owner_;
};

}  // namespace lumora
