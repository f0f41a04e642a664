/*
 * Checks enhancePhoto by spoiling photos with known noise, colour casts or contrast loss and
 * measuring, mostly by PSNR, how close the result comes to the unspoiled photo. The EnhanceReport
 * filled by the same call shows which steps ran, so a test can tell a good result from a step that
 * should have stayed off. Clean, strongly coloured and very small inputs test restraint, and
 * others test purity and thread use. The degradations are seeded and have tests of their own at
 * the end, since the other thresholds rest on their strength being right.
 */
#include "service/enhancer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/service/synthetic_degradation.hpp"

namespace lumora::service {
namespace {

using test::Degradation;
using test::IsoNoise;
using test::psnr;

std::string fixturePath(const std::string& name) {
    return std::string(LUMORA_FIXTURES_DIR) + "/service/" + name;
}

cv::Mat loadPhoto(const std::string& name) {
    return cv::imread(fixturePath(name), cv::IMREAD_COLOR);
}

// A macro rather than a function, because ASSERT_FALSE returns from the function it stands in:
// inside a helper it would leave the helper and let the test run on with an empty photo. The check
// is needed as cv::imread reports failure by an empty Mat, not by an exception.
#define ASSERT_LOADED(photo, name) \
    ASSERT_FALSE((photo).empty()) << "fixture did not load: " << fixturePath(name)

double maxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
    double m = 0;
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    // minMaxLoc with no mask still needs one channel to find a position, so the channels are laid
    // side by side. The result is the largest difference in any channel, and 0 means the images
    // are identical.
    cv::minMaxLoc(diff.reshape(1), nullptr, &m);
    return m;
}

IsoNoise noiseOf(double sigma) {
    IsoNoise noise;
    noise.sigma = sigma;
    return noise;
}

// A warm evening sky: saturated, smooth, with no neutral pixel anywhere.
cv::Mat sunsetScene() {
    cv::Mat img(300, 400, CV_8UC3);
    for (int y = 0; y < img.rows; ++y) {
        for (int x = 0; x < img.cols; ++x) {
            // t runs from 0 at the top to 1 at the bottom, s from 0 at the left to 1 at the right.
            // In BGR the top left is (70, 170, 250) and the bottom right (80, 70, 180). Red leads
            // green by at least 60 throughout, so no pixel comes near grey.
            const double t = y / (img.rows - 1.0), s = x / (img.cols - 1.0);
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(70 - 20 * t + 30 * s * t),
                                                cv::saturate_cast<uchar>(170 - 110 * t + 10 * s),
                                                cv::saturate_cast<uchar>(250 - 60 * t - 10 * s));
        }
    }
    return img;
}

// Gains that undo `cast`, scaled to a geometric mean of 1 (as the enhancer reports them).
cv::Vec3d undoing(const cv::Vec3d& cast) {
    cv::Vec3d g(1 / cast[0], 1 / cast[1], 1 / cast[2]);
    // Dividing by the geometric mean removes overall brightness and leaves the ratios between
    // channels. A cast of (1, 1, 2) inverts to (1, 1, 0.5), whose mean is about 0.794, giving
    // about (1.26, 1.26, 0.63).
    return g / std::cbrt(g[0] * g[1] * g[2]);
}

// --- Input contract and exact small cases ------------------------------------------------------

TEST(EnhancePhoto, RejectsEmptyAndOtherTypes) {
    // Grey, four-channel and 16-bit images must be refused, not silently converted; a plain 8-bit
    // BGR image is the type the other tests pass.
    EXPECT_THROW(enhancePhoto(cv::Mat()), std::invalid_argument);
    EXPECT_THROW(enhancePhoto(cv::Mat(8, 8, CV_8UC1, cv::Scalar(9))), std::invalid_argument);
    EXPECT_THROW(enhancePhoto(cv::Mat(8, 8, CV_8UC4, cv::Scalar::all(9))), std::invalid_argument);
    EXPECT_THROW(enhancePhoto(cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(9))), std::invalid_argument);
}

