// "Sharpen Faces" and "Colorize" on real photos never tuned on, and how the service answers
// for the learned effects when their models are there and when they are not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "service/colorize.hpp"
#include "service/faces.hpp"
#include "service/models.hpp"
#include "service/super_resolution.hpp"
#include "tests/service/image_quality.hpp"
#include "tests/service/service_test_support.hpp"

namespace fs = std::filesystem;
using namespace lumora;
using service::ModelStore;

namespace {

ModelStore& store() {
    static ModelStore s(service::defaultModelDir());
    return s;
}

#define SKIP_WITHOUT_MODELS(...)                                                        \
    if (const fs::path missing = store().firstMissing({__VA_ARGS__}); !missing.empty()) \
    GTEST_SKIP() << missing.string()                                                    \
                 << " is not there: run `bash scripts/setup.sh` to fetch the models"

cv::Mat photo(const std::string& name) {
    const cv::Mat p = cv::imread(test::fixture("service/" + name).string(), cv::IMREAD_COLOR);
    EXPECT_FALSE(p.empty()) << "fixture " << name << " did not load";
    return p;
}

// The astronaut's face, as seen by eye on the report photo (x, y, w, h).
const cv::Rect kAstronautFace(170, 50, 110, 130);

// A 1024 x 768 group: the report photo four times at different sizes, one face each.
cv::Mat groupOfFour(std::vector<cv::Rect>* faces) {
    const cv::Mat a = photo("report/astronaut.png");
    cv::Mat group(768, 1024, CV_8UC3, cv::Scalar(60, 70, 80));
    const std::vector<std::pair<cv::Point, int>> places = {
        {{0, 0}, 512}, {{512, 0}, 384}, {{560, 400}, 300}, {{60, 520}, 240}};
    for (const auto& [at, side] : places) {
        cv::Mat small;
        cv::resize(a, small, {side, side}, 0, 0, cv::INTER_AREA);
        small.copyTo(group(cv::Rect(at, small.size())));
        const double f = side / 512.0;
        faces->emplace_back(at.x + static_cast<int>(kAstronautFace.x * f),
                            at.y + static_cast<int>(kAstronautFace.y * f),
                            static_cast<int>(kAstronautFace.width * f),
                            static_cast<int>(kAstronautFace.height * f));
    }
    return group;
}

// Found faces that match a visible one (their boxes' centres inside it), and false alarms.
std::pair<int, int> matchFaces(const std::vector<service::DetectedFace>& found,
                               const std::vector<cv::Rect>& visible) {
    int hits = 0;
    for (const cv::Rect& v : visible)
        hits += std::any_of(found.begin(), found.end(), [&](const service::DetectedFace& f) {
            return v.contains(cv::Point(static_cast<int>(f.box.x + f.box.width / 2),
                                        static_cast<int>(f.box.y + f.box.height / 2)));
        });
    int falseAlarms = 0;
    for (const auto& f : found) {
        const cv::Point c(static_cast<int>(f.box.x + f.box.width / 2),
                          static_cast<int>(f.box.y + f.box.height / 2));
        falseAlarms += std::none_of(visible.begin(), visible.end(),
                                    [&](const cv::Rect& v) { return v.contains(c); });
    }
    return {hits, falseAlarms};
}

TEST(Faces, FindsTheVisibleFrontalFacesAndNothingElse) {
    SKIP_WITHOUT_MODELS(service::kFaceModelFront, service::kFaceModelBack);
    std::vector<cv::Rect> groupFaces;
    const cv::Mat group = groupOfFour(&groupFaces);
    struct Case {
        const char* what;
        cv::Mat photo;
        std::vector<cv::Rect> visible;
    };
    const std::vector<Case> cases = {
        {"one face", photo("report/astronaut.png"), {kAstronautFace}},
        {"a group of four", group, groupFaces},
        {"no face: a rocket", photo("report/rocket.jpg"), {}},
        {"no face: coins", photo("report/coins.png"), {}},
    };
    for (const Case& c : cases) {
        const auto found = service::detectFaces(c.photo, store());
        const auto [hits, falseAlarms] = matchFaces(found, c.visible);
        std::printf("%-18s visible %zu, found %d, false alarms %d\n", c.what, c.visible.size(),
                    hits, falseAlarms);
        EXPECT_GE(hits, static_cast<int>(std::ceil(0.9 * static_cast<double>(c.visible.size()))))
            << c.what;
        EXPECT_EQ(falseAlarms, 0) << c.what;
    }
}

// Blurred and shrunk, enlarged back to its size: the restored face is closer to the clean one.
TEST(Faces, RaisesFaceRegionPsnrOnDegradedFaces) {
    SKIP_WITHOUT_MODELS(service::kFaceModelFront, service::kFaceModelBack,
                        service::superResolutionX2().file, service::superResolutionX4().file);
    std::vector<cv::Rect> groupFaces;
    const cv::Mat group = groupOfFour(&groupFaces);
    for (const int shrink : {2, 4}) {
        cv::Mat blurred, small, degraded;
        cv::GaussianBlur(group, blurred, {0, 0}, 0.6);
        small = test::shrinkArea(blurred, shrink);
        cv::resize(small, degraded, group.size(), 0, 0, cv::INTER_CUBIC);
        const cv::Mat restored = service::improveFaces(degraded, store());
        ASSERT_EQ(restored.size(), group.size());
        double before = 0, after = 0;
        for (const cv::Rect& f : groupFaces) {
            before += test::psnrDb(group(f), degraded(f));
            after += test::psnrDb(group(f), restored(f));
        }
        before /= static_cast<double>(groupFaces.size());
        after /= static_cast<double>(groupFaces.size());
        std::printf("shrunk by %d: face PSNR degraded %.2f dB, restored %.2f dB\n", shrink, before,
                    after);
        // Twofold loss is what the network restores; fourfold it must at least do no harm.
        EXPECT_GT(after, before + (shrink == 2 ? 0.2 : -0.1)) << "shrink " << shrink;
    }
}

TEST(Faces, WithoutAFaceThePhotoIsOnlySharpenedGently) {
    SKIP_WITHOUT_MODELS(service::kFaceModelFront, service::kFaceModelBack);
    const cv::Mat in = photo("report/rocket.jpg");
    bool noFace = false;
    const cv::Mat out = service::improveFaces(in, store(), &noFace);
    EXPECT_TRUE(noFace);
    ASSERT_EQ(out.size(), in.size());
    const double p = test::psnrDb(in, out);
    EXPECT_GT(p, 30.0) << "more than gentle";
    EXPECT_LT(p, 60.0) << "not sharpened at all";
}

struct ColorizeFigures {
    double colourfulness = 0, chromaError = 0, greyChromaError = 0;
    double chromaDifference = 0, greyChromaDifference = 0;
};

// Colour photos never tuned on, turned grey and colorized; means over the photos.
ColorizeFigures colorizeReportPhotos() {
    ColorizeFigures sum;
    const std::vector<std::string> photos = {"astronaut.png", "rocket.jpg"};
    for (const std::string& name : photos) {
        const cv::Mat truth = photo("report/" + name);
        cv::Mat grey, grey3;
        cv::cvtColor(truth, grey, cv::COLOR_BGR2GRAY);
        cv::cvtColor(grey, grey3, cv::COLOR_GRAY2BGR);
        const cv::Mat out = service::colorize(grey3);
        EXPECT_EQ(out.size(), truth.size());
        cv::Mat outGrey;
        cv::cvtColor(out, outGrey, cv::COLOR_BGR2GRAY);
        EXPECT_GT(test::psnrDb(grey, outGrey), 30.0)
            << name << ": the lightness must stay the photo's";
        const ColorizeFigures f{test::colourfulness(out), test::chromaError(truth, out),
                                test::chromaError(truth, grey3), test::chromaDifference(truth, out),
                                test::chromaDifference(truth, grey3)};
        std::printf(
            "%-14s colourfulness %.1f (truth %.1f); (a, b) error %.2f, grey baseline %.2f; "
            "chroma difference |dC*| %.2f, grey baseline %.2f\n",
            name.c_str(), f.colourfulness, test::colourfulness(truth), f.chromaError,
            f.greyChromaError, f.chromaDifference, f.greyChromaDifference);
        const double share = 1.0 / static_cast<double>(photos.size());
        sum.colourfulness += f.colourfulness * share;
        sum.chromaError += f.chromaError * share;
        sum.greyChromaError += f.greyChromaError * share;
        sum.chromaDifference += f.chromaDifference * share;
        sum.greyChromaDifference += f.greyChromaDifference * share;
    }
    return sum;
}

// The colour given back is clearly colour (not sepia) and keeps the photo's lightness.
TEST(Colorize, GreyPhotosComeBackClearlyColoured) {
    EXPECT_GE(colorizeReportPhotos().colourfulness, 15.0);
}

// The colour given back is about as strong as the truth's: its chroma (whatever the hue) is
// closer to the truth's than grey's is.
TEST(Colorize, ChromaCloserToTheTruthThanGrey) {
    const ColorizeFigures f = colorizeReportPhotos();
    EXPECT_LT(f.chromaDifference, f.greyChromaDifference);
}

// The (a, b) distance counts hue too: where borrowed hue is wrong, grey would have been closer.
TEST(Colorize, ChromaErrorNoWorseThanLeavingItGrey) {
    const ColorizeFigures f = colorizeReportPhotos();
    EXPECT_LE(f.chromaError, f.greyChromaError);
}

// Where the library's pixels of one kind disagree, the colour given is the one most of them
// have (the geometric median), not a blend of hues that none of them has.
TEST(Colorize, TheMajorityColourWinsOverABlend) {
    // Two flat regions of the same lightness: 70 % reddish (a > 0), 30 % yellowish (b > 0).
    cv::Mat lab(96, 160, CV_8UC3, cv::Scalar(148, 128 + 30, 128));
    lab(cv::Rect(112, 0, 48, 96)).setTo(cv::Scalar(148, 128, 128 + 30));
    cv::Mat library;
    cv::cvtColor(lab, library, cv::COLOR_Lab2BGR);
    cv::Mat grey, grey3;
    cv::cvtColor(library, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, grey3, cv::COLOR_GRAY2BGR);
    ASSERT_LT(test::colourfulness(grey3), 1.0);

    const cv::Mat out = service::colorizeByExample(grey3, {library});
    cv::Mat outLab;
    cv::cvtColor(out, outLab, cv::COLOR_BGR2Lab);
    const cv::Scalar mean = cv::mean(outLab);
    // Half strength of the reddish (+30, 0) is about (+15, 0); a blend would be (+10.5, +4.5).
    EXPECT_GT(mean[1] - 128.0, 12.0);
    EXPECT_LT(std::abs(mean[2] - 128.0), 2.5);
}

TEST(Colorize, APhotoAlreadyInColourComesBackUnchanged) {
    const cv::Mat in = photo("report/astronaut.png");
    ASSERT_GE(service::colourfulnessOf(in), service::kColourfulAlready);
    EXPECT_EQ(test::maxAbsDiff(service::colorize(in), in), 0.0);
}

// Over HTTPS: each learned effect answers 200 with the size it promises.
TEST(LearnedEffects, AnswerOverHttps) {
    SKIP_WITHOUT_MODELS(service::kFaceModelFront, service::kFaceModelBack,
                        service::superResolutionX2().file, service::superResolutionX4().file);
    test::RunningService s;
    cv::Mat grey;
    cv::cvtColor(photo("report/rocket.jpg"), grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, grey, cv::COLOR_GRAY2BGR);
    const cv::Mat face = photo("report/astronaut.png");
    struct Case {
        const char* path;
        int port;
        cv::Mat in;
    };
    for (const Case& c :
         {Case{"/", s->colorizePort(), grey}, Case{"/improveface", s->servicePort(), face}}) {
        auto client = s.client(c.port);
        client->set_read_timeout(120, 0);
        const auto r =
            client->Post(c.path, test::requestBody(test::jpegFile(c.in)), "application/json");
        ASSERT_TRUE(r) << c.path;
        ASSERT_EQ(r->status, 200) << c.path << ": " << r->body;
        const cv::Mat out = test::replyImage(r->body);
        EXPECT_EQ(out.size(), c.in.size()) << c.path;
    }
    const auto health = s.client(s->servicePort())->Get("/health");
    ASSERT_TRUE(health);
    const auto loaded = nlohmann::json::parse(health->body)["models_loaded"];
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), service::kFaceModelBack), loaded.end())
        << health->body;
}

