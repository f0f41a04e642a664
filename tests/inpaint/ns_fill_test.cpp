// The fast Navier-Stokes fill against cv::inpaint, byte for byte.
#include "inpaint/ns_fill.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

cv::Mat reference(const cv::Mat& plane, const cv::Mat& mask, double radius) {
    cv::Mat out;
    cv::inpaint(plane, mask, out, radius, cv::INPAINT_NS);
    return out;
}

// A textured plane: gradients, stripes and noise, so that every weight path is taken.
cv::Mat texturedPlane(cv::Size size, unsigned seed) {
    // The sum runs from -12 to 241: the gradient gives 0 to 199, the stripes 0 or 30, and the
    // noise -12 to 12, as the upper bound of rng.uniform is exclusive. So saturate_cast matters at
    // the dark end, where a plain cast would wrap -12 to 244.
    cv::Mat p(size, CV_8UC1);
    cv::RNG rng(seed);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            p.at<std::uint8_t>(y, x) = cv::saturate_cast<std::uint8_t>(
                (x * 3 + y * 2) % 200 + ((x / 7 + y / 5) % 2) * 30 + rng.uniform(-12, 13));
    return p;
}

struct Case {
    const char* name;
    cv::Size size;
    double radius;
    std::vector<cv::Rect> boxes;  // filled rectangles
    std::vector<std::pair<cv::Point, int>> discs;
    bool antiAliasedLine;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class NsFillMatches : public ::testing::TestWithParam<Case> {};

// Both fills get the same plane and the same mask, and the result must agree in each pixel, not
// within a tolerance. Two seeds give each mask two different noise patterns, and the ASSERT stops
// at the first seed that differs.
TEST_P(NsFillMatches, SameBytesAsCvInpaint) {
    const Case& c = GetParam();
    cv::Mat mask = cv::Mat::zeros(c.size, CV_8UC1);
    // The intersection keeps a box that runs past the image from throwing in the ROI operator. The
    // boxes listed below all fit, for example {84, 64, 6, 6} ends exactly at 90 x 70.
    for (const cv::Rect& r : c.boxes) mask(r & cv::Rect({}, c.size)).setTo(255);
    for (const auto& [centre, rad] : c.discs) cv::circle(mask, centre, rad, 255, -1);
    // Anti-aliasing leaves grey values along the rims of the line. cv::inpaint treats each
    // non-zero mask pixel as a hole, so the fast fill has to count the faint rim pixels too and
    // may not threshold them away.
    if (c.antiAliasedLine)
        cv::line(mask, {5, c.size.height - 8}, {c.size.width - 3, 9}, 255, 7, cv::LINE_AA);
    for (unsigned seed : {1u, 2u}) {
        const cv::Mat plane = texturedPlane(c.size, seed);
        const cv::Mat want = reference(plane, mask, c.radius);
        const cv::Mat got = nsInpaint(plane, mask, c.radius);
        ASSERT_EQ(cv::countNonZero(want != got), 0) << c.name << " seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Masks, NsFillMatches,
    ::testing::Values(
        Case{"centre box", {120, 90}, 20, {{50, 40, 12, 9}}, {}, false},
        Case{"two far blobs", {200, 160}, 20, {{20, 20, 10, 10}}, {{{170, 130}, 9}}, false},
        Case{"touches every border",
             {90, 70},
             20,
             {{0, 0, 6, 5}, {84, 64, 6, 6}, {0, 40, 3, 8}, {40, 0, 9, 2}},
             {},
             false},
        Case{"anti-aliased grey line", {160, 120}, 20, {}, {}, true},
        Case{"radius 3", {80, 60}, 3, {{30, 25, 14, 10}}, {{{10, 10}, 6}}, false},
        Case{"single pixel", {64, 48}, 20, {{31, 20, 1, 1}}, {}, false},
        Case{"large hole", {150, 120}, 20, {{30, 25, 80, 60}}, {}, false}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so
        // "anti-aliased grey line" becomes "anti_aliased_grey_line". The cast to unsigned char is
        // needed because isalnum is undefined for negative values.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// What one three-channel call would save: nothing in bytes, it equals three separate calls.
TEST(NsFill, OneThreeChannelCallEqualsThreeSingleChannelCalls) {
    // Three different seeds make the channels differ, so a mixed-up channel would show in the
    // comparison.
    std::vector<cv::Mat> planes{texturedPlane({90, 70}, 4), texturedPlane({90, 70}, 5),
                                texturedPlane({90, 70}, 6)};
    cv::Mat bgr;
    cv::merge(planes, bgr);
    cv::Mat mask = cv::Mat::zeros(bgr.size(), CV_8UC1);
    cv::line(mask, {5, 60}, {85, 8}, 255, 5, cv::LINE_AA);
    cv::Mat together;
    cv::inpaint(bgr, mask, together, 20, cv::INPAINT_NS);
    for (cv::Mat& p : planes) p = nsInpaint(p, mask, 20);
    cv::Mat separate;
    cv::merge(planes, separate);
    EXPECT_EQ(test::maxAbsDiff(together, separate), 0);
}

TEST(NsFill, EmptyMaskLeavesThePlane) {
    const cv::Mat plane = texturedPlane({40, 30}, 3);
    const cv::Mat mask = cv::Mat::zeros(plane.size(), CV_8UC1);
    // A mask without a non-zero pixel gives an empty plan, and the fill must then return the
    // plane's own values.
    NsFillPlan plan(mask, 20);
    EXPECT_TRUE(plan.empty());
    EXPECT_EQ(test::maxAbsDiff(nsInpaint(plane, mask, 20), plane), 0);
}

TEST(NsFill, ConstantPlaneStaysConstantAsCvInpaintKeepsIt) {
    const cv::Mat plane(60, 80, CV_8UC1, cv::Scalar(255));
    cv::Mat mask = cv::Mat::zeros(plane.size(), CV_8UC1);
    // The mask value is 1 here, not 255: being non-zero is what marks a hole.
    mask(cv::Rect(10, 10, 30, 20)).setTo(1);
    // The reference is checked first, so the next expectation rests on what cv::inpaint does with
    // a plane of 255 and not on an assumption. Rounding a weighted mean down to 254 would fail
    // either line.
    EXPECT_EQ(cv::countNonZero(reference(plane, mask, 20) != plane), 0);
    EXPECT_EQ(cv::countNonZero(nsInpaint(plane, mask, 20) != plane), 0);
}

TEST(NsFill, RoiIsTheMaskBoxWithMarginClippedToTheImage) {
    cv::Mat mask = cv::Mat::zeros(300, 400, CV_8UC1);
    mask(cv::Rect(100, 150, 10, 5)).setTo(255);
    // The margin is 22 on each side, the radius 20 plus 2. Columns 100 to 109 grow to 78 to 131,
    // which is 54 wide, and rows 150 to 154 grow to 128 to 176, which is 49 high.
    EXPECT_EQ(NsFillPlan(mask, 20).roi(), cv::Rect(78, 128, 54, 49));
    mask(cv::Rect(0, 0, 1, 1)).setTo(255);
    // With the extra pixel the mask box runs from (0, 0) to (109, 154). The margin before it is
    // clipped at 0, while the far sides still gain 22 and end at column 131 and row 176.
    EXPECT_EQ(NsFillPlan(mask, 20).roi(), cv::Rect(0, 0, 132, 177));
}

}  // namespace
}  // namespace lumora
