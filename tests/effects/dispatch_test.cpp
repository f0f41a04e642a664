/*
 * Follows a photo from the grid choice to the place where its effect runs. intakePhoto makes it
 * upright and limits it to 2048, and prepareForEffect then fits it to the effect's own limit;
 * keepsNewBitmap, the rule for choosing between the fitted and the original bitmap, is tested
 * alone. The Pass tests run EffectDispatcher against recording ports: the editor opens at once,
 * while the other effects tried wait until a test calls the stored status check. That lets a test
 * change the state between handover and dispatch.
 */
#include "effects/dispatch.hpp"

#include <gtest/gtest.h>

#include "imaging/codec.hpp"
#include "platform/log.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

using test::TempDir;

Image photo(int w, int h) {
    Image img;
    img.bitmap = cv::Mat(h, w, CV_8UC4, cv::Scalar(90, 120, 150, 255));
    return img;
}

// ---- Intake and preparation sizes ----

struct IntakeCase {
    int w, h, ew, eh;
    // True when the result must have pixels of its own. Size cannot show this for 2048x1000, which
    // is redrawn at the same size.
    bool redrawn;
};
// GoogleTest prints a failing parameter through this operator; it is found by argument type, so it
// must stay in the same namespace as IntakeCase.
std::ostream& operator<<(std::ostream& os, const IntakeCase& c) {
    return os << c.w << "x" << c.h;
}
class Intake : public ::testing::TestWithParam<IntakeCase> {};
TEST_P(Intake, SideFitsTo2048WhenASideReachesIt) {
    const IntakeCase c = GetParam();
    const Image in = photo(c.w, c.h);
    // 4000x3000 is scaled by 2048 / 4000 = 0.512, so the height becomes 3000 * 0.512 = 1536.
    const Image out = intakePhoto(in);
    EXPECT_EQ(out.pixelWidth(), c.ew);
    EXPECT_EQ(out.pixelHeight(), c.eh);
    EXPECT_EQ(!out.sharesPixelsWith(in), c.redrawn);
}
INSTANTIATE_TEST_SUITE_P(
    Sizes, Intake,
    ::testing::Values(IntakeCase{4000, 3000, 2048, 1536, true},
                      IntakeCase{3000, 4000, 1536, 2048, true},
                      IntakeCase{2048, 1000, 2048, 1000, true},  // exactly 2048 counts
                      IntakeCase{1000, 2048, 1000, 2048, true},
                      IntakeCase{2047, 1000, 2047, 1000, false},
                      IntakeCase{3000, 3000, 2048, 2048, true},  // squares are fitted too
                      IntakeCase{2047, 2047, 2047, 2047, false}));

TEST(Intake, OrientedPhotoIsMadeUprightFirst) {
    Image in = photo(4000, 3000);
    in.orientation = Orientation::Right;  // shows as 3000 x 4000
    const Image out = intakePhoto(in);
    EXPECT_EQ(out.orientation, Orientation::Up);
    // Fitting works on the shown 3000x4000: 3000 * 0.512 = 1536. Fitting the stored sides and
    // leaving them unturned would give 2048x1536.
    EXPECT_EQ(out.pixelWidth(), 1536);
    EXPECT_EQ(out.pixelHeight(), 2048);
}

