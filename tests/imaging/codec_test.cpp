/*
 * Checks that image files decode to a known pixel layout and survive being written again. Decoding
 * keeps the stored pixels and notes the orientation; normalizedImage applies it later, with
 * OpenCV's own reader as the reference. Round trips run in memory through encodeJpeg or encodePng
 * and decodeImage, with a tolerance for JPEG and none for PNG. Bad files must end in an
 * ImageError, and a failed write must leave nothing behind. The tests read fixture images and
 * write to temporary directories.
 */
#include "imaging/codec.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/matrix_bridge.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using test::fixture;
using test::TempDir;

// A smooth colour gradient: JPEG keeps it nearly exact at quality 100.
Image gradient(int w, int h) {
    Image img;
    img.bitmap.create(h, w, CV_8UC4);
    // Red runs from 0 to 255 across, green does so downwards: at width 64, x = 63 gives 63 * 255 /
    // 63 = 255. The max keeps a one-pixel side from dividing by zero.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.bitmap.at<cv::Vec4b>(y, x) = {static_cast<uchar>(x * 255 / std::max(1, w - 1)),
                                              static_cast<uchar>(y * 255 / std::max(1, h - 1)), 128,
                                              255};
    return img;
}

// The upright pixels as RGB, for comparing with OpenCV's own EXIF-aware reader.
cv::Mat uprightRgb(const Image& img) {
    cv::Mat rgba = normalizedImage(img).bitmap, rgb;
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    return rgb;
}

class Orientations : public ::testing::TestWithParam<int> {};

TEST_P(Orientations, TagIsKeptAtDecodeAndAppliedByNormalizedImage) {
    const int o = GetParam();
    const fs::path path = fixture("chelsea_o" + std::to_string(o) + ".jpg");
    ASSERT_TRUE(fs::exists(path)) << "missing fixture " << path;
    const Image img = readImageFile(path);
    EXPECT_EQ(static_cast<int>(img.orientation), o);
    EXPECT_EQ(img.pixelWidth(), 90);  // stored pixels untouched
    EXPECT_EQ(img.pixelHeight(), 60);
    // Orientations 5 to 8 include a quarter turn, so the shown sides swap: 90x60 in storage is
    // 60x90 on screen.
    const bool turned = o >= 5;
    EXPECT_EQ(img.width(), turned ? 60 : 90);
    EXPECT_EQ(img.height(), turned ? 90 : 60);

    const Image up = normalizedImage(img);
    EXPECT_EQ(up.orientation, Orientation::Up);
    EXPECT_EQ(up.size(), img.size());
    // OpenCV's reader applies the tag itself: an independent check of every rotation/mirror.
    cv::Mat reference = cv::imread(path.string(), cv::IMREAD_COLOR);
    // imread delivers blue first; without the swap a correct rotation would still fail the
    // comparison.
    cv::cvtColor(reference, reference, cv::COLOR_BGR2RGB);
    EXPECT_EQ(test::maxAbsDiff(uprightRgb(img), reference), 0.0) << "orientation " << o;
}
// The end of Range is left out, so this runs 1 to 8.
INSTANTIATE_TEST_SUITE_P(AllEight, Orientations, ::testing::Range(1, 9));

TEST(Codec, JpegCopyKeepsOrientationAndScale) {
    Image img = readImageFile(fixture("chelsea_o6.jpg"));
    // Set by hand so that the copy has it only if jpegCopy carries it over.
    img.scale = 2.0;
    const Image copy = jpegCopy(img);
    EXPECT_EQ(copy.orientation, Orientation::Right);
    EXPECT_EQ(copy.scale, 2.0);
    EXPECT_FALSE(copy.sharesPixelsWith(img));
    EXPECT_EQ(copy.pixelWidth(), 90);
    EXPECT_LE(test::maxAbsDiff(copy.bitmap, img.bitmap), 8.0);  // quality 100: tiny coding loss
}

TEST(Codec, JpegAtQualityOneIsNearlyLossless) {
    const Image img = gradient(64, 48);
    const Image back = decodeImage(encodeJpeg(img, 1.0));
    EXPECT_LE(test::maxAbsDiff(back.bitmap, img.bitmap), 4.0);
    // Full-resolution chroma: the mean error stays under one level.
    EXPECT_LT(cv::norm(back.bitmap, img.bitmap, cv::NORM_L1) / (64.0 * 48 * 4), 1.0);
    // The same picture at 0.1 must lose more, which shows that the quality argument has an effect.
    const Image low = decodeImage(encodeJpeg(img, 0.1));
    EXPECT_GT(cv::norm(low.bitmap, img.bitmap, cv::NORM_L1),
              cv::norm(back.bitmap, img.bitmap, cv::NORM_L1));
}

TEST(Codec, PngKeepsAlphaAndGreyExactly) {
    Image rgba = gradient(20, 10);
    rgba.hasAlpha = true;
    // Row 3, column 4. Multiplying such low colours by an alpha of 77 and dividing again could
    // round them, and the exact comparison would show it.
    rgba.bitmap.at<cv::Vec4b>(3, 4) = {10, 20, 30, 77};
    const Image back = decodeImage(encodePng(rgba));
    EXPECT_TRUE(back.hasAlpha);
    EXPECT_EQ(test::maxAbsDiff(back.bitmap, rgba.bitmap), 0.0);

    const Image grey = readImageFile(fixture("grey.png"));
    const Image greyBack = decodeImage(encodePng(grey));
    EXPECT_EQ(greyBack.colorModel, ColorModel::Gray);
    EXPECT_EQ(test::maxAbsDiff(greyBack.bitmap, grey.bitmap), 0.0);
}

