#include "inpaint/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "platform/log.hpp"
#include "tests/reference/inpaint_reference.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

cv::Mat noiseImage(cv::Size size, int seed) {
    cv::Mat image(size, CV_8UC4);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(image, image, cv::Size(5, 5), 0);
    return image;
}

int countLines(const LogCapture& log, const std::string& line) {
    const auto lines = log.lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

int countPrefix(const LogCapture& log, const std::string& prefix) {
    int n = 0;
    for (const std::string& l : log.lines()) n += l.rfind(prefix, 0) == 0;
    return n;
}

InpaintOptions options(int radius, bool coarse = false, int resolution = 512) {
    InpaintOptions o;
    o.radius = radius;
    o.coarse = coarse;
    o.resolution = resolution;
    return o;
}

TEST(InpaintNew, SinglePixelFillsOneSquareAndEnds) {
    const cv::Mat image = noiseImage({40, 36}, 1);
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_8U);
    mask.at<uchar>(18, 20) = 255;
    LogCapture log;
    const cv::Mat out = inpaintNew(image, mask, options(4));
    EXPECT_EQ(countPrefix(log, "# 2 While in "), 1);
    EXPECT_EQ(countPrefix(log, "# 6 While in "), 1);
    EXPECT_EQ(countLines(log, "Patch to copy extract"), 1);
    EXPECT_EQ(countLines(log, "Patch to copy extract ended"), 1);
    EXPECT_EQ(countPrefix(log, "Inpainted in "), 1);
    EXPECT_EQ(log.lines().back(), "Finished inpainting");
    // Only the (4r+1)-square of the blend around the pixel can change.
    cv::Mat bgr;
    cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
    cv::Mat diff = out != bgr;
    cv::Mat any;
    cv::reduce(diff.reshape(1, diff.rows * diff.cols), any, 1, cv::REDUCE_MAX);
    const cv::Rect changed = cv::boundingRect(any.reshape(1, diff.rows));
    EXPECT_TRUE((cv::Rect(12, 10, 17, 17) & changed) == changed) << changed;
    EXPECT_NE(out.at<cv::Vec3b>(18, 20), bgr.at<cv::Vec3b>(18, 20));
}

TEST(InpaintNew, NothingAt255MeansNoStepAndTheInputBack) {
    const cv::Mat image = noiseImage({30, 30}, 2);
    cv::Mat mask(image.size(), CV_8U, cv::Scalar(254));  // a soft stroke without a full pixel
    mask(cv::Rect(0, 0, 5, 5)).setTo(128);
    LogCapture log;
    const cv::Mat out = inpaintNew(image, mask, options(4));
    EXPECT_EQ(countPrefix(log, "# 2 While in "), 0);
    cv::Mat bgr;
    cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
    EXPECT_EQ(cv::norm(out, bgr, cv::NORM_INF), 0.0);
}

TEST(InpaintNew, RimOf254StaysKnownButLowersConfidence) {
    const cv::Mat image = noiseImage({48, 48}, 3);
    cv::Mat hard = cv::Mat::zeros(image.size(), CV_8U);
    cv::circle(hard, {24, 24}, 6, 255, cv::FILLED);
    cv::Mat rim = hard.clone();
    cv::circle(rim, {24, 24}, 9, 254, 3);
    LogCapture log;
    const cv::Mat withRim = inpaintNew(image, rim, options(4));
    // The rim pixels were never targets of the fill: a fill with the rim as the only "hole"
    // would not run at all, and the result matches the plain algorithm.
    EXPECT_EQ(cv::norm(withRim, oracle::inpaint(image, rim, 4, false, 512), cv::NORM_INF), 0.0);
    const cv::Mat without = inpaintNew(image, hard, options(4));
    EXPECT_GT(cv::norm(withRim, without, cv::NORM_INF),
              0.0);  // the low confidence changed the order
}

TEST(InpaintNew, HoleTouchingTheBorder) {
    const cv::Mat image = noiseImage({40, 40}, 4);
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_8U);
    mask(cv::Rect(0, 10, 3, 8)).setTo(255);    // left edge
    mask(cv::Rect(30, 37, 10, 3)).setTo(255);  // bottom-right corner
    LogCapture log;
    const cv::Mat out = inpaintNew(image, mask, options(4));
    EXPECT_EQ(cv::norm(out, oracle::inpaint(image, mask, 4, false, 512), cv::NORM_INF), 0.0);
    EXPECT_GE(countPrefix(log, "# 2 While in "), 2);
}

TEST(InpaintNew, FlatImageFillsTheFirstFrontPointFirst) {
    // On a flat image every front point ranks 0; the first in row-major order wins. A = (4, 2)
    // comes first; its window, shifted to [0, 8] x [0, 8], covers B = (8, 7), so one step ends
    // the fill. B's own window [4, 12] x [3, 11] would not cover A: B first would need two.
    const cv::Mat image(40, 40, CV_8UC4, cv::Scalar(90, 100, 110, 255));
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_8U);
    mask.at<uchar>(2, 4) = 255;
    mask.at<uchar>(7, 8) = 255;
    LogCapture log;
    inpaintNew(image, mask, options(4));
    EXPECT_EQ(countPrefix(log, "# 2 While in "), 1);
    // Without A, B's window does not reach a hole C = (4, 12), so that fill takes two steps.
    cv::Mat other = cv::Mat::zeros(image.size(), CV_8U);
    other.at<uchar>(7, 8) = 255;
    other.at<uchar>(12, 4) = 255;
    log.clear();
    inpaintNew(image, other, options(4));
    EXPECT_EQ(countPrefix(log, "# 2 While in "), 2);
}

