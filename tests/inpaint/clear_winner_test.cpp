#include "inpaint/internal/clear_winner.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "inpaint/patch_match.hpp"
#include "tests/reference/inpaint_reference.hpp"

namespace lumora {
namespace {

std::array<cv::Mat, 3> planesOf(const cv::Mat& colour) {
    std::vector<cv::Mat> parts;
    cv::split(colour, parts);
    return {parts[0], parts[1], parts[2]};
}

// A photo-like image: noise smoothed at `blur`, its contrast scaled by `contrast` around 0.5
// (low contrast makes near ties, the case the direct search must leave alone).
cv::Mat smoothImage(cv::Size size, double blur, double contrast, cv::RNG& rng) {
    cv::Mat m(size, CV_32FC3);
    rng.fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
    if (blur > 0) cv::GaussianBlur(m, m, {0, 0}, blur);
    m = (m - cv::Scalar::all(0.5)) * contrast + cv::Scalar::all(0.5);
    return m;
}

struct Case {
    cv::Mat colour, templ, mask, validity;
    int r;
};

// A fill step as the engine makes it: a hole, a target window on its rim, the known part of
// that window as the mask, and the centres whose window avoids the hole.
Case randomCase(cv::RNG& rng) {
    Case c;
    c.r = rng.uniform(1, 5);
    const cv::Size size(rng.uniform(30, 70), rng.uniform(30, 70));
    const double blur = rng.uniform(0.0, 4.0), contrast = rng.uniform(0.02, 1.0);
    c.colour = smoothImage(size, blur, contrast, rng);
    cv::Mat known(size, CV_8U, cv::Scalar(255));
    const cv::Point centre(rng.uniform(10, size.width - 10), rng.uniform(10, size.height - 10));
    cv::circle(known, centre, rng.uniform(3, 9), cv::Scalar(0), cv::FILLED);
    c.validity = sourceValidityMask(known, c.r);
    std::vector<std::vector<cv::Point>> rim;
    cv::findContours(known == 0, rim, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    const cv::Point p = rim[0][static_cast<std::size_t>(rng.uniform(0, static_cast<int>(rim[0].size())))];
    c.templ = patchRange(c.colour, p, c.r).clone();
    cv::Mat knownWindow;
    patchRange(known, p, c.r).convertTo(knownWindow, CV_32F, 1.0 / 255);
    cv::merge(std::vector<cv::Mat>{knownWindow, knownWindow, knownWindow}, c.mask);
    return c;
}

TEST(ClearWinner, AnswersOnlyWithTheFullMatchesChoice) {
    cv::RNG rng(2024);
    internal::ClearWinner winner;
    int answered = 0, declined = 0;
    for (int i = 0; i < 300; ++i) {
        const Case c = randomCase(rng);
        const auto at = winner.find(planesOf(c.colour), c.templ, c.mask, c.validity, c.r);
        if (!at) {
            ++declined;
            continue;
        }
        ++answered;
        EXPECT_EQ(*at, oracle::findSource(c.colour, c.templ, c.mask, c.validity, c.r, false))
            << "case " << i;
    }
    // Both ways out are taken on this set (low-contrast images give near ties).
    EXPECT_GT(answered, 100);
    EXPECT_GT(declined, 10);
}

TEST(ClearWinner, CoarseAnswersOnlyWithTheFullMatchesChoice) {
    cv::RNG rng(99);
    internal::ClearWinner winner;
    int answered = 0;
    for (int i = 0; i < 300; ++i) {
        const Case c = randomCase(rng);
        // The coarse scale is the float 0.3f, as the search uses it.
        const double s = 0.3f;
        cv::Mat smallColour, smallTempl, smallMask;
        cv::resize(c.colour, smallColour, cv::Size(), s, s, cv::INTER_NEAREST);
        cv::resize(c.templ, smallTempl, cv::Size(), s, s, cv::INTER_NEAREST);
        cv::resize(c.mask, smallMask, cv::Size(), s, s, cv::INTER_NEAREST);
        const cv::Size resultSize(c.colour.cols - c.templ.cols + 1, c.colour.rows - c.templ.rows + 1);
        const auto at = winner.findCoarse(planesOf(smallColour), smallTempl, smallMask, resultSize,
                                          c.validity, c.r);
        if (!at) continue;
        ++answered;
        const cv::Point expected = oracle::findSource(c.colour, c.templ, c.mask, c.validity, c.r, true);
        EXPECT_EQ(*at, expected) << "case " << i;
    }
    EXPECT_GT(answered, 50);
}

TEST(ClearWinner, DeclinesTiesOddMasksAndEmptySearches) {
    cv::RNG rng(7);
    Case c = randomCase(rng);
    internal::ClearWinner winner;
    // A flat image: every centre scores the same, the transforms' noise decides.
    const cv::Mat flat(c.colour.size(), CV_32FC3, cv::Scalar::all(0.5));
    const cv::Mat flatTempl = patchRange(flat, {15, 15}, c.r).clone();
    EXPECT_FALSE(winner.find(planesOf(flat), flatTempl, c.mask, c.validity, c.r));
    // A mask that is not 0/1, or has nothing known.
    cv::Mat soft = c.mask.clone();
    soft.setTo(cv::Scalar::all(0.5), soft > 0);
    EXPECT_FALSE(winner.find(planesOf(c.colour), c.templ, soft, c.validity, c.r));
    EXPECT_FALSE(winner.find(planesOf(c.colour), c.templ, cv::Mat::zeros(c.mask.size(), CV_32FC3),
                             c.validity, c.r));
    // No valid centre at all.
    EXPECT_FALSE(winner.find(planesOf(c.colour), c.templ, c.mask,
                             cv::Mat::zeros(c.validity.size(), CV_8U), c.r));
}

TEST(ClearWinner, ASingleValidCentreIsTheChoice) {
    cv::RNG rng(11);
    Case c = randomCase(rng);
    cv::Mat one = cv::Mat::zeros(c.validity.size(), CV_8U);
    one.at<uchar>(c.r + 5, c.r + 7) = 255;
    internal::ClearWinner winner;
    const auto at = winner.find(planesOf(c.colour), c.templ, c.mask, one, c.r);
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, cv::Point(c.r + 7, c.r + 5));
    EXPECT_EQ(*at, oracle::findSource(c.colour, c.templ, c.mask, one, c.r, false));
}

}  // namespace
}  // namespace lumora
