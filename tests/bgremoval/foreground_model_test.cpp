// The U2-Net-p vision service: missing or broken model files, the edge-aware refinement, the
// "nothing stands out" decision, and background removal on real photos.
//
// Tests that run the model skip (with the reason) when resources/models/u2netp.onnx is absent;
// `bash scripts/setup.sh` fetches it, and CI runs that first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <ostream>

#include "effects/dispatch.hpp"
#include "imaging/background_removal.hpp"
#include "imaging/codec.hpp"
#include "imaging/u2net_foreground.hpp"
#include "platform/log.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

#define REQUIRE_MODEL()                                          \
    if (!fs::is_regular_file(foregroundModelPath()))             \
    GTEST_SKIP() << "foreground model " << foregroundModelPath() \
                 << " is missing: run `bash scripts/setup.sh` to fetch it"

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

const Image kSmallPhoto = [] {
    Image im;
    im.bitmap = cv::Mat(8, 8, CV_8UC4, cv::Scalar(90, 80, 70, 255));
    return im;
}();

std::optional<Image> removeWith(std::shared_ptr<ForegroundMaskService> vision, const Image& photo) {
    std::optional<Image> result;
    int calls = 0;
    BackgroundRemoval(std::move(vision))
        .removeBackgroundWithImage(photo, [&](std::optional<Image> r) {
            ++calls;
            result = std::move(r);
        });
    EXPECT_EQ(calls, 1);
    return result;
}

