/*
 * Checks the repair of a painted area, from the choice of crop to the pasted result. The mask's
 * bounding box plus a margin gives the crop, prepareRepair cuts image and mask to it, the fill
 * runs on that piece alone, and finishRepair puts it back into the working image. The tests redo
 * the fill with inpaintNew on the same piece and expect equal pixels, which relies on the fill
 * being repeatable. With speed on, the piece is halved before the fill and doubled afterwards.
 */
#include "inpaint/repair.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "platform/log.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

// Both lo and hi are inclusive. The full margin is used before the stroke only if lo > margin,
// otherwise lo - 1 or 0; after it only if W - hi > margin, otherwise W - hi - 1. For lo 10 that
// leaves 9, so the span starts at 1 and runs to 10 + 64 = 74, a length of 74.
TEST(CropSpan, MarginsShrinkAtTheBorders) {
    struct Row {
        int lo, hi, extent, margin, start, length;
    } rows[] = {
        {100, 100, 2048, 64, 36, 129},     // the usual case
        {0, 0, 2048, 64, 0, 65},           // column 0: no margin before
        {10, 10, 2048, 64, 1, 74},         // column 10: margin before 9
        {2047, 2047, 2048, 64, 1983, 65},  // last column: no margin after, ends at W - 1
        {2040, 2047, 2048, 64, 1976, 72}, {64, 80, 2048, 64, 1, 144},  // lo == m: margin m - 1
        {65, 80, 2048, 64, 1, 144},                                    // lo > m: full margin
        {3, 1980, 2048, 64, 1, 2044},  // W - hi = 68 > 64: full margin after
        {3, 1984, 2048, 64, 1, 2047},  // W - hi = 64: margin 63, ends at W - 1
    };
    for (const Row& r : rows) {
        const cv::Range s = cropSpan(r.lo, r.hi, r.extent, r.margin);
        EXPECT_EQ(s.start, r.start) << r.lo << ".." << r.hi;
        EXPECT_EQ(s.size(), r.length) << r.lo << ".." << r.hi;
        // The end is exclusive, so it may equal the extent but not pass it.
        EXPECT_LE(s.end, r.extent);
    }
}

TEST(RepairCropRect, SinglePixelAndEmptyMask) {
    cv::Mat mask = cv::Mat::zeros(1536, 2048, CV_8U);
    EXPECT_TRUE(repairCropRect(mask, 64).empty());
    mask.at<uchar>(100, 100) = 255;
    EXPECT_EQ(repairCropRect(mask, 64), cv::Rect(36, 36, 129, 129));
    mask.at<uchar>(1535, 0) = 3;  // any non-zero value counts for the box
    // The box now spans columns 0 to 100 and rows 100 to 1535. Column 0 allows no margin before
    // it, so the width is 100 + 64 + 1 = 165. The rows run from 36 to the last one, 1535, which
    // makes 1500.
    EXPECT_EQ(repairCropRect(mask, 64), cv::Rect(0, 36, 165, 1500));
}

cv::Mat workImage(cv::Size size) {
    cv::Mat image(size, CV_8UC4);
    cv::RNG rng(11);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    // The blur also mixes the alpha channel, so alpha has to be set after it. The value 17 lets
    // the tests tell whether a result was made opaque.
    cv::GaussianBlur(image, image, cv::Size(7, 7), 0);
    image.forEach<cv::Vec4b>([](cv::Vec4b& px, const int*) { px[3] = 17; });  // not opaque yet
    return image;
}

PrecisionSettings settings(int radius, int margin, bool speed) {
    PrecisionSettings s;
    s.radius = radius;
    s.margin = margin;
    s.coarse = false;
    s.speed = speed;
    return s;
}

TEST(RepairImage, EmptyMaskRepairsNothing) {
    const cv::Mat work = workImage({60, 50});
    LogCapture log;
    const cv::Mat out =
        repairImage(work, cv::Mat::zeros(work.size(), CV_8U), settings(4, 16, false), 512);
    // The norm covers all four channels, so the alpha of 17 must survive too: with nothing
    // painted, the image is not even made opaque.
    EXPECT_EQ(cv::norm(out, work, cv::NORM_INF), 0.0);
    EXPECT_FALSE(prepareRepair(work, cv::Mat::zeros(work.size(), CV_8U), settings(4, 16, false)));
}