TEST(EnhancePhoto, FlatImagesOfAnySizeComeBackIdentical) {
    const std::vector<cv::Size> sizes{{1, 1}, {3, 2}, {2, 3}, {17, 1}, {1, 17}, {5, 5}, {64, 48}};
    // Besides greys there are two strong colours and one faint tint, (120, 128, 131): a uniform
    // colour must not be taken for a cast, however slight or strong it is.
    const std::vector<cv::Scalar> colours{{0, 0, 0},      {255, 255, 255}, {128, 128, 128},
                                          {37, 37, 37},   {220, 140, 30},  {20, 60, 200},
                                          {120, 128, 131}};
    for (const cv::Size& size : sizes) {
        for (const cv::Scalar& colour : colours) {
            SCOPED_TRACE(testing::Message() << size << " colour " << colour);
            const cv::Mat flat(size, CV_8UC3, colour);
            EnhanceReport report;
            const cv::Mat out = enhancePhoto(flat, &report);
            ASSERT_EQ(out.size(), flat.size());
            ASSERT_EQ(out.type(), CV_8UC3);
            EXPECT_EQ(maxAbsDiff(out, flat), 0);
            EXPECT_FALSE(report.denoised);
            EXPECT_FALSE(report.castRemoved);
            EXPECT_FALSE(report.contrastRestored);
            // Compared exactly: when no cast is removed the gains must be one, not merely close to
            // it.
            EXPECT_EQ(report.gains, cv::Vec3d(1, 1, 1));
        }
    }
}

TEST(EnhancePhoto, TinyAndThinCropsKeepSizeAndStayClose) {
    const cv::Mat photo = loadPhoto("tuning/chelsea.png");
    ASSERT_LOADED(photo, "tuning/chelsea.png");
    // Noise goes on the whole photo before cropping, so the clean and noisy crops below cover the
    // same pixels and can be compared directly.
    const cv::Mat noisy = test::addIsoNoise(photo, noiseOf(20), 3);
    const std::vector<cv::Rect> crops{{200, 100, 1, 1}, {200, 100, 3, 2}, {200, 100, 2, 3},
                                      {10, 50, 300, 1}, {150, 0, 1, 250}, {100, 100, 9, 9},
                                      {120, 80, 40, 30}};
    for (const cv::Rect& crop : crops) {
        SCOPED_TRACE(testing::Message() << "crop " << crop);
        const cv::Mat clean = photo(crop).clone();
        const cv::Mat out = enhancePhoto(clean);
        ASSERT_EQ(out.size(), clean.size());
        ASSERT_EQ(out.type(), CV_8UC3);
        EXPECT_GE(psnr(clean, out), 32.0);
        // A noisy crop may or may not be denoised, but must come back whole and no worse.
        const cv::Mat noisyCrop = noisy(crop).clone();
        const cv::Mat cleaned = enhancePhoto(noisyCrop);
        ASSERT_EQ(cleaned.size(), clean.size());
        // The half decibel of slack allows for crops too small to give a reliable noise estimate.
        EXPECT_GE(psnr(clean, cleaned), psnr(clean, noisyCrop) - 0.5);
    }
}

TEST(EnhancePhoto, AcceptsRegionsOfLargerImages) {
    const cv::Mat photo = loadPhoto("tuning/coffee.png");
    ASSERT_LOADED(photo, "tuning/coffee.png");
    const cv::Mat noisy = test::addIsoNoise(photo, noiseOf(15), 5);
    const cv::Rect region(37, 21, 301, 203);
    const cv::Mat view = noisy(region);  // not continuous
    ASSERT_FALSE(view.isContinuous());
    // Rows of the view are spaced by the parent's width, and OpenCV filters may read parent pixels
    // beyond a region's border. The clone has neither property, so equal results show that neither
    // the row spacing nor the surroundings leak into the output.
    EXPECT_EQ(maxAbsDiff(enhancePhoto(view), enhancePhoto(view.clone())), 0);
}

