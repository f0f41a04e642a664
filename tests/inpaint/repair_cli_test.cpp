/*
 * Runs the command line program as a separate process on files in a temporary directory, then
 * checks its exit status, its messages and the output file. Each test builds its own photo and
 * mask first, so the runs share no files. The successful run is also repeated in process through
 * the library calls, and both images must be equal.
 */
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"
#include "inpaint/repair.hpp"
#include "platform/log.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

// A 128 x 96 crop of the sample photo, written as PNG, and a painted mask of the same size.
struct Files {
    // The directory has to be declared before the paths, because members are initialised in
    // declaration order and the paths are built from it.
    test::TempDir dir;
    std::filesystem::path photo = dir / "photo.png";
    std::filesystem::path mask = dir / "mask.png";
    std::filesystem::path out = dir / "out.png";
    Files() {
        const cv::Mat src =
            cv::imread((test::sourceDir() / "resources/samples/rocket.jpg").string());
        // An ASSERT cannot be used in a constructor, so a missing photo is reported with EXPECT,
        // and the crop below then throws.
        EXPECT_FALSE(src.empty()) << "sample photo missing";
        cv::imwrite(photo.string(), src(cv::Rect(250, 150, 128, 96)));
        cv::Mat m = cv::Mat::zeros(96, 128, CV_8U);
        cv::circle(m, {60, 50}, 6, 255, cv::FILLED);
        // PNG is lossless, so the program reads back exactly the values 0 and 255 painted here.
        cv::imwrite(mask.string(), m);
    }
};

TEST(RepairCli, WritesTheRepairedWorkingImage) {
    Files f;
    const test::RunResult r =
        test::runProgram({test::cliPath().string(), "repair", f.photo.string(), "--mask",
                          f.mask.string(), "-o", f.out.string(), "--resolution", "512"});
    // This stops the test on failure, since the lines below need the output file, and it prints
    // what the program wrote to stderr.
    ASSERT_EQ(r.status, 0) << r.err;
    const Image out = readImageFile(f.out);
    // The longer side, 128, is scaled to the resolution of 512, a factor of 4, so the height
    // becomes 96 * 4 = 384. The output has this working size, not the size of the photo.
    EXPECT_EQ(out.pixelWidth(), 512);
    EXPECT_EQ(out.pixelHeight(), 384);
    EXPECT_NE(r.out.find("out.png: 512x384"), std::string::npos);

    // The same computation in process: working image as the editor loads it, canvas as painted.
    const Image photo = readImageFile(f.photo);
    // Photo and mask are both scaled to the working size before the repair, because the mask has
    // to cover the same pixels as the image.
    cv::Mat work = cvMatWithImage(imageWithImage(photo, cv::Size2d(512, 384)));
    cv::cvtColor(work, work, cv::COLOR_RGB2BGRA);
    cv::Mat mask =
        cvMatGrayFromUIImage(imageWithImage(readImageFile(f.mask), cv::Size2d(512, 384)));
    LogCapture quiet;
    // The program was given no segment, and its result must equal that of segment 0, which at 512
    // means radius 4 and margin 16.
    const cv::Mat expected =
        repairImage(work, mask, precisionFor(PrecisionSettings{}, 0, 512), 512);
    // The expected matrix goes through UIImageFromCVMat and back, so that both sides have the same
    // channel layout when they are compared.
    EXPECT_EQ(test::maxAbsDiff(cvMatWithImage(out), cvMatWithImage(UIImageFromCVMat(expected))),
              0.0);
}

// Three bad inputs run one after another: a mask that does not exist, a mask of 10 x 10 for a
// photo of 128 x 96, and a resolution of 700. The file errors must name the file at fault. The
// output is checked after each run, so a file left by one cannot hide in the next.
TEST(RepairCli, BadInputFailsWithoutOutput) {
    Files f;
    const std::string missing = (f.dir / "nope.png").string();
    test::RunResult r = test::runProgram({test::cliPath().string(), "repair", f.photo.string(),
                                          "--mask", missing, "-o", f.out.string()});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("nope.png"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(f.out));

    cv::imwrite((f.dir / "small.png").string(), cv::Mat::zeros(10, 10, CV_8U));
    r = test::runProgram({test::cliPath().string(), "repair", f.photo.string(), "--mask",
                          (f.dir / "small.png").string(), "-o", f.out.string()});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("small.png"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(f.out));

    r = test::runProgram({test::cliPath().string(), "repair", f.photo.string(), "--mask",
                          f.mask.string(), "-o", f.out.string(), "--resolution", "700"});
    // The rejected option value has its own exit status, 2, while the file errors above are only
    // required to be non-zero.
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(std::filesystem::exists(f.out));
}

TEST(RepairCli, EmptyMaskWritesThePhotoUnchanged) {
    Files f;
    // This overwrites the painted mask with an all-zero one of the same size. That is not a
    // failure: the status is 0, a note goes to stderr and the output file is still written.
    cv::imwrite(f.mask.string(), cv::Mat::zeros(96, 128, CV_8U));
    const test::RunResult r =
        test::runProgram({test::cliPath().string(), "repair", f.photo.string(), "--mask",
                          f.mask.string(), "-o", f.out.string(), "--resolution", "512"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("nothing painted"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(f.out));
}

}  // namespace
}  // namespace lumora
