// The main screen without a window: start-up order, the grid, cells, the information card,
// the sparkle animation and a whole dehaze pass ending in the result screen.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "app/view_controller.hpp"
#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"
#include "tests/support/camera_photo.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

// Answers the status list at once (on the main queue) and fails every other request.
class StatusOnlySession : public UrlSession {
  public:
    // Nothing completes inside the call. The reply is queued, so a test sees its effect after it
    // has turned the main queue. The closure copies both the completion and the reply, because the
    // locals are gone by the time it runs.
    void dataTask(UrlRequest request, Completion completion) override {
        urls.push_back(request.url);
        UrlResponse r;
        if (request.url.find("lm_mntmode.php") != std::string::npos) {
            r.statusCode = 200;
            r.body = "0,0";
        } else {
            r.error = "no service in this test";
        }
        mainQueue().async([completion, r] { completion(r); });
    }
    std::vector<std::string> urls;
};

// Stores what the controller presents and shows nothing. A stored result screen is kept alive by
// the shared pointer, so a test can go on to drive it, but its life-cycle methods are left for the
// test to call.
class RecordingHost : public ScreenHost {
  public:
    void presentResult(std::shared_ptr<FinalResultViewController> screen) override {
        results.push_back(std::move(screen));
    }
    void presentInfoCard(const FloatingViewController& card) override { cards.push_back(card); }
    void presentEditor(const Image& picked) override { editors.push_back(picked); }
    std::vector<std::shared_ptr<FinalResultViewController>> results;
    std::vector<FloatingViewController> cards;
    std::vector<Image> editors;
};

// Members are destroyed in reverse order, so the controller, declared last, goes before the
// session, presenters, host and queue whose addresses it was given. Keep vc at the end when adding
// services.
struct MainScreenTest : ::testing::Test {
    test::ScopedMainQueue queue;
    StatusOnlySession session;
    RecordingAlertPresenter alerts;
    RecordingPhotoPicker picker;
    RecordingHost host;
    std::unique_ptr<ViewController> vc;

    // Stops short of viewDidLoad so that a test can watch start-up itself. The services for the
    // result screen are left at their defaults; a test that saves has to build its own controller.
    void SetUp() override {
        MainScreenServices s;
        s.session = &session;
        s.alerts = &alerts;
        s.picker = &picker;
        s.host = &host;
        vc = std::make_unique<ViewController>(s);
    }
};

TEST(GridGeometry, OneColumnUpTo500PointsThenTwo) {
    struct Case {
        double width;
        Size item;
    };
    // Above 500 points, two columns share the width less 32: (501 - 32) / 2 = 234.5 and (1000 -
    // 32) / 2 = 484. The widths 500 and 501 sit on either side of the switch, so an off-by-one in
    // the comparison would show.
    const Case cases[] = {{320, {320, 200}}, {500, {500, 200}}, {501, {234.5, 200}},
                          {1000, {484, 200}}};
    for (const Case& c : cases) {
        EXPECT_EQ(ViewController::sizeForItem(c.width), c.item) << "grid width " << c.width;
    }
}

TEST_F(MainScreenTest, StartUpShowsTheOverlayThenTheGridOnTheNextTurn) {
    vc->viewDidLoad();
    // The checks up to the drain see the state viewDidLoad leaves behind by itself: overlay up,
    // sparkle and bar hidden, grid not yet loaded. Draining earlier would hide this first phase.
    EXPECT_TRUE(vc->sparksTop.hidden);
    EXPECT_FALSE(vc->loadingInd().hidden);
    EXPECT_TRUE(vc->loadingBar().hidden);
    EXPECT_EQ(vc->loadingtxt2().text, "");
    EXPECT_FALSE(vc->gridLoaded());
    EXPECT_EQ(vc->topBadge.cornerRadius, 8);
    EXPECT_EQ(vc->numberOfItems(), 8);
    // Fatal on purpose, since front() and back() on an empty list would be undefined behaviour.
    // Frame numbers start at 00 and have two digits, so 14 frames end at frame13.
    ASSERT_EQ(vc->starFrames().size(), 14u);
    EXPECT_EQ(vc->starFrames().front(), "Stars/frame00");
    EXPECT_EQ(vc->starFrames().back(), "Stars/frame13");

    queue->drain();
    EXPECT_TRUE(vc->loadingInd().hidden);
    EXPECT_FALSE(vc->loadingBar().hidden);
    EXPECT_FALSE(vc->loadingTxt3.hidden);
    EXPECT_FALSE(vc->topBadge.hidden);
    EXPECT_FALSE(vc->sparksTop.hidden);
    EXPECT_TRUE(vc->gridLoaded());
}

