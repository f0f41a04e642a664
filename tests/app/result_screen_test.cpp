// The result screen without a window: compare, the save flow with its dialogs, the permission
// paths, the links and the appearance animations.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "app/final_result_view_controller.hpp"
#include "imaging/codec.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

// A uniform grey image. hasAlpha is set along with the 128 alpha because it is a field of its own,
// not something read from the pixels here.
Image solid(int w, int h, unsigned char v, bool alpha = false) {
    Image img;
    img.bitmap = cv::Mat(h, w, CV_8UC4, cv::Scalar(v, v, v, alpha ? 128 : 255));
    img.hasAlpha = alpha;
    return img;
}

// The screen is given pointers to the recorders, and callbacks that capture the fixture. It is
// declared last so that the fixture's reference to it is released before they are destroyed.
struct ResultScreenTest : ::testing::Test {
    test::ScopedMainQueue queue;
    RecordingPhotoLibrary library;
    RecordingAlertPresenter alerts;
    RecordingUrlOpener opener;
    MemorySettings settings;
    int reviews = 0;
    int dismissals = 0;
    std::shared_ptr<FinalResultViewController> screen;

    void SetUp() override {
        // Saving goes ahead without a permission question by default. The permission tests set the
        // status back to NotDetermined before they save.
        library.status = AuthorizationStatus::Authorized;
        ResultScreenServices s;
        s.library = &library;
        s.alerts = &alerts;
        s.opener = &opener;
        s.settings = &settings;
        s.links = AppLinks{"https://fb.test/l", "https://ig.test/l", "https://tw.test/l",
                           "https://yt.test/l", "https://web.test/", "https://web.test/terms",
                           "help@lumora.test"};
        s.requestReview = [this] { ++reviews; };
        s.dismiss = [this] { ++dismissals; };
        screen = FinalResultViewController::create(s);
        // The original is 40 x 30 and the result 64 x 48, so the size of a saved file tells which
        // of the two was written. Both are set before the screen loads and appears.
        screen->setOimg(solid(40, 30, 10));
        screen->setResultImg(solid(64, 48, 200));
        screen->viewDidLoad();
        screen->viewDidAppear();
    }
    // Lists the titles of all alerts presented so far, answered ones included, in order. Comparing
    // the whole list also catches an alert that should not have come.
    std::vector<std::string> titles() const {
        std::vector<std::string> t;
        for (const Alert& a : alerts.presented) t.push_back(a.title);
        return t;
    }
};

TEST_F(ResultScreenTest, FirstSaveShowsSavedThenFeedbackOnceAndWritesOneFile) {
    screen->saveImage();
    EXPECT_TRUE(alerts.presented.empty()) << "alerts are presented from a later main-queue turn";
    queue->drain();
    ASSERT_EQ(titles(), std::vector<std::string>{"Saved"});
    EXPECT_EQ(alerts.presented[0].message, "The image was saved to camera roll");
    ASSERT_EQ(library.written.size(), 1u);
    EXPECT_EQ(library.written[0].second, "jpg");
    EXPECT_FALSE(screen->hasUnsavedResult());

    // The index is the alert's position in the presented list, so 0 stays "Saved" after later
    // alerts arrive. A tap does not bring up the next dialog by itself; the drain after it does.
    ASSERT_TRUE(alerts.tap(0, "Ok"));
    queue->drain();
    ASSERT_EQ(titles(), (std::vector<std::string>{"Saved", "Feedback"}));
    EXPECT_EQ(alerts.presented[1].message, "Does the app work correctly?");
    ASSERT_EQ(alerts.presented[1].actions.size(), 2u);
    EXPECT_EQ(alerts.presented[1].actions[0].title, "Yes");
    EXPECT_EQ(alerts.presented[1].actions[1].title, "No");
    // The flag is already set once the feedback question is up, whatever the answer will be. That
    // is what keeps the question from coming back with the next save.
    EXPECT_TRUE(settings.boolForKey("HadAlreadyRun"));

    ASSERT_TRUE(alerts.tap(1, "No"));
    queue->drain();
    ASSERT_EQ(titles(), (std::vector<std::string>{"Saved", "Feedback", "Support"}));
    EXPECT_EQ(alerts.presented[2].message,
              "We are sorry to hear that, please drop an email to help@lumora.test in order to "
              "receive support!");
    // at() throws if the alert has no actions, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(alerts.presented[2].actions.at(0).title, "No, thank you.");
    // One save is one file: the dialogs write no further copies.
    EXPECT_EQ(library.written.size(), 1u);
}

