#include "platform/dispatch.hpp"

#include <algorithm>
#include <deque>
#include <thread>
#include <vector>

namespace lumora {
namespace {

// One process-wide pool. Threads are detached-style workers owned by the pool for the life
// of the process; the pool is intentionally never destroyed (jobs may still be queued at exit).
class Pool {
  public:
    static Pool& instance() {
        static Pool* pool = new Pool();
        return *pool;
    }

    void submit(Job job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            // An idle worker already woken for an earlier job is no help for this one: count
            // queued jobs against idle workers, not whether any worker idles.
            if (jobs_.size() > idle_ && running_ - blocked_ < base_) spawnLocked();
        }
        cv_.notify_one();
    }

    // Called by a worker about to block: make sure someone else can run queued jobs.
    // Only pool workers count: a blocked outside thread (the main thread) takes no worker.
    bool willBlock() {
        if (!onWorker()) return false;
        std::lock_guard lock(mutex_);
        ++blocked_;
        if (jobs_.size() > idle_ && running_ - blocked_ < base_) spawnLocked();
        return true;
    }
    void didUnblock() {
        std::lock_guard lock(mutex_);
        --blocked_;
    }

    std::size_t base() const { return base_; }

  private:
    Pool() : base_(std::max<std::size_t>(2, std::thread::hardware_concurrency())) {}

    static bool& workerFlag() {
        thread_local bool flag = false;
        return flag;
    }
    bool onWorker() const { return workerFlag(); }

    void spawnLocked() {
        ++running_;
        std::thread([this] { workerLoop(); }).detach();
    }

    void workerLoop() {
        workerFlag() = true;
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            // Spare workers (beyond the base count) retire after a quiet spell.
            const bool spare = running_ - blocked_ > base_;
            const bool got = cv_.wait_for(lock, std::chrono::seconds(spare ? 2 : 3600),
                                          [this] { return !jobs_.empty(); });
            --idle_;
            if (!got) {
                if (running_ - blocked_ > base_) {
                    --running_;
                    return;
                }
                continue;
            }
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    const std::size_t base_;
    std::size_t running_ = 0;
    std::size_t idle_ = 0;
    std::size_t blocked_ = 0;
};

}  // namespace

std::size_t dispatchWorkerCount() {
    return Pool::instance().base();
}

// A serial queue keeps its own FIFO and has at most one drain job in the pool at a time.
struct DispatchQueue::State {
    std::mutex mutex;
    std::deque<Job> jobs;
    bool draining = false;

    static void drain(const std::shared_ptr<State>& self) {
        for (;;) {
            Job job;
            {
                std::lock_guard lock(self->mutex);
                if (self->jobs.empty()) {
                    self->draining = false;
                    return;
                }
                job = std::move(self->jobs.front());
                self->jobs.pop_front();
            }
            job();
        }
    }
};

DispatchQueue::DispatchQueue(std::string label, Kind kind)
    : label_(std::move(label)), kind_(kind), state_(std::make_shared<State>()) {}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
    static std::shared_ptr<DispatchQueue> q(
        new DispatchQueue("lumora.global.default", Kind::Concurrent));
    return q;
}

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), Kind::Serial));
}

std::shared_ptr<DispatchQueue> DispatchQueue::concurrent(std::string label) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), Kind::Concurrent));
}

void DispatchQueue::async(Job job) {
    if (kind_ == Kind::Concurrent) {
        Pool::instance().submit(std::move(job));
        return;
    }
    bool start = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
        if (!state_->draining) start = state_->draining = true;
    }
    // The drain job keeps the state alive even if the queue object is released meanwhile.
    if (start) Pool::instance().submit([s = state_] { State::drain(s); });
}

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t pending = 0;
    std::vector<std::pair<Executor*, Job>> notifications;

    void leave() {
        std::vector<std::pair<Executor*, Job>> ready;
        {
            std::lock_guard lock(mutex);
            if (--pending == 0) ready.swap(notifications);
            // Wake waiters while holding the lock: a waiter may destroy the group right after.
            cv.notify_all();
        }
        for (auto& [target, job] : ready) target->async(std::move(job));
    }
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}
DispatchGroup::~DispatchGroup() = default;

void DispatchGroup::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->pending;
}

void DispatchGroup::leave() {
    state_->leave();
}

void DispatchGroup::async(Executor& queue, Job job) {
    enter();
    queue.async([s = state_, job = std::move(job)] {
        job();
        s->leave();
    });
}

void DispatchGroup::wait() {
    std::unique_lock lock(state_->mutex);
    if (state_->pending == 0) return;
    lock.unlock();
    const bool counted = Pool::instance().willBlock();
    lock.lock();
    state_->cv.wait(lock, [this] { return state_->pending == 0; });
    lock.unlock();
    if (counted) Pool::instance().didUnblock();
}

void DispatchGroup::notify(Executor& target, Job job) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->pending > 0) {
            state_->notifications.emplace_back(&target, std::move(job));
            return;
        }
    }
    target.async(std::move(job));
}

}  // namespace lumora
