// lumora-cli automask and remove, run as a user would.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "editor/auto_mask.hpp"
#include "inpaint/removal.hpp"
#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"
#include "tests/support/test_support.hpp"

namespace lumora::test {
namespace {

// Rebuilds the four-channel, blue-first matrix that newCannyMask and removeObjectsPlain are given
// in these tests. Without the red and blue swap the expected pixels would be worked out from the
// wrong colours.
cv::Mat bgrxOf(const Image& image) {
    cv::Mat m = cvMatWithImage(image);
    cv::cvtColor(m, m, cv::COLOR_RGB2BGRA);
    return m;
}

TEST(EditorCli, AutomaskWritesTheEditorsMask) {
    TempDir dir;
    const auto input = fixture("editor/astronaut_200.jpg");
    const RunResult r =
        runProgram({cliPath().string(), "automask", input.string(), "-o", (dir / "m.png").string(),
                    "--threshold", "40", "--line-width", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Image written = readImageFile(dir / "m.png");
    const Image photo = readImageFile(input);
    cv::Mat gray = cvMatGrayFromUIImage(photo);
    // The arguments mirror the command line: threshold 40, no blur, line width 2. Matrix
    // subtraction saturates at 0, so white in the face mask blackens contours there and leaves the
    // rest as drawn. The {200, 200} has to match the fixture's size.
    const cv::Mat expected =
        newCannyMask(bgrxOf(photo), 40, false, 2) - faceMask(gray, {200, 200}, kFaceCascadePath);
    // The expected matrix takes the same image conversion as the file, so both sides have one
    // channel layout. PNG is lossless, which makes a difference of 0 a fair demand.
    EXPECT_EQ(maxAbsDiff(cvMatWithImage(written), cvMatWithImage(UIImageFromCVMat(expected))), 0);

    const RunResult blurred = runProgram({cliPath().string(), "automask", input.string(), "-o",
                                          (dir / "b.png").string(), "--threshold", "40", "--blur"});
    ASSERT_EQ(blurred.status, 0) << blurred.err;
    EXPECT_GT(maxAbsDiff(cvMatWithImage(readImageFile(dir / "b.png")), cvMatWithImage(written)), 0);
}

TEST(EditorCli, RemoveFillsTheNonZeroMaskPixels) {
    TempDir dir;
    const auto input = fixture("editor/astronaut_200.jpg");
    cv::Mat mask = cv::Mat::zeros(200, 200, CV_8UC1);
    cv::circle(mask, {150, 150}, 12, 255, -1);
    // This pixel lies far outside the disc around (150, 150), so a program that thresholded the
    // mask at mid-grey would leave it unfilled and fail the exact comparison below.
    mask.at<std::uint8_t>(20, 20) = 1;  // a faint pixel is filled too
    writeImageFile(dir / "mask.png", UIImageFromCVMat(mask));
    const RunResult r = runProgram({cliPath().string(), "remove", input.string(), "--mask",
                                    (dir / "mask.png").string(), "-o", (dir / "out.png").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const cv::Mat expected = removeObjectsPlain(bgrxOf(readImageFile(input)), mask);
    EXPECT_EQ(maxAbsDiff(bgrxOf(readImageFile(dir / "out.png")), expected), 0);
}

TEST(EditorCli, BadInputsFailWithoutOutput) {
    TempDir dir;
    // Three bytes are shorter than the eight-byte PNG signature, so no decoder can accept the
    // file.
    writeBytes(dir / "bad.png", {1, 2, 3});
    const auto input = fixture("editor/astronaut_200.jpg");
    const RunResult r = runProgram({cliPath().string(), "remove", input.string(), "--mask",
                                    (dir / "bad.png").string(), "-o", (dir / "out.png").string()});
    EXPECT_NE(r.status, 0);
    // The message must name the mask, since the photo is a valid input in the same command.
    EXPECT_NE(r.err.find("bad.png"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
    const RunResult t = runProgram({cliPath().string(), "automask", input.string(), "-o",
                                    (dir / "m.png").string(), "--threshold", "900"});
    EXPECT_NE(t.status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "m.png"));
}

}  // namespace
}  // namespace lumora::test