TEST_F(MainScreenTest, ReusedCellIsClearedBeforeItIsConfiguredAgain) {
    vc->viewDidLoad();
    CustomCell cell;
    // There is no nib loading here, so the test makes the call that rounds the cell's corners.
    cell.awakeFromNib();
    EXPECT_EQ(cell.view.cornerRadius, 12);
    vc->cellForItem(7, cell);
    EXPECT_EQ(cell.namelabel.text, "Dehaze Photo");
    EXPECT_EQ(cell.bkImg, "dehazeimg.jpg");
    // The texts are checked between the two configurations as well as after them. Otherwise the
    // values for item 0 would cover up anything left over from item 7.
    cell.prepareForReuse();
    EXPECT_EQ(cell.namelabel.text, "");
    EXPECT_EQ(cell.infoString, "");
    EXPECT_EQ(cell.largeImg, "");
    vc->cellForItem(0, cell);
    EXPECT_EQ(cell.namelabel.text, "Colorize Black & White Photo");
    EXPECT_EQ(cell.largeImg, "lgcolorimg.jpg");
}

TEST_F(MainScreenTest, InformationCardOfDehazeShowsItsTitleTextAndLargeImage) {
    vc->viewDidLoad();
    CustomCell cell;
    vc->cellForItem(7, cell);
    vc->openInfo(cell);
    ASSERT_EQ(host.cards.size(), 1u);
    // The host has merely stored the card, so the test runs viewDidLoad on its own copy before it
    // reads the labels.
    FloatingViewController card = host.cards[0];
    card.viewDidLoad();
    EXPECT_EQ(card.titleLabel.text, "Dehaze Photo");
    EXPECT_EQ(card.infoLabel.text, effectInfo(7)->description);
    EXPECT_EQ(card.mainImg, "lgdehazeimg.jpg");
}

TEST_F(MainScreenTest, SparkleResumesAtTheFrameAfterTheLastShown) {
    vc->viewDidLoad();
    queue->drain();
    vc->viewDidAppear();
    // The sparkle ticks every 0.1 s. In 0.35 s the ticks at 0.1, 0.2 and 0.3 show frame00, frame01
    // and frame02. The extra 0.05 keeps the check halfway between two ticks, so rounding of the
    // clock cannot change the answer.
    queue->advance(0.35);
    EXPECT_EQ(vc->sparksTopFrame, "Stars/frame02");
    vc->viewDidDisappear();
    EXPECT_FALSE(vc->starTimerRunning());
    // A timer still running would make 20 ticks here and end on frame08, since (2 + 20) mod 14 =
    // 8. An unchanged frame therefore shows that it has stopped.
    queue->advance(2.0);
    EXPECT_EQ(vc->sparksTopFrame, "Stars/frame02");
    vc->viewDidAppear();
    // One tick falls within 0.15 s, and it continues with frame03 instead of starting over at
    // frame00.
    queue->advance(0.15);
    EXPECT_EQ(vc->sparksTopFrame, "Stars/frame03");
    // The 14 frames cycle: eleven ticks on, frame13 has been shown and frame00 follows.
    queue->advance(1.1);
    EXPECT_EQ(vc->sparksTopFrame, "Stars/frame00");
    // Three more ticks show frame01, frame02 and frame03.
    queue->advance(0.3);
    EXPECT_EQ(vc->sparksTopFrame, "Stars/frame03");
}

