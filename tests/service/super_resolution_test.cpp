// "Fix Low Resolution": the converted networks against the original TF.js models, the tiling
// (no seams), the quality against bicubic on photos never tuned on, and "/improveimg" over
// HTTPS. Tests that need the models skip, saying so, when scripts/setup.sh has not run.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "service/models.hpp"
#include "service/super_resolution.hpp"
#include "tests/service/image_quality.hpp"
#include "tests/service/service_test_support.hpp"

namespace fs = std::filesystem;
using namespace lumora;
using service::ModelStore;
using service::SuperResolutionModel;

namespace {

ModelStore& store() {
    static ModelStore s(service::defaultModelDir());
    return s;
}

// The reason to skip when a file the set-up fetches is not there, else empty.
std::string notFetched(const std::vector<fs::path>& files) {
    const fs::path missing = store().firstMissing(files);
    return missing.empty() ? std::string()
                           : missing.string() + " is not there: run `bash scripts/setup.sh` to fetch the models";
}

#define SKIP_WITHOUT_MODELS(...)                                      \
    if (const std::string why = notFetched({__VA_ARGS__}); !why.empty()) \
    GTEST_SKIP() << why

cv::Mat photo(const std::string& name) {
    const cv::Mat p = cv::imread(test::fixture("service/" + name).string(), cv::IMREAD_COLOR);
    EXPECT_FALSE(p.empty()) << "fixture " << name << " did not load";
    return p;
}

std::string nodeProgram() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"})
        if (fs::exists(fs::path(dir) / "node")) return (fs::path(dir) / "node").string();
    return {};
}

// RGB float tiles, HWC, as the reference script reads them.
void writeTiles(const fs::path& file, const std::vector<cv::Mat>& bgrTiles) {
    std::ofstream out(file, std::ios::binary);
    for (const cv::Mat& t : bgrTiles) {
        cv::Mat rgb, f;
        cv::cvtColor(t, rgb, cv::COLOR_BGR2RGB);
        rgb.convertTo(f, CV_32FC3);
        out.write(reinterpret_cast<const char*>(f.ptr<float>()), static_cast<std::streamsize>(f.total() * 12));
    }
}

// The network's output for one RGB tile as an HWC float image.
cv::Mat runTile(ModelStore::Network& net, const cv::Mat& bgrTile) {
    cv::Mat rgb;
    cv::cvtColor(bgrTile, rgb, cv::COLOR_BGR2RGB);
    const cv::Mat out = net.forward(cv::dnn::blobFromImage(rgb, 1.0, {}, {}, false, false, CV_32F));
    std::vector<cv::Mat> planes;
    for (int c = 0; c < 3; ++c)
        planes.emplace_back(out.size[2], out.size[3], CV_32F, const_cast<float*>(out.ptr<float>(0, c)));
    cv::Mat hwc;
    cv::merge(planes, hwc);
    return hwc;
}

struct ConversionCase {
    const char* name;
    const char* tfjsDir;
    const char* smallTileModel;  // the same network exported at the test's small tile
    const SuperResolutionModel* shipped;
    int tiles;  // TF.js's JavaScript backend takes seconds per tile
};

class Conversion : public testing::TestWithParam<ConversionCase> {};