TEST(EnhancePhoto, GreyPhotoWithGreyNoiseStaysGrey) {
    const cv::Mat photo = loadPhoto("tuning/camera.png");
    ASSERT_LOADED(photo, "tuning/camera.png");
    IsoNoise grey = noiseOf(15);
    grey.chromaShare = 0;  // one draw for all three channels
    const cv::Mat noisy = test::addIsoNoise(photo, grey, 21);
    EnhanceReport report;
    const cv::Mat out = enhancePhoto(noisy, &report);
    std::vector<cv::Mat> ch;
    cv::split(out, ch);
    // Equal channels in must give equal channels out; filtering or rounding one channel
    // differently would leave a faint tint that PSNR could miss.
    EXPECT_EQ(maxAbsDiff(ch[0], ch[1]), 0);
    EXPECT_EQ(maxAbsDiff(ch[1], ch[2]), 0);
    EXPECT_TRUE(report.denoised);
    EXPECT_FALSE(report.castRemoved);
    EXPECT_GT(psnr(photo, out), psnr(photo, noisy) + 4);
}

// --- Clean photos -------------------------------------------------------------------------------

class CleanPhoto : public testing::TestWithParam<const char*> {};

TEST_P(CleanPhoto, ComesBackNearlyUnchanged) {
    const cv::Mat photo = loadPhoto(GetParam());
    ASSERT_LOADED(photo, GetParam());
    EnhanceReport report;
    const cv::Mat out = enhancePhoto(photo, &report);
    // The floor leaves room for slight adjustments, such as a mild contrast change, which this
    // test does not forbid; denoising and cast removal are ruled out separately below.
    EXPECT_GE(psnr(photo, out), 32.0);
    EXPECT_FALSE(report.denoised) << "noise " << report.noiseSigma;
    EXPECT_LT(report.noiseSigma, 2.0);
    EXPECT_FALSE(report.castRemoved) << "estimate " << report.castEstimate;
}

INSTANTIATE_TEST_SUITE_P(Tuning, CleanPhoto,
                         testing::Values("tuning/chelsea.png", "tuning/coffee.png",
                                         "tuning/brick.png", "tuning/camera.png"));

// --- Noise --------------------------------------------------------------------------------------

TEST(EnhancePhoto, NoiseEstimateFollowsTheTrueLevel) {
    const std::vector<std::pair<const char*, double>> cases{
        {"tuning/coffee.png", 8}, {"tuning/brick.png", 15}, {"tuning/chelsea.png", 25}};
    for (const auto& [name, sigma] : cases) {
        SCOPED_TRACE(testing::Message() << name << " sigma " << sigma);
        const cv::Mat photo = loadPhoto(name);
        ASSERT_LOADED(photo, name);
        EnhanceReport report;
        enhancePhoto(test::addIsoNoise(photo, noiseOf(sigma), 31), &report);
        // The tolerance is relative: sigma 8 may be off by 1.6, sigma 25 by 5.
        EXPECT_NEAR(report.noiseSigma, sigma, 0.2 * sigma);
        EXPECT_TRUE(report.denoised);
    }
}

TEST(EnhancePhoto, FineTextureIsNotReadAsNoise) {
    const cv::Mat photo = loadPhoto("tuning/coffee.png");
    ASSERT_LOADED(photo, "tuning/coffee.png");
    // Wood grain fills this corner: fine texture everywhere, no flat block.
    const cv::Mat grain = photo(cv::Rect(0, 250, 120, 150)).clone();
    EnhanceReport report;
    const cv::Mat out = enhancePhoto(grain, &report);
    // The same limit as for whole clean photos, though here the estimator has no smooth area to
    // fall back on.
    EXPECT_LT(report.noiseSigma, 2.0);
    EXPECT_GE(psnr(grain, out), 34.0);
}

// Mean gradient magnitude of `img`'s luma over `mask`.
double edgeStrength(const cv::Mat& img, const cv::Mat& mask) {
    cv::Mat grey, gx, gy, mag;
    cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
    // The gradients are kept as floats because an 8-bit result would clip the negative ones to
    // zero and lose every edge that falls from bright to dark. cv::magnitude needs floating-point
    // input as well.
    cv::Sobel(grey, gx, CV_32F, 1, 0);
    cv::Sobel(grey, gy, CV_32F, 0, 1);
    cv::magnitude(gx, gy, mag);
    return cv::mean(mag, mask)[0];
}

