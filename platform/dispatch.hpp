// Dispatch queues and groups: the small thread pool that the algorithms run their jobs on.
//
// - DispatchQueue::global(): the shared concurrent queue (jobs may run side by side).
// - DispatchQueue::serial(label): a private queue that runs its jobs one at a time, in order.
// - DispatchQueue::concurrent(label): a private queue whose jobs may run side by side.
// - DispatchGroup: tracks jobs; wait() blocks until all have finished, notify() queues a job
//   for when they have.
//
// All queues share one pool of worker threads. A worker that blocks in DispatchGroup::wait()
// lets the pool start a spare worker, so nested waits (a job on the global queue waiting for
// jobs on the same queue) never starve, whatever the number of cores.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace lumora {

using Job = std::function<void()>;

// Anything that runs jobs later: dispatch queues and the main queue.
class Executor {
  public:
    virtual ~Executor() = default;
    virtual void async(Job job) = 0;
};

class DispatchQueue : public Executor {
  public:
    enum class Kind { Serial, Concurrent };

    static std::shared_ptr<DispatchQueue> global();
    static std::shared_ptr<DispatchQueue> serial(std::string label);
    static std::shared_ptr<DispatchQueue> concurrent(std::string label);

    ~DispatchQueue() override;
    void async(Job job) override;

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }

    struct State;

  private:
    DispatchQueue(std::string label, Kind kind);
    std::string label_;
    Kind kind_;
    std::shared_ptr<State> state_;
};

class DispatchGroup {
  public:
    DispatchGroup();
    ~DispatchGroup();
    DispatchGroup(const DispatchGroup&) = delete;
    DispatchGroup& operator=(const DispatchGroup&) = delete;

    // Runs `job` on `queue` as a member of the group.
    void async(Executor& queue, Job job);
    void enter();
    void leave();
    // Blocks until every member has finished. Returns at once for an empty group.
    void wait();
    // Queues `job` on `target` once every current member has finished (at once if none).
    void notify(Executor& target, Job job);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// Number of worker threads the pool keeps when no worker is blocked.
std::size_t dispatchWorkerCount();

}  // namespace lumora
