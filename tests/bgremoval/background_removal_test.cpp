// BackgroundRemoval with a scripted vision service: the blend's exact values, the completion
// contract and every failure path with its log lines.
#include "imaging/background_removal.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <thread>

#include "platform/log.hpp"

namespace lumora {
namespace {

// A vision service that answers as told and records what it was asked.
class ScriptedVision : public ForegroundMaskService {
  public:
    // RequestFails, NothingFound and Throws act in performRequest, while MaskFails and
    // WrongSizeMask let the request succeed and act in generateScaledMask. Ok passes through both
    // calls.
    enum class Step { Ok, RequestFails, NothingFound, MaskFails, Throws, WrongSizeMask };

    // With no mask given, mask_ stays empty and generateScaledMask answers with a weight of 1
    // everywhere, so tests that don't care about weights get a fully opaque cut-out.
    explicit ScriptedVision(Step step, cv::Mat mask = {}) : step_(step), mask_(std::move(mask)) {}

    bool performRequest(const cv::Mat& image, std::optional<ForegroundObservation>& observation,
                        std::string& error) override {
        // Recorded before a step can throw or fail. The assignment shares the pixels by reference
        // count instead of copying them, so the recorded matrix stays valid after the removal has
        // dropped its own.
        requestedImage = image;
        if (step_ == Step::Throws) throw std::runtime_error("vision exploded");
        if (step_ == Step::RequestFails) {
            error = "request error text";
            return false;
        }
        // NothingFound still returns true and leaves the observation unset, so it is a successful
        // request without a subject. It sets no error text, which is why its case expects one log
        // line where RequestFails expects two.
        if (step_ != Step::NothingFound)
            observation = ForegroundObservation{cv::Mat(4, 4, CV_32F, 1.0f), 1.0};
        return true;
    }
    bool generateScaledMask(const ForegroundObservation&, const cv::Mat& image, cv::Mat& mask,
                            std::string& error) override {
        if (step_ == Step::MaskFails) {
            error = "mask error text";
            return false;
        }
        if (step_ == Step::WrongSizeMask) {
            // One row too many, yet reported as success: the service raises no error of its own,
            // and the mismatch has to be noticed when the mask meets the photo.
            mask = cv::Mat(image.rows + 1, image.cols, CV_32F, 1.0f);
            return true;
        }
        // The default mask takes its size from the image passed in, so it also fits a photo that
        // was turned or enlarged beforehand. A scripted mask is handed over as it is, and the test
        // must give it the photo's size.
        mask = mask_.empty() ? cv::Mat(image.size(), CV_32F, 1.0f) : mask_;
        return true;
    }

    cv::Mat requestedImage;

