// lumora-cli remove INPUT --mask MASK -o OUTPUT: the editor's removal after a hand-painted
// mask. Every non-zero pixel of the mask (as grey, scaled to the photo like the canvas) is
// filled by Navier-Stokes inpainting, radius 20, channel by channel.
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "cli/common.hpp"
#include "inpaint/removal.hpp"
#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"

namespace lumora::cli {
namespace {

int run(const Args& args) {
    if (args.positional.size() != 1) throw UsageError("needs exactly one INPUT file");
    const std::filesystem::path output = args.required("-o");
    const std::filesystem::path maskPath = args.required("--mask");
    checkOutputName(output);
    const Image photo = loadAndTakeIn(args.positional[0]);
    const Image canvas = readImageFile(maskPath);

    cv::Mat workMat = cvMatWithImage(photo);
    if (workMat.channels() == 1) cv::cvtColor(workMat, workMat, cv::COLOR_GRAY2RGBA);
    cv::cvtColor(workMat, workMat, cv::COLOR_RGB2BGRA);
    // The canvas is redrawn at the working image's size, then read as grey.
    const Image scaled = imageWithImage(
        canvas, {static_cast<double>(workMat.cols), static_cast<double>(workMat.rows)});
    cv::Mat mask = cvMatGrayFromUIImage(scaled);
    mask.convertTo(mask, CV_8U, 1, 0);
    const cv::Mat merged = removeObjects(workMat, mask, kRemovalRadius, interruptible());
    writeOutput(output, UIImageFromCVMat(merged));
    std::printf("%s: %dx%d, %d pixels filled\n", output.c_str(), merged.cols, merged.rows,
                cv::countNonZero(mask));
    return 0;
}

const Registrar reg(
    {"remove",
     "INPUT --mask MASK -o OUTPUT",
     "remove the marked area of a photo as the editor does (non-zero mask pixels are filled)",
     {"-o", "--mask"},
     {},
     run,
     {},
     {}});

}  // namespace
}  // namespace lumora::cli
