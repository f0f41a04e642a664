// What lumora-cli's files keep: the photo's metadata and colour profile through an effect, and
// the photo's own size with --full-resolution for the effects that honour it.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "imaging/codec.hpp"
#include "tests/support/camera_photo.hpp"
#include "tests/support/test_support.hpp"

namespace lumora::test {
namespace {

// Runs the command-line program on image files made on the spot, then reads what it wrote from
// disk and checks metadata, colour profile and pixel size. One test sends a single rotated JPEG
// through dehaze and automask; the other runs a table of argument lists over one large PNG. The
// tests share no state: each builds its inputs in its own TempDir before the first runCli.
TEST(CliFiles, CameraMetadataAndProfileSurviveDehazeToJpegAndPng) {
    TempDir dir;
    // Stored 64 x 48 with orientation 6: upright it is 48 x 64.
    writeBytes(dir / "camera.jpg", cameraJpeg(asymmetricPattern(64, 48), 6, wideGamutProfile()));
    for (const char* name : {"out.jpg", "out.png"}) {
        const RunResult r = runCli({"dehaze", (dir / "camera.jpg").string(),
                                        "-o", (dir / name).string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::uint8_t> written = readBytes(dir / name);
        expectCameraMetadata(written, true, name);
        const ReadBack back = readBack(written);
        // Exif orientation 1 means upright. The pixels have already been turned, as the 48 x 64
        // size below shows, so a leftover 6 would make viewers turn them a second time.
        EXPECT_EQ(back.first("Exif.Image.Orientation"), "1") << name;
        EXPECT_FALSE(back.hasThumbnail) << name;
        const Image image = decodeImage(written, name);
        EXPECT_EQ(image.orientation, Orientation::Up) << name;
        // Intake enlarges nothing below 2048: the upright size of the photo.
        EXPECT_EQ(image.bitmap.cols, 48) << name;
        EXPECT_EQ(image.bitmap.rows, 64) << name;
    }
    // A mask is not the photo: it carries none of it.
    const RunResult mask = runCli({"automask", (dir / "camera.jpg").string(),
                                       "-o", (dir / "mask.png").string()});
    ASSERT_EQ(mask.status, 0) << mask.err;
    EXPECT_TRUE(readBack(readBytes(dir / "mask.png")).iccProfile.empty());
    EXPECT_TRUE(readBack(readBytes(dir / "mask.png")).first("Exif.Image.Make").empty());
}

TEST(CliFiles, FullResolutionKeepsThePhotosSizeWhereAnEffectCanHonourIt) {
    TempDir dir;
    // Wider than 2048 and exactly 2:1, so the reduced size is 2048 x 1024 with no rounding to
    // allow for.
    cv::Mat big(1300, 2600, CV_8UC4);
    // Every channel stays within a byte: 2599 / 11 is 236, 1299 / 6 is 216, and the third peaks at
    // 150 + 59 = 209.
    for (int y = 0; y < big.rows; ++y)
        for (int x = 0; x < big.cols; ++x)
            big.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<uchar>(x / 11), static_cast<uchar>(y / 6),
                                                 static_cast<uchar>(150 + (x + y) % 60), 255);
    Image photo;
    photo.bitmap = big;
    writeImageFile(dir / "big.png", photo);
    struct Case {
        std::vector<std::string> args;
        int status, width, height;
    };
    const std::string in = (dir / "big.png").string(), out = (dir / "out.png").string();
    // The first row is the control: without the flag the same photo comes out reduced. Rows
    // expecting status 2 carry zeros for the size, which is not looked at for them. In the blur
    // row the photo doubles as the mask.
    const Case cases[] = {
        {{"dehaze", in, "-o", out}, 0, 2048, 1024},
        {{"dehaze", in, "-o", out, "--full-resolution"}, 0, 2600, 1300},
        {{"run", "--effect", "7", in, "-o", out, "--full-resolution"}, 0, 2600, 1300},
        {{"run", "--effect", "6", in, "-o", out, "--full-resolution"}, 2, 0, 0},
        {{"blur", in, "--mask", in, "-o", out, "--full-resolution"}, 2, 0, 0},
    };
    for (const Case& c : cases) {
        // All rows write to the same path. Without this, a file from an earlier row would fail the
        // check that a refused run writes nothing, or stand in for a result that was not written.
        std::filesystem::remove(out);
        const RunResult r = runCli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back() << ": " << r.err;
        if (c.status != 0) {
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        const Image result = readImageFile(out);
        EXPECT_EQ(result.bitmap.cols, c.width);
        EXPECT_EQ(result.bitmap.rows, c.height);
    }
}

}  // namespace
}  // namespace lumora::test
