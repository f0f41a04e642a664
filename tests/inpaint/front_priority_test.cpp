/*
 * Checks how the points on a hole's edge are ranked to choose the next one to fill. A point's
 * priority joins two parts in priorityFrom: a normal taken from its contour neighbours, and window
 * terms read from maps that computeFrontMaps builds from grey and confidence.
 * computeFrontPriorities writes these values into a map preset to -0.1, whose maximum is the
 * choice. FrontRanker must return that same point, and between rounds it has to be told through
 * invalidate where the image changed.
 */
#include "inpaint/front_priority.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "inpaint/internal/front_ranker.hpp"
#include "inpaint/precision.hpp"

namespace lumora {
namespace {

TEST(FrontNormalAt, OnePointIsHorizontal) {
    // A single point has no direction to derive a normal from, so the fixed answer (1, 0) is
    // expected.
    const cv::Point2f n = frontNormalAt({{3, 4}}, {3, 4}, 4);
    EXPECT_EQ(n, cv::Point2f(1, 0));
}

TEST(FrontNormalAt, ShortContourUsesTheNextPoint) {
    const Contour c{{5, 5}, {6, 5}, {7, 6}};  // 3 points <= 2r
    // The normal is the step to the next point turned by a quarter and scaled to length 1, (dy,
    // -dx) / |d|: the step (1, 0) gives (0, -1).
    EXPECT_EQ(frontNormalAt(c, {5, 5}, 4), cv::Point2f(0, -1));
    const cv::Point2f last = frontNormalAt(c, {7, 6}, 4);  // wraps to (5, 5): d = (-2, -1)
    // From d = (-2, -1) the turn gives (-1, 2), and the length is the root of 5.
    EXPECT_FLOAT_EQ(last.x, static_cast<float>(-1 / std::sqrt(5.0)));
    EXPECT_FLOAT_EQ(last.y, static_cast<float>(2 / std::sqrt(5.0)));
}

TEST(FrontNormalAt, VerticalRunIsHorizontal) {
    Contour c;  // a one-pixel vertical line traced down and back up (18 points, r = 2)
    for (int y = 0; y <= 9; ++y) c.push_back({3, y});
    for (int y = 8; y >= 1; --y) c.push_back({3, y});
    // At 18 points the contour is longer than 2r = 4, so it is not the short case. Every x is 3,
    // so no finite slope exists and the normal has to be (1, 0).
    EXPECT_EQ(frontNormalAt(c, {3, 5}, 2), cv::Point2f(1, 0));
}

TEST(FrontNormalAt, FittedLineAndFirstOccurrence) {
    Contour c;
    for (int i = 0; i < 12; ++i) c.push_back({i, 2 * i + 1});  // y = 2x + 1
    const cv::Point2f n = frontNormalAt(c, {5, 11}, 2);
    // A slope m gives the normal (-m, 1) / sqrt(m * m + 1), here with m = 2. The fit is numeric,
    // hence the tolerance.
    EXPECT_NEAR(n.x, -2 / std::sqrt(5.0), 1e-5);
    EXPECT_NEAR(n.y, 1 / std::sqrt(5.0), 1e-5);
    // A point met twice takes the neighbourhood of its first occurrence.
    Contour twice{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {4, 0}, {3, 1}, {2, 2}, {1, 3}};
    // (4, 0) sits at indices 4 and 6. The contour is flat around the first and turns away after
    // the second, so the normals differ and show which occurrence was used.
    EXPECT_EQ(frontNormalAt(twice, {4, 0}, 2), frontNormalAtIndex(twice, 4, 2));
    EXPECT_NE(frontNormalAtIndex(twice, 4, 2), frontNormalAtIndex(twice, 6, 2));
}

TEST(FrontSlices, SixteenSlicesLastTakesTheRest) {
    // The values are slice boundaries. Fifteen points cannot give sixteen slices one each, so they
    // stay in one slice.
    EXPECT_EQ(frontSlices(15), (std::vector<int>{0, 15}));
    EXPECT_EQ(frontSlices(17),
              (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17}));
    // 40 / 16 leaves 2 whole points per slice, and the last slice takes the ten points 30 to 39.
    const std::vector<int> s = frontSlices(40);
    EXPECT_EQ(s[1], 2);
    EXPECT_EQ(s[15], 30);
    EXPECT_EQ(s[16], 40);
}

// A repeatable texture in [0, 1) with uneven gradients: at x = 4, y = 1 it is (16 + 3) % 17 = 2,
// so 2/17.
cv::Mat rampGrey(cv::Size size) {
    cv::Mat grey(size, CV_32F);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            grey.at<float>(y, x) = static_cast<float>((x * x + 3 * y) % 17) / 17.0f;
    return grey;
}

TEST(ComputeFrontPriorities, SeventeenPointContourFullyRanked) {
    const cv::Mat grey = rampGrey({30, 30});
    cv::Mat confidence(30, 30, CV_32F, cv::Scalar(1));
    Contour c;
    for (int x = 5; x < 22; ++x) c.push_back({x, 12});
    for (const cv::Point& p : c) confidence.at<float>(p) = 0;
    // Seventeen points leave a remainder of one after sixteen equal slices; if the last slice
    // dropped it, that point would keep -0.1.
    ASSERT_EQ(c.size(), 17u);
    // The preset lies below 0, the lowest priority expected on the front, so even a front point
    // ranked 0 beats every pixel off the front.
    cv::Mat priority(30, 30, CV_32F, cv::Scalar(-0.1f));
    computeFrontPriorities({c}, grey, confidence, priority, 2);
    FrontMaps maps;
    computeFrontMaps(grey, confidence, maps);
    for (const cv::Point& p : c) {
        const float expected =
            priorityFrom(windowTermsAt(maps, confidence, p, 2), frontNormalAt(c, p, 2));
        EXPECT_EQ(priority.at<float>(p), expected) << p;
        EXPECT_GE(priority.at<float>(p), 0.0f) << p;
    }
    EXPECT_EQ(cv::countNonZero(priority != -0.1f), 17);
}

TEST(ComputeFrontPriorities, FlatImageGivesZeroEverywhere) {
    const cv::Mat grey(24, 24, CV_32F, cv::Scalar(0.4));
    cv::Mat unknown = cv::Mat::zeros(24, 24, CV_8U);
    cv::circle(unknown, {12, 12}, 5, 255, cv::FILLED);
    // This second hole puts (0, 0) on the front, which makes it the first of the tied points.
    unknown(cv::Rect(0, 0, 3, 3)).setTo(255);
    cv::Mat confidence;
    cv::Mat(unknown == 0).convertTo(confidence, CV_32F, 1.0 / 255);
    std::vector<Contour> front;
    cv::findContours(unknown, front, cv::RETR_TREE, cv::CHAIN_APPROX_NONE);
    cv::Mat priority(24, 24, CV_32F, cv::Scalar(-0.1f));
    computeFrontPriorities(front, grey, confidence, priority, 4);
    for (const Contour& c : front)
        for (const cv::Point& p : c) EXPECT_EQ(priority.at<float>(p), 0.0f) << p;
    // All tie: the engine's ranker takes the first front point in row-major order, as minMaxLoc.
    internal::FrontRanker ranker({24, 24}, 4);
    FrontMaps maps;
    computeFrontMaps(grey, confidence, maps);
    cv::Point first;
    cv::minMaxLoc(priority, nullptr, nullptr, nullptr, &first);
    EXPECT_EQ(first, cv::Point(0, 0));
    EXPECT_EQ(ranker.rank(front, maps, confidence), first);
}

TEST(ComputeFrontPriorities, PixelOnTwoContoursKeepsTheLaterContour) {
    const cv::Mat grey = rampGrey({30, 30});
    cv::Mat confidence(30, 30, CV_32F, cv::Scalar(0.75));
    const cv::Point shared(14, 14);
    confidence.at<float>(shared) = 0;
    // Two contours through the same pixel with different normals there.
    const Contour horizontal{{13, 14}, {14, 14}, {15, 14}};
    // With r = 3 both contours count as short (6 points <= 2r), so the next point decides: (15,
    // 15) gives (1, -1) / sqrt(2) here, while (15, 14) gives (0, -1) on the horizontal one.
    const Contour diagonal{{13, 13}, {14, 14}, {15, 15}, {16, 16}, {17, 17}, {12, 12}};
    FrontMaps maps;
    computeFrontMaps(grey, confidence, maps);
    const WindowTerms t = windowTermsAt(maps, confidence, shared, 3);
    const float first = priorityFrom(t, frontNormalAt(horizontal, shared, 3));
    const float second = priorityFrom(t, frontNormalAt(diagonal, shared, 3));
    ASSERT_NE(first, second);
    // Both list orders are repeated so that a result varying from run to run would show. The
    // contour listed last must win each time, which is why a expects second and b expects first.
    for (int run = 0; run < 20; ++run) {
        cv::Mat a(30, 30, CV_32F, cv::Scalar(-0.1f)), b(30, 30, CV_32F, cv::Scalar(-0.1f));
        computeFrontPriorities({horizontal, diagonal}, grey, confidence, a, 3);
        computeFrontPriorities({diagonal, horizontal}, grey, confidence, b, 3);
        ASSERT_EQ(a.at<float>(shared), second);
        ASSERT_EQ(b.at<float>(shared), first);
    }
}

TEST(FrontRanker, MatchesAFullRankingAfterInvalidation) {
    cv::Mat grey = rampGrey({40, 36});
    cv::Mat unknown = cv::Mat::zeros(grey.size(), CV_8U);
    cv::circle(unknown, {18, 20}, 7, 255, cv::FILLED);
    cv::Mat confidence;
    cv::Mat(unknown == 0).convertTo(confidence, CV_32F, 1.0 / 255);
    // The ranker lives through all the rounds, while the maps and the expected priorities are
    // rebuilt from scratch each time. Stale state in it would therefore show as a different point.
    internal::FrontRanker ranker(grey.size(), 3);
    for (int round = 0; round < 3; ++round) {
        std::vector<Contour> front;
        cv::findContours(unknown, front, cv::RETR_TREE, cv::CHAIN_APPROX_NONE);
        FrontMaps maps;
        computeFrontMaps(grey, confidence, maps);
        cv::Mat priority(grey.size(), CV_32F, cv::Scalar(-0.1f));
        computeFrontPriorities(front, grey, confidence, priority, 3);
        cv::Point expected;
        cv::minMaxLoc(priority, nullptr, nullptr, nullptr, &expected);
        EXPECT_EQ(ranker.rank(front, maps, confidence), expected) << round;
        // Fill the window around the chosen point, change grey there, tell the ranker.
        const cv::Rect w = patchRect(grey.size(), expected, 3);
        // Clearing the hole here moves the front, so the next round ranks new points against
        // changed confidence and grey.
        confidence(w).setTo(0.5f);
        unknown(w).setTo(0);
        grey(w) += 0.25f;
        // The reported area is 2 pixels wider on each side than the filled window, so 7 x 7
        // becomes 11 x 11: gradients just outside the window also depend on pixels changed inside
        // it. It is passed without clipping and may reach past the image.
        ranker.invalidate(cv::Rect(w.x - 2, w.y - 2, w.width + 4, w.height + 4));
    }
}

}  // namespace
}  // namespace lumora
