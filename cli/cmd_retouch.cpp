// lumora-cli blur and replicate: the editor's blur brush and replicator on a photo. The photo
// becomes the editor's working image (longer side = the working resolution); MASK is the
// painted canvas, white where painted, its grey values used as they are.
#include <cstdio>
#include <opencv2/core.hpp>

#include "cli/common.hpp"
#include "editor/retouch.hpp"
#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"

namespace lumora::cli {
namespace {

// Defaults are the sliders' initial values in the editor.
constexpr double kBlurSize = 10, kBlurFeather = 15, kCopyFeather = 4;

int runBlur(const Args& args) {
    if (args.positional.size() != 1) throw UsageError("needs exactly one INPUT file");
    const std::filesystem::path maskPath = args.required("--mask");
    const std::filesystem::path output = args.required("-o");
    checkOutputName(output);
    const double size = args.number("--size", 1, 100, kBlurSize);
    const double feather = args.number("--feather", 0, 50, kBlurFeather);
    const int resolution = editorResolution(args);

    const Image photo = readImageFile(args.positional[0]);
    const cv::Mat work = editorWorkingImage(photo, resolution);
    const cv::Mat mask = paintedCanvas(maskPath, photo, work.size());
    const cv::Mat result =
        blurThroughMask(mask, work, retouchKernelSide(size), retouchKernelSide(feather));
    writeOutput(output, UIImageFromCVMat(result));
    std::printf("%s: %dx%d\n", output.c_str(), result.cols, result.rows);
    return 0;
}

// "DX,DY" in whole pixels of the working image.
cv::Point offsetArgument(const Args& args) {
    const std::optional<std::string> text = args.option("--offset");
    if (!text) return {0, 0};
    long long dx = 0, dy = 0;
    int used = 0;
    if (std::sscanf(text->c_str(), "%lld,%lld%n", &dx, &dy, &used) != 2 ||
        used != static_cast<int>(text->size()) || dx < -100000 || dx > 100000 || dy < -100000 ||
        dy > 100000)
        throw UsageError("--offset must be DX,DY in whole pixels (for example 120,-40)");
    return {static_cast<int>(dx), static_cast<int>(dy)};
}

int runReplicate(const Args& args) {
    if (args.positional.size() != 1) throw UsageError("needs exactly one INPUT file");
    const std::filesystem::path maskPath = args.required("--mask");
    const std::filesystem::path output = args.required("-o");
    checkOutputName(output);
    const double feather = args.number("--feather", 0, 50, kCopyFeather);
    const bool turn = args.option("--angle").has_value();
    const double angle = args.number("--angle", -180, 180, 0);
    const std::optional<std::string> mirror = args.option("--mirror");
    if (mirror && *mirror != "up" && *mirror != "left")
        throw UsageError("--mirror must be up or left");
    const cv::Point offset = offsetArgument(args);
    const double opacity = args.number("--opacity", 0, 1, 1.0);
    const int resolution = editorResolution(args);

    const Image photo = readImageFile(args.positional[0]);
    const cv::Mat work = editorWorkingImage(photo, resolution);
    cv::Mat mask = paintedCanvas(maskPath, photo, work.size());
    // As the editor does it: lift (the mask is feathered in place), one slider move, one
    // mirror press, then the paste.
    cv::Mat lifted = liftCopy(mask, work, retouchKernelSide(feather));
    cv::Mat shown = lifted.clone();
    int storedAngle = 0;
    if (turn) {
        const float a = static_cast<float>(angle);
        shown = turnCopy(lifted, paintedCentroid(mask), a);
        storedAngle = static_cast<int>(a);
    }
    if (mirror) {
        const int code = *mirror == "up" ? 0 : 1;
        shown = turnCopy(lifted, paintedCentroid(mask), storedAngle);
        cv::flip(mask, mask, code);
        cv::flip(shown, shown, code);
        cv::flip(lifted, lifted, code);
    }
    const cv::Mat result = pasteCopy(work, shown, offset.x, offset.y, opacity);
    writeOutput(output, UIImageFromCVMat(result));
    std::printf("%s: %dx%d\n", output.c_str(), result.cols, result.rows);
    return 0;
}

const Registrar blurReg({"blur",
                         "INPUT --mask MASK -o OUTPUT [--size N] [--feather N] "
                         "[--resolution 512|1024|2048]",
                         "blur the painted area of a photo with a feathered edge (blur brush)",
                         {"--mask", "-o", "--size", "--feather", "--resolution"},
                         {},
                         runBlur,
                         {},
                         {}});

const Registrar replicateReg(
    {"replicate",
     "INPUT --mask MASK -o OUTPUT [--feather N] [--angle DEG] [--mirror up|left] "
     "[--offset DX,DY] [--opacity A] [--resolution 512|1024|2048]",
     "copy the painted area elsewhere: turned, mirrored, moved, blended (replicator)",
     {"--mask", "-o", "--feather", "--angle", "--mirror", "--offset", "--opacity", "--resolution"},
     {},
     runReplicate,
     {},
     {}});

}  // namespace
}  // namespace lumora::cli