struct PrepareCase {
    EffectId fx;
    int w, h, ew, eh;
    bool same;  // the taken-in photo itself is handed over
};
std::ostream& operator<<(std::ostream& os, const PrepareCase& c) {
    return os << "effect " << c.fx << " " << c.w << "x" << c.h;
}
class Prepare : public ::testing::TestWithParam<PrepareCase> {};
TEST_P(Prepare, LimitAndKeepRuleOfEachRow) {
    const PrepareCase c = GetParam();
    const Image picked = photo(c.w, c.h);
    // Called without intake, so sides above 2048 reach it too and the effect's own limit has to
    // deal with them.
    const Image out = prepareForEffect(c.fx, picked);
    EXPECT_EQ(out.pixelWidth(), c.ew) << "effect " << c.fx;
    EXPECT_EQ(out.pixelHeight(), c.eh) << "effect " << c.fx;
    EXPECT_EQ(out.sharesPixelsWith(picked), c.same) << "effect " << c.fx;
}
// Rounding example: effect 2 scales 300x299 by 768 / 300 = 2.56, and 299 * 2.56 = 765.44 becomes
// 765. Effect 1 enlarges 400x300 to 1024x768, whereas effect 0 leaves 800x600 alone. At 700x600
// effect 2 hands back the photo itself, as neither side is under 512.
INSTANTIATE_TEST_SUITE_P(
    Rows, Prepare,
    ::testing::Values(
        PrepareCase{0, 2000, 1500, 1024, 768, false}, PrepareCase{0, 800, 600, 800, 600, true},
        PrepareCase{2, 600, 400, 768, 512, false}, PrepareCase{2, 700, 600, 700, 600, true},
        PrepareCase{1, 400, 300, 1024, 768, false}, PrepareCase{1, 1024, 768, 1024, 768, true},
        PrepareCase{6, 1000, 800, 1000, 800, true}, PrepareCase{6, 2048, 1536, 2048, 1536, true},
        PrepareCase{5, 2048, 1536, 1024, 768, false}, PrepareCase{4, 2048, 1536, 1024, 768, false},
        PrepareCase{4, 640, 480, 640, 480, true},
        // Squares obey each limit like every other shape.
        PrepareCase{0, 3000, 3000, 1024, 1024, false}, PrepareCase{1, 3000, 3000, 1024, 1024, false},
        PrepareCase{2, 300, 300, 768, 768, false}, PrepareCase{2, 300, 299, 768, 765, false},
        PrepareCase{6, 3000, 3000, 2048, 2048, false}, PrepareCase{0, 800, 800, 800, 800, true},
        // Effects 3 and 7 take the photo as intake leaves it.
        PrepareCase{3, 2000, 1500, 2000, 1500, true},
        PrepareCase{7, 2000, 1500, 2000, 1500, true}));

TEST(KeepRule, EachRuleOnBothSidesOfItsThreshold) {
    struct Case {
        KeepRule rule;
        // Both are width by height: fitted is the size after scaling to the limit, picked the size
        // before it.
        cv::Size2d fitted, picked;
        bool keepNew;
    };
    // ShrinkOnly keeps the new bitmap if at least one side got smaller. SmallPhotosEnlarged also
    // keeps it if a picked side is under 512: 600x400 qualifies by its height, 700x600 does not.
    // None refuses even a much smaller bitmap, as in 1x1 against 100x100.
    const Case cases[] = {
        {KeepRule::ShrinkOnly, {1024, 768}, {2000, 1500}, true},
        {KeepRule::ShrinkOnly, {1024, 768}, {1024, 768}, false},
        {KeepRule::ShrinkOnly, {1024, 768}, {1023, 767}, false},  // enlargement discarded
        {KeepRule::ShrinkOnly, {1024, 800}, {1000, 801}, true},   // one side smaller is enough
        {KeepRule::SmallPhotosEnlarged, {768, 658}, {700, 600}, false},
        {KeepRule::SmallPhotosEnlarged, {768, 512}, {600, 400}, true},   // height under 512
        {KeepRule::SmallPhotosEnlarged, {768, 768}, {512, 512}, false},  // 512 is not under 512
        {KeepRule::SmallPhotosEnlarged, {768, 769}, {511, 512}, true},   // width under 512
        {KeepRule::SmallPhotosEnlarged, {1024, 768}, {2000, 1500}, true},
        {KeepRule::None, {1, 1}, {100, 100}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keepsNewBitmap(c.rule, c.fitted, c.picked), c.keepNew)
            << c.fitted << " vs " << c.picked;
}

TEST(Prepare, LogsTheRowsDiagnosticLines) {
    LogCapture capture;
    prepareForEffect(2, photo(600, 400));
    prepareForEffect(6, photo(1000, 800));
    prepareForEffect(0, photo(1000, 800));
    // The whole list is compared, so effect 0 must log nothing. The first pair of numbers is the
    // fitted size, the second the picked one.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"Small img 768.000000x512.000000 600.000000x400.000000",
                                        "Global improve"}));
}

// ---- The pass through the main screen ----

struct RecordingPorts : MainScreenPorts {
    std::vector<std::string> calls;
    // Holds the completion of the latest status check until a test calls it; another check
    // replaces it.
    std::function<void()> pendingCheck;
    Image editorImage, requestImage;
    std::string requestUrl;
    // No effect has the number -1, so a request that never came cannot pass for one with effect 0.
    EffectId requestFx = -1;
    std::function<void(bool)> hazeCompletion;