TEST(EnhancePhoto, DenoisingKeepsStrongEdges) {
    const cv::Mat photo = loadPhoto("tuning/camera.png");
    ASSERT_LOADED(photo, "tuning/camera.png");
    // The strongest tenth of the clean photo's edges.
    cv::Mat grey, gx, gy, mag;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    cv::Sobel(grey, gx, CV_32F, 1, 0);
    cv::Sobel(grey, gy, CV_32F, 0, 1);
    cv::magnitude(gx, gy, mag);
    std::vector<float> values(mag.begin<float>(), mag.end<float>());
    // Puts at the nine-tenths position the value a full sort would put there, without sorting the
    // rest: of 1000 values, index 900. The position is computed again on the next line and must
    // stay the same in both.
    std::nth_element(values.begin(), values.begin() + values.size() * 9 / 10, values.end());
    // The mask comes from the clean photo and serves both measurements below, so their ratio
    // compares the same pixels even if denoising moves or weakens an edge.
    const cv::Mat edges = mag >= values[values.size() * 9 / 10];

    const cv::Mat out = enhancePhoto(test::addIsoNoise(photo, noiseOf(18), 8));
    const double kept = edgeStrength(out, edges) / edgeStrength(photo, edges);
    // A ratio well below 1 means blurred edges, and one well above 1 means oversharpening or noise
    // left on them, so both sides are bounded.
    EXPECT_GT(kept, 0.85);
    EXPECT_LT(kept, 1.15);
}

// --- Colour cast --------------------------------------------------------------------------------

TEST(EnhancePhoto, CastOnNeutralPhotoIsRemoved) {
    const cv::Mat photo = loadPhoto("tuning/camera.png");
    ASSERT_LOADED(photo, "tuning/camera.png");
    const std::vector<cv::Vec3d> casts{test::kWarmTungsten, test::kCoolDaylight,
                                       test::kGreenFluorescent, test::kMagentaTint};
    for (const cv::Vec3d& cast : casts) {
        SCOPED_TRACE(testing::Message() << "cast " << cast);
        const cv::Mat tinted = test::applyCast(photo, cast);
        EnhanceReport report;
        const cv::Mat out = enhancePhoto(tinted, &report);
        EXPECT_TRUE(report.castRemoved);
        const cv::Vec3d expected = undoing(cast);
        // Each gain may be off by 3 % of its own value. The expected gains have a geometric mean
        // of 1, so this checks colour balance, not brightness.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(report.gains[c], expected[c], 0.03 * expected[c]);
        EXPECT_GT(psnr(photo, out), psnr(photo, tinted) + 6);
    }
}

class ColouredScene : public testing::TestWithParam<int> {};