TEST(InpaintNew, TerminatesWhenThePlainLoopWouldNot) {
    // Flat image, everything to fill except a block at the bottom right: every front point ties
    // at 0 and the first, (0, 0), has a window without any known pixel.
    cv::Mat image(36, 36, CV_8UC4, cv::Scalar(40, 80, 120, 255));
    cv::Mat mask(image.size(), CV_8U, cv::Scalar(255));
    mask(cv::Rect(24, 24, 12, 12)).setTo(0);
    LogCapture log;
    const cv::Mat out = inpaintNew(image, mask, options(4));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(40, 80, 120));
    EXPECT_EQ(cv::norm(out, oracle::inpaint(image, mask, 4, false, 512), cv::NORM_INF), 0.0);
    // Nothing known at all: the fill stops and returns the image as it stands.
    const cv::Mat all(image.size(), CV_8U, cv::Scalar(255));
    const cv::Mat none = inpaintNew(image, all, options(4));
    EXPECT_EQ(none.at<cv::Vec3b>(5, 5), cv::Vec3b(40, 80, 120));
}

TEST(InpaintNew, TerminatesWhenTheStuckStepsStillChangeColour) {
    // A spot of another colour under the stuck target: the stuck steps paste over it and blend
    // around it, changing colour before the state repeats. (A hole of a different flat colour
    // all over would also end, but only after thousands of steps of the feathering converging.)
    cv::Mat image(36, 36, CV_8UC4, cv::Scalar(40, 80, 120, 255));
    image(cv::Rect(0, 0, 3, 3)).setTo(cv::Scalar(200, 30, 60, 255));
    cv::Mat mask(image.size(), CV_8U, cv::Scalar(255));
    mask(cv::Rect(20, 20, 16, 16)).setTo(0);
    LogCapture log;
    for (bool coarse : {false, true}) {
        const cv::Mat out = inpaintNew(image, mask, options(4, coarse));
        EXPECT_EQ(cv::norm(out, oracle::inpaint(image, mask, 4, coarse, 512), cv::NORM_INF), 0.0);
        EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(40, 80, 120));
    }
}

TEST(InpaintNew, RejectsWhatItCannotFill) {
    const cv::Mat image = noiseImage({8, 20}, 6);
    const cv::Mat mask = cv::Mat::zeros(image.size(), CV_8U);
    EXPECT_THROW(inpaintNew(image, mask, options(4)), std::invalid_argument);  // 8 < 2r+1
    EXPECT_THROW(inpaintNew(cv::Mat(20, 20, CV_32FC3), cv::Mat::zeros(20, 20, CV_8U), options(4)),
                 std::invalid_argument);
    EXPECT_THROW(inpaintNew(noiseImage({20, 20}, 1), cv::Mat::zeros(21, 20, CV_8U), options(4)),
                 std::invalid_argument);
}

TEST(ReportProgress, EverySecondReportAndOnlyWhenMoved) {
    InpaintProgress p;
    std::vector<std::string> texts;
    p.label = [&](const std::string& t) { texts.push_back(t); };
    for (long long known : {10, 10, 20, 30, 30, 40, 41, 55}) reportProgress(p, known, 100);
    EXPECT_EQ(texts, (std::vector<std::string>{"20%", "40%", "55%"}));
    // Truncated percentage; a label-less state keeps the same bookkeeping.
    InpaintProgress q;
    reportProgress(q, 999, 1000);
    EXPECT_EQ(q.reference, 99);
    reportProgress(q, 1000, 1000);
    EXPECT_EQ(q.reference, 0);
    const cv::Mat snapshot(10, 10, CV_8U, cv::Scalar(255));
    InpaintProgress r;
    reportProgress(r, snapshot, 400);
    EXPECT_EQ(r.reference, 25);
}

TEST(InpaintNew, PostsProgressToTheMainQueue) {
    const cv::Mat image = noiseImage({60, 60}, 7);
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_8U);
    cv::circle(mask, {30, 30}, 12, 255, cv::FILLED);
    test::ScopedMainQueue main;
    auto progress = std::make_shared<InpaintProgress>();
    progress->reference = 77;  // reset at the start of the fill
    std::vector<std::string> texts;
    progress->label = [&](const std::string& t) { texts.push_back(t); };
    InpaintOptions o = withMainQueueProgress(options(4), progress);
    LogCapture log;
    inpaintNew(image, mask, o);
    EXPECT_TRUE(texts.empty());  // nothing runs before the main queue does
    main->drain();
    ASSERT_FALSE(texts.empty());
    int last = 0;
    for (const std::string& t : texts) {
        ASSERT_EQ(t.back(), '%');
        const int pct = std::stoi(t);
        EXPECT_GT(pct, last);
        last = pct;
    }
    EXPECT_LE(last, 100);
}

}  // namespace
}  // namespace lumora