TEST(RepairImage, PastesTheFilledCropIntoThreeChannelsAndMakesItOpaque) {
    const cv::Mat work = workImage({80, 60});
    cv::Mat mask = cv::Mat::zeros(work.size(), CV_8U);
    cv::circle(mask, {40, 30}, 5, 255, cv::FILLED);
    LogCapture log;
    const PrecisionSettings s = settings(4, 16, false);
    const cv::Mat out = repairImage(work, mask, s, 512);
    ASSERT_EQ(out.type(), CV_8UC4);
    ASSERT_EQ(out.size(), work.size());
    // The disc covers columns 35 to 45 and rows 25 to 35. With a margin of 16 the crop runs from
    // 19 to 61 and from 9 to 51, which is 43 x 43 at (19, 9).
    EXPECT_TRUE(log.contains("### 19 9 43 43 size 80x60"));
    const cv::Rect crop(19, 9, 43, 43);
    InpaintOptions o;
    o.radius = 4;
    o.resolution = 512;
    // The fill gets copies of the crop, so it sees nothing of the surrounding image. The whole
    // pasted crop must equal this result, not only the masked pixels.
    const cv::Mat filled = inpaintNew(work(crop).clone(), mask(crop).clone(), o);
    std::vector<cv::Mat> ch;
    cv::split(out, ch);
    EXPECT_EQ(cv::countNonZero(ch[3] != 255), 0);
    cv::Mat bgr;
    cv::merge(std::vector<cv::Mat>{ch[0], ch[1], ch[2]}, bgr);
    EXPECT_EQ(cv::norm(bgr(crop), filled, cv::NORM_INF), 0.0);
    cv::Mat outside = bgr.clone(), expected;
    cv::cvtColor(work, expected, cv::COLOR_BGRA2BGR);
    // Copying the expected crop into the clone hides the repaired part, so the comparison below
    // can fail only on pixels outside the crop.
    expected(crop).copyTo(outside(crop));
    EXPECT_EQ(cv::norm(outside, expected, cv::NORM_INF), 0.0);
}

TEST(RepairImage, HalfSizeOddCropsStayInsideAndCoverTheCrop) {
    // Stroke to the last column: crop 25 wide, halves to 12 (ties to even), doubles to 24, one
    // short. Stroke in the middle: 43 -> 22 -> 44, one too many. Height 37 -> 18 -> 36.
    for (const cv::Rect stroke : {cv::Rect(81, 30, 9, 5), cv::Rect(40, 30, 11, 5)}) {
        const cv::Mat work = workImage({90, 70});
        cv::Mat mask = cv::Mat::zeros(work.size(), CV_8U);
        mask(stroke).setTo(255);
        LogCapture log;
        const PrecisionSettings s = settings(4, 16, true);
        // The job is prepared separately to learn the crop and the halved input; repairImage then
        // goes through the same steps again from the start.
        const std::optional<RepairJob> job = prepareRepair(work, mask, s);
        ASSERT_TRUE(job);
        ASSERT_TRUE(job->crop.width % 2 == 1) << job->crop;
        const cv::Mat out = repairImage(work, mask, s, 512);
        ASSERT_EQ(out.size(), work.size());
        // Every crop pixel comes from the doubled half-size result (pixel i from half i/2).
        InpaintOptions o;
        o.radius = 4;
        o.resolution = 512;
        const cv::Mat half = inpaintNew(job->image, job->mask, o);
        std::vector<cv::Mat> ch;
        cv::split(out, ch);
        cv::Mat bgr;
        cv::merge(std::vector<cv::Mat>{ch[0], ch[1], ch[2]}, bgr);
        for (int y = 0; y < job->crop.height; ++y)
            for (int x = 0; x < job->crop.width; ++x) {
                // The clamp matters for the crop of width 25: pixel 24 would come from half column
                // 12, but the half image ends at 11, so that column is repeated. For width 43 the
                // last pixel, 42, maps to column 21, the last of 22.
                const int hx = std::min(x / 2, half.cols - 1), hy = std::min(y / 2, half.rows - 1);
                ASSERT_EQ(bgr.at<cv::Vec3b>(job->crop.y + y, job->crop.x + x),
                          half.at<cv::Vec3b>(hy, hx))
                    << x << "," << y << " crop " << job->crop;
            }
    }
}

// Radius 4 needs a patch of 9 x 9, which cannot fit in an image only 6 rows high. The error has to
// reach the caller as an exception.
TEST(RepairImage, TooSmallForOnePatchIsAnError) {
    const cv::Mat work = workImage({40, 6});
    cv::Mat mask = cv::Mat::zeros(work.size(), CV_8U);
    mask.at<uchar>(3, 20) = 255;
    LogCapture log;
    EXPECT_THROW(repairImage(work, mask, settings(4, 16, false), 512), std::invalid_argument);
}

TEST(StartRepairJob, RunsInTheBackgroundAndFinishesOnTheMainQueue) {
    const cv::Mat work = workImage({64, 64});
    cv::Mat mask = cv::Mat::zeros(work.size(), CV_8U);
    cv::circle(mask, {30, 34}, 6, 255, cv::FILLED);
    LogCapture log;
    const PrecisionSettings s = settings(4, 16, false);
    // The queue has to be in place before the job starts, because the completion is delivered
    // through it.
    test::ScopedMainQueue main;
    const std::optional<RepairJob> job = prepareRepair(work, mask, s);
    ASSERT_TRUE(job);
    InpaintOptions o;
    o.radius = 4;
    o.resolution = 512;
    cv::Mat result;
    bool onMain = false;
    // The completion captures locals by reference, so the test must not leave this scope before it
    // has run. drainUntil below waits for that, using the non-empty result as the signal.
    startRepairJob(*job, o, [&](cv::Mat repaired, const RepairJob& j) {
        onMain = main->isCurrentThread();
        result = finishRepair(repaired, work, j);
    });
    ASSERT_TRUE(main->drainUntil([&] { return !result.empty(); }));
    EXPECT_TRUE(onMain);
    // The background path must give the same pixels as the direct call, alpha included.
    EXPECT_EQ(cv::norm(result, repairImage(work, mask, s, 512), cv::NORM_INF), 0.0);
    EXPECT_TRUE(log.contains("#5"));
}

}  // namespace
}  // namespace lumora