  private:
    Step step_;
    cv::Mat mask_;
};

Image rgbaImage(const cv::Mat& rgba, Orientation o = Orientation::Up) {
    Image im;
    im.bitmap = rgba;
    im.orientation = o;
    return im;
}

// What the completion saw: how often, on which thread, and how many log lines existed then.
struct CompletionRecord {
    int calls = 0;
    // A default id stands for no thread, so comparing it with the current thread also fails when
    // the completion did not run.
    std::thread::id thread;
    size_t logLinesAtCall = 0;
    std::optional<Image> result;
};

// The callback holds a reference to the local record, so this helper relies on the completion
// running before removeBackgroundWithImage returns. A later call would write to a record that no
// longer exists.
CompletionRecord runRemoval(const BackgroundRemoval& removal, const Image& input,
                            const LogCapture& log) {
    CompletionRecord rec;
    removal.removeBackgroundWithImage(input, [&](std::optional<Image> r) {
        ++rec.calls;
        rec.thread = std::this_thread::get_id();
        // Counted inside the callback because the final log alone cannot tell whether a line was
        // written before or after the completion.
        rec.logLinesAtCall = log.lines().size();
        rec.result = std::move(r);
    });
    return rec;
}

TEST(BackgroundRemoval, BlendKeepsColourAndCarriesTheMaskAsAlpha) {
    // One row of six pixels with distinct colours; weights chosen to hit the rounding cases.
    cv::Mat rgba(1, 6, CV_8UC4);
    // The three channels start 90 or more apart and rise by one per pixel, so a swapped channel or
    // a shifted pixel shows up. Pixel 3, for example, is (13, 103, 203).
    for (int x = 0; x < 6; ++x) rgba.at<cv::Vec4b>(0, x) = cv::Vec4b(10 + x, 100 + x, 200 + x, 255);
    // The weight 0.0015 is above zero but rounds to alpha 0, so that pixel must lose its colour
    // just like the one with weight 0.
    const cv::Mat mask = (cv::Mat_<float>(1, 6) << 0.0f, 0.5f, 1.0f, 0.25f, 0.0015f, 0.998f);
    auto vision = std::make_shared<ScriptedVision>(ScriptedVision::Step::Ok, mask);
    LogCapture log;
    const CompletionRecord rec = runRemoval(BackgroundRemoval(vision), rgbaImage(rgba), log);

    ASSERT_EQ(rec.calls, 1);
    ASSERT_TRUE(rec.result.has_value());
    EXPECT_TRUE(log.lines().empty());
    const cv::Mat out = rec.result->bitmap;
    ASSERT_EQ(out.type(), CV_8UC4);
    ASSERT_EQ(out.size(), rgba.size());
    EXPECT_TRUE(rec.result->hasAlpha);
    EXPECT_EQ(rec.result->orientation, Orientation::Up);
    // alpha = round(255 m): 0, 127.5 -> 128, 255, 63.75 -> 64, 0.38 -> 0, 254.49 -> 254.
    const int alphas[6] = {0, 128, 255, 64, 0, 254};
    for (int x = 0; x < 6; ++x) {
        const cv::Vec4b p = out.at<cv::Vec4b>(0, x);
        SCOPED_TRACE(x);
        EXPECT_EQ(p[3], alphas[x]);
        // Straight alpha: the photo's own colour where visible, nothing where transparent.
        const cv::Vec4b want =
            alphas[x] == 0 ? cv::Vec4b(0, 0, 0, 0) : cv::Vec4b(10 + x, 100 + x, 200 + x, alphas[x]);
        // Compares the whole pixel. At x = 1 the weight 0.5 gives (11, 101, 201, 128);
        // premultiplied colour would be about half of that and fail.
        EXPECT_EQ(p, want);
    }
}

TEST(BackgroundRemoval, InputAlphaIsMultipliedByTheMask) {
    cv::Mat rgba(1, 2, CV_8UC4, cv::Scalar(50, 60, 70, 128));
    const cv::Mat mask = (cv::Mat_<float>(1, 2) << 1.0f, 0.5f);
    // Calls the blend directly, without a service. The photo's alpha of 128 stays 128 under weight
    // 1 and becomes 64 under weight 0.5, while the colour is unchanged in both.
    const cv::Mat out = blendWithMaskOverEmpty(rgba, mask);
    EXPECT_EQ(out.at<cv::Vec4b>(0, 0), cv::Vec4b(50, 60, 70, 128));
    EXPECT_EQ(out.at<cv::Vec4b>(0, 1), cv::Vec4b(50, 60, 70, 64));
}

TEST(BackgroundRemoval, GreyPhotoBecomesRgbaOfTheSameSize) {
    cv::Mat grey(3, 5, CV_8UC1);
    // The 15 values can be written through one pointer because a newly allocated matrix has no
    // gaps between its 3 rows of 5 bytes.
    for (int i = 0; i < 15; ++i) grey.data[i] = static_cast<uchar>(i * 10);
    Image im;
    im.bitmap = grey;
    im.colorModel = ColorModel::Gray;
    auto vision = std::make_shared<ScriptedVision>(ScriptedVision::Step::Ok);
    LogCapture log;
    const CompletionRecord rec = runRemoval(BackgroundRemoval(vision), im, log);
    ASSERT_TRUE(rec.result.has_value());
    const cv::Mat out = rec.result->bitmap;
    ASSERT_EQ(out.type(), CV_8UC4);
    ASSERT_EQ(out.size(), grey.size());
    // The service is already given four channels, so the grey photo is converted before the
    // request and not just for the output.
    EXPECT_EQ(vision->requestedImage.type(), CV_8UC4);
    for (int i = 0; i < 15; ++i) {
        const uchar g = static_cast<uchar>(i * 10);
        // Index 7 is row 1, column 2 with grey 70, expected as (70, 70, 70, 255).
        EXPECT_EQ(out.at<cv::Vec4b>(i / 5, i % 5), cv::Vec4b(g, g, g, 255)) << i;
    }
}

TEST(BackgroundRemoval, WorksOnTheUprightPhoto) {
    // Stored 3 wide, 2 high, to be turned a quarter (EXIF 6): upright it is 2 wide, 3 high.
    cv::Mat rgba(2, 3, CV_8UC4, cv::Scalar(1, 2, 3, 255));
    // One marked pixel in a corner tells a clockwise turn from a counter-clockwise one, which the
    // swapped size alone cannot do.
    rgba.at<cv::Vec4b>(0, 0) = cv::Vec4b(9, 9, 9, 255);
    auto vision = std::make_shared<ScriptedVision>(ScriptedVision::Step::Ok);
    LogCapture log;
    const CompletionRecord rec =
        runRemoval(BackgroundRemoval(vision), rgbaImage(rgba, Orientation::Right), log);
    ASSERT_TRUE(rec.result.has_value());
    // cv::Size takes width first, whereas the matrix above was built with rows first.
    EXPECT_EQ(vision->requestedImage.size(), cv::Size(2, 3));
    EXPECT_EQ(rec.result->bitmap.size(), cv::Size(2, 3));
    EXPECT_EQ(rec.result->orientation, Orientation::Up);
    // A quarter turn clockwise takes the stored top-left pixel to the top-right corner.
    EXPECT_EQ(rec.result->bitmap.at<cv::Vec4b>(0, 1), cv::Vec4b(9, 9, 9, 255));
}

TEST(BackgroundRemoval, CompletionRunsOnceOnTheCallingThreadBeforeReturning) {
    auto vision = std::make_shared<ScriptedVision>(ScriptedVision::Step::Ok);
    LogCapture log;
    const std::thread::id caller = std::this_thread::get_id();
    // Set only after the call has come back, so a completion that ran late would see true and fail
    // the check inside the callback.
    bool returned = false;
    int calls = 0;
    BackgroundRemoval(vision).removeBackgroundWithImage(
        rgbaImage(cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(200))), [&](std::optional<Image> r) {
            ++calls;
            EXPECT_FALSE(returned);
            EXPECT_TRUE(r.has_value());
            EXPECT_EQ(std::this_thread::get_id(), caller);
        });
    returned = true;
    EXPECT_EQ(calls, 1);
}

struct FailureCase {
    const char* name;
    Image input;
    ScriptedVision::Step step;
    std::vector<std::string> logLines;  // in order
    size_t logLinesBeforeCompletion;    // how many of them precede the completion
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class RemovalFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RemovalFailure, GivesNoImageAndLogsInOrder) {
    const FailureCase& c = GetParam();
    auto vision = std::make_shared<ScriptedVision>(c.step);
    LogCapture log;
    const CompletionRecord rec = runRemoval(BackgroundRemoval(vision), c.input, log);
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.thread, std::this_thread::get_id());
    EXPECT_FALSE(rec.result.has_value());
    EXPECT_EQ(log.lines(), c.logLines);
    EXPECT_EQ(rec.logLinesAtCall, c.logLinesBeforeCompletion);
}