    void dismissPresentedController() override { calls.push_back("dismissPresented"); }
    void presentEditor(const Image& picked) override {
        calls.push_back("presentEditor");
        editorImage = picked;
    }
    void startLoader() override { calls.push_back("startLoader"); }
    void setLoadingIndicatorVisible(bool v) override {
        calls.push_back(v ? "showIndicator" : "hideIndicator");
    }
    void setLoadingText2(const std::string& t) override { calls.push_back("text2=" + t); }
    // Nothing runs here: calling completion at once would hide what the dispatcher does before the
    // answer and what it does after.
    void runDestCheck(const std::string& unused, std::function<void()> completion) override {
        calls.push_back("runDestCheck(" + unused + ")");
        pendingCheck = std::move(completion);
    }
    std::string endpointForEffect(EffectId fx) override {
        return "https://primary.test/fx" + std::to_string(fx);
    }
    void requestImageProcessing(const std::string& url, EffectId fx, const Image& image) override {
        calls.push_back("request");
        requestUrl = url;
        requestFx = fx;
        requestImage = image;
    }
    void methodHazeWithCompletion(std::function<void(bool)> completion) override {
        calls.push_back("haze");
        hazeCompletion = std::move(completion);
    }
};

class Pass : public ::testing::Test {
  protected:
    std::filesystem::path photoFile(int w, int h) {
        // The size is part of the name, so photos of different sizes in one test do not overwrite
        // each other.
        const auto p = dir / ("p" + std::to_string(w) + "x" + std::to_string(h) + ".png");
        writeImageFile(p, photo(w, h));
        return p;
    }
    // Grid choice, picking the file, and the picker closing.
    void pick(int fx, const std::filesystem::path& file) {
        dispatcher.collectionViewDidSelectItem(fx);
        picker.choose(file);
    }
    TempDir dir;
    RecordingPorts ports;
    RecordingPhotoPicker picker;
    RecordingAlertPresenter alerts;
    // Declared last because it is built from the three members above; members are created in order
    // and destroyed in reverse.
    EffectDispatcher dispatcher{ports, picker, alerts};
};

TEST_F(Pass, EditorOpensWithoutStatusCheckOrOverlay) {
    pick(3, photoFile(4000, 3000));
    EXPECT_EQ(ports.calls, (std::vector<std::string>{"dismissPresented", "presentEditor"}));
    EXPECT_EQ(ports.editorImage.pixelWidth(), 2048);
    EXPECT_EQ(picker.presentations.size(), 1u);
    EXPECT_EQ(picker.presentations[0].source, PickerSource::PhotoLibrary);
    EXPECT_FALSE(picker.presentations[0].fullScreen);
    EXPECT_EQ(picker.dismissals, 1);
}

TEST_F(Pass, RemoteEffectWaitsForTheStatusCheckThenSendsThePreparedPhoto) {
    pick(0, photoFile(2000, 1500));
    EXPECT_EQ(ports.calls, (std::vector<std::string>{"dismissPresented", "startLoader",
                                                     "showIndicator", "runDestCheck()"}));
    EXPECT_FALSE(dispatcher.destChecked());
    ASSERT_TRUE(ports.pendingCheck);
    ports.pendingCheck();
    EXPECT_TRUE(dispatcher.destChecked());
    EXPECT_EQ(ports.calls.back(), "request");
    EXPECT_EQ(ports.requestFx, 0);
    EXPECT_EQ(ports.requestUrl, "https://primary.test/fx0");
    EXPECT_EQ(ports.requestImage.size(), cv::Size2d(1024, 768));
}

TEST_F(Pass, DispatchUsesThePhotoHeldAtHandoverAndTheCurrentEffect) {
    pick(0, photoFile(2000, 1500));
    // Copied because the second pick overwrites pendingCheck. The old completion still carries the
    // first photo, but reads the effect number only when it is called.
    auto firstCheck = ports.pendingCheck;
    pick(2, photoFile(600, 400));  // a second pass starts before the first check answered
    firstCheck();
    EXPECT_EQ(ports.requestFx, 2);
    EXPECT_EQ(ports.requestImage.size(),
              cv::Size2d(768, 576));  // the held 2000x1500, fitted to 768
    EXPECT_EQ(dispatcher.pickedImg().size(), cv::Size2d(600, 400));
}

