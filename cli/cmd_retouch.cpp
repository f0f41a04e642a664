// lumora-cli blur and replicate: the editor's blur brush and replicator on a photo. The photo
// becomes the editor's working image (longer side = the working resolution); MASK is the
// painted canvas, white where painted, its grey values used as they are.
#include <cstdio>
#include <memory>
#include <opencv2/core.hpp>

#include "cli/common.hpp"
#include "editor/retouch.hpp"
#include "imaging/matrix_bridge.hpp"

namespace lumora::cli {
namespace {

// Defaults are the sliders' initial values in the editor.
constexpr double kBlurSize = 10, kBlurFeather = 15, kCopyFeather = 4;

const char* const kMaskText =
    "the painted mask, the photo's or the working image's size: white is painted, grey values "
    "count as they are";

struct BlurOptions {
    std::string input, mask;
    OutputOptions out;
    double size = kBlurSize;
    double feather = kBlurFeather;
    int resolution = 2048;
};

// The output is settled before any pixel work, so a bad name or folder ends the command early.
// Giving resolveOutput both photo and mask keeps either from being overwritten and refuses "-" for
// both, since standard input is read as one image.
int runBlur(const BlurOptions& o) {
    const OutputTarget target = resolveOutput(o.out, o.input, {o.input, o.mask});
    const Image photo = readInput(o.input);
    const cv::Mat work = editorWorkingImage(photo, o.resolution);
    // The canvas comes back at the working size, so mask and photo match pixel for pixel in the
    // blur.
    const cv::Mat mask = paintedCanvas(o.mask, photo, work.size());
    const cv::Mat result =
        blurThroughMask(mask, work, retouchKernelSide(o.size), retouchKernelSide(o.feather));
    writeAndReport(target, UIImageFromCVMat(result));
    return 0;
}

CommandBody defineBlur(CLI::App& app) {
    // CLI11 writes the parsed values through references into this object, so it must outlive
    // parsing; the returned lambda shares ownership and keeps it alive until the body has run.
    auto o = std::make_shared<BlurOptions>();
    addInput(app, o->input, "the photo");
    addMask(app, o->mask, kMaskText);
    addOutputOptions(app, o->out, "where the blurred photo goes (the working image's size)");
    app.add_option("--size", o->size,
                   "blur strength, 1..100 (default: 10): the blur's side in pixels of the "
                   "working image, an even number counting as the next odd one")
        ->check(numberIn(1, 100))
        ->type_name("N");
    app.add_option("--feather", o->feather,
                   "softness of the mask's edge, 0..50 (default: 15): its blur side in pixels, "
                   "as for --size")
        ->check(numberIn(0, 50))
        ->type_name("N");
    addResolutionOption(app, o->resolution);
    return [o] { return runBlur(*o); };
}

struct ReplicateOptions {
    std::string input, mask;
    OutputOptions out;
    double feather = kCopyFeather;
    double angle = 0;
    // The CLI::App owns the option. Its count() tells an explicit --angle 0 from no --angle, which
    // the value alone can't.
    const CLI::Option* angleGiven = nullptr;  // turned only when --angle is given
    std::string mirror;
    std::string offset;
    double opacity = 1.0;
    int resolution = 2048;
};

// "DX,DY" in whole pixels of the working image.
cv::Point parseOffset(const std::string& text) {
    // Empty is the default, when --offset isn't given: no move.
    if (text.empty()) return {0, 0};
    long long dx = 0, dy = 0;
    int used = 0;
    // %n stores how many characters were read and isn't counted in the result, so 2 means both
    // numbers were found. Comparing it with the length rejects trailing text: "120,-40" reads 7 of
    // 7, "120,-40px" 7 of 9. The bounds keep both values inside int for the casts below.
    if (std::sscanf(text.c_str(), "%lld,%lld%n", &dx, &dy, &used) != 2 ||
        used != static_cast<int>(text.size()) || dx < -100000 || dx > 100000 || dy < -100000 ||
        dy > 100000)
        throw UsageError("--offset must be DX,DY in whole pixels (for example 120,-40)");
    return {static_cast<int>(dx), static_cast<int>(dy)};
}

int runReplicate(const ReplicateOptions& o) {
    // Parsed first, so a malformed offset is reported before any image is read.
    const cv::Point offset = parseOffset(o.offset);
    const OutputTarget target = resolveOutput(o.out, o.input, {o.input, o.mask});
    const Image photo = readInput(o.input);
    const cv::Mat work = editorWorkingImage(photo, o.resolution);
    // Not const: liftCopy feathers this matrix in place, and the centroid and mirror steps below
    // get the feathered version.
    cv::Mat mask = paintedCanvas(o.mask, photo, work.size());
    // As the editor does it: lift (the mask is feathered in place), one slider move, one
    // mirror press, then the paste.
    cv::Mat lifted = liftCopy(mask, work, retouchKernelSide(o.feather));
    // Assigning a cv::Mat shares its pixels, so the clone keeps shown apart from lifted;
    // mirrorLifted gets both.
    cv::Mat shown = lifted.clone();
    int storedAngle = 0;
    if (o.angleGiven->count() > 0) {
        const float a = static_cast<float>(o.angle);
        // The turn starts from lifted and replaces the clone; its centre is the centroid of the
        // feathered mask.
        shown = turnCopy(lifted, paintedCentroid(mask), a);
        // The cast drops the fraction towards zero: with --angle 12.7 the copy is turned by 12.7,
        // but mirrorLifted is told 12. Without --angle it is told 0.
        storedAngle = static_cast<int>(a);
    }
    // The option's check allows just up and left, so whatever isn't up is left; 0 and 1 number the
    // directions as cv::flip does.
    if (!o.mirror.empty()) mirrorLifted(mask, shown, lifted, storedAngle, o.mirror == "up" ? 0 : 1);
    const cv::Mat result = pasteCopy(work, shown, offset.x, offset.y, o.opacity);
    writeAndReport(target, UIImageFromCVMat(result));
    return 0;
}

CommandBody defineReplicate(CLI::App& app) {
    auto o = std::make_shared<ReplicateOptions>();
    addInput(app, o->input, "the photo");
    addMask(app, o->mask, kMaskText);
    addOutputOptions(app, o->out, "where the result goes (the working image's size)");
    app.add_option("--feather", o->feather,
                   "softness of the copy's edge, 0..50 (default: 4): its blur side in pixels of "
                   "the working image, an even number counting as the next odd one")
        ->check(numberIn(0, 50))
        ->type_name("N");
    o->angleGiven = app.add_option("--angle", o->angle,
                   "turn the copy around its centre, in degrees, -180..180, counter-clockwise "
                   "(default: not turned)")
        ->check(numberIn(-180, 180))
        ->type_name("DEG");
    app.add_option("--mirror", o->mirror,
                   "mirror the copy: up (top to bottom) or left (left to right) (default: none)")
        ->check(oneOf({"up", "left"}))
        ->type_name("up|left");
    // No check is attached here; parseOffset refuses bad text when the command runs.
    app.add_option("--offset", o->offset,
                   "move the copy by DX,DY pixels of the working image, right and down "
                   "(default: 0,0)")
        ->type_name("DX,DY");
    app.add_option("--opacity", o->opacity,
                   "how much the copy covers the photo, 0..1 (default: 1, fully)")
        ->check(numberIn(0, 1))
        ->type_name("A");
    addResolutionOption(app, o->resolution);
    return [o] { return runReplicate(*o); };
}

const Registrar blurReg({"blur",
                         "blur the painted area of a photo with a feathered edge (blur brush)",
                         defineBlur});

const Registrar replicateReg(
    {"replicate",
     "copy the painted area elsewhere: turned, mirrored, moved, blended (replicator)",
     defineReplicate});

}  // namespace
}  // namespace lumora::cli
