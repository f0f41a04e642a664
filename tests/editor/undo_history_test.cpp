// The undo history and the brush preview on their own, without a controller.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "editor/loupe.hpp"
#include "editor/undo_history.hpp"
#include "imaging/matrix_bridge.hpp"

namespace lumora {
namespace {

// Every colour channel holds v and alpha is 255, so a test can tell entries apart by channel 0
// alone. cv::Mat takes rows first: the picture is 24 wide and 16 high.
Image solid(unsigned char v) {
    Image img;
    img.bitmap = cv::Mat(16, 24, CV_8UC4, cv::Scalar(v, v, v, 255));
    return img;
}

TEST(UndoHistory, FirstEntryIsTheSourceThenResultsUpToCapacity) {
    EditorState s;
    s.historyCapacity = 3;
    EXPECT_EQ(addCurrentToHistory(s), 0u) << "no photo: nothing kept";
    // The refused add still leaves a list in the optional; the dereferences further down depend on
    // that.
    ASSERT_TRUE(s.aOfImgs.has_value());
    s.srcImg = solid(10);
    s.resultImg = solid(200);  // ignored for the first entry
    EXPECT_EQ(addCurrentToHistory(s), 1u);
    EXPECT_NEAR(s.aOfImgs->front().bitmap.at<cv::Vec4b>(0, 0)[0], 10, 2);
    // With 10 already kept, adding 50 and 100 fills the three places; adding 150 pushes 10 out and
    // leaves 50, 100, 150.
    for (unsigned char v : {50, 100, 150}) {
        s.resultImg = solid(v);
        addCurrentToHistory(s);
    }
    ASSERT_EQ(s.aOfImgs->size(), 3u) << "a full history drops its oldest entry";
    EXPECT_NEAR(s.aOfImgs->front().bitmap.at<cv::Vec4b>(0, 0)[0], 50, 2);
    EXPECT_NEAR(s.aOfImgs->back().bitmap.at<cv::Vec4b>(0, 0)[0], 150, 2);
}

TEST(UndoHistory, SteppingBackMakesThePreviousEntryTheResult) {
    EditorState s;
    s.srcImg = solid(10);
    addCurrentToHistory(s);
    s.resultImg = solid(90);
    addCurrentToHistory(s);
    EXPECT_EQ(stepBackInHistory(s), 1u);
    EXPECT_NEAR(s.resultImg.bitmap.at<cv::Vec4b>(0, 0)[0], 10, 2);
}

TEST(BrushPreview, DiscCentredAndSoftenedOnlyWhenAsked) {
    // The centre of a 41 by 41 picture is (20, 20). Column 33 lies 13 pixels from it and must read
    // 0 in the hard preview, so 20.0f cannot be the disc's radius.
    const cv::Mat hard = cvMatWithImage(brushPreview(41, 41, 20.0f, 0));
    EXPECT_EQ(hard.at<cv::Vec4b>(20, 20)[0], 255);
    EXPECT_EQ(hard.at<cv::Vec4b>(0, 0)[0], 0);
    EXPECT_EQ(hard.at<cv::Vec4b>(20, 5)[0], hard.at<cv::Vec4b>(20, 35)[0]) << "symmetric";
    const cv::Mat soft = cvMatWithImage(brushPreview(41, 41, 20.0f, 9));
    // The edge spreads: just outside the disc the soft preview is lighter than the hard one.
    EXPECT_EQ(hard.at<cv::Vec4b>(20, 33)[0], 0);
    EXPECT_GT(soft.at<cv::Vec4b>(20, 33)[0], 0);
}

}  // namespace
}  // namespace lumora