// Without the model files: 503 with a JSON error naming the file and the set-up command, at
// once and without a worker; /health says which; the process serves on.
TEST(LearnedEffects, AMissingModelIsA503NamingTheFile) {
    test::TempDir empty;
    service::ServiceConfig config = test::testServiceConfig();
    config.modelDir = empty.path().string();
    test::RunningService s(config);
    const auto body = test::requestBody(test::jpegFile(photo("report/coins.png")));
    struct Case {
        const char* path;
        const char* file;
    };
    for (const Case& c : {Case{"/improveimg", "esrgan-medium-x2.onnx"},
                          Case{"/improveface", "face_detection_front_128x128_barracuda.onnx"}}) {
        const auto r = s.client(s->servicePort())->Post(c.path, body, "application/json");
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, 503) << c.path;
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
        const auto j = nlohmann::json::parse(r->body);
        EXPECT_NE(j["model_file"].get<std::string>().find(c.file), std::string::npos) << r->body;
        EXPECT_NE(j["error"].get<std::string>().find(c.file), std::string::npos) << r->body;
        EXPECT_NE(j["error"].get<std::string>().find("scripts/setup.sh"), std::string::npos)
            << r->body;
    }
    auto client = s.client(s->servicePort());
    const auto health = nlohmann::json::parse(client->Get("/health")->body);
    EXPECT_EQ(health["effects"]["/improveimg"], "model missing");
    EXPECT_EQ(health["effects"]["/improveface"], "model missing");
    EXPECT_EQ(health["effects"]["/"], "installed");
    const auto after = client->Post("/repairdmg", body, "application/json");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

}  // namespace
