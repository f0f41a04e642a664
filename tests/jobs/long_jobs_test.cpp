// Every long job stopped in the middle: it throws JobCancelled (or ends without its
// completion), its input is as it was, and nothing comes out. Each is cancelled from its own
// progress report, so the stop lands between two of its steps.
#include <gtest/gtest.h>

#include <chrono>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "effects/dehaze_route.hpp"
#include "imaging/background_removal.hpp"
#include "imaging/dehaze.hpp"
#include "inpaint/engine.hpp"
#include "inpaint/removal.hpp"
#include "inpaint/repair.hpp"
#include "platform/log.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

// A fixed seed makes the image repeatable. The blur turns the noise into smooth texture but also
// mixes the alpha channel, so alpha is set to 255 afterwards.
cv::Mat texturedRgbx(int rows, int cols, unsigned seed) {
    cv::Mat m(rows, cols, CV_8UC4);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(m, m, cv::Size(5, 5), 0);
    m.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
    return m;
}

// Waits (really) until `done` holds, for work that posts nothing when it ends.
template <class Pred>
bool waitFor(Pred done) {
    // The steady clock is not affected by changes to the system time. The limit of 30 seconds
    // turns a job that never ends into a failed test instead of a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A control that cancels itself once progress reaches `at`, recording what it saw.
struct CancelAt {
    // The progress callback captures this, so the object has to stay where it is while a job runs.
    // The atomic member already rules out copying it.
    explicit CancelAt(double at)
        : job(token, [this, at](double f) {
              last = f;
              if (f >= at) token.cancel();
          }) {}
    // The token and last must stand before job: members are initialised in declaration order, and
    // job is built from the token with a callback that writes last.
    CancelToken token;
    // It is atomic because progress may be reported from a worker thread while the test reads the
    // value.
    std::atomic<double> last{0};
    JobControl job;
};

TEST(LongJobs, DehazeStopsBetweenPassesAndLeavesThePhotoAlone) {
    const cv::Mat photo = texturedRgbx(180, 240, 1);
    // The three thresholds stop the filter at an early, a middle and a late point, each time with
    // a fresh copy of the photo and a new token.
    for (const double at : {0.15, 0.45, 0.7}) {
        cv::Mat input = photo.clone();
        CancelAt cancel(at);
        EXPECT_THROW(hazeRemovalFilter(input, kDehazeWeight, kDehazeBoxSide, kDehazeErosionSide,
                                       kDehazeIgnored, cancel.job),
                     JobCancelled)
            << "cancelled at " << at;
        EXPECT_EQ(test::maxAbsDiff(input, photo), 0) << "the recovery pass never started";
    }
    // A cancelled run leaves nothing behind for the next one.
    cv::Mat a = photo.clone(), b = photo.clone();
    // The same call runs before and after a cancelled one, each on its own clone, so a difference
    // could only come from state that the cancelled run left behind.
    const Image first = hazeRemovalFilter(a, 0.78, 10, 3, 255.0);
    CancelAt cancel(0.3);
    cv::Mat c = photo.clone();
    EXPECT_THROW(hazeRemovalFilter(c, 0.78, 10, 3, 255.0, cancel.job), JobCancelled);
    const Image again = hazeRemovalFilter(b, 0.78, 10, 3, 255.0);
    EXPECT_EQ(test::maxAbsDiff(first.bitmap, again.bitmap), 0);
}

TEST(LongJobs, DehazeRouteCancelledShowsNothing) {
    test::ScopedMainQueue main;
    Image picked;
    picked.bitmap = texturedRgbx(120, 160, 2);
    CancelToken cancel;
    // Cancelling before the start makes the outcome certain, as there is no race between the job's
    // progress and the cancel.
    cancel.cancel();
    LogCapture log;
    bool shown = false, failed = false;
    methodHazeWithCompletion(
        picked, [](bool) {}, [&](const Image&, const Image&) { shown = true; },
        [&](const std::string&) { failed = true; }, cancel);
    // A cancelled job calls neither callback, so its log line is the only sign that it has ended.
    ASSERT_TRUE(waitFor([&] { return log.contains("Dehaze cancelled"); }));
    // The queue is drained before the flags are read, because a callback still waiting there would
    // otherwise go unnoticed.
    main->drain();
    EXPECT_FALSE(shown);
    EXPECT_FALSE(failed);
}

TEST(LongJobs, RemovalStopsAfterItsPlanAndLeavesTheImageAlone) {
    const cv::Mat image = texturedRgbx(120, 160, 3);
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_8UC1);
    cv::circle(mask, {80, 60}, 20, 255, cv::FILLED);
    const cv::Mat before = image.clone();
    CancelAt cancel(0.2);
    EXPECT_THROW(removeObjects(image, mask, kRemovalRadius, cancel.job), JobCancelled);
    EXPECT_EQ(test::maxAbsDiff(image, before), 0);
    // A last report of 1.0 would mean that the removal ran to its end although it had been
    // cancelled.
    EXPECT_LT(cancel.last.load(), 1.0) << "no plane reported after the cancel";
    // Uncancelled, progress runs to the end.
    CancelAt never(2.0);
    // This run has a threshold of 2.0, which progress never reaches because it ends at 1.0. It
    // shows that the same input does change when nobody cancels, so the unchanged image above
    // means something.
    const cv::Mat out = removeObjects(image, mask, kRemovalRadius, never.job);
    EXPECT_DOUBLE_EQ(never.last.load(), 1.0);
    EXPECT_GT(test::maxAbsDiff(out, image), 0);
}

