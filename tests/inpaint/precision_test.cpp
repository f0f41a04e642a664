/*
 * Checks how a segment index and a working resolution turn into patch radius, margin and search
 * mode, and how windows of that radius are placed in an image. Windows that would cross a border
 * are shifted inwards at full size, so the code that uses them can rely on a fixed side. The log
 * lines are compared as well, both text and order.
 */
#include "inpaint/precision.hpp"

#include <gtest/gtest.h>

#include "platform/log.hpp"

namespace lumora {
namespace {

// The radius is the resolution divided by 128, so 2048 gives 16 and 512 gives 4. Segment 0 takes a
// margin of four radii without the coarse search, segment 1 eight radii with it, and both turn
// speed off.
TEST(PrecisionFor, SegmentsAndResolutions) {
    struct Row {
        int segment, res, radius, margin;
        bool coarse;
    } rows[] = {{0, 2048, 16, 64, false}, {1, 2048, 16, 128, true}, {0, 512, 4, 16, false},
                {1, 512, 4, 32, true},    {0, 1024, 8, 32, false},  {1, 1024, 8, 64, true}};
    for (const Row& row : rows) {
        const PrecisionSettings s = precisionFor(PrecisionSettings{}, row.segment, row.res);
        EXPECT_EQ(s.radius, row.radius) << row.segment << " " << row.res;
        EXPECT_EQ(s.margin, row.margin) << row.segment << " " << row.res;
        EXPECT_EQ(s.coarse, row.coarse);
        EXPECT_FALSE(s.speed);
    }
}

TEST(PrecisionFor, OtherIndexChangesNothing) {
    const PrecisionSettings initial;
    EXPECT_EQ(initial.radius, 4);
    EXPECT_EQ(initial.margin, 32);
    EXPECT_FALSE(initial.coarse);
    EXPECT_TRUE(initial.speed);
    // Indices other than 0 and 1 must leave the settings alone even though a resolution of 2048 is
    // passed, which would give radius 16 for a known segment.
    for (int index : {-1, 2, 7}) {
        const PrecisionSettings s = precisionFor(initial, index, 2048);
        EXPECT_EQ(s.radius, 4);
        EXPECT_EQ(s.margin, 32);
        EXPECT_TRUE(s.speed);
    }
}

TEST(GatherPrecision, LogsRadiusAlsoWhenUnchanged) {
    LogCapture log;
    PrecisionSettings settings = gatherPrecision(PrecisionSettings{}, 0, 2048);
    EXPECT_EQ(settings.radius, 16);
    // Index -1 keeps the radius from the call before: applying 512 would have given 4. The line is
    // logged again all the same.
    settings = gatherPrecision(settings, -1, 512);
    EXPECT_EQ(settings.radius, 16);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Radius 16", "Radius 16"}));
}

// The end is exclusive and the length stays 2 * half + 1. Centre 19 with half 2 in an extent of 20
// would cover 17 to 21, so it is moved back to 15 to 19. In the last row the window fills the
// whole extent.
TEST(WindowRange, ShiftedNeverCropped) {
    struct Row {
        int centre, half, extent, start, end;
    } rows[] = {{5, 2, 20, 3, 8},    {0, 2, 20, 0, 5},   {1, 2, 20, 0, 5}, {19, 2, 20, 15, 20},
                {17, 2, 20, 15, 20}, {16, 4, 17, 8, 17}, {4, 4, 9, 0, 9}};
    for (const Row& row : rows) {
        const cv::Range r = windowRange(row.centre, row.half, row.extent);
        EXPECT_EQ(r.start, row.start) << row.centre;
        EXPECT_EQ(r.end, row.end) << row.centre;
    }
}

TEST(PatchRange, IsAViewOfFullSize) {
    cv::Mat m(20, 30, CV_32F, cv::Scalar(0));
    cv::Mat w = patchRange(m, {29, 0}, 3);
    EXPECT_EQ(w.size(), cv::Size(7, 7));
    // Writing through the window must change m, which proves that it is a view. Column 29 with
    // radius 3 is shifted to columns 23 to 29, and row 0 to rows 0 to 6.
    w.setTo(1);
    EXPECT_EQ(m.at<float>(0, 23), 1.0f);
    EXPECT_EQ(m.at<float>(6, 29), 1.0f);
    EXPECT_EQ(m.at<float>(7, 29), 0.0f);
    EXPECT_EQ(m.at<float>(0, 22), 0.0f);
}

// The half size is 3 + 2 = 5, so the side is 11. In the messages x goes with the row and y with
// the column: the point {1, 19} is column 1, row 19, and logs x beyond the height, then y below 0.
TEST(BiggerRange, LogsEachShiftInOrder) {
    const cv::Mat m(20, 20, CV_8U, cv::Scalar(0));
    struct Row {
        cv::Point p;
        std::vector<std::string> lines;
        cv::Rect rect;
    } rows[] = {
        {{10, 10}, {}, {5, 5, 11, 11}},
        {{0, 0}, {"bigger range.y < 0", "bigger range.x < 0"}, {0, 0, 11, 11}},
        {{19, 19}, {"bigger range.x > height", "bigger range.y > width"}, {9, 9, 11, 11}},
        {{1, 19}, {"bigger range.x > height", "bigger range.y < 0"}, {0, 9, 11, 11}},
        {{19, 2}, {"bigger range.x < 0", "bigger range.y > width"}, {9, 0, 11, 11}},
    };
    for (const Row& row : rows) {
        LogCapture log;
        const cv::Mat w = biggerRange(m, row.p, 3, 2);
        cv::Size whole;
        cv::Point ofs;
        // locateROI gives the window's offset in m, so the test can check where the view lies and
        // not just its size.
        w.locateROI(whole, ofs);
        EXPECT_EQ(cv::Rect(ofs, w.size()), row.rect) << row.p;
        EXPECT_EQ(log.lines(), row.lines) << row.p;
    }
}

}  // namespace
}  // namespace lumora
