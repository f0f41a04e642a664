// The engine against the plain single-threaded fill: identical bytes on real image crops,
// with masks that exercise borders, rings, soft edges and several contours.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"
#include "inpaint/engine.hpp"
#include "platform/log.hpp"
#include "tests/reference/inpaint_reference.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

// A BGRX crop of the sample photo (a real image: texture, edges and flat areas).
cv::Mat photoCrop(cv::Rect area) {
    const Image img = readImageFile(test::sourceDir() / "resources/samples/rocket.jpg");
    cv::Mat m = cvMatWithImage(img);
    EXPECT_FALSE(m.empty()) << "sample photo missing";
    cv::cvtColor(m, m, cv::COLOR_RGB2BGRA);
    return m(area).clone();
}

enum class Shape { Disc, Rect, Corner, Ring, Dots, Soft, TwoHoles };

cv::Mat makeMask(cv::Size size, Shape shape, int scale) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    const cv::Point c(size.width / 2, size.height / 2);
    switch (shape) {
        case Shape::Disc:
            cv::circle(mask, c, 5 * scale, 255, cv::FILLED);
            break;
        case Shape::Rect:
            mask(cv::Rect(c.x - 6 * scale, c.y - 2 * scale, 12 * scale, 4 * scale)).setTo(255);
            break;
        case Shape::Corner:
            mask(cv::Rect(0, 0, 6 * scale, 5 * scale)).setTo(255);
            mask(cv::Rect(size.width - 4 * scale, size.height - 3 * scale, 4 * scale, 3 * scale))
                .setTo(255);
            break;
        case Shape::Ring:  // one-pixel ring: its pixels lie on an outer and an inner contour
            cv::circle(mask, c, 4 * scale, 255, 1);
            cv::rectangle(mask, cv::Rect(c.x - 8 * scale, c.y - 5 * scale, 4, 2 * scale), 255, 1);
            break;
        case Shape::Dots:
            for (int i = 0; i < 7; ++i)
                mask.at<uchar>(3 + i * 5 % size.height, 4 + i * 11 % size.width) = 255;
            break;
        case Shape::Soft:  // painted stroke with soft rims and a 254 rim
            cv::circle(mask, c, 5 * scale, 128, cv::FILLED);
            cv::circle(mask, c, 4 * scale, 254, cv::FILLED);
            cv::circle(mask, c, 3 * scale, 255, cv::FILLED);
            break;
        case Shape::TwoHoles:
            cv::circle(mask, c - cv::Point(4 * scale, 0), 2 * scale, 255, cv::FILLED);
            cv::circle(mask, c + cv::Point(4 * scale, 1), 2 * scale, 255, cv::FILLED);
            break;
    }
    return mask;
}

struct Case {
    const char* name;
    Shape shape;
    int radius;
    int resolution;
    bool coarse;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class OracleMatch : public ::testing::TestWithParam<Case> {};

TEST_P(OracleMatch, IdenticalBytes) {
    const Case& k = GetParam();
    LogCapture quiet;
    // Scale crops and holes with the patch size so both resolutions do real work.
    const int scale = k.radius >= 16 ? 3 : 1;
    const cv::Mat image = photoCrop(cv::Rect(200, 120, 44 * scale, 36 * scale));
    const cv::Mat mask = makeMask(image.size(), k.shape, scale);
    InpaintOptions options;
    options.radius = k.radius;
    options.coarse = k.coarse;
    options.resolution = k.resolution;
    const cv::Mat fast = inpaintNew(image, mask, options);
    const cv::Mat plain = oracle::inpaint(image, mask, k.radius, k.coarse, k.resolution);
    ASSERT_EQ(fast.type(), CV_8UC3);
    ASSERT_EQ(plain.size(), fast.size());
    EXPECT_EQ(cv::norm(fast, plain, cv::NORM_INF), 0.0) << k.name;
    // Something was rebuilt where the mask was 255.
    cv::Mat bgr;
    cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
    EXPECT_GT(cv::norm(fast, bgr, cv::NORM_L1, mask == 255), 0.0) << k.name;
}

const Case kCases[] = {
    {"disc_512", Shape::Disc, 4, 512, false},
    {"disc_512_coarse", Shape::Disc, 4, 512, true},
    {"rect_512", Shape::Rect, 4, 512, false},
    {"corner_512", Shape::Corner, 4, 512, false},
    {"ring_512", Shape::Ring, 4, 512, false},
    {"dots_512_coarse", Shape::Dots, 4, 512, true},
    {"soft_512", Shape::Soft, 4, 512, false},
    {"two_512", Shape::TwoHoles, 4, 512, true},
    {"disc_2048", Shape::Disc, 16, 2048, false},
    {"disc_2048_coarse", Shape::Disc, 16, 2048, true},
    {"corner_2048", Shape::Corner, 16, 2048, false},
    {"ring_2048_coarse", Shape::Ring, 16, 2048, true},
    {"soft_1024", Shape::Soft, 8, 1024, false},
};
INSTANTIATE_TEST_SUITE_P(Masks, OracleMatch, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumora
