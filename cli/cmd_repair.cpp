// lumora-cli repair INPUT --mask MASK -o OUTPUT [--precision 0|1] [--resolution 512|1024|2048]:
// the repair tool on a photo. The photo becomes the editor's working image (longer side = the
// working resolution); MASK is the painted canvas, white where to rebuild (255 is filled, softer
// values count as known, as at a brush edge), of the photo's or the working image's size.
//
// A mask with painted pixels but none at 255 is an error (exit 1, nothing written): the engine
// would leave the photo as it is, and a run that changes nothing must not look like a repair.
// A mask with nothing painted writes the photo unchanged, with a note.
#include <chrono>
#include <cstdio>
#include <memory>
#include <opencv2/imgproc.hpp>

#include "cli/common.hpp"
#include "imaging/matrix_bridge.hpp"
#include "inpaint/repair.hpp"
#include "platform/log.hpp"
#include "platform/main_queue.hpp"

namespace lumora::cli {
namespace {

// Restores the previous main queue when the command ends.
struct LocalMainQueue {
    VirtualMainQueue queue;
    LocalMainQueue() { setMainQueue(&queue); }
    ~LocalMainQueue() { setMainQueue(nullptr); }
};

struct Options {
    std::string input;
    std::string mask;
    OutputOptions out;
    int precision = 0;
    int resolution = 2048;
};

// Painted pixels that are all softer than 255 would be kept as known: say so before any work.
void requireFilledPixels(const cv::Mat& mask, const std::string& maskName) {
    double brightest = 0;
    cv::minMaxLoc(mask, nullptr, &brightest);
    if (brightest <= 0 || brightest >= 255) return;
    throw std::runtime_error(
        displayName(maskName) + ": no pixel is 255 (the brightest is " +
        std::to_string(static_cast<int>(brightest)) + " at the working size " +
        sizeText(mask.size()) +
        "); repair rebuilds only pure white and keeps softer values, so nothing would change "
        "(paint the area white)");
}

int run(const Options& o) {
    const OutputTarget target = resolveOutput(o.out, o.input, {o.input, o.mask});
    const Image photo = readInput(o.input);
    const cv::Mat work = editorWorkingImage(photo, o.resolution);
    const PrecisionSettings settings = gatherPrecision(PrecisionSettings{}, o.precision, o.resolution);
    log("Inpainting with radius %d and speed %d", settings.radius, settings.speed ? 1 : 0);
    const cv::Mat mask = paintedCanvas(o.mask, photo, work.size());
    log("#");
    requireFilledPixels(mask, o.mask);

    cv::Mat result;
    const std::optional<RepairJob> job = prepareRepair(work, mask, settings);
    if (!job) {
        std::fprintf(stderr, "%s: nothing painted, the photo is written unchanged\n",
                     displayName(o.mask).c_str());
        result = work;
    } else {
        LocalMainQueue main;
        auto progress = std::make_shared<InpaintProgress>();
        const bool terminal = stderrIsTerminal();
        if (terminal)
            progress->label = [](const std::string& text) {
                std::fprintf(stderr, "\rrepair: %s ", text.c_str());
            };
        InpaintOptions options;
        options.radius = settings.radius;
        options.coarse = settings.coarse;
        options.resolution = o.resolution;
        options = withMainQueueProgress(std::move(options), progress);
        options.job = interruptible();
        bool done = false;
        startRepairJob(*job, options, [&](cv::Mat repaired, const RepairJob& j) {
            result = finishRepair(repaired, work, j);
            done = true;
        });
        // Short slices: an interrupted repair ends without posting anything.
        while (!main.queue.drainUntil([&] { return done; }, std::chrono::milliseconds(100)))
            if (interruption().cancelled()) throw JobCancelled();
        if (terminal) std::fprintf(stderr, "\rrepair: 100%%\n");
    }
    writeAndReport(target, UIImageFromCVMat(result));
    return 0;
}

CommandBody define(CLI::App& app) {
    auto o = std::make_shared<Options>();
    addInput(app, o->input, "the photo");
    addMask(app, o->mask,
            "the painted mask, the photo's or the working image's size: pure white (255) is "
            "rebuilt, softer values are kept as known, as at a brush edge");
    addOutputOptions(app, o->out, "where the repaired photo goes (the working image's size)");
    app.add_option("--precision", o->precision,
                   "0 or 1 (default: 0). 0 = full-resolution patch search: finer, slower; "
                   "1 = coarse search at 0.3 scale with a twice wider context: faster, for "
                   "large areas")
        ->check(oneOf({"0", "1"}))
        ->type_name("0|1");
    addResolutionOption(app, o->resolution);
    return [o] { return run(*o); };
}

const Registrar reg({"repair",
                     "rebuild the painted area of a photo with the exemplar repair tool",
                     define});

}  // namespace
}  // namespace lumora::cli
