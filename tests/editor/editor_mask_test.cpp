// Automatic masks, removal, hand editing and the tool-switch confirmation.
#include <opencv2/photo.hpp>

#include "editor/auto_mask.hpp"
#include "inpaint/removal.hpp"
#include "tests/editor/editor_test_support.hpp"

namespace lumora::test {
namespace {

class EditorMask : public EditorFixture {
  protected:
    cv::Mat resultRgba() { return state().resultImg.bitmap; }
};

// Mean absolute difference of an area between two RGBA/BGRA images of one size.
double areaDiff(const cv::Mat& a, const cv::Mat& b, cv::Rect r) {
    return cv::norm(a(r), b(r), cv::NORM_L1) / r.area();
}

TEST_F(EditorMask, ThresholdFiftyDrawsTheCannyContours) {
    open(twoObjectsPhoto());
    c().thresholdBar.setValue(50.7);
    c().lineSlider.setValue(1);
    LogCapture logs;
    automaticMaskNow();
    EXPECT_TRUE(logs.contains("low thresh 50"));
    EXPECT_TRUE(logs.contains("image res 160x120 and width 50"));
    EXPECT_TRUE(logs.contains("No faces Detected"));
    EXPECT_TRUE(logs.contains("Detected 0"));
    EXPECT_EQ(state().edgeThreshold, 50);
    const cv::Mat& mask = state().maskMat;
    ASSERT_EQ(mask.type(), CV_8UC3);
    ASSERT_EQ(mask.size(), cv::Size(160, 120));
    // Every Canny(50, 150) edge pixel lies on a drawn contour, and nothing else is drawn
    // away from the edges.
    cv::Mat edges, grey, nearEdges;
    cv::Canny(state().workMat, edges, 50, 150, 3, false);
    cv::cvtColor(mask, grey, cv::COLOR_BGR2GRAY);
    EXPECT_GT(cv::countNonZero(edges), 40);
    EXPECT_EQ(cv::countNonZero(edges & (grey == 0)), 0);
    cv::dilate(edges, nearEdges, cv::Mat::ones(3, 3, CV_8U));
    EXPECT_EQ(cv::countNonZero(grey & ~nearEdges), 0);
    // State and controls after the mask.
    EXPECT_TRUE(state().canvasActive);
    EXPECT_FALSE(state().maskEdited);
    EXPECT_TRUE(c().repairBtn.enabled);
    EXPECT_FALSE(c().editBtn.enabled);
    EXPECT_TRUE(c().undoBtn.hidden);
    EXPECT_FALSE(c().addBtn.enabled);
    EXPECT_DOUBLE_EQ(c().mainImgV.alpha, 0.25);
    EXPECT_FALSE(c().maskOverlay.has_value());
    EXPECT_EQ(historySize(), 1u);
}

TEST_F(EditorMask, MaskRequestShowsTheOverlayThenComputesAfterOneSecond) {
    open(twoObjectsPhoto());
    c().makeMask();
    ASSERT_TRUE(c().maskOverlay.has_value());
    EXPECT_EQ(c().maskOverlay->squareFrame, (Rect{375 / 2.0 - 35, 375 / 2.0 - 35, 70, 70}));
    EXPECT_EQ(c().maskOverlay->blurFrame, (Rect{0, 46.875, 375, 281.25}));
    EXPECT_FALSE(c().maskBtn.enabled);
    EXPECT_TRUE(c().ignoringInteractionEvents());
    mq->advance(0.9);
    EXPECT_EQ(state().maskMat.channels(), 1);  // still the repair panel's empty mask
    mq->advance(0.1);
    EXPECT_EQ(state().maskMat.channels(), 3);
    EXPECT_FALSE(c().maskOverlay.has_value());
    EXPECT_TRUE(c().maskBtn.enabled);
}

TEST_F(EditorMask, UndoWithTheAutomaticMaskOrReplicatorPanelShown) {
    open(twoObjectsPhoto());
    scrub(24, 56, 60);
    removeNow();
    const cv::Mat first = resultRgba().clone();
    scrub(104, 136, 60);
    removeNow();
    // Automatic-mask panel shown, no canvas: restore, and the front view takes the result.
    c().tool01.hidden = false;
    c().Tool05.hidden = true;
    c().mainImgV.image = Image();
    c().undoPress();
    EXPECT_EQ(historySize(), 2u);
    EXPECT_TRUE(c().mainImgV.hasImage());
    EXPECT_TRUE(c().mainImgV.image.sharesPixelsWith(state().resultImg));
    EXPECT_LE(maxAbsDiff(state().resultImg.bitmap, first), 8);  // JPEG copy of the first result
    // Replicator panel shown without a canvas: undo is only disabled.
    c().tool01.hidden = true;
    c().tool04.hidden = false;
    state().canvasActive = false;
    c().undoPress();
    EXPECT_EQ(historySize(), 2u);
    EXPECT_FALSE(c().undoBtn.enabled);
    // With a canvas it restores and clears the replicator's prepared flag.
    state().canvasActive = true;
    state().placementPrepared = true;
    c().undoPress();
    EXPECT_EQ(historySize(), 1u);
    EXPECT_FALSE(state().placementPrepared);
}

TEST_F(EditorMask, BlurGivesFewerContourPixels) {
    open(readImageFile(fixture("editor/astronaut_200.jpg")));
    const cv::Mat sharp = newCannyMask(state().workMat, 20, false, 1);
    const cv::Mat blurred = newCannyMask(state().workMat, 20, true, 1);
    EXPECT_LT(cv::countNonZero(blurred.reshape(1)), cv::countNonZero(sharp.reshape(1)));
    // A line width below 1 is drawn as 1, never filled.
    EXPECT_EQ(cv::countNonZero(newCannyMask(state().workMat, 20, false, 0).reshape(1)),
              cv::countNonZero(sharp.reshape(1)));
}

TEST(FaceMask, EllipseOfAHundredPixelFace) {
    const FaceEllipse e = faceEllipse(cv::Rect(10, 20, 100, 100));
    EXPECT_EQ(e.center, cv::Point(60, 70));
    EXPECT_EQ(e.axes, cv::Size(38, 38));
    // The saturating difference blackens the contours inside the ellipse only.
    const cv::Mat edgesAllWhite(200, 200, CV_8UC3, cv::Scalar::all(255));
    const cv::Mat cut = edgesAllWhite - drawFaceEllipses({200, 200}, {cv::Rect(10, 20, 100, 100)});
    EXPECT_EQ(cut.at<cv::Vec3b>(70, 60), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(cut.at<cv::Vec3b>(70, 60 + 37), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(cut.at<cv::Vec3b>(70, 60 + 40), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(cut.at<cv::Vec3b>(20, 10), cv::Vec3b(255, 255, 255));  // box corner, outside
}

TEST_F(EditorMask, RealPortraitFaceIsCutOutOfTheMask) {
    const Image portrait = readImageFile(fixture("editor/astronaut_200.jpg"));
    ASSERT_EQ(portrait.pixelWidth(), 200) << "fixture editor/astronaut_200.jpg missing";
    open(portrait);
    c().thresholdBar.setValue(10);
    c().lineSlider.setValue(2);
    const cv::Mat edges = newCannyMask(state().workMat, 10, false, 2);
    cv::Mat gray = state().grayMat.clone();
    std::vector<cv::Rect> faces;
    faceMask(gray, state().workMat.size(), kFaceCascadePath, &faces);
    ASSERT_FALSE(faces.empty());
    // The face is in the upper middle of the portrait.
    bool faceFound = false;
    for (const cv::Rect& f : faces) faceFound |= f.contains({80, 40});
    EXPECT_TRUE(faceFound);

    automaticMaskNow();
    cv::Mat grey;
    cv::cvtColor(state().maskMat, grey, cv::COLOR_BGR2GRAY);
    for (const cv::Rect& f : faces) {
        const FaceEllipse e = faceEllipse(f);
        cv::Mat inside = cv::Mat::zeros(grey.size(), CV_8UC1);
        cv::ellipse(inside, e.center, e.axes, 0, 0, 360, 255, -1, 8);
        EXPECT_EQ(cv::countNonZero(grey & inside), 0);
    }
    // Edges outside the faces remain.
    EXPECT_GT(cv::countNonZero(grey), cv::countNonZero(edges.reshape(1)) / 6);
    // The equalised grey image is kept.
    EXPECT_EQ(maxAbsDiff(state().grayMat, gray), 0);
}

TEST_F(EditorMask, MissingCascadeLeavesTheFaceMaskBlack) {
    cv::Mat gray(50, 50, CV_8UC1, cv::Scalar(7));
    LogCapture logs;
    const cv::Mat f = faceMask(gray, {50, 50}, "/nonexistent/cascade.xml");
    EXPECT_EQ(cv::countNonZero(f.reshape(1)), 0);
    EXPECT_TRUE(logs.contains("Face cascade /nonexistent/cascade.xml could not be loaded"));
    EXPECT_TRUE(logs.contains("Detected 0"));
}

TEST_F(EditorMask, RemovalAfterAutomaticMaskUsesTheGreyOfTheThreeChannelMask) {
    open(twoObjectsPhoto());
    c().lineSlider.setValue(3);
    automaticMaskNow();
    const cv::Mat threeChannel = state().maskMat.clone();
    const cv::Mat before = state().workMat.clone();
    removeNow();
    ASSERT_EQ(state().lastMaskMat.channels(), 3);
    EXPECT_EQ(maxAbsDiff(state().lastMaskMat, threeChannel), 0);
    cv::Mat grey;
    cv::cvtColor(threeChannel, grey, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(maxAbsDiff(state().maskMat, grey), 0);
    cv::Mat expected = removeObjectsPlain(before, grey);
    cv::cvtColor(expected, expected, cv::COLOR_BGRA2RGBA);
    EXPECT_EQ(maxAbsDiff(resultRgba(), expected), 0);
    EXPECT_EQ(historySize(), 2u);
    EXPECT_TRUE(settings.boolForKey("firstOpenAuto"));
    // Removal completion: overlay gone, input back, buttons as the completion leaves them.
    EXPECT_FALSE(c().loadOverlay.has_value());
    EXPECT_FALSE(c().ignoringInteractionEvents());
    EXPECT_TRUE(c().editBtn.enabled);
    EXPECT_FALSE(c().repairBtn.enabled);
    EXPECT_TRUE(c().undoBtn.enabled);
    EXPECT_FALSE(c().setInitialBtn.hidden);
    EXPECT_TRUE(c().backimg.hidden);
    EXPECT_DOUBLE_EQ(c().mainImgV.alpha, 1.0);
    EXPECT_FALSE(state().canvasActive);
    // The filler stays opaque.
    std::vector<cv::Mat> ch;
    cv::split(resultRgba(), ch);
    EXPECT_EQ(cv::countNonZero(ch[3] != 255), 0);
}

TEST_F(EditorMask, RemovalAfterAStrokeUsesThePaintedCanvas) {
    open(twoObjectsPhoto());
    automaticMaskNow();
    // With the automatic-mask panel shown strokes do not paint: hide it as the tool switch does.
    c().tool01.hidden = true;
    scrub(28, 52, 60);
    EXPECT_TRUE(state().maskEdited);
    removeNow();
    ASSERT_EQ(state().lastMaskMat.channels(), 1);
    // The painted stroke covers object A, so the dark square is gone.
    const cv::Mat photo = twoObjectsPhoto().bitmap;
    EXPECT_GT(areaDiff(resultRgba(), photo, cv::Rect(34, 55, 12, 10)), 40);
}

TEST_F(EditorMask, TwoRemovalsInARowDoNotBuildOnEachOther) {
    const Image photo = twoObjectsPhoto();
    open(photo);
    scrub(24, 56, 60);
    removeNow();
    const cv::Mat first = resultRgba().clone();
    EXPECT_GT(areaDiff(first, photo.bitmap, cv::Rect(34, 55, 12, 10)), 40);  // A removed
    scrub(104, 136, 60);
    removeNow();
    const cv::Mat second = resultRgba();
    EXPECT_EQ(areaDiff(second, photo.bitmap, cv::Rect(30, 50, 20, 20)), 0);    // A is back
    EXPECT_GT(areaDiff(second, photo.bitmap, cv::Rect(115, 55, 10, 10)), 40);  // B removed
    EXPECT_EQ(historySize(), 3u);
}

TEST_F(EditorMask, ConfirmationThenRemovalBuildsOnTheResult) {
    const Image photo = twoObjectsPhoto();
    open(photo);
    scrub(24, 56, 60);
    removeNow();
    const cv::Mat first = resultRgba().clone();
    c().showPreviousStepsAlert2();
    ASSERT_EQ(alerts.presented.size(), 1u);
    const Alert& a = alerts.presented[0];
    EXPECT_EQ(a.title, "Alert");
    EXPECT_EQ(a.message,
              "Please keep in mind that if you switch to this tool you will loose mask undo memory "
              "and the "
              "current result will be set as active.");
    ASSERT_EQ(a.actions.size(), 2u);
    EXPECT_EQ(a.actions[0].title, "Ok");
    EXPECT_EQ(a.actions[1].title, "Cancel");
    ASSERT_TRUE(alerts.tap(0, "Ok"));
    EXPECT_EQ(historySize(), 1u);
    // The first entry of an emptied history is the source photo, whatever the result is.
    EXPECT_EQ(maxAbsDiff(state().aOfImgs->front().bitmap, jpegCopy(photo).bitmap), 0);
    EXPECT_EQ(maxAbsDiff(resultRgba(), first), 0);
    EXPECT_FALSE(c().tool01.hidden);
    EXPECT_EQ(maxAbsDiff(workingRgba(), first), 0);
    c().undoPress();
    EXPECT_FALSE(c().undoBtn.enabled);

    c().tool01.hidden = true;
    c().tool03enable();
    scrub(104, 136, 60);
    removeNow();
    const cv::Mat second = resultRgba();
    EXPECT_GT(areaDiff(second, photo.bitmap, cv::Rect(34, 55, 12, 10)), 40);   // A stays removed
    EXPECT_GT(areaDiff(second, photo.bitmap, cv::Rect(115, 55, 10, 10)), 40);  // B removed too
}

TEST_F(EditorMask, CancelOnTheConfirmationChangesNothing) {
    open(twoObjectsPhoto());
    scrub(24, 56, 60);
    removeNow();
    c().showPreviousStepsAlert4();
    ASSERT_TRUE(alerts.tap(0, "Cancel"));
    EXPECT_EQ(historySize(), 2u);
}

TEST_F(EditorMask, HandEditingBeforeAndAfterARemoval) {
    open(twoObjectsPhoto());
    c().editCurrentMask();
    EXPECT_TRUE(settings.boolForKey("firstOpenManual"));
    EXPECT_EQ(historySize(), 2u);  // the edit adds an entry
    EXPECT_EQ(cv::countNonZero(cvMatGrayFromUIImage(state().canvasImg)), 0);
    EXPECT_DOUBLE_EQ(c().mainImgV.alpha, 0.25);
    EXPECT_FALSE(c().backimg.hidden);
    EXPECT_TRUE(state().maskEdited);
    EXPECT_TRUE(state().canvasActive);
    EXPECT_TRUE(c().undoBtn.hidden);
    EXPECT_TRUE(c().showToolSelector.hidden);
    EXPECT_TRUE(c().repairBtn.enabled);

    c().tool01.hidden = true;
    scrub(24, 56, 60);
    removeNow();
    const cv::Mat removedMask = state().lastMaskMat.clone();
    EXPECT_GT(cv::countNonZero(removedMask), 100);
    const std::size_t entries = historySize();
    c().editCurrentMask();
    EXPECT_EQ(historySize(), entries);  // no entry this time
    EXPECT_EQ(maxAbsDiff(cvMatGrayFromUIImage(state().canvasImg), removedMask), 0);
    EXPECT_EQ(c().toolsTopConst.constant, 4);
}

TEST_F(EditorMask, NewMaskSelectsSegmentOneAndHidesItsButton) {
    open(twoObjectsPhoto());
    c().addsub.setSelectedIndex(0);
    c().newMaskAction();
    EXPECT_EQ(c().addsub.selectedIndex(), 1);
    EXPECT_TRUE(c().newmaskbtn.hidden);
    EXPECT_TRUE(state().maskEditing);
}

TEST_F(EditorMask, AutomaticMaskOfAnotherSizeIsScaledNotACrash) {
    open(twoObjectsPhoto());
    automaticMaskNow();
    // The working image is replaced by one of another size after the mask was computed.
    state().workMat = cv::Mat(60, 80, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    LogCapture logs;
    removeNow();
    EXPECT_TRUE(logs.contains("mask 160x120 resized to 80x60"));
    EXPECT_EQ(state().resultImg.pixelWidth(), 80);
}

TEST_F(EditorMask, EmptyMaskLeavesTheImageButStillMakesAResult) {
    const Image photo = twoObjectsPhoto();
    open(photo);
    state().maskEdited = false;
    state().maskMat = cv::Mat::zeros(120, 160, CV_8UC1);
    removeNow();
    EXPECT_EQ(maxAbsDiff(resultRgba(), photo.bitmap), 0);
    EXPECT_EQ(historySize(), 2u);
}

// The fast removal and four whole-image cv::inpaint calls give the same bytes on a photo.
TEST(Removal, SameBytesAsFourWholeImageCalls) {
    const Image photo = readImageFile(fixture("editor/astronaut_200.jpg"));
    cv::Mat bgrx = cvMatWithImage(photo);
    cv::cvtColor(bgrx, bgrx, cv::COLOR_RGB2BGRA);
    cv::Mat mask = cv::Mat::zeros(bgrx.size(), CV_8UC1);
    cv::line(mask, {20, 180}, {180, 150}, 255, 6, cv::LINE_AA);
    cv::circle(mask, {60, 60}, 9, 255, -1);
    const cv::Mat fast = removeObjects(bgrx, mask);
    const cv::Mat plain = removeObjectsPlain(bgrx, mask);
    EXPECT_EQ(maxAbsDiff(fast, plain), 0);
    EXPECT_GT(maxAbsDiff(fast, bgrx), 0);
    EXPECT_THROW(removeObjects(bgrx, cv::Mat::zeros(10, 10, CV_8UC1)), std::invalid_argument);
}

}  // namespace
}  // namespace lumora::test
