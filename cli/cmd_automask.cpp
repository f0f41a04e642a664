// lumora-cli automask INPUT -o MASK [--threshold T] [--blur] [--line-width W]: the editor's
// automatic mask (edge contours minus face ellipses) of a photo, as a black-and-white image.
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "cli/common.hpp"
#include "editor/auto_mask.hpp"
#include "imaging/matrix_bridge.hpp"

namespace lumora::cli {
namespace {

int run(const Args& args) {
    if (args.positional.size() != 1) throw UsageError("needs exactly one INPUT file");
    const std::filesystem::path output = args.required("-o");
    checkOutputName(output);
    const int threshold = static_cast<int>(args.integer("--threshold", 0, 255, 50));
    const int lineWidth = static_cast<int>(args.integer("--line-width", 0, 100, 2));
    const bool blur = args.has("--blur");

    // The photo as the editor receives it, in the editor's working layouts.
    const Image photo = loadAndTakeIn(args.positional[0]);
    cv::Mat workMat = cvMatWithImage(photo);
    if (workMat.channels() == 1) cv::cvtColor(workMat, workMat, cv::COLOR_GRAY2RGBA);
    cv::cvtColor(workMat, workMat, cv::COLOR_RGB2BGRA);
    cv::Mat grayMat = cvMatGrayFromUIImage(photo);

    const cv::Mat edges = newCannyMask(workMat, threshold, blur, lineWidth);
    const cv::Mat faces = faceMask(grayMat, workMat.size(), kFaceCascadePath);
    cv::Mat maskMat;
    cv::subtract(edges, faces, maskMat);
    writeOutput(output, UIImageFromCVMat(maskMat));
    std::printf("%s: %dx%d, %d marked pixels\n", output.c_str(), maskMat.cols, maskMat.rows,
                cv::countNonZero(maskMat.reshape(1, static_cast<int>(maskMat.total())).col(0)));
    return 0;
}

const Registrar reg({"automask",
                     "INPUT -o MASK [--threshold T] [--blur] [--line-width W]",
                     "write the editor's automatic removal mask of a photo (edges, faces left out)",
                     {"-o", "--threshold", "--line-width"},
                     {"--blur"},
                     run,
                     {},
                     {}});

}  // namespace
}  // namespace lumora::cli