// A red bowl or a sunset is not a cast: strongly coloured scenes keep their colour, clean or
// noisy.
TEST_P(ColouredScene, KeepsItsColour) {
    cv::Mat scene;
    switch (GetParam()) {
        case 0:
            scene = sunsetScene();
            break;
        case 1:
        // Both coffee crops share the loading code and differ in the rectangle chosen below. A
        // failed load returns from the test here, before an empty scene could reach the enhancer.
        case 2: {
            const cv::Mat coffee = loadPhoto("tuning/coffee.png");
            ASSERT_LOADED(coffee, "tuning/coffee.png");
            // The red saucer, then the orange wood of the table.
            scene =
                coffee(GetParam() == 1 ? cv::Rect(80, 250, 200, 140) : cv::Rect(420, 0, 180, 140))
                    .clone();
            break;
        }
    }
    EnhanceReport report;
    const cv::Mat out = enhancePhoto(scene, &report);
    EXPECT_FALSE(report.castRemoved) << "estimate " << report.castEstimate;
    EXPECT_EQ(report.gains, cv::Vec3d(1, 1, 1));
    // Stricter than the 32 dB asked of whole clean photos, since a partly applied colour
    // correction on such saturated scenes should not pass.
    EXPECT_GE(psnr(scene, out), 40.0);

    const cv::Mat noisy = test::addIsoNoise(scene, noiseOf(12), 17);
    EnhanceReport noisyReport;
    const cv::Mat cleaned = enhancePhoto(noisy, &noisyReport);
    EXPECT_FALSE(noisyReport.castRemoved) << "estimate " << noisyReport.castEstimate;
    // Zero-mean noise nearly cancels in a channel mean, so a shift here points to a colour change
    // rather than to leftover noise. The reference is the clean scene, not the noisy one.
    const cv::Scalar before = cv::mean(scene), after = cv::mean(cleaned);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(after[c], before[c], 3.0) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P(Scenes, ColouredScene, testing::Values(0, 1, 2));

// --- Contrast -----------------------------------------------------------------------------------

TEST(EnhancePhoto, LowContrastIsRestoredGentlyAndNormalContrastLeftAlone) {
    const cv::Mat photo = loadPhoto("tuning/camera.png");
    ASSERT_LOADED(photo, "tuning/camera.png");
    EnhanceReport normal;
    enhancePhoto(photo, &normal);
    // The untouched photo is the control: without it, an enhancer that stretched every input would
    // pass the rest of this test.
    EXPECT_FALSE(normal.contrastRestored);

    const cv::Mat flat = test::compressContrast(photo, 0.6);
    EnhanceReport report;
    const cv::Mat out = enhancePhoto(flat, &report);
    EXPECT_TRUE(report.contrastRestored);
    EXPECT_GT(report.contrastStretch, 1.0);
    EXPECT_GT(psnr(photo, out), psnr(photo, flat) + 1);
    double loIn, hiIn, loOut, hiOut;
    cv::minMaxLoc(flat.reshape(1), &loIn, &hiIn);
    cv::minMaxLoc(out.reshape(1), &loOut, &hiOut);
    // The range must grow at both ends. Plain brightening or darkening would move both extremes
    // the same way and fail one of these two checks.
    EXPECT_LT(loOut, loIn);
    EXPECT_GT(hiOut, hiIn);
}

// --- Purity -------------------------------------------------------------------------------------

TEST(EnhancePhoto, SameResultFromConcurrentCalls) {
    const cv::Mat photo = loadPhoto("tuning/chelsea.png");
    ASSERT_LOADED(photo, "tuning/chelsea.png");
    // The inputs call for different corrections, so state shared between calls, such as a common
    // buffer or a remembered estimate, would be likely to show up as a wrong result.
    std::vector<cv::Mat> inputs{
        test::addIsoNoise(photo, noiseOf(14), 1),
        test::addIsoNoise(test::applyCast(photo, test::kCoolDaylight), noiseOf(9), 2),
        test::compressContrast(photo, 0.6), photo};
    std::vector<cv::Mat> expected;
    // The references are made one after another before any thread starts, so they cannot be
    // disturbed by concurrent calls.
    for (const cv::Mat& in : inputs) expected.push_back(enhancePhoto(in));

    // Sized in advance so that each thread writes its own element and the vector never reallocates
    // under them; no lock is needed.
    std::vector<cv::Mat> results(inputs.size());
    std::vector<std::thread> workers;
    // The index is captured by value because the loop changes it while the threads run. The
    // vectors are captured by reference and outlive the threads, which are joined before the
    // results are read.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        workers.emplace_back([&, i] { results[i] = enhancePhoto(inputs[i]); });
    for (std::thread& w : workers) w.join();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "input " << i);
        EXPECT_EQ(maxAbsDiff(results[i], expected[i]), 0);
    }
}

TEST(EnhancePhoto, LeavesItsInputAlone) {
    const cv::Mat photo = loadPhoto("tuning/coffee.png");
    ASSERT_LOADED(photo, "tuning/coffee.png");
    const cv::Mat noisy = test::addIsoNoise(photo, noiseOf(12), 4);
    // A plain Mat copy shares its pixels, and the comparison would then be of the image with
    // itself. The clone keeps the original values.
    const cv::Mat copy = noisy.clone();
    enhancePhoto(noisy);
    EXPECT_EQ(maxAbsDiff(noisy, copy), 0);
}

