// Editor state and undo history, driven as the user drives the editor.
#include "tests/editor/editor_test_support.hpp"
#include "tests/support/camera_photo.hpp"

namespace lumora::test {
namespace {

class EditorHistory : public EditorFixture {};

// Two maximum differences: the JPEG copy of `image` against an entry must be exact.
bool sameAsJpegCopy(const Image& entry, const Image& image) {
    // History entries are JPEG copies, so comparing one with the untouched image would show
    // compression loss. Sending the image through jpegCopy once gives the same loss on both sides,
    // and the match can be exact.
    return maxAbsDiff(entry.bitmap, jpegCopy(image).bitmap) == 0;
}

TEST_F(EditorHistory, DeviceClassFromPhysicalMemory) {
    struct Row {
        double gib;
        int res, capacity;
    };
    // The rows close in on the limit between the two classes: 1.09 still gives 512 pixels and 4
    // entries, 1.1 already gives 2048 and 11. setMemoryGiB rounds the byte count up, so 1.1 is not
    // stored as slightly less than 1.1.
    for (const Row& r :
         {Row{1.0, 512, 4}, Row{1.09, 512, 4}, Row{1.1, 2048, 11}, Row{8, 2048, 11}}) {
        setMemoryGiB(r.gib);
        LogCapture logs;
        c().deviceClass();
        EXPECT_EQ(state().res, r.res) << r.gib;
        EXPECT_EQ(state().historyCapacity, r.capacity) << r.gib;
        ASSERT_FALSE(logs.lines().empty());
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // prefix test.
        EXPECT_EQ(logs.lines()[0].rfind("ram: ", 0), 0u);
    }
}

TEST_F(EditorHistory, SetUpLeavesOneEntryAndUndoOnlyDisablesIt) {
    const Image photo = twoObjectsPhoto();
    LogCapture logs;
    open(photo);
    ASSERT_EQ(historySize(), 1u);
    EXPECT_TRUE(sameAsJpegCopy(state().aOfImgs->front(), photo));
    EXPECT_TRUE(logs.contains("DEBUG aofimg was < 1 160.000000x120.000000"));
    EXPECT_TRUE(state().resultImg.empty());
    EXPECT_EQ(state().brushSize, 10);
    EXPECT_EQ(state().workMat.type(), CV_8UC4);
    // BGRX: channel 0 holds blue.
    EXPECT_EQ(state().workMat.at<cv::Vec4b>(0, 0)[0], photo.bitmap.at<cv::Vec4b>(0, 0)[2]);
    EXPECT_FALSE(c().undoBtn.enabled);
    EXPECT_DOUBLE_EQ(c().undoBtn.alpha, 0.7);
    // Panels after the set-up: repair panel with its canvas, menu closed.
    EXPECT_FALSE(c().Tool05.hidden);
    EXPECT_TRUE(c().tool04.hidden);
    EXPECT_TRUE(c().tool02.hidden);
    EXPECT_EQ(c().toolsTopConst.constant, 4);
    EXPECT_TRUE(state().canvasActive);
    EXPECT_TRUE(settings.boolForKey("firstOpen"));

    // The single entry is the source photo. Undo must not drop it, or there would be nothing left
    // to go back to.
    c().undoPress();
    EXPECT_EQ(historySize(), 1u);
    EXPECT_FALSE(c().undoBtn.enabled);
}

TEST_F(EditorHistory, CapacityFourKeepsTheLastFourResults) {
    // Replaces the 2 GiB stored by SetUp. It has to come before open for the editor to end up with
    // the small capacity.
    setMemoryGiB(1.0);
    open(twoObjectsPhoto());
    ASSERT_EQ(state().historyCapacity, 4);
    std::vector<Image> results;
    for (int i = 0; i < 5; ++i) {
        // Each pass scrubs another spot: columns 20 to 34 at row 30 for i = 0, columns 100 to 114
        // at row 70 for i = 4.
        scrub(20 + 20 * i, 34 + 20 * i, 30 + 10 * i);
        removeNow();
        results.push_back(state().resultImg);
    }
    // The photo and five results make six entries. With room for four, the photo and results[0]
    // fall out, so entry i holds results[i + 1].
    ASSERT_EQ(historySize(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(sameAsJpegCopy((*state().aOfImgs)[i], results[i + 1])) << i;
    int steps = 0;
    // The step limit ends the loop even if the button never becomes disabled.
    while (c().undoBtn.enabled && steps < 10) {
        c().undoPress();
        ++steps;
    }
    // Four entries allow three steps back, since the last one stays. The oldest state still
    // reachable is therefore results[1], not the photo.
    EXPECT_EQ(steps, 3);
    EXPECT_TRUE(sameAsJpegCopy(state().resultImg, results[1]));
}

TEST_F(EditorHistory, TwoResultsThenTwoUndos) {
    const Image photo = twoObjectsPhoto();
    open(photo);
    scrub(28, 52, 60);
    removeNow();
    // Kept now because the next removal replaces resultImg.
    const Image first = state().resultImg;
    scrub(108, 132, 60);
    removeNow();
    // The entries are the photo, the first result and the second. Each undo drops the newest and
    // restores the one before it.
    ASSERT_EQ(historySize(), 3u);
    EXPECT_TRUE(c().undoBtn.enabled);

    c().undoPress();
    EXPECT_EQ(historySize(), 2u);
    EXPECT_TRUE(sameAsJpegCopy(state().resultImg, first));
    // The working matrix has to follow the restored image, because a later removal reads its
    // pixels from there.
    EXPECT_EQ(maxAbsDiff(workingRgba(), state().resultImg.bitmap), 0);
    EXPECT_FALSE(c().setInitialBtn.hidden);
    EXPECT_TRUE(c().undoBtn.enabled);

    c().undoPress();
    EXPECT_EQ(historySize(), 1u);
    EXPECT_TRUE(sameAsJpegCopy(state().resultImg, photo));
    EXPECT_FALSE(c().undoBtn.enabled);
}

TEST_F(EditorHistory, SaveBeforeAndAfterARemoval) {
    open(twoObjectsPhoto());
    c().exportToCamRoll();
    // Without a result, saving does nothing at all: no file is written and no alert appears.
    EXPECT_TRUE(library.written.empty());
    EXPECT_TRUE(alerts.presented.empty());

    scrub(28, 52, 60);
    removeNow();
    c().exportToCamRoll();
    ASSERT_EQ(library.written.size(), 1u);
    EXPECT_EQ(library.written[0].second, "jpg");
    const Image saved = decodeImage(library.written[0].first);
    EXPECT_EQ(saved.pixelWidth(), 160);
    ASSERT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(alerts.presented[0].title, "Saved");
    EXPECT_EQ(alerts.presented[0].message, "Image saved to camera roll");
    ASSERT_EQ(alerts.presented[0].actions.size(), 1u);
    EXPECT_EQ(alerts.presented[0].actions[0].title, "Ok");
}

TEST_F(EditorHistory, SaveKeepsThePickedPhotoMetadataAndProfile) {
    // Stored 120 x 160 on its side (orientation 6): upright 160 x 120, as the editor gets it.
    const Image picked =
        decodeImage(test::cameraJpeg(cv::Mat(160, 120, CV_8UC3, cv::Scalar(90, 140, 200)), 6,
                                     test::wideGamutProfile()),
                    "camera photo");
    open(normalizedImage(picked));
    scrub(28, 52, 60);
    removeNow();
    c().exportToCamRoll();
    ASSERT_EQ(library.written.size(), 1u);
    const std::vector<std::uint8_t>& file = library.written[0].first;
    test::expectCameraMetadata(file, true, "the editor's save");
    const test::ReadBack r = test::readBack(file);
    // The pixels are already upright. Keeping the picked file's orientation 6 would make viewers
    // turn the picture a second time.
    EXPECT_EQ(r.first("Exif.Image.Orientation"), "1");
    const Image saved = decodeImage(file);
    EXPECT_EQ(saved.orientation, Orientation::Up);
    // The dimension tags must describe the saved pixels, not the 120 x 160 of the stored original.
    EXPECT_EQ(r.first("Exif.Photo.PixelXDimension"), std::to_string(saved.pixelWidth()));
    EXPECT_EQ(r.first("Exif.Photo.PixelYDimension"), std::to_string(saved.pixelHeight()));
    EXPECT_GT(saved.pixelWidth(), saved.pixelHeight()) << "saved as stored, not upright";
}

TEST_F(EditorHistory, ResetKeepsTheHistory) {
    open(twoObjectsPhoto());
    scrub(28, 52, 60);
    removeNow();
    const Image first = state().resultImg;
    scrub(108, 132, 60);
    removeNow();
    LogCapture logs;
    c().setSrcInitial();
    EXPECT_TRUE(state().resultImg.empty());
    // Reset clears the current result but leaves the photo and both results in the history. The
    // undo below therefore drops the second result and brings back the first, not the photo.
    EXPECT_EQ(historySize(), 3u);
    EXPECT_TRUE(logs.contains("DEBUG setting initial"));
    EXPECT_DOUBLE_EQ(c().mainImgV.alpha, 0.25);
    c().undoPress();
    EXPECT_TRUE(sameAsJpegCopy(state().resultImg, first));
}

TEST_F(EditorHistory, PhotoPickedInsideTheEditorGetsTheWorkingResolution) {
    open(twoObjectsPhoto());
    TempDir dir;
    // The matrix constructor takes rows first, so this is 400 wide and 300 high. Scaling the width
    // to 2048 is a factor of 5.12, which gives a height of 1536.
    cv::Mat small(300, 400, CV_8UC4, cv::Scalar(10, 200, 30, 255));
    writeImageFile(dir / "p.png", rgbaImage(small));
    c().addImage();
    // The queue is drained before the picker is inspected, so a presentation posted to it has
    // taken place.
    mq->drain();
    ASSERT_EQ(picker.presentations.size(), 1u);
    EXPECT_TRUE(picker.presentations[0].fullScreen);
    LogCapture logs;
    picker.choose(dir / "p.png");
    EXPECT_EQ(state().srcImg.pixelWidth(), 2048);  // 400 x 300 enlarged to the 2048 class
    EXPECT_EQ(state().srcImg.pixelHeight(), 1536);
    EXPECT_EQ(state().workMat.cols, 2048);
    // The history starts over with the new photo, so undo cannot return to the previous one.
    EXPECT_EQ(historySize(), 1u);
    EXPECT_EQ(picker.dismissals, 1);
    EXPECT_TRUE(logs.contains("Chosen res 2048 of 2.000000"));

    // An unreadable pick leaves the editor as it was.
    writeBytes(dir / "bad.jpg", {1, 2, 3});
    c().addImage();
    mq->drain();
    picker.choose(dir / "bad.jpg");
    EXPECT_EQ(state().srcImg.pixelWidth(), 2048);
}

TEST_F(EditorHistory, ClosingKeepsTheStateAndTheInformationScreenResetsIt) {
    const Image photo = twoObjectsPhoto();
    open(photo);
    scrub(28, 52, 60);
    removeNow();
    c().closepanel();
    EXPECT_EQ(dismissed, 1);
    // Closing asks the owner to dismiss the editor and leaves the result and both history entries
    // in the model.
    EXPECT_FALSE(state().resultImg.empty());
    EXPECT_EQ(historySize(), 2u);

    c().infoset();
    ASSERT_EQ(infoPresented, 1);
    // The fixture stores the completion instead of showing a screen, so calling it here stands for
    // the user leaving that screen. It clears the result, and after viewDidAppear the history is
    // back to one entry.
    infoCompletion();
    EXPECT_TRUE(state().resultImg.empty());
    c().viewDidAppear();  // back from the information screen
    EXPECT_EQ(historySize(), 1u);
    // The comparison is with the photo itself, not its JPEG copy, so the working image must come
    // from the source and not from a history entry.
    EXPECT_EQ(maxAbsDiff(workingRgba(), photo.bitmap), 0);
    EXPECT_EQ(maxAbsDiff(c().backimg.image.bitmap, photo.bitmap), 0);
}

}  // namespace
}  // namespace lumora::test

namespace lumora::test {
namespace {

class EditorModelOwner : public EditorFixture {};

TEST_F(EditorModelOwner, TheModelOutlivesAClosedEditorAndIsSharedOnlyWhenHandedOver) {
    open(twoObjectsPhoto());
    ASSERT_FALSE(state().srcImg.empty());
    ASSERT_TRUE(state().aOfImgs.has_value());
    const std::size_t entries = state().aOfImgs->size();
    // The fixture holds its own shared pointer to the model, so destroying the controller releases
    // just one of the owners.
    controller.reset();  // the editor closes; its owner keeps the model
    EXPECT_FALSE(model->editing.srcImg.empty());
    EXPECT_EQ(model->editing.aOfImgs->size(), entries);

    // A new editor on the same model sees the same state.
    controller = std::make_unique<aViewController>(services);
    // Comparing addresses proves that the controller uses the very model it was handed, not an
    // equal copy.
    EXPECT_EQ(&c().model(), model.get());
    EXPECT_TRUE(c().model().editing.srcImg.sharesPixelsWith(model->editing.srcImg));

    // One without a model works on its own, leaving this one alone.
    EditorServices alone = services;
    // Clearing the pointer in a copy leaves the fixture's services as they were. Given null, the
    // controller has to make a model of its own, which starts without a source image.
    alone.model = nullptr;
    aViewController other(alone);
    EXPECT_NE(&other.model(), model.get());
    EXPECT_TRUE(other.model().editing.srcImg.empty());
}

}  // namespace
}  // namespace lumora::test
