/*
 * Keeps jobs in two stores, a first-in-first-out list of ready jobs and a map of timed jobs
 * ordered by due time and then sequence number, and moves its clock only inside advance().
 * Producers add to either store under one mutex. drain() takes ready jobs first, then timed jobs
 * that are due, and runs each with the mutex released. mainQueue() hands out the installed queue,
 * or the built-in one while none is set.
 */
#include "platform/main_queue.hpp"

#include <atomic>

namespace lumora {
namespace {

std::atomic<MainQueue*> installed{nullptr};

// Allocated once and never deleted, so it stays usable while static objects are being destroyed.
VirtualMainQueue& builtIn() {
    static VirtualMainQueue* q = new VirtualMainQueue();
    return *q;
}

}  // namespace

MainQueue& mainQueue() {
    MainQueue* q = installed.load();
    return q ? *q : builtIn();
}

void setMainQueue(MainQueue* queue) {
    installed.store(queue);
}

VirtualMainQueue::VirtualMainQueue() : owner_(std::this_thread::get_id()) {}

void VirtualMainQueue::async(Job job) {
    // Notified under the lock: once the owner can see the job, this thread no longer touches
    // the queue, so the owner may run it and destroy the queue at once.
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(job));
    cv_.notify_all();
}

void VirtualMainQueue::after(double seconds, Job job) {
    std::lock_guard lock(mutex_);
    // A negative delay counts as zero. The sequence number breaks ties, so two jobs due at the
    // same time run in the order they were queued.
    timed_.emplace(std::make_pair(now_ + std::max(0.0, seconds), sequence_++),
                   Timed{std::move(job), 0, 0});
}

TimerId VirtualMainQueue::scheduleRepeating(double interval, Job tick) {
    std::lock_guard lock(mutex_);
    const TimerId id = nextId_++;
    live_[id] = true;
    timed_.emplace(std::make_pair(now_ + interval, sequence_++),
                   Timed{std::move(tick), interval, id});
    return id;
}

void VirtualMainQueue::cancelTimer(TimerId id) {
    std::lock_guard lock(mutex_);
    live_.erase(id);
    for (auto it = timed_.begin(); it != timed_.end();) {
        if (it->second.id == id)
            it = timed_.erase(it);
        else
            ++it;
    }
}

bool VirtualMainQueue::isCurrentThread() const {
    return std::this_thread::get_id() == owner_;
}

void VirtualMainQueue::adoptCurrentThread() {
    owner_ = std::this_thread::get_id();
}

double VirtualMainQueue::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool VirtualMainQueue::runOneReady() {
    Job job;
    {
        std::lock_guard lock(mutex_);
        if (ready_.empty()) return false;
        job = std::move(ready_.front());
        ready_.pop_front();
    }
    // Run outside the lock: mutex_ is not recursive, and a job may call async() or cancelTimer()
    // itself.
    job();
    return true;
}

std::size_t VirtualMainQueue::drain() {
    std::size_t n = 0;
    for (;;) {
        if (runOneReady()) {
            ++n;
            continue;
        }
        // Delayed jobs that are already due (after(0), or due at the current time).
        Job job;
        {
            std::lock_guard lock(mutex_);
            auto it = timed_.begin();
            if (it == timed_.end() || it->first.first > now_) break;
            Timed t = std::move(it->second);
            timed_.erase(it);
            if (t.interval > 0) {
                if (!live_.count(t.id)) continue;
                // Copied, not moved, because the entry queued next still needs the job.
                job = t.job;
                // Queued before the tick runs, so a tick that cancels its own timer finds this
                // entry and removes it.
                timed_.emplace(std::make_pair(now_ + t.interval, sequence_++), std::move(t));
            } else {
                job = std::move(t.job);
            }
        }
        job();
        ++n;
    }
    return n;
}

std::size_t VirtualMainQueue::advance(double seconds) {
    double target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + seconds;
    }
    std::size_t n = drain();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            auto it = timed_.begin();
            if (it == timed_.end() || it->first.first > target) break;
            // The clock stops at each due time. From 0, advance(1.0) with a 0.4 s timer ticks at
            // 0.4 and 0.8, then ends at 1.0.
            now_ = std::max(now_, it->first.first);
        }
        n += drain();
    }
    std::lock_guard lock(mutex_);
    now_ = std::max(now_, target);
    return n;
}

std::size_t VirtualMainQueue::runFor(double limit) {
    return advance(limit);
}

std::size_t VirtualMainQueue::waitAndDrain(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(mutex_);
        // The predicate returns at once if a job is already waiting and goes back to sleep on
        // spurious wake-ups.
        cv_.wait_for(lock, timeout, [this] { return !ready_.empty(); });
    }
    return drain();
}

std::size_t VirtualMainQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return ready_.size() + timed_.size();
}

}  // namespace lumora