// --- Quality table over the report photos -------------------------------------------------------

class EnhanceReportPhoto : public testing::TestWithParam<const char*> {};

// The degraded rows are printed for reading but not judged one by one. The test fails on the clean
// photo's floor or on the average gain over rows that have both noise and a cast.
TEST_P(EnhanceReportPhoto, QualityTable) {
    const cv::Mat photo = loadPhoto(GetParam());
    ASSERT_LOADED(photo, GetParam());

    EnhanceReport cleanReport;
    const double cleanPsnr = psnr(photo, enhancePhoto(photo, &cleanReport));
    std::printf("%-22s %-18s %6s    %6.2f dB vs itself\n", GetParam(), "clean", "", cleanPsnr);
    EXPECT_GE(cleanPsnr, 32.0);

    IsoNoise heavy = noiseOf(20);
    heavy.chromaShare = 0.5;
    heavy.blotch = 0.3;
    // Gains of (1, 1, 1) and a contrast of 1 leave those properties as they are, so the first,
    // single-fault rows show each correction alone and the combined rows show how they work
    // together.
    const std::vector<Degradation> rows{
        {"noise 15", {1, 1, 1}, 1, noiseOf(15), true},
        {"warm", test::kWarmTungsten, 1, {}, false},
        {"green", test::kGreenFluorescent, 1, {}, false},
        {"noise 10 + warm", test::kWarmTungsten, 1, noiseOf(10), true},
        {"noise 20 + cool", test::kCoolDaylight, 1, heavy, true},
        {"low contrast", {1, 1, 1}, 0.6, {}, false},
    };
    double gainSum = 0;
    int gainCount = 0;
    // Counts up per row, so each row draws different noise, while the starting value makes the
    // table repeatable and gives a row the same seed for every photo.
    std::uint32_t seed = 100;
    for (const Degradation& row : rows) {
        const cv::Mat degraded = test::degrade(photo, row, seed++);
        const double before = psnr(photo, degraded);
        const double after = psnr(photo, enhancePhoto(degraded));
        std::printf("%-22s %-18s %6.2f -> %6.2f dB\n", GetParam(), row.name.c_str(), before, after);
        // Two rows qualify: noise 10 + warm and noise 20 + cool.
        if (row.noisy && row.gains != cv::Vec3d(1, 1, 1)) {
            gainSum += after - before;
            ++gainCount;
        }
    }
    // Stops the test before a division by zero if the table loses its combined rows.
    ASSERT_GT(gainCount, 0);
    EXPECT_GE(gainSum / gainCount, 2.0) << "average gain over noisy, colour-cast versions";
}

INSTANTIATE_TEST_SUITE_P(Report, EnhanceReportPhoto,
                         testing::Values("report/astronaut.png", "report/grass.png",
                                         "report/gravel.png", "report/rocket.jpg",
                                         "report/coins.png"));

// --- The degradations themselves ----------------------------------------------------------------