// The cases below copy the matrix header and share these pixels, so nothing that handles a case
// may write into its input.
const cv::Mat kPhoto(4, 4, CV_8UC4, cv::Scalar(1, 2, 3, 255));

// The first two cases use Step::Ok, so their failure comes from the input alone. Where the service
// supplies an error text, that text is logged ahead of the general line, giving 2 lines before the
// completion.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemovalFailure,
    ::testing::Values(
        // The completion comes first, then the log line, in this one case.
        FailureCase{
            "EmptyImage", Image{}, ScriptedVision::Step::Ok, {"Failed to create CIImage"}, 0},
        FailureCase{"UnreadableLayout",
                    rgbaImage(cv::Mat(4, 4, CV_16UC3, cv::Scalar::all(7))),
                    ScriptedVision::Step::Ok,
                    {"Failed to create CIImage"},
                    0},
        FailureCase{"RequestFails",
                    rgbaImage(kPhoto),
                    ScriptedVision::Step::RequestFails,
                    {"request error text", "Failed to create mask"},
                    2},
        FailureCase{"NothingFound",
                    rgbaImage(kPhoto),
                    ScriptedVision::Step::NothingFound,
                    {"Failed to create mask"},
                    1},
        FailureCase{"MaskFails",
                    rgbaImage(kPhoto),
                    ScriptedVision::Step::MaskFails,
                    {"mask error text", "Failed to create mask"},
                    2},
        FailureCase{"ServiceThrows",
                    rgbaImage(kPhoto),
                    ScriptedVision::Step::Throws,
                    {"vision exploded", "Failed to create mask"},
                    2},
        FailureCase{"MaskDoesNotFitThePhoto",
                    rgbaImage(kPhoto),
                    ScriptedVision::Step::WrongSizeMask,
                    {"Failed to render CGImage"},
                    1}),
    [](const auto& info) { return std::string(info.param.name); });