TEST(LongJobs, ExemplarFillStopsBetweenPatches) {
    const cv::Mat image = texturedRgbx(64, 64, 4);
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_8UC1);
    cv::circle(mask, {32, 32}, 12, 255, cv::FILLED);
    const cv::Mat before = image.clone(), maskBefore = mask.clone();
    InpaintOptions options;
    options.radius = 4;
    int steps = 0;
    CancelToken token;
    // This control has no progress callback; the cancel comes from onStep instead, which makes it
    // possible to stop at an exact step.
    options.job = JobControl(token);
    options.onStep = [&](long long, long long) {
        if (++steps == 3) token.cancel();
    };
    EXPECT_THROW(inpaintNew(image, mask, options), JobCancelled);
    // The third step sets the token, and the fill has to notice it before it reports a fourth.
    EXPECT_EQ(steps, 3) << "the fill stops at the first check after the cancel";
    EXPECT_EQ(test::maxAbsDiff(image, before), 0);
    EXPECT_EQ(test::maxAbsDiff(mask, maskBefore), 0);
}

TEST(LongJobs, CancelledRepairJobNeverCompletes) {
    test::ScopedMainQueue main;
    LogCapture log;
    RepairJob job;
    job.image = texturedRgbx(64, 64, 5);
    job.mask = cv::Mat::zeros(job.image.size(), CV_8UC1);
    cv::circle(job.mask, {32, 32}, 12, 255, cv::FILLED);
    job.crop = cv::Rect(0, 0, 64, 64);
    InpaintOptions options;
    CancelToken token;
    options.job = JobControl(token);
    // The token is captured by value, and the copy cancels the same job as the original because
    // copies share one state. The cancel comes with the first step, when the fill is already under
    // way.
    options.onStep = [token](long long, long long) { token.cancel(); };
    bool completed = false;
    startRepairJob(job, options, [&](cv::Mat, const RepairJob&) { completed = true; });
    ASSERT_TRUE(waitFor([&] { return log.contains("Repair cancelled"); }));
    // The pause gives a completion that is posted just after the log line time to reach the queue,
    // so that the drain below would run it and the test would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    main->drain();
    EXPECT_FALSE(completed);
}

// The vision service as a stand-in: everything is foreground.
class WholeFrameVision : public ForegroundMaskService {
  public:
    bool performRequest(const cv::Mat&, std::optional<ForegroundObservation>& observation,
                        std::string&) override {
        // The small 4 x 4 mask only has to exist, since generateScaledMask ignores the observation
        // and makes its own mask.
        observation = ForegroundObservation{cv::Mat(4, 4, CV_32F, 1.0f), 1.0};
        return true;
    }
    bool generateScaledMask(const ForegroundObservation&, const cv::Mat& image, cv::Mat& mask,
                            std::string&) override {
        // Full weight at the size of the image means that each pixel counts as foreground.
        mask = cv::Mat(image.size(), CV_32F, 1.0f);
        return true;
    }
};

TEST(LongJobs, BackgroundRemovalStopsBeforeTheBlend) {
    Image photo;
    photo.bitmap = texturedRgbx(60, 80, 6);
    const cv::Mat before = photo.bitmap.clone();
    const BackgroundRemoval removal(std::make_shared<WholeFrameVision>());
    CancelAt cancel(0.8);
    bool completed = false;
    // The cancel at 0.8 must leave through the exception alone: the completion is not called, not
    // even with an empty result, and the photo keeps its pixels.
    EXPECT_THROW(removal.removeBackgroundWithImage(
                     photo, [&](std::optional<Image>) { completed = true; }, cancel.job),
                 JobCancelled);
    EXPECT_FALSE(completed);
    EXPECT_EQ(test::maxAbsDiff(photo.bitmap, before), 0);
    // And without a cancel it completes, once.
    int completions = 0;
    removal.removeBackgroundWithImage(photo, [&](std::optional<Image> r) {
        ++completions;
        EXPECT_TRUE(r.has_value());
    });
    // The count is read straight after the call without draining a queue, so the completion has to
    // run before removeBackgroundWithImage returns.
    EXPECT_EQ(completions, 1);
}

}  // namespace
}  // namespace lumora
