/*
 * Checks how a patch is feathered into an image around a hole. gradualBlendMask turns a hole
 * square of side 2r+1 into weights of side 4r+1, and getGradualPatch uses such weights to mix a
 * source square into a padded image in place, which is why the tests clone the image first.
 * Expected weights are rebuilt by hand with a 5-pixel blur, the size gradualBlurSize gives for
 * 512. getGradualPart stands apart: it pastes a crop into a copy.
 */
#include "inpaint/blend.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "platform/log.hpp"

namespace lumora {
namespace {

TEST(GradualBlurSize, FromWorkingResolution) {
    EXPECT_EQ(gradualBlurSize(2048), 19);
    EXPECT_EQ(gradualBlurSize(1024), 9);
    EXPECT_EQ(gradualBlurSize(512), 5);
}

// The border is 3r wide and the blended square reaches 2r from its centre, so a centre on the
// image's edge still fits. Callers add 3r to their coordinates: with r = 4, pixel 15 becomes 27.
cv::Mat paddedImage(int side, int r) {
    cv::Mat inner(side, side, CV_32FC3);
    cv::randu(inner, 0.0, 1.0);
    cv::Mat padded;
    cv::copyMakeBorder(inner, padded, 3 * r, 3 * r, 3 * r, 3 * r, cv::BORDER_REPLICATE);
    return padded;
}

TEST(GetGradualPatch, KnownHolePatchLeavesTheImageUnchanged) {
    const int r = 4;
    cv::Mat padded = paddedImage(30, r);
    const cv::Mat before = padded.clone();
    cv::Mat source(4 * r + 1, 4 * r + 1, CV_32FC3, cv::Scalar::all(0.9));
    const cv::Mat hole = cv::Mat::zeros(2 * r + 1, 2 * r + 1, CV_8U);
    const cv::Mat out = getGradualPatch(source, hole, padded, 15 + 3 * r, 15 + 3 * r, r, 512);
    EXPECT_EQ(cv::norm(padded, before, cv::NORM_INF), 0.0);
    // The result is the view inside the border, sharing padded's pixels.
    EXPECT_EQ(out.size(), cv::Size(30, 30));
    // With r = 4 the view starts at row 12 and, at three floats per pixel, 36 floats into it.
    EXPECT_EQ(out.ptr<float>(0), padded.ptr<float>(3 * r) + 3 * 3 * r);
}

TEST(GetGradualPatch, FullHoleTakesTheSourceInTheCentreAndRampsOutside) {
    const int r = 4;
    cv::Mat padded = paddedImage(40, r);
    const cv::Mat before = padded.clone();
    cv::Mat source(4 * r + 1, 4 * r + 1, CV_32FC3);
    cv::randu(source, 0.0, 1.0);
    const cv::Mat hole(2 * r + 1, 2 * r + 1, CV_8U, cv::Scalar(255));
    const int px = 20 + 3 * r, py = 18 + 3 * r;
    getGradualPatch(source, hole, padded, px, py, r, 512);
    const cv::Mat alpha = gradualBlendMask(hole, r, 512);
    const cv::Mat square = padded(cv::Rect(px - 2 * r, py - 2 * r, 4 * r + 1, 4 * r + 1));
    const cv::Mat old = before(cv::Rect(px - 2 * r, py - 2 * r, 4 * r + 1, 4 * r + 1));
    for (int y = 0; y < 4 * r + 1; ++y)
        for (int x = 0; x < 4 * r + 1; ++x) {
            const float a = alpha.at<uchar>(y, x) / 255.0f;
            for (int c = 0; c < 3; ++c) {
                // The comparison is exact, so the rounding must match too: fma rounds once, where
                // a separate multiply and add could differ in the last bit.
                const float expected = std::fma(a, source.at<cv::Vec3f>(y, x)[c],
                                                (1.0f - a) * old.at<cv::Vec3f>(y, x)[c]);
                ASSERT_EQ(square.at<cv::Vec3f>(y, x)[c], expected) << x << "," << y;
            }
        }
    // Full weight well inside the hole; the blur softens the square's rim and the ramp reaches
    // past the dilated square into the outer ring.
    EXPECT_EQ(alpha.at<uchar>(2 * r, 2 * r), 255);
    EXPECT_EQ(alpha.at<uchar>(2 * r, r + 2), 255);
    EXPECT_LT(alpha.at<uchar>(2 * r, r), 255);
    EXPECT_GT(alpha.at<uchar>(2 * r, r - 2), 0);
    EXPECT_EQ(alpha.at<uchar>(2 * r, 0), 0);
    // Nothing outside the square moved.
    cv::Mat outside = before.clone();
    // Pasting the blended square into the old image cancels the expected change, so the comparison
    // covers just the rest.
    square.copyTo(outside(cv::Rect(px - 2 * r, py - 2 * r, 4 * r + 1, 4 * r + 1)));
    EXPECT_EQ(cv::norm(padded, outside, cv::NORM_INF), 0.0);
}

TEST(GradualBlendMask, NoDilationBelowRadiusFour) {
    const int r = 3;
    cv::Mat hole = cv::Mat::zeros(2 * r + 1, 2 * r + 1, CV_8U);
    hole.at<uchar>(r, r) = 255;
    cv::Mat expected = cv::Mat::zeros(4 * r + 1, 4 * r + 1, CV_8U);
    // The mask is placed r pixels in from each side of the larger square, so the hole pixel (3, 3)
    // moves to (6, 6).
    expected.at<uchar>(2 * r, 2 * r) = 255;
    cv::GaussianBlur(expected, expected, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
    EXPECT_EQ(cv::norm(gradualBlendMask(hole, r, 512), expected, cv::NORM_INF), 0.0);
    // At r = 4 one dilation widens the single pixel to 3x3 before the blur.
    cv::Mat hole4 = cv::Mat::zeros(9, 9, CV_8U);
    hole4.at<uchar>(4, 4) = 255;
    const cv::Mat alpha4 = gradualBlendMask(hole4, 4, 512);
    cv::Mat dilated = cv::Mat::zeros(17, 17, CV_8U);
    // Pixel (4, 4) moves to (8, 8), and one dilation spreads it over 7 to 9 in both directions.
    dilated(cv::Rect(7, 7, 3, 3)).setTo(255);
    cv::GaussianBlur(dilated, dilated, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
    EXPECT_EQ(cv::norm(alpha4, dilated, cv::NORM_INF), 0.0);
}

TEST(GetGradualPart, PlainCopyAtTheCorner) {
    cv::Mat full(6, 7, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat crop(2, 3, CV_8UC3, cv::Scalar(9, 8, 7));
    const cv::Mat out = getGradualPart(crop, full, 0, 0);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(9, 8, 7));
    EXPECT_EQ(out.at<cv::Vec3b>(1, 2), cv::Vec3b(9, 8, 7));
    EXPECT_EQ(out.at<cv::Vec3b>(2, 0), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 3), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(full.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));  // a copy, the input is untouched
    // At (4, 4) the 2 x 3 crop ends flush with the 6 x 7 image, on rows 4 to 5 and columns 4 to 6.
    // One step further is refused, not clipped.
    const cv::Mat corner = getGradualPart(crop, full, 4, 4);
    EXPECT_EQ(corner.at<cv::Vec3b>(5, 6), cv::Vec3b(9, 8, 7));
    EXPECT_THROW(getGradualPart(crop, full, 5, 4), std::invalid_argument);
}

}  // namespace
}  // namespace lumora