struct FormatCase {
    const char* file;
    ColorModel model;
    int channels;
    bool alpha;
};

std::ostream& operator<<(std::ostream& os, const FormatCase& c) {
    return os << c.file;
}
class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, DecodeToTheDocumentedLayout) {
    const FormatCase c = GetParam();
    const Image img = readImageFile(fixture(c.file));
    EXPECT_EQ(img.colorModel, c.model) << c.file;
    // Opaque colour files and palettes get four channels as well; hasAlpha, not the channel count,
    // tells whether alpha means anything.
    EXPECT_EQ(img.bitmap.channels(), c.channels) << c.file;
    EXPECT_EQ(img.bitmap.depth(), CV_8U) << c.file;
    EXPECT_EQ(img.hasAlpha, c.alpha) << c.file;
    EXPECT_EQ(img.size(), cv::Size2d(45, 30)) << c.file;
}
INSTANTIATE_TEST_SUITE_P(Files, Formats,
                         ::testing::Values(FormatCase{"grey.png", ColorModel::Gray, 1, false},
                                           FormatCase{"palette.png", ColorModel::Indexed, 4, false},
                                           FormatCase{"alpha.png", ColorModel::Rgb, 4, true},
                                           FormatCase{"deep16.png", ColorModel::Rgb, 4, false},
                                           FormatCase{"chelsea.bmp", ColorModel::Rgb, 4, false},
                                           FormatCase{"chelsea.tif", ColorModel::Rgb, 4, false},
                                           FormatCase{"chelsea.webp", ColorModel::Rgb, 4, false}));

TEST(Codec, LosslessFormatsAgreeOnThePixels) {
    const Image bmp = readImageFile(fixture("chelsea.bmp"));
    for (const char* f : {"chelsea.tif", "chelsea.webp"})
        EXPECT_EQ(test::maxAbsDiff(readImageFile(fixture(f)).bitmap, bmp.bitmap), 0.0) << f;
    // 16 bits per channel become 8 by scaling, not by dropping the high byte.
    EXPECT_LE(test::maxAbsDiff(readImageFile(fixture("deep16.png")).bitmap, bmp.bitmap), 1.0);
}

// The 33 bytes are a header with no pixel data, so a reader has only the claimed size to go by.
// Each number goes in high byte first: 100000 is 0x000186A0 and becomes 00 01 86 A0.
std::vector<std::uint8_t> pngHeaderClaiming(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                   0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    for (std::uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    b.insert(b.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0});
    return b;
}

TEST(Codec, BadInputGivesAClearErrorNamingTheFile) {
    TempDir dir;
    const auto jpeg = test::readBytes(fixture("chelsea_o1.jpg"));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"empty.jpg", {}, "empty"},
        {"truncated.jpg",
         {jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)},
         "truncated"},
        {"text.jpg", {'h', 'e', 'l', 'l', 'o', '\n'}, "not a readable image"},
        {"bad-crc.png", pngHeaderClaiming(100000, 100000), "not a readable image"},
    };
    for (const Case& c : cases) {
        const fs::path p = dir / c.name;
        test::writeBytes(p, c.bytes);
        // A try block rather than EXPECT_THROW, since the message must be read: it has to name the
        // path and give the reason. ADD_FAILURE lets the remaining cases run.
        try {
            readImageFile(p);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const ImageError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(p.string()), std::string::npos) << msg;
            EXPECT_NE(msg.find(c.says), std::string::npos) << msg;
        }
    }
    // A missing file and a directory must raise the same ImageError, so callers need only one
    // catch.
    EXPECT_THROW(readImageFile(dir / "missing.jpg"), ImageError);
    EXPECT_THROW(readImageFile(dir.path()), ImageError);
}

TEST(Codec, WriteImageFilePicksTheFormatByNameAndNeverLeavesPartialFiles) {
    TempDir dir;
    const Image img = gradient(16, 8);
    writeImageFile(dir / "a.PNG", img);
    writeImageFile(dir / "b.jpeg", img);
    // The content is checked, not just the name: a.PNG must begin like a PNG despite its capital
    // letters, and a JPEG starts with 0xFF.
    EXPECT_EQ(test::readBytes(dir / "a.PNG")[1], 'P');
    EXPECT_EQ(test::readBytes(dir / "b.jpeg")[0], 0xFF);
    EXPECT_THROW(writeImageFile(dir / "c.gif", img), ImageError);
    EXPECT_FALSE(fs::exists(dir / "c.gif"));
    // The parent directory does not exist, and the writer must fail instead of creating it.
    EXPECT_THROW(writeImageFile(dir / "no" / "d.png", img), ImageError);
    // Two files were written and two writes failed, so a count above 2 means a write left
    // something extra behind.
    int count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++count;
    EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace lumora
