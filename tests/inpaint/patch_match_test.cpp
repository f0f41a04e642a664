/*
 * Checks the search for the source patch that best matches a template, from the mask of allowed
 * centres to the score computation below it. The search tests plant a patch in random colour, or
 * switch off all template weights so that each score ties, and then read which centre comes back.
 * Positions are patch centres, and a patch of radius r has side 2r + 1, so template, weights and
 * radius have to agree in each call. The last test compares the stateful matcher with
 * cv::matchTemplate over repeated calls on one changing image.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <opencv2/imgproc.hpp>

#include "inpaint/internal/masked_match.hpp"
#include "inpaint/patch_match.hpp"
#include "inpaint/precision.hpp"
#include "platform/log.hpp"

namespace lumora {
namespace {

// The weights have three float channels like the template, because masked matching needs a mask of
// the template's size and channel count.
cv::Mat templMaskOnes(int side) {
    return cv::Mat(side, side, CV_32FC3, cv::Scalar::all(1.0));
}
// A template with nothing known scores exactly 0 everywhere: every valid centre ties.
cv::Mat templMaskZeros(int side) {
    return cv::Mat(side, side, CV_32FC3, cv::Scalar::all(0.0));
}

// One unknown pixel at column 12, row 10 rules out the 5 x 5 square of centres whose radius 2
// patch would contain it, columns 10 to 14 and rows 8 to 12. Centres at the border stay 255 here,
// so the search itself has to refuse patches that do not fit.
TEST(SourceValidityMask, ErodesByRadiusAndOutsideCountsKnown) {
    cv::Mat known(20, 24, CV_8U, cv::Scalar(255));
    known.at<uchar>(10, 12) = 0;
    const cv::Mat v = sourceValidityMask(known, 2);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) {
            const bool near = std::abs(y - 10) <= 2 && std::abs(x - 12) <= 2;
            EXPECT_EQ(v.at<uchar>(y, x), near ? 0 : 255) << x << "," << y;
        }
}

TEST(FindBestSource, FindsThePlantedPatchAtFullResolution) {
    cv::Mat colour(40, 50, CV_32FC3);
    cv::randu(colour, 0.0, 1.0);
    const cv::Mat validity(40, 50, CV_8U, cv::Scalar(255));
    // The template is the 7 x 7 patch around column 31, row 17, so its distance there is 0, and
    // random floats make a second exact match practically impossible. The expected point is that
    // centre, not the patch's top left corner at (28, 14).
    const cv::Mat templ = patchRange(colour, {31, 17}, 3).clone();
    const cv::Point at = findBestSource(colour, templ, templMaskOnes(7), validity, 3, false);
    EXPECT_EQ(at, cv::Point(31, 17));
}

TEST(FindBestSource, TiesGoToTheFirstInRowMajorOrder) {
    cv::Mat colour(30, 30, CV_32FC3);
    cv::randu(colour, 0.0, 1.0);
    cv::Mat validity(30, 30, CV_8U, cv::Scalar(0));
    validity(cv::Rect(10, 12, 5, 5)).setTo(255);
    validity.at<uchar>(11, 20) = 255;  // earlier row, later column: wins
    const cv::Mat templ = patchRange(colour, {15, 15}, 2);
    // The zero weights make all scores equal, so scan order alone decides. The coarse search must
    // settle the tie in the same way as the full one.
    for (bool coarse : {false, true}) {
        LogCapture quiet;
        EXPECT_EQ(findBestSource(colour, templ, templMaskZeros(5), validity, 2, coarse),
                  cv::Point(20, 11));
    }
}

TEST(FindBestSource, SingleValidPixelOrNoneAtAll) {
    cv::Mat colour(30, 30, CV_32FC3);
    cv::randu(colour, 0.0, 1.0);
    const cv::Mat templ = patchRange(colour, {8, 8}, 2).clone();
    cv::Mat validity(30, 30, CV_8U, cv::Scalar(0));
    // The value 1 is enough to make a centre valid. The exact match at (8, 8) is not allowed, so
    // the only valid centre wins however badly it scores.
    validity.at<uchar>(21, 19) = 1;
    EXPECT_EQ(findBestSource(colour, templ, templMaskOnes(5), validity, 2, false),
              cv::Point(19, 21));
    validity.setTo(0);
    validity.at<uchar>(1, 19) = 1;  // within r of the border: no valid centre
    // (0, 0) is the answer when no centre qualifies. A radius 2 patch does not fit around it, so
    // it cannot be mistaken for a real match here.
    EXPECT_EQ(findBestSource(colour, templ, templMaskOnes(5), validity, 2, false), cv::Point(0, 0));
}

TEST(FindBestSource, MaskedPixelsDoNotCount) {
    cv::Mat colour(30, 30, CV_32FC3);
    cv::randu(colour, 0.0, 1.0);
    const cv::Mat validity(30, 30, CV_8U, cv::Scalar(255));
    cv::Mat templ = patchRange(colour, {20, 9}, 2).clone();
    cv::Mat mask = templMaskOnes(5);
    // The top two of five rows are spoilt in the clone, which leaves the image untouched. The 15
    // pixels with weight 1 still match exactly at (20, 9), whereas counting the 7.0 values would
    // spoil the score there.
    templ(cv::Rect(0, 0, 5, 2)).setTo(cv::Scalar::all(7.0));  // garbage where the mask is 0
    mask(cv::Rect(0, 0, 5, 2)).setTo(cv::Scalar::all(0.0));
    EXPECT_EQ(findBestSource(colour, templ, mask, validity, 2, false), cv::Point(20, 9));
}

TEST(FastMatchAlgorithm, LogsItsLines) {
    cv::Mat colour(40, 40, CV_32FC3, cv::Scalar::all(0.25));
    cv::Mat validity(40, 40, CV_8U, cv::Scalar(255));
    LogCapture log;
    const cv::Point at = fastMatchAlgorithm(colour, patchRange(colour, {20, 20}, 4),
                                            templMaskZeros(9), validity, cv::Mat(), 4);
    // All scores tie, so the first centre that fits wins, which is (4, 4) for radius 4. It
    // corresponds to index (0, 0) of the 32 x 32 result, as 40 - 9 + 1 = 32.
    EXPECT_EQ(at, cv::Point(4, 4));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Starting matching at i=0 with resizeVal 0.300000",
                                        "result 40x40 col 40x40", "At 0 max is x: 0 y: 0",
                                        "result 32x32 col 40x40",
                                        "Starting matching at i=1 with resizeVal 1.000000", "test1",
                                        "At final 0 max is x: 4 y: 4"}));
}

}  // namespace
}  // namespace lumora


namespace lumora {
namespace {

// About one pixel in three gets weight 0, and the same plane is used for all three channels.
cv::Mat randomMask(cv::Size size, cv::RNG& rng) {
    cv::Mat m1(size, CV_32F);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            m1.at<float>(y, x) = rng.uniform(0, 3) == 0 ? 0.0f : 1.0f;
    cv::Mat m;
    cv::merge(std::vector<cv::Mat>{m1, m1, m1}, m);
    return m;
}

// Same bytes as OpenCV's masked matching, including multi-block sizes, partial last blocks, an
// image that is a view into a larger buffer, and repeated calls after local changes.
TEST(MaskedMatcher, SameBytesAsMatchTemplate) {
    struct Size {
        cv::Size img;
        int templ;
    } sizes[] = {{{117, 109}, 9},  {{40, 37}, 9},    {{141, 120}, 10},
                 {{469, 300}, 33}, {{300, 470}, 33}, {{64, 64}, 33}};
    cv::RNG rng(5);
    for (const Size& s : sizes) {
        cv::Mat big(s.img.height + 8, s.img.width + 8, CV_32FC3);
        rng.fill(big, cv::RNG::UNIFORM, 0.0, 1.0);
        // The view starts 4 pixels inside the larger buffer, so its rows are not contiguous and a
        // matcher that ignored the row step would read the wrong pixels.
        cv::Mat img = big(cv::Rect(4, 4, s.img.width, s.img.height));
        // One matcher serves all three calls for a size, so what it keeps from one call is put to
        // use in the next.
        internal::MaskedMatcher matcher;
        for (int call = 0; call < 3; ++call) {
            cv::Rect changed;
            if (call > 0) {
                // This rectangle covers all pixels altered since the previous call, and it is
                // passed to match together with the reuse flag. The first call passes false and an
                // empty rectangle, since there is nothing to reuse yet.
                changed = cv::Rect(rng.uniform(0, s.img.width - 10),
                                   rng.uniform(0, s.img.height - 10), 10, 10);
                rng.fill(img(changed), cv::RNG::UNIFORM, 0.0, 1.0);
            }
            const cv::Point at(rng.uniform(0, s.img.width - s.templ),
                               rng.uniform(0, s.img.height - s.templ));
            const cv::Mat templ = img(cv::Rect(at, cv::Size(s.templ, s.templ))).clone();
            cv::Mat mask = randomMask(templ.size(), rng);
            if (call == 2) {  // channels that differ take their own spectra
                std::vector<cv::Mat> planes;
                cv::split(mask, planes);
                // Only channel 1 gets a new random mask, while channels 0 and 2 stay equal.
                cv::extractChannel(randomMask(templ.size(), rng), planes[1], 0);
                cv::merge(planes, mask);
            }
            cv::Mat expected, got;
            cv::matchTemplate(img, templ, expected, cv::TM_SQDIFF, mask);
            matcher.match(img, templ, mask, got, call > 0, changed);
            // The size has to be asserted first, as memcmp would otherwise read past the shorter
            // buffer.
            ASSERT_EQ(got.size(), expected.size());
            // The comparison is on the bit patterns of the floats, so even +0 against -0 would
            // count as a difference.
            EXPECT_EQ(std::memcmp(got.data, expected.data, got.total() * sizeof(float)), 0)
                << s.img << " templ " << s.templ << " call " << call << " max diff "
                << cv::norm(got, expected, cv::NORM_INF);
        }
    }
}

}  // namespace
}  // namespace lumora