TEST(SyntheticDegradation, RandomSourceIsSeededAndStandard) {
    // Two sources with the same seed and one with a neighbouring seed: the first two must agree
    // draw by draw, the third must differ at least once.
    test::RandomSource a(42), b(42), c(43);
    double sum = 0, sum2 = 0;
    bool differs = false;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        const double x = a.normal();
        // An assertion rather than an expectation, so that sources which drift apart stop the test
        // at once instead of reporting up to 200000 failures.
        ASSERT_EQ(x, b.normal());
        differs = differs || x != c.normal();
        sum += x;
        sum2 += x * x;
    }
    EXPECT_TRUE(differs);
    // For 200000 standard normal draws the mean has a standard error of about 0.0022 and the mean
    // square about 0.0032, so these limits lie more than four standard errors out. The seed is
    // fixed, so the outcome does not vary between runs.
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    EXPECT_NEAR(sum2 / n, 1.0, 0.02);
    for (int i = 0; i < 1000; ++i) {
        const double u = a.uniform();
        // Both ends are excluded: neither exactly 0 nor exactly 1 may be drawn.
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

TEST(SyntheticDegradation, NoiseHasTheRequestedStrength) {
    // Mid-grey leaves about five standard deviations on either side at sigma 25, so clipping at 0
    // and 255 hardly affects the measured spread.
    const cv::Mat grey(256, 256, CV_8UC3, cv::Scalar::all(128));
    for (double sigma : {8.0, 15.0, 25.0}) {
        SCOPED_TRACE(testing::Message() << "sigma " << sigma);
        const cv::Mat noisy = test::addIsoNoise(grey, noiseOf(sigma), 9);
        // The same seed must repeat the noise exactly, and the next line checks that another seed
        // changes it.
        EXPECT_EQ(maxAbsDiff(noisy, test::addIsoNoise(grey, noiseOf(sigma), 9)), 0);
        EXPECT_GT(maxAbsDiff(noisy, test::addIsoNoise(grey, noiseOf(sigma), 10)), 0);
        cv::Mat f;
        noisy.convertTo(f, CV_64FC3);
        cv::Scalar mean, stddev;
        // Treating the three channels as one gives a single mean and deviation over 196608 values.
        cv::meanStdDev(f.reshape(1), mean, stddev);
        EXPECT_NEAR(mean[0], 128.0, 0.5);
        EXPECT_NEAR(stddev[0], sigma, 0.04 * sigma);
    }
    // Brighter pixels are noisier.
    IsoNoise noise = noiseOf(15);
    cv::Scalar darkMean, darkStd, brightMean, brightStd;
    // Both patches use the same noise settings, size and seed, so the difference in spread comes
    // from their brightness.
    cv::meanStdDev(
        test::addIsoNoise(cv::Mat(128, 128, CV_8UC3, cv::Scalar::all(60)), noise, 1).reshape(1),
        darkMean, darkStd);
    cv::meanStdDev(
        test::addIsoNoise(cv::Mat(128, 128, CV_8UC3, cv::Scalar::all(200)), noise, 1).reshape(1),
        brightMean, brightStd);
    EXPECT_GT(brightStd[0], darkStd[0] * 1.15);
}

TEST(SyntheticDegradation, CastAndContrastAreExact) {
    const cv::Mat in = (cv::Mat_<cv::Vec3b>(1, 3) << cv::Vec3b(100, 100, 100),
                        cv::Vec3b(0, 128, 255), cv::Vec3b(200, 50, 10));
    // Gains apply in BGR order and the result is clipped: 100 becomes (50, 100, 200), while in the
    // second pixel 255 x 2 stays at 255.
    const cv::Mat warm = test::applyCast(in, {0.5, 1.0, 2.0});
    EXPECT_EQ(warm.at<cv::Vec3b>(0, 0), cv::Vec3b(50, 100, 200));
    EXPECT_EQ(warm.at<cv::Vec3b>(0, 1), cv::Vec3b(0, 128, 255));
    EXPECT_EQ(warm.at<cv::Vec3b>(0, 2), cv::Vec3b(100, 50, 20));
    const cv::Mat flat = test::compressContrast(in, 0.5);
    // The values fit halving each distance from 127.5: 0 gives 63.75, rounded to 64, and 255 gives
    // 191.25, rounded to 191.
    EXPECT_EQ(flat.at<cv::Vec3b>(0, 1), cv::Vec3b(64, 128, 191));
    EXPECT_EQ(flat.at<cv::Vec3b>(0, 2), cv::Vec3b(164, 89, 69));
    // Identical images have no error and would give an infinite PSNR, so psnr answers with a
    // finite 99 that can still be compared and averaged.
    EXPECT_EQ(psnr(in, in), 99.0);
    // Adding 1 saturates, so the one channel value already at 255 stays put. Eight of the nine
    // values differ by 1, the mean squared error is 8/9, and its inverse gives the factor 9 / 8.
    EXPECT_NEAR(psnr(in, in + cv::Scalar::all(1)), 10 * std::log10(255.0 * 255.0 * 9 / 8), 1e-9);
}

}  // namespace
}  // namespace lumora::service
