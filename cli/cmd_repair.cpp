// lumora-cli repair INPUT --mask MASK -o OUTPUT [--precision 0|1] [--resolution 512|1024|2048]:
// the repair tool on a photo. The photo becomes the editor's working image (longer side = the
// working resolution); MASK is the painted canvas, white where to rebuild (255 is filled, softer
// values count as known, as at a brush edge), of the photo's or the working image's size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "cli/common.hpp"
#include "imaging/codec.hpp"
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

int run(const Args& args) {
    if (args.positional.size() != 1) throw UsageError("needs exactly one INPUT file");
    const std::filesystem::path maskPath = args.required("--mask");
    const std::filesystem::path output = args.required("-o");
    checkOutputName(output);
    const int segment = static_cast<int>(args.integer("--precision", 0, 1, 0));
    const int resolution = editorResolution(args);

    const Image photo = readImageFile(args.positional[0]);
    const cv::Mat work = editorWorkingImage(photo, resolution);
    const PrecisionSettings settings = gatherPrecision(PrecisionSettings{}, segment, resolution);
    log("Inpainting with radius %d and speed %d", settings.radius, settings.speed ? 1 : 0);
    const cv::Mat mask = paintedCanvas(maskPath, photo, work.size());
    log("#");

    cv::Mat result;
    const std::optional<RepairJob> job = prepareRepair(work, mask, settings);
    if (!job) {
        std::fprintf(stderr, "%s: nothing painted, the photo is written unchanged\n",
                     maskPath.c_str());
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
        options.resolution = resolution;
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
    writeOutput(output, UIImageFromCVMat(result));
    std::printf("%s: %dx%d\n", output.c_str(), result.cols, result.rows);
    return 0;
}

const Registrar reg({"repair",
                     "INPUT --mask MASK -o OUTPUT [--precision 0|1] [--resolution 512|1024|2048]",
                     "rebuild the painted area of a photo with the exemplar repair tool",
                     {"--mask", "-o", "--precision", "--resolution"},
                     {},
                     run,
                     {},
                     {}});

}  // namespace
}  // namespace lumora::cli