TEST_F(MainScreenTest, DehazePassEndsInTheResultScreenWithTheOverlayHidden) {
    vc->viewDidLoad();
    queue->drain();
    // Selecting an item opens the picker; the pass itself starts when a photo is chosen below.
    vc->didSelectItem(7);
    ASSERT_EQ(picker.presentations.size(), 1u);
    picker.choose(test::sourceDir() / "resources/samples/rocket.jpg");
    queue->drain();
    EXPECT_FALSE(vc->loadingInd().hidden) << "the overlay covers the grid while dehaze runs";
    // Keeps turning the queue until the host has been handed a screen. It must be fatal, because
    // results[0] is read next.
    ASSERT_TRUE(queue->drainUntil([&] { return !host.results.empty(); }));
    const auto& screen = host.results[0];
    EXPECT_TRUE(vc->loadingInd().hidden);
    EXPECT_FALSE(vc->loadingBar().hidden);
    EXPECT_EQ(screen->oimg.pixelWidth(), screen->resultImg.pixelWidth());
    // Dehaze has to deliver its own pixel buffer. If the two images shared one, comparing them
    // would show the same picture twice.
    EXPECT_FALSE(screen->resultImg.sharesPixelsWith(screen->oimg));
    EXPECT_TRUE(alerts.presented.empty());
}

TEST_F(MainScreenTest, ADehazedCameraPhotoIsSavedUprightWithItsMetadataAndProfile) {
    RecordingPhotoLibrary library;
    library.status = AuthorizationStatus::Authorized;
    MemorySettings settings;
    MainScreenServices s;
    s.session = &session;
    s.alerts = &alerts;
    s.picker = &picker;
    s.host = &host;
    s.result.library = &library;
    s.result.alerts = &alerts;
    s.result.settings = &settings;
    // Replaces the controller from SetUp before viewDidLoad, so that the result screen it creates
    // saves into this test's library and settings.
    vc = std::make_unique<ViewController>(s);

    test::TempDir dir;
    // Stored 96 x 64 on its side (orientation 6): upright it is 64 x 96.
    test::writeBytes(dir / "camera.jpg", test::cameraJpeg(test::asymmetricPattern(96, 64), 6,
                                                          test::wideGamutProfile()));
    vc->viewDidLoad();
    queue->drain();
    vc->didSelectItem(7);
    picker.choose(dir / "camera.jpg");
    ASSERT_TRUE(queue->drainUntil([&] { return !host.results.empty(); }));
    const auto& screen = host.results[0];
    // The host does not show the screen, so the test walks it through loading and appearing before
    // it saves.
    screen->viewDidLoad();
    screen->viewDidAppear();
    screen->saveImage();
    queue->drain();
    ASSERT_EQ(library.written.size(), 1u);
    const std::vector<std::uint8_t>& file = library.written[0].first;
    EXPECT_EQ(library.written[0].second, "jpg");

    test::expectCameraMetadata(file, true, "the saved photo");
    const test::ReadBack r = test::readBack(file);
    // The pixels themselves have been turned, so the tag must say 1 (upright); a leftover 6 would
    // make a viewer turn the photo a second time. The two dimension tags must follow the turned
    // pixels too, 64 x 96 and not the stored 96 x 64.
    EXPECT_EQ(r.first("Exif.Image.Orientation"), "1");
    EXPECT_EQ(r.first("Exif.Photo.PixelXDimension"), "64");
    EXPECT_EQ(r.first("Exif.Photo.PixelYDimension"), "96");
    const Image saved = decodeImage(file);
    EXPECT_EQ(saved.orientation, Orientation::Up);
    cv::Mat savedRgb, shownRgb;
    // Both sides are reduced to RGB, so alpha plays no part in the difference.
    cv::cvtColor(saved.bitmap, savedRgb, cv::COLOR_RGBA2RGB);
    cv::cvtColor(normalizedImage(screen->resultImg).bitmap, shownRgb, cv::COLOR_RGBA2RGB);
    ASSERT_EQ(savedRgb.size(), cv::Size(64, 96));
    // JPEG is lossy, so a small difference per channel is allowed instead of exact equality.
    EXPECT_LE(test::maxAbsDiff(savedRgb, shownRgb), 6.0) << "the saved pixels are the result's";
}

TEST_F(MainScreenTest, EditorEffectGoesToTheEditorWithoutTheOverlay) {
    vc->viewDidLoad();
    queue->drain();
    vc->didSelectItem(3);
    picker.choose(test::sourceDir() / "resources/samples/rocket.jpg");
    queue->drain();
    // Item 3 hands the picked photo to the host's editor, so one drain is enough and no result
    // screen is awaited.
    ASSERT_EQ(host.editors.size(), 1u);
    EXPECT_TRUE(vc->loadingInd().hidden);
}

}  // namespace
}  // namespace lumora