TEST(ForegroundModel, MissingFileFailsCleanlyNamingTheFileAndTheSetUp) {
    TempDir dir;
    const ScopedEnv env("LUMORA_MODEL_DIR", dir.path().string());
    EXPECT_EQ(foregroundModelPath(), dir.path() / "u2netp.onnx");
    LogCapture log;
    const auto result = removeWith(std::make_shared<U2NetForegroundService>(), kSmallPhoto);
    EXPECT_FALSE(result.has_value());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find((dir.path() / "u2netp.onnx").string()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("not found"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("bash scripts/setup.sh"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "Failed to create mask");
}

TEST(ForegroundModel, UnreadableFileFailsCleanly) {
    TempDir dir;
    {
        std::ofstream bad(dir / "u2netp.onnx", std::ios::binary);
        bad << "this is not an ONNX model";
    }
    const ScopedEnv env("LUMORA_MODEL_DIR", dir.path().string());
    LogCapture log;
    const auto result = removeWith(std::make_shared<U2NetForegroundService>(), kSmallPhoto);
    EXPECT_FALSE(result.has_value());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("cannot be read"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("bash scripts/setup.sh"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "Failed to create mask");
}

TEST(ForegroundModel, SetUpAfterAFailureNeedsNoRestart) {
    REQUIRE_MODEL();
    const fs::path real = foregroundModelPath();
    TempDir dir;
    const ScopedEnv env("LUMORA_MODEL_DIR", dir.path().string());
    U2NetForegroundService service;
    EXPECT_THROW(service.saliency(kSmallPhoto.bitmap), ForegroundModelError);
    fs::copy_file(real, dir / "u2netp.onnx");
    const cv::Mat s = service.saliency(kSmallPhoto.bitmap);
    EXPECT_EQ(s.size(), cv::Size(kForegroundModelSide, kForegroundModelSide));
    EXPECT_EQ(s.type(), CV_32FC1);
}

TEST(ForegroundModel, ConfidentShareCountsPixelsAtOrAboveTheLevel) {
    const cv::Mat s = (cv::Mat_<float>(2, 4) << 0.0f, 0.79f, 0.8f, 0.81f, 1.0f, 0.5f, 0.2f, 0.8f);
    EXPECT_DOUBLE_EQ(confidentShare(s), 4.0 / 8.0);
    EXPECT_DOUBLE_EQ(confidentShare(s, 0.5f), 6.0 / 8.0);
    EXPECT_DOUBLE_EQ(confidentShare(cv::Mat()), 0.0);
}

// A hand-made observation (no model needed): the map is min-max normalised, brought to the
// photo's full size, kept within 0..1, and settles to exactly 0 and 1 away from the edge.
TEST(ForegroundModel, RefinementNormalisesAndFillsThePhotosSize) {
    const cv::Size size(640, 480);
    cv::Mat photo(size, CV_8UC4, cv::Scalar(20, 30, 40, 255));
    photo.colRange(320, size.width).setTo(cv::Scalar(230, 200, 180, 255));
    // Raw probabilities 0.2 and 0.6: min-max normalisation must stretch them to 0 and 1.
    cv::Mat saliency(kForegroundModelSide, kForegroundModelSide, CV_32F, 0.2f);
    saliency.colRange(kForegroundModelSide / 2, kForegroundModelSide).setTo(0.6f);

    U2NetForegroundService service(fs::path("/nonexistent/u2netp.onnx"));
    cv::Mat mask;
    std::string error;
    ASSERT_TRUE(service.generateScaledMask({saliency, 0.5}, photo, mask, error)) << error;
    ASSERT_EQ(mask.type(), CV_32FC1);
    ASSERT_EQ(mask.size(), size);
    double lo = 0, hi = 0;
    cv::minMaxLoc(mask, &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
    for (int y : {0, 240, 479}) {
        EXPECT_NEAR(mask.at<float>(y, 100), 0.0f, 1e-3f) << y;
        EXPECT_NEAR(mask.at<float>(y, 540), 1.0f, 1e-3f) << y;
        // The step lands at the photo's edge: low just left of it, high just right of it.
        EXPECT_LT(mask.at<float>(y, 316), 0.1f) << y;
        EXPECT_GT(mask.at<float>(y, 323), 0.9f) << y;
    }
}

TEST(ForegroundModel, RefinementRejectsAnEmptyObservation) {
    U2NetForegroundService service(fs::path("/nonexistent/u2netp.onnx"));
    cv::Mat mask;
    std::string error;
    EXPECT_FALSE(service.generateScaledMask({}, kSmallPhoto.bitmap, mask, error));
    EXPECT_FALSE(error.empty());
}

// ---- Real photos (need the model) ----

// The photo as effect 4 receives it: intake, then the dispatch's preparation.
Image preparedFixture(const std::string& name) {
    const fs::path path = test::fixture("bgremoval/" + name);
    EXPECT_TRUE(fs::exists(path)) << "missing fixture " << path;
    return prepareForEffect(4, intakePhoto(readImageFile(path)));
}

cv::Mat uprightRgba(const Image& image) {
    cv::Mat m = applyOrientation(image.bitmap, image.orientation);
    if (m.channels() == 1) cv::cvtColor(m, m, cv::COLOR_GRAY2RGBA);
    return m;
}

struct SubjectPhoto {
    const char* file;
    cv::Rect subject;                  // well inside the foreground
    std::vector<cv::Rect> background;  // well inside the background
    cv::Rect softEdge;                 // a band across hair, fur or whiskers
    int minSoftPixels;                 // pixels there with alpha strictly between the ends
};
void PrintTo(const SubjectPhoto& c, std::ostream* os) {
    *os << c.file;
}

class SubjectCutOut : public ::testing::TestWithParam<SubjectPhoto> {};

TEST_P(SubjectCutOut, KeepsTheSubjectWithItsColoursOverATransparentBackground) {
    REQUIRE_MODEL();
    const SubjectPhoto& c = GetParam();
    const Image photo = preparedFixture(c.file);
    ASSERT_FALSE(photo.empty());
    LogCapture log;
    const auto result = removeWith(defaultForegroundMaskService(), photo);
    ASSERT_TRUE(result.has_value()) << (log.lines().empty() ? "" : log.lines()[0]);
    EXPECT_TRUE(log.lines().empty());

    const cv::Mat in = uprightRgba(photo);
    const cv::Mat out = result->bitmap;
    ASSERT_EQ(out.type(), CV_8UC4);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(result->width(), photo.width());
    EXPECT_EQ(result->height(), photo.height());

    cv::Mat alpha;
    cv::extractChannel(out, alpha, 3);
    double lo = 0, hi = 0;
    cv::minMaxLoc(alpha(c.subject), &lo, &hi);
    EXPECT_GE(lo, 230) << "subject not kept opaque";
    for (const cv::Rect& r : c.background) {
        cv::minMaxLoc(alpha(r), &lo, &hi);
        EXPECT_LE(hi, 8) << "background not transparent in " << r;
    }
    // Colours: the photo's own wherever anything shows; nothing where transparent.
    int wrongColour = 0;
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            const cv::Vec4b o = out.at<cv::Vec4b>(y, x), i = in.at<cv::Vec4b>(y, x);
            const bool ok = o[3] == 0 ? o == cv::Vec4b(0, 0, 0, 0)
                                      : (o[0] == i[0] && o[1] == i[1] && o[2] == i[2]);
            wrongColour += ok ? 0 : 1;
        }
    EXPECT_EQ(wrongColour, 0);
    const cv::Mat soft = alpha(c.softEdge);
    const int softPixels = cv::countNonZero((soft >= 16) & (soft <= 239));
    EXPECT_GE(softPixels, c.minSoftPixels) << "edges not soft in " << c.softEdge;
}

INSTANTIATE_TEST_SUITE_P(
    Photos, SubjectCutOut,
    ::testing::Values(
        // 250 x 280: head and shoulders on a mottled grey wall; soft band across the hair.
        SubjectPhoto{"portrait.jpg",
                     {100, 90, 40, 40},
                     {{0, 0, 30, 30}, {220, 0, 30, 30}, {220, 100, 30, 60}},
                     {40, 0, 170, 60},
                     400},
        // 300 x 200: a cat's face; whiskers and fur against the blurred room at the lower left.
        SubjectPhoto{"cat.jpg", {130, 60, 60, 60}, {{280, 60, 20, 20}}, {0, 140, 60, 60}, 500}),
    [](const auto& info) {
        std::string n = info.param.file;
        return n.substr(0, n.find('.'));
    });

TEST(SeveralObjects, EveryCoinIsKept) {
    REQUIRE_MODEL();
    const Image photo = preparedFixture("coins.jpg");
    const auto result = removeWith(defaultForegroundMaskService(), photo);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->bitmap.size(), cv::Size(384, 303));
    cv::Mat alpha;
    cv::extractChannel(result->bitmap, alpha, 3);
    // The centres of the 24 coins, four rows of six (found once by thresholding the photo).
    const cv::Point coins[] = {{44, 54},   {100, 56},  {155, 51},  {215, 51},  {276, 53},
                               {335, 44},  {44, 124},  {102, 125}, {153, 127}, {205, 124},
                               {270, 119}, {336, 124}, {43, 196},  {101, 195}, {154, 197},
                               {212, 193}, {274, 193}, {347, 186}, {46, 259},  {113, 265},
                               {172, 261}, {243, 263}, {301, 263}, {358, 268}};
    for (const cv::Point& p : coins)
        EXPECT_GE(alpha.at<uchar>(p), 128) << "coin at " << p << " lost";
    // The cloth along the top and bottom margins and in the lower gaps is cut away.
    const cv::Point cloth[] = {{5, 5},     {190, 5}, {128, 20}, {5, 298},
                               {190, 298}, {5, 228}, {240, 160}};
    for (const cv::Point& p : cloth)
        EXPECT_LE(alpha.at<uchar>(p), 32) << "cloth at " << p << " kept";
}

class EmptyScene : public ::testing::TestWithParam<const char*> {};

TEST_P(EmptyScene, HasNoForegroundSoTheRemovalGivesNoImage) {
    REQUIRE_MODEL();
    const Image photo = preparedFixture(GetParam());
    LogCapture log;
    const auto result = removeWith(defaultForegroundMaskService(), photo);
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Failed to create mask"});
}

INSTANTIATE_TEST_SUITE_P(Photos, EmptyScene, ::testing::Values("sky.jpg", "wall.jpg"),
                         [](const auto& info) {
                             std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

// The decision's margins on the fixtures: subjects far above the threshold, empty scenes far
// below it (the calibration table is in the README, "Remove Background").
TEST(ForegroundDecision, SubjectsAndEmptyScenesAreFarFromTheThreshold) {
    REQUIRE_MODEL();
    U2NetForegroundService service;
    for (const char* name : {"portrait.jpg", "cat.jpg", "coins.jpg"}) {
        const double share = confidentShare(service.saliency(uprightRgba(preparedFixture(name))));
        EXPECT_GE(share, 20 * kMinConfidentShare) << name;
    }
    for (const char* name : {"sky.jpg", "wall.jpg"}) {
        const double share = confidentShare(service.saliency(uprightRgba(preparedFixture(name))));
        EXPECT_LT(share, kMinConfidentShare / 20) << name;
    }
}

}  // namespace
}  // namespace lumora
