// The bounded pool: admission, expiry while waiting, drain.
#include "service/job_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

#include "service/metrics.hpp"

namespace lumora::service {
namespace {

using namespace std::chrono_literals;

// Two running jobs and three waiting ones make five; the other three of the eight submissions must
// be refused at once, as the loop could not go on if trySubmit blocked.
TEST(JobPool, AcceptsWorkersPlusQueueAndRefusesTheRest) {
    JobPool pool(2, 3);
    std::promise<void> release;
    // Every job copies the shared future, so one set_value lets all of them go.
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> ran{0};
    const auto far = JobPool::Clock::now() + 60s;
    int accepted = 0;
    for (int i = 0; i < 8; ++i)
        accepted += pool.trySubmit(
            [gate, &ran](bool) {
                gate.wait();
                ++ran;
            },
            far);
    // Counted while the gate is still shut: a job that finished early would free a place and let a
    // sixth one in.
    EXPECT_EQ(accepted, 5);
    release.set_value();
    // Drain returns after the accepted jobs have run, so the count below is final.
    pool.drain();
    EXPECT_EQ(ran.load(), 5);
    EXPECT_FALSE(pool.trySubmit([](bool) {}, far)) << "a drained pool takes nothing new";
}

TEST(JobPool, AJobWhoseDeadlinePassedWhileWaitingIsToldSo) {
    JobPool pool(1, 1);
    std::promise<void> release;
    std::latch started(1);
    ASSERT_TRUE(pool.trySubmit(
        [&](bool) {
            started.count_down();
            release.get_future().wait();
        },
        JobPool::Clock::now() + 60s));
    // The only worker must be busy before the second job is submitted, so that this one has to
    // wait in the queue past its deadline.
    started.wait();
    std::promise<bool> expired;
    ASSERT_TRUE(pool.trySubmit([&](bool e) { expired.set_value(e); },
                               JobPool::Clock::now() + 10ms));
    EXPECT_EQ(pool.queued(), 1u);
    EXPECT_EQ(pool.running(), 1u);
    // 50 ms outlasts the 10 ms deadline. The late job is still called, with true as its argument,
    // rather than dropped.
    std::this_thread::sleep_for(50ms);
    release.set_value();
    EXPECT_TRUE(expired.get_future().get());
    pool.drain();
    EXPECT_EQ(pool.running(), 0u);
}

// An exception that leaves a thread's function ends the process, so the pool has to catch it for
// drain to return here.
TEST(JobPool, AThrowingJobDoesNotTakeItsWorkerAlong) {
    JobPool pool(1, 0);
    const auto far = JobPool::Clock::now() + 60s;
    ASSERT_TRUE(pool.trySubmit([](bool) { throw std::runtime_error("boom"); }, far));
    pool.drain();
    // A drained pool refuses new jobs, hence a second pool to show that work still goes on.
    JobPool again(1, 0);
    std::promise<int> p;
    ASSERT_TRUE(again.trySubmit([&](bool) { p.set_value(7); }, far));
    EXPECT_EQ(p.get_future().get(), 7);
}

TEST(Metrics, PrometheusTextCountsByPathAndStatusWithCumulativeBuckets) {
    Metrics m;
    m.record("/globalimprove", 200, 1000, 4000, 0.2);
    m.record("/globalimprove", 200, 1000, 4000, 3.0);
    m.record("/globalimprove", 503, 10, 50, 0.001);
    // A path outside the known ones is counted as "other", so that clients cannot add label values
    // or put their text into the metrics.
    m.record("/wp-admin/../../etc/passwd", 404, 0, 30, 0.001);
    m.countRejected();
    const std::string text = m.prometheusText({1, 2, 2, 4});
    // The line end belongs to the match, so an expected 2 does not pass for 20.
    const auto has = [&](const std::string& line) {
        return text.find(line + "\n") != std::string::npos;
    };
    EXPECT_TRUE(has("lumora_requests_total{path=\"/globalimprove\",status=\"200\"} 2")) << text;
    EXPECT_TRUE(has("lumora_requests_total{path=\"/globalimprove\",status=\"503\"} 1"));
    EXPECT_TRUE(has("lumora_requests_total{path=\"other\",status=\"404\"} 1"));
    EXPECT_EQ(text.find("passwd"), std::string::npos);
    // Buckets are cumulative: 0.001 s falls under 0.005, 0.2 s joins it under 0.25, and 3.0 s
    // joins both under 5, which gives 1, 2 and 3.
    EXPECT_TRUE(has("lumora_request_duration_seconds_bucket{path=\"/globalimprove\",le=\"0.005\"} 1"));
    EXPECT_TRUE(has("lumora_request_duration_seconds_bucket{path=\"/globalimprove\",le=\"0.25\"} 2"));
    EXPECT_TRUE(has("lumora_request_duration_seconds_bucket{path=\"/globalimprove\",le=\"5\"} 3"));
    EXPECT_TRUE(has("lumora_request_duration_seconds_bucket{path=\"/globalimprove\",le=\"+Inf\"} 3"));
    EXPECT_TRUE(has("lumora_request_duration_seconds_count{path=\"/globalimprove\"} 3"));
    // 1000 + 1000 + 10 + 0 bytes came in, and 4000 + 4000 + 50 + 30 went out; the request for the
    // unknown path counts too.
    EXPECT_TRUE(has("lumora_bytes_received_total 2010"));
    EXPECT_TRUE(has("lumora_bytes_sent_total 8080"));
    EXPECT_TRUE(has("lumora_rejected_busy_total 1"));
    EXPECT_TRUE(has("lumora_queue_depth 1"));
    EXPECT_TRUE(has("lumora_jobs_in_flight 2"));
}

}  // namespace
}  // namespace lumora::service