TEST_F(ResultScreenTest, FeedbackYesAsksForAReview) {
    screen->saveImage();
    queue->drain();
    alerts.tap(0, "Ok");
    queue->drain();
    ASSERT_TRUE(alerts.tap(1, "Yes"));
    // There is no drain before this check: the review is requested within the tap itself.
    EXPECT_EQ(reviews, 1);
}

TEST_F(ResultScreenTest, SecondSaveOfAnInstallationShowsOnlySaved) {
    // Setting the flag beforehand makes this screen's first save count as a later one, without
    // running the dialogs of an earlier save.
    settings.setBool("HadAlreadyRun", true);
    screen->saveImage();
    queue->drain();
    alerts.tap(0, "Ok");
    queue->drain();
    EXPECT_EQ(titles(), std::vector<std::string>{"Saved"});
}

TEST_F(ResultScreenTest, SavingWhileComparingSavesTheOriginal) {
    // showDiff puts the original into the main view, and saving writes what that view shows. The
    // file is therefore 40 x 30; a 64 x 48 file would mean that the result had been saved
    // regardless of the comparison.
    screen->showDiff();
    EXPECT_TRUE(screen->mainImgV.image.sharesPixelsWith(screen->oimg));
    screen->saveImage();
    queue->drain();
    ASSERT_EQ(library.written.size(), 1u);
    const Image saved = decodeImage(library.written[0].first);
    EXPECT_EQ(saved.pixelWidth(), 40);
    EXPECT_EQ(saved.pixelHeight(), 30);
    screen->showRes();
    EXPECT_TRUE(screen->mainImgV.image.sharesPixelsWith(screen->resultImg));
}

TEST_F(ResultScreenTest, AFailedWriteShowsTheReasonAndNeverSaved) {
    library.failWith = "the album folder is read-only";
    screen->saveImage();
    queue->drain();
    ASSERT_EQ(titles(), std::vector<std::string>{"Error"});
    EXPECT_NE(alerts.presented[0].message.find("the album folder is read-only"), std::string::npos);
    EXPECT_TRUE(library.written.empty());
    // A failed write must leave the result marked unsaved. The flag below also stays unset, so the
    // feedback question is still due after the first save that succeeds.
    EXPECT_TRUE(screen->hasUnsavedResult());
    EXPECT_FALSE(settings.boolForKey("HadAlreadyRun"));
}

TEST_F(ResultScreenTest, TransparentResultsAreSavedAsPng) {
    // A separate screen with no links or callbacks, since the fixture's own already holds an
    // opaque result. Saving works here without an original image and without viewDidAppear.
    auto s = FinalResultViewController::create(ResultScreenServices{&library, &alerts, &opener, &settings, {}, {}, {}});
    s->setResultImg(solid(8, 8, 50, true));
    s->viewDidLoad();
    s->saveImage();
    queue->drain();
    ASSERT_EQ(library.written.size(), 1u);
    // JPEG cannot store transparency, so a result with alpha has to be written as PNG. Decoding
    // the file shows that the alpha survived.
    EXPECT_EQ(library.written[0].second, "png");
    EXPECT_TRUE(decodeImage(library.written[0].first).hasAlpha);
}

