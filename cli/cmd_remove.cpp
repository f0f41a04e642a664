// lumora-cli remove INPUT --mask MASK -o OUTPUT: the editor's removal after a hand-painted
// mask. Every non-zero pixel of the mask (as grey, scaled to the photo like the canvas) is
// filled by Navier-Stokes inpainting, radius 20, channel by channel.
#include <memory>
#include <opencv2/imgproc.hpp>

#include "cli/common.hpp"
#include "imaging/matrix_bridge.hpp"
#include "inpaint/removal.hpp"

namespace lumora::cli {
namespace {

struct Options {
    std::string input;
    std::string mask;
    OutputOptions out;
};

int run(const Options& o) {
    const OutputTarget target = resolveOutput(o.out, o.input, {o.input, o.mask});
    const Image photo = loadAndTakeIn(o.input);
    const Image canvas = readInput(o.mask);

    cv::Mat workMat = cvMatWithImage(photo);
    if (workMat.channels() == 1) cv::cvtColor(workMat, workMat, cv::COLOR_GRAY2RGBA);
    cv::cvtColor(workMat, workMat, cv::COLOR_RGB2BGRA);
    // The canvas is redrawn at the working image's size, then read as grey.
    const Image scaled = imageWithImage(
        canvas, {static_cast<double>(workMat.cols), static_cast<double>(workMat.rows)});
    cv::Mat mask = cvMatGrayFromUIImage(scaled);
    mask.convertTo(mask, CV_8U, 1, 0);
    const cv::Mat merged = removeObjects(workMat, mask, kRemovalRadius, interruptible());
    writeAndReport(target, UIImageFromCVMat(merged),
                   ", " + std::to_string(cv::countNonZero(mask)) + " pixels filled");
    return 0;
}

CommandBody define(CLI::App& app) {
    auto o = std::make_shared<Options>();
    addInput(app, o->input, "the photo");
    addMask(app, o->mask,
            "the painted mask, any size (scaled to the photo): every pixel that is not black "
            "is filled");
    addOutputOptions(app, o->out, "where the repaired photo goes");
    return [o] { return run(*o); };
}

const Registrar reg({"remove",
                     "remove the marked area of a photo as the editor does (non-zero mask "
                     "pixels are filled)",
                     define});

}  // namespace
}  // namespace lumora::cli
