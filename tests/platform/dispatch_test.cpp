/*
 * Checks the job queues and groups: order on a serial queue, overlap on a concurrent one, nested
 * waits on the global one, and when a group's wait and notify fire. Jobs capture the test's locals
 * by reference and report through atomics, promises or, on the serial queue, a plain vector. A
 * test therefore waits on its group or a future before it reads results, and most waits on futures
 * carry a time limit.
 */
#include "platform/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace lumora {
namespace {

using namespace std::chrono_literals;

// Runs `fn` on its own thread and fails the test instead of hanging when it deadlocks.
void finishesWithin(std::chrono::seconds limit, std::function<void()> fn) {
    auto done = std::async(std::launch::async, std::move(fn));
    ASSERT_EQ(done.wait_for(limit), std::future_status::ready) << "deadlock or starvation";
    // Rethrows here whatever `fn` threw on its own thread.
    done.get();
}

TEST(Dispatch, SerialQueueRunsJobsOneAtATimeInOrder) {
    auto q = DispatchQueue::serial("test.serial");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    DispatchGroup group;
    for (int i = 0; i < 50; ++i)
        group.async(*q, [&, i] {
            // fetch_add returns the count before this job, so anything but 0 means another job is
            // still inside; the sleep below widens that window.
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);  // only ever touched by one job at a time
            std::this_thread::sleep_for(100us);
            running.fetch_sub(1);
        });
    group.wait();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(q->label(), "test.serial");
    EXPECT_EQ(q->kind(), DispatchQueue::Kind::Serial);
}

TEST(Dispatch, ConcurrentJobsRunSideBySide) {
    auto q = DispatchQueue::concurrent("test.concurrent");
    // Two jobs that each wait for the other to start can only finish if they overlap.
    std::promise<void> aStarted, bStarted;
    auto aFuture = aStarted.get_future().share();
    auto bFuture = bStarted.get_future().share();
    std::atomic<int> met{0};
    DispatchGroup group;
    group.async(*q, [&] {
        aStarted.set_value();
        // If the queue ran these one after the other, the first would time out after 5 s and only
        // the second would count, leaving `met` at 1.
        if (bFuture.wait_for(5s) == std::future_status::ready) ++met;
    });
    group.async(*q, [&] {
        bStarted.set_value();
        if (aFuture.wait_for(5s) == std::future_status::ready) ++met;
    });
    group.wait();
    EXPECT_EQ(met.load(), 2);
}

TEST(Dispatch, NestedWaitsOnTheGlobalQueueNeverStarve) {
    // More outer jobs than workers, each blocking on inner jobs queued behind it.
    finishesWithin(30s, [] {
        auto global = DispatchQueue::global();
        std::atomic<int> inner{0};
        DispatchGroup outer;
        // With 4 workers this makes 14 outer jobs and 56 inner ones, so every worker can be held
        // in `g.wait()` while inner jobs are still queued.
        for (int i = 0; i < 3 * static_cast<int>(dispatchWorkerCount()) + 2; ++i)
            outer.async(*global, [&] {
                DispatchGroup g;
                for (int j = 0; j < 4; ++j) g.async(*global, [&] { ++inner; });
                g.wait();
            });
        outer.wait();
        EXPECT_EQ(inner.load(), 4 * (3 * static_cast<int>(dispatchWorkerCount()) + 2));
    });
}

TEST(Dispatch, NotifyRunsOnceAfterEveryMember) {
    auto q = DispatchQueue::concurrent("test.notify");
    auto target = DispatchQueue::serial("test.target");
    std::atomic<int> finished{0};
    std::promise<int> seen;
    DispatchGroup group;
    for (int i = 0; i < 8; ++i)
        group.async(*q, [&] {
            std::this_thread::sleep_for(1ms);
            ++finished;
        });
    // Registered after all eight jobs are in the group. Each counts itself only after its sleep,
    // so a notify that came early would read less than 8.
    group.notify(*target, [&] { seen.set_value(finished.load()); });
    auto f = seen.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get(), 8);
}

TEST(Dispatch, EmptyGroupWaitsForNothingAndNotifiesAtOnce) {
    DispatchGroup group;
    group.wait();
    auto target = DispatchQueue::serial("test.empty");
    std::promise<void> ran;
    group.notify(*target, [&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Dispatch, EnterAndLeaveBalanceTheGroup) {
    DispatchGroup group;
    // Entered before the thread starts, so `wait` cannot find the group empty and return early.
    group.enter();
    std::atomic<bool> released{false};
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        // Set before `leave`, so it must already be true once `wait` returns.
        released = true;
        group.leave();
    });
    group.wait();
    EXPECT_TRUE(released.load());
    t.join();
}

TEST(Dispatch, SerialQueueKeepsWorkingAfterItsHandleIsReleased) {
    std::promise<void> ran;
    {
        auto q = DispatchQueue::serial("test.released");
        // Keeps the queue busy so that the second job is likely still pending when `q` goes out of
        // scope; `ran` is declared outside the block to outlive it.
        q->async([] { std::this_thread::sleep_for(5ms); });
        q->async([&] { ran.set_value(); });
    }
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace lumora