TEST_F(ResultScreenTest, PermissionDeniedOffersTheSettingsAndWritesNothing) {
    library.status = AuthorizationStatus::NotDetermined;
    // The answer is what the library replies once asked; the NotDetermined status is what makes
    // saveImage ask at all.
    library.answer = AuthorizationStatus::Denied;
    screen->saveImage();
    queue->drain();
    EXPECT_EQ(library.authorizationRequests, 1);
    ASSERT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(alerts.presented[0].title, photoLibraryUsageDescription());
    EXPECT_EQ(alerts.presented[0].message,
              "You need to grant photo permission in order to save results to your gallery.");
    ASSERT_EQ(alerts.presented[0].actions.size(), 2u);
    EXPECT_EQ(alerts.presented[0].actions[0].title, "Cancel");
    EXPECT_EQ(alerts.presented[0].actions[0].style, AlertAction::Style::Cancel);
    // The tap leads straight to the settings page, and the refused save is not tried again.
    ASSERT_TRUE(alerts.tap(0, "Change settings"));
    EXPECT_EQ(opener.settingsPageOpened, 1);
    EXPECT_TRUE(library.written.empty());
}

TEST_F(ResultScreenTest, PermissionGrantedOnRequestSavesAndConfirms) {
    library.status = AuthorizationStatus::NotDetermined;
    library.answer = AuthorizationStatus::Authorized;
    screen->saveImage();
    queue->drain();
    // The single saveImage call carries on once permission arrives; the user does not have to
    // press save again. One drain covers the answer, the write and the alert.
    EXPECT_EQ(library.written.size(), 1u);
    EXPECT_EQ(titles(), std::vector<std::string>{"Saved"});
}

TEST_F(ResultScreenTest, AScreenClosedWhileAskingDoesNothingLater) {
    library.status = AuthorizationStatus::NotDetermined;
    screen->saveImage();  // the answer is queued onto the main queue
    // The test gives up its reference while the answer is still queued. The drain then delivers
    // that answer, which must neither write a file nor present an alert for a screen that has been
    // closed.
    screen.reset();
    queue->drain();
    EXPECT_TRUE(library.written.empty());
    EXPECT_TRUE(alerts.presented.empty());
}

TEST_F(ResultScreenTest, LinksOpenTheConfiguredAddresses) {
    screen->fbb();
    screen->instab();
    screen->twb();
    screen->ytb();
    screen->geb();
    // The opener records in call order, so the list pairs the five handlers with their addresses.
    // The terms address is configured as well but must not appear.
    EXPECT_EQ(opener.opened, (std::vector<std::string>{"https://fb.test/l", "https://ig.test/l",
                                                       "https://tw.test/l", "https://yt.test/l",
                                                       "https://web.test/"}));
    // The result is unsaved here, yet closePanel dismisses at once and without an alert. Asking
    // first is left to the window around the screen.
    screen->closePanel();
    EXPECT_EQ(dismissals, 1);
}

TEST_F(ResultScreenTest, AppearanceRoundsCornersAndPulsesSaveAndImage) {
    EXPECT_EQ(screen->saveBtn.cornerRadius, 24);
    EXPECT_EQ(screen->mainImgV.cornerRadius, 24);
    EXPECT_EQ(screen->closeBtn.cornerRadius, 18);
    EXPECT_TRUE(screen->mainImgV.clipsToBounds);
    const AnimationRecord* save = screen->animations.last("saveBtn", "transform");
    const AnimationRecord* image = screen->animations.last("mainImgV", "transform");
    // last() can return null, so both pointers are checked fatally before they are dereferenced.
    ASSERT_NE(save, nullptr);
    ASSERT_NE(image, nullptr);
    // The scale is stored as a widened float. 1.2f becomes about 1.20000005 as a double, which
    // EXPECT_DOUBLE_EQ would not accept as 1.2, so the expected value takes the same conversion.
    EXPECT_DOUBLE_EQ(save->value, static_cast<double>(1.2f));
    EXPECT_EQ(save->options, 2u);
    EXPECT_DOUBLE_EQ(save->duration, 0.25);
    EXPECT_DOUBLE_EQ(image->value, static_cast<double>(1.05f));
    EXPECT_EQ(image->options, 1u);
    // Appearing again shows the result, even after a comparison.
    screen->showDiff();
    // showDiff has left the original in the view, so this appearance has to put the result back
    // for the check to hold.
    screen->viewDidAppear();
    EXPECT_TRUE(screen->mainImgV.image.sharesPixelsWith(screen->resultImg));
}

}  // namespace
}  // namespace lumora