// The converted graph computes what the original TF.js model computes, on photo tiles, within
// 1e-3 of a pixel level; and the file the service uses is the same network.
TEST_P(Conversion, OnnxMatchesTheOriginalTfjsModel) {
    const ConversionCase& c = GetParam();
    const fs::path bundle = store().dir() / "tfjs" / "tf.es2017.js";
    SKIP_WITHOUT_MODELS(fs::path(c.tfjsDir) / "model.json", c.smallTileModel, c.shipped->file, bundle);
    const std::string node = nodeProgram();
    if (node.empty()) GTEST_SKIP() << "node is not installed: run `bash scripts/setup.sh`";
    constexpr int kTile = 64;

    const cv::Mat astronaut = photo("report/astronaut.png"), rocket = photo("report/rocket.jpg");
    const std::vector<cv::Rect> where = {{200, 80, kTile, kTile}, {180, 300, kTile, kTile}};
    std::vector<cv::Mat> tiles;
    for (int i = 0; i < c.tiles; ++i) tiles.push_back((i % 2 == 0 ? astronaut : rocket)(where[i % 2]).clone());

    test::TempDir dir;
    writeTiles(dir / "in.f32", tiles);
    const auto run = test::runProgram({node, std::string(LUMORA_SOURCE_DIR) + "/service/tools/tfjs_reference.js",
                                       bundle.string(), (store().dir() / c.tfjsDir).string(), "255",
                                       std::to_string(kTile), (dir / "in.f32").string(),
                                       (dir / "out.f32").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto reference = test::readBytes(dir / "out.f32");
    const int s = c.shipped->scale, side = kTile * s;
    ASSERT_EQ(reference.size(), tiles.size() * side * side * 3 * sizeof(float));

    ModelStore::Network& small = store().network(c.smallTileModel);
    ModelStore::Network& shipped = store().network(c.shipped->file);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const cv::Mat ref(side, side, CV_32FC3,
                          const_cast<std::uint8_t*>(reference.data() + i * side * side * 3 * sizeof(float)));
        const cv::Mat ours = runTile(small, tiles[i]);
        EXPECT_LE(test::maxAbsDiff(ours, ref), 1e-3) << c.name << " tile " << i;
        EXPECT_GT(cv::norm(ref, cv::NORM_INF), 100.0) << "the reference tile is not a photo";

        // The shipped graph, on a larger tile around the same pixels, agrees where neither
        // tile's border reaches (24 input pixels in from the small tile's edges).
        const cv::Mat source = i % 2 == 0 ? astronaut : rocket;
        const cv::Rect small64 = where[i % 2];
        const int T = c.shipped->tile;
        cv::Mat padded;
        cv::copyMakeBorder(source, padded, T, T, T, T, cv::BORDER_REFLECT);
        const cv::Rect big(small64.x + T - (T - kTile) / 2, small64.y + T - (T - kTile) / 2, T, T);
        const cv::Mat large = runTile(shipped, padded(big));
        const int inset = 24, off = (T - kTile) / 2;
        const cv::Rect centreSmall(inset * s, inset * s, (kTile - 2 * inset) * s, (kTile - 2 * inset) * s);
        const cv::Rect centreLarge = centreSmall + cv::Point(off * s, off * s);
        EXPECT_LE(test::maxAbsDiff(large(centreLarge), ours(centreSmall)), 1e-3) << c.name << " tile " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SuperResolution, Conversion,
    testing::Values(ConversionCase{"x2", "esrgan-medium/x2", "esrgan-medium-x2-tile64.onnx",
                                   &service::superResolutionX2(), 2},
                    ConversionCase{"x4", "esrgan-medium/x4", "esrgan-medium-x4-tile64.onnx",
                                   &service::superResolutionX4(), 1}),
    [](const testing::TestParamInfo<ConversionCase>& i) { return std::string(i.param.name); });

// Largest error against `expected` within `band` output pixels of a tile join (in either
// direction), and elsewhere, away from the photo's own edges.
std::pair<double, double> errorNearJoinsAndInside(const cv::Mat& out, const cv::Mat& expected,
                                                  const SuperResolutionModel& m, int band) {
    cv::Mat err;
    cv::absdiff(out, expected, err);
    err = err.reshape(1, err.rows);
    cv::Mat nearJoin = cv::Mat::zeros(out.size(), CV_8U);
    const service::TileLayout layout;
    for (const int j : service::tileJoins(out.cols / m.scale, m))
        nearJoin.colRange(std::max(0, j * m.scale - band),
                          std::min(out.cols, (j + layout.blend) * m.scale + band)) = 255;
    for (const int j : service::tileJoins(out.rows / m.scale, m))
        nearJoin.rowRange(std::max(0, j * m.scale - band),
                          std::min(out.rows, (j + layout.blend) * m.scale + band)) = 255;
    cv::Mat inside = 255 - nearJoin;
    const int edge = 8 * m.scale;  // mirrored photo edges are not what is measured here
    for (cv::Mat* mask : {&nearJoin, &inside}) {
        mask->rowRange(0, edge) = 0;
        mask->rowRange(mask->rows - edge, mask->rows) = 0;
        mask->colRange(0, edge) = 0;
        mask->colRange(mask->cols - edge, mask->cols) = 0;
    }
    const auto maxOver = [&](const cv::Mat& mask) {
        double worst = 0;
        for (int c = 0; c < 3; ++c) {
            cv::Mat channel;
            cv::extractChannel(err.reshape(3, out.rows), channel, c);
            double mx = 0;
            cv::minMaxLoc(channel, nullptr, &mx, nullptr, nullptr, mask);
            worst = std::max(worst, mx);
        }
        return worst;
    };
    return {maxOver(nearJoin), maxOver(inside)};
}

// A flat colour and a smooth gradient, each several tiles across: the error near the places
// where tiles meet is no larger than inside them.
TEST(SuperResolution, TileJoinsLeaveNoTrace) {
    const SuperResolutionModel& m = service::superResolutionX2();
    SKIP_WITHOUT_MODELS(m.file);
    const cv::Size size(420, 330);
    ASSERT_GE(service::tileCount(size, m), 9) << "the photo must span several tiles each way";

    const cv::Mat flat(size, CV_8UC3, cv::Scalar(90, 140, 200));
    cv::Mat gradient(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            gradient.at<cv::Vec3b>(y, x) = {static_cast<uchar>(40 + x * 160 / size.width),
                                            static_cast<uchar>(60 + y * 140 / size.height),
                                            static_cast<uchar>(200 - (x + y) * 120 / (size.width + size.height))};
    for (const auto& [name, in] : {std::pair{"flat", flat}, std::pair{"gradient", gradient}}) {
        const cv::Mat out = service::upscale(in, m, store());
        ASSERT_EQ(out.size(), size * 2) << name;
        cv::Mat expected;
        cv::resize(in, expected, out.size(), 0, 0, cv::INTER_LINEAR);
        const auto [nearJoins, inside] = errorNearJoinsAndInside(out, expected, m, 4);
        EXPECT_LE(nearJoins, inside + 1.0) << name << ": max error near joins " << nearJoins
                                           << ", inside tiles " << inside;
        EXPECT_LE(nearJoins, 3.0) << name;
    }
}

// On a photo the result does not depend on where the tiles fall: two layouts whose joins lie
// elsewhere agree to a level, everywhere.
TEST(SuperResolution, ResultDoesNotDependOnTheTileLayout) {
    const SuperResolutionModel& m = service::superResolutionX2();
    SKIP_WITHOUT_MODELS(m.file);
    const cv::Mat in = photo("report/astronaut.png")(cv::Rect(40, 30, 330, 300)).clone();
    const cv::Mat a = service::upscale(in, m, store());
    const cv::Mat b = service::upscale(in, m, store(), {36, 12});
    ASSERT_NE(service::tileJoins(in.cols, m), service::tileJoins(in.cols, m, {36, 12}));
    EXPECT_LE(test::maxAbsDiff(a, b), 2.0);
}

// Photos never tuned on, shrunk by 2 (area), enlarged back: the network beats bicubic by at
// least half a decibel on average and never loses to it.
TEST(SuperResolution, BeatsBicubicOnPhotosNeverTunedOn) {
    const SuperResolutionModel& m = service::superResolutionX2();
    SKIP_WITHOUT_MODELS(m.file);
    double gainSum = 0;
    const std::vector<std::string> photos = {"astronaut.png", "coins.png", "grass.png", "gravel.png", "rocket.jpg"};
    for (const std::string& name : photos) {
        cv::Mat original = photo("report/" + name);
        original = original(cv::Rect(0, 0, original.cols / 2 * 2, original.rows / 2 * 2)).clone();
        const cv::Mat small = test::shrinkArea(original, 2);
        const cv::Mat ours = service::improveResolution(small, store());
        ASSERT_EQ(ours.size(), original.size()) << name;
        cv::Mat bicubic;
        cv::resize(small, bicubic, original.size(), 0, 0, cv::INTER_CUBIC);
        const double gain = test::psnrDb(original, ours) - test::psnrDb(original, bicubic);
        std::printf("%-14s bicubic %.2f dB, network %.2f dB (%+.2f)\n", name.c_str(),
                    test::psnrDb(original, bicubic), test::psnrDb(original, ours), gain);
        EXPECT_GT(gain, 0.0) << name;
        gainSum += gain;
    }
    EXPECT_GE(gainSum / static_cast<double>(photos.size()), 0.5);
}

// Over HTTPS: a small photo comes back twice as large and as upscale() makes it; a photo
// beyond the size limit comes back at its own size.
TEST(SuperResolution, ImproveImageAnswersOverHttps) {
    SKIP_WITHOUT_MODELS(service::superResolutionX2().file);
    test::RunningService s;
    const cv::Mat small = photo("report/coins.png")(cv::Rect(0, 0, 200, 150)).clone();
    cv::Mat large;
    cv::resize(small, large, {1600, 1200}, 0, 0, cv::INTER_CUBIC);
    struct Case {
        const char* what;
        cv::Mat in;
        cv::Size expected;
    };
    for (const Case& c : {Case{"small", small, small.size() * 2}, Case{"large", large, large.size()}}) {
        std::vector<std::uint8_t> png;
        cv::imencode(".png", c.in, png);
        auto client = s.client(s->servicePort());
        client->set_read_timeout(120, 0);
        const auto r = client->Post("/improveimg", test::requestBody(png), "application/json");
        ASSERT_TRUE(r) << c.what;
        ASSERT_EQ(r->status, 200) << c.what << ": " << r->body;
        const cv::Mat out = test::replyImage(r->body);
        ASSERT_EQ(out.size(), c.expected) << c.what;
        const cv::Mat direct = service::improveResolution(c.in, store());
        EXPECT_GE(test::psnrDb(direct, out), 38.0) << c.what << ": the reply is not the computation's result";
    }
}

}  // namespace