// One condition is broken at a time: a mask one column too wide, a mask of bytes instead of
// floats, and a photo with three channels.
TEST(BackgroundRemoval, BlendRefusesMismatchedInputs) {
    const cv::Mat rgba(2, 2, CV_8UC4, cv::Scalar::all(1));
    EXPECT_THROW(blendWithMaskOverEmpty(rgba, cv::Mat(2, 3, CV_32F, 1.0f)), std::invalid_argument);
    EXPECT_THROW(blendWithMaskOverEmpty(rgba, cv::Mat(2, 2, CV_8U, 1)), std::invalid_argument);
    EXPECT_THROW(blendWithMaskOverEmpty(cv::Mat(2, 2, CV_8UC3), cv::Mat(2, 2, CV_32F, 1.0f)),
                 std::invalid_argument);
}

TEST(BackgroundRemoval, FullSizeCutOutUsesThePreparedPhotoForTheRequest) {
    auto vision = std::make_shared<ScriptedVision>(ScriptedVision::Step::Ok);
    BackgroundRemoval removal(vision);
    // The two photos differ by a factor of four per side, 128 x 96 against 512 x 384, so using one
    // in place of the other shows in the sizes.
    const Image prepared = rgbaImage(cv::Mat(96, 128, CV_8UC4, cv::Scalar(10, 20, 30, 255)));
    const Image full = rgbaImage(cv::Mat(384, 512, CV_8UC4, cv::Scalar(10, 20, 30, 255)));
    std::optional<Image> out;
    removal.removeBackgroundAtFullSize(prepared, full, [&](std::optional<Image> r) { out = std::move(r); });
    ASSERT_TRUE(out);
    EXPECT_EQ(vision->requestedImage.size(), cv::Size(128, 96)) << "the request looks at the prepared photo";
    EXPECT_EQ(out->bitmap.size(), cv::Size(512, 384)) << "the cut-out has the photo's own size";
    // Row 200, column 300 lies outside the prepared photo, so this pixel exists only in a result
    // of the full size.
    EXPECT_EQ(out->bitmap.at<cv::Vec4b>(200, 300), cv::Vec4b(10, 20, 30, 255));
}

}  // namespace
}  // namespace lumora
