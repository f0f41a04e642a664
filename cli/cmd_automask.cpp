// lumora-cli automask INPUT -o MASK [--threshold T] [--blur] [--line-width W]: the editor's
// automatic mask (edge contours minus face ellipses) of a photo, as a black-and-white image.
#include <memory>
#include <opencv2/imgproc.hpp>

#include "cli/common.hpp"
#include "editor/auto_mask.hpp"
#include "imaging/matrix_bridge.hpp"

namespace lumora::cli {
namespace {

struct Options {
    std::string input;
    OutputOptions out;
    int threshold = 50;
    int lineWidth = 2;
    bool blur = false;
};

int run(const Options& o) {
    OutputTarget target =
        resolveOutput(o.out, o.input, {o.input}, preferring(ImageFormat::Png));
    target.keepMetadata = false;  // a mask, not the photo

    // The photo as the editor receives it, in the editor's working layouts.
    const Image photo = loadAndTakeIn(o.input);
    cv::Mat workMat = cvMatWithImage(photo);
    if (workMat.channels() == 1) cv::cvtColor(workMat, workMat, cv::COLOR_GRAY2RGBA);
    cv::cvtColor(workMat, workMat, cv::COLOR_RGB2BGRA);
    cv::Mat grayMat = cvMatGrayFromUIImage(photo);

    const cv::Mat edges = newCannyMask(workMat, o.threshold, o.blur, o.lineWidth);
    const cv::Mat faces = faceMask(grayMat, workMat.size(), kFaceCascadePath);
    cv::Mat maskMat;
    cv::subtract(edges, faces, maskMat);
    const int marked =
        cv::countNonZero(maskMat.reshape(1, static_cast<int>(maskMat.total())).col(0));
    writeAndReport(target, UIImageFromCVMat(maskMat), ", " + std::to_string(marked) + " marked pixels");
    return 0;
}

CommandBody define(CLI::App& app) {
    auto o = std::make_shared<Options>();
    addInput(app, o->input, "the photo");
    addOutputOptions(app, o->out, "where the mask goes (white marks what to remove)");
    app.add_option("--threshold", o->threshold,
                   "edge threshold, 0..255 (default: 50); edges weaker than it are left out, "
                   "lower marks more")
        ->check(wholeNumberIn(0, 255))
        ->type_name("T");
    app.add_option("--line-width", o->lineWidth,
                   "width of the traced edges in pixels, 0..100 (default: 2; below 1 counts as 1)")
        ->check(wholeNumberIn(0, 100))
        ->type_name("W");
    app.add_flag("--blur", o->blur,
                 "smooth the photo first (9 x 9 box), so fine texture gives fewer edges");
    return [o] { return run(*o); };
}

const Registrar reg({"automask",
                     "write the editor's automatic removal mask of a photo (edges, faces left "
                     "out)",
                     define});

}  // namespace
}  // namespace lumora::cli