TEST_F(Pass, BackgroundRemovalGetsAnUnusedAddress) {
    pick(4, photoFile(2048, 1536));
    ports.pendingCheck();
    EXPECT_EQ(ports.requestFx, 4);
    // The recording port has a nonempty address for each effect, so its answer was not passed on
    // here.
    EXPECT_EQ(ports.requestUrl, "");
    EXPECT_EQ(ports.requestImage.size(), cv::Size2d(1024, 768));
}

TEST_F(Pass, DehazeRestartsTheLoaderAndClearsTheStatusText) {
    pick(7, photoFile(640, 480));
    ports.calls.clear();
    ports.pendingCheck();
    EXPECT_EQ(ports.calls,
              (std::vector<std::string>{"startLoader", "showIndicator", "text2=", "haze"}));
    EXPECT_TRUE(static_cast<bool>(ports.hazeCompletion));  // the filter only shows results with one
}

TEST(FullResolution, OnlyDehazeAndBackgroundRemovalHonourIt) {
    for (EffectId fx = 0; fx < kEffectCount; ++fx)
        EXPECT_EQ(honoursFullResolution(fx), fx == 4 || fx == 7) << fx;
    EXPECT_FALSE(honoursFullResolution(-1));
    EXPECT_FALSE(honoursFullResolution(8));
}

TEST_F(Pass, FullResolutionKeepsThePhotosSizeForTheEffectsThatHonourIt) {
    dispatcher.setFullResolution(true);
    struct Case {
        EffectId fx;
        double pickedWidth;
    };
    for (const Case& c : {Case{7, 4000}, Case{4, 4000}, Case{6, 2048}, Case{3, 2048}}) {
        pick(c.fx, photoFile(4000, 3000));
        EXPECT_EQ(dispatcher.pickedImg().width(), c.pickedWidth) << c.fx;
        if (ports.pendingCheck) ports.pendingCheck();
    }
    // Background removal still gets the prepared photo; the full one stays the picked photo.
    pick(4, photoFile(4000, 3000));
    ports.pendingCheck();
    EXPECT_EQ(ports.requestImage.size(), cv::Size2d(1024, 768));
    EXPECT_EQ(dispatcher.pickedImg().size(), cv::Size2d(4000, 3000));
    // Oriented photos are still made upright.
    Image turned = photo(300, 200);
    turned.orientation = Orientation::Right;
    // The second argument asks for full resolution. Stored as 300x200 and turned a quarter, the
    // photo comes out as 200x300.
    EXPECT_EQ(intakePhoto(turned, true).size(), cv::Size2d(200, 300));
    EXPECT_EQ(intakePhoto(turned, true).orientation, Orientation::Up);
}

TEST_F(Pass, CancelledPickerStartsNothingAndKeepsState) {
    pick(6, photoFile(1000, 800));
    ports.pendingCheck();
    // This copy shares pixels with the held photo, which lets the check below tell the same photo
    // from an equal one.
    const Image before = dispatcher.pickedImg();
    ports.calls.clear();
    dispatcher.collectionViewDidSelectItem(1);  // the user cancels: no callback at all
    EXPECT_TRUE(ports.calls.empty());
    EXPECT_TRUE(dispatcher.pickedImg().sharesPixelsWith(before));
    // The effect number changes on the grid choice, so after a cancel it no longer belongs to the
    // photo still held, which was picked for effect 6.
    EXPECT_EQ(dispatcher.currentFx(), 1);
}

TEST_F(Pass, UnreadablePhotoShowsAnErrorAndKeepsThePreviousPhoto) {
    pick(6, photoFile(1000, 800));
    const Image before = dispatcher.pickedImg();
    const auto bad = dir / "bad.jpg";
    test::writeBytes(bad, {'n', 'o', 'p', 'e'});
    ports.calls.clear();
    pick(0, bad);
    ASSERT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(alerts.presented[0].title, "Error");
    EXPECT_NE(alerts.presented[0].message.find("bad.jpg"), std::string::npos);
    // The picker still closes, but no loader starts and no check runs, so nothing is left waiting.
    EXPECT_EQ(ports.calls, std::vector<std::string>{"dismissPresented"});
    EXPECT_TRUE(dispatcher.pickedImg().sharesPixelsWith(before));
}

}  // namespace
}  // namespace lumora
