// lumora-cli dehaze INPUT... -o OUTPUT (also `run --effect 7`): the "Dehaze Photo" effect.
//
// Each photo goes through intake (upright, side-fit to 2048) and the computation of the
// effect's route (effects/dehaze_route.hpp); the result is written without alpha. One photo
// goes where -o says; several, or a folder, make a batch into the folder -o names (cli/batch.hpp).
// --strength W (0..1) removes that share of the haze instead of the effect's 0.78, for photos
// the fixed value leaves too dark; the effect itself keeps its value.
#include <memory>
#include <string>
#include <vector>

#include "cli/batch.hpp"
#include "cli/common.hpp"
#include "effects/dehaze_route.hpp"
#include "imaging/dehaze.hpp"
#include "imaging/matrix_bridge.hpp"

namespace lumora::cli {
namespace {

struct DehazeOptions {
    double strength = kDehazeWeight;
    int jobs = 1;
    bool fullResolution = false;
};

void addStrengthOption(CLI::App& app, DehazeOptions& o) {
    app.add_option("--strength", o.strength,
                   "share of the haze removed, 0..1 (default: 0.78, the effect's own); lower "
                   "keeps more haze and comes out lighter")
        ->check(numberIn(0.0, 1.0))
        ->type_name("W");
}

// The photo as the route takes it and the route's own computation; another strength runs the
// same filter with only that value changed.
Image dehazeOne(const std::string& input, double strength, bool fullResolution) {
    const Image picked = loadAndTakeIn(input, fullResolution);
    if (strength == kDehazeWeight) return dehazePickedImage(picked, interruptible());
    cv::Mat rgbx;
    UIImageToMat(picked, rgbx, false);
    return hazeRemovalFilter(rgbx, strength, kDehazeBoxSide, kDehazeErosionSide, kDehazeIgnored,
                             interruptible());
}

int runDehaze(const std::string& command, const std::vector<std::string>& inputs,
              const OutputOptions& out, const DehazeOptions& o) {
    const std::vector<BatchItem> items = planBatch(inputs, out);
    const double strength = o.strength;
    const bool full = o.fullResolution;
    return runBatch(command, items, o.jobs, [strength, full](const std::string& input) {
        return dehazeOne(input, strength, full);
    });
}

struct Options {
    std::vector<std::string> inputs;
    OutputOptions out;
    DehazeOptions dehaze;
};

CommandBody define(CLI::App& app) {
    auto o = std::make_shared<Options>();
    app.add_option("INPUT", o->inputs,
                   "photos, folders (their .jpg, .jpeg, .png, .webp, .tif, .tiff and .bmp "
                   "files, by name), or - for one photo on standard input")
        ->required()
        ->type_name("");
    addOutputOptions(app, o->out,
                     "where the results go: for one photo a file, a folder or -; for several "
                     "a folder (made when missing)");
    addStrengthOption(app, o->dehaze);
    addJobsOption(app, o->dehaze.jobs);
    addFullResolutionFlag(app, o->dehaze.fullResolution);
    return [o] { return runDehaze("dehaze", o->inputs, o->out, o->dehaze); };
}

const Registrar reg({"dehaze",
                     "remove haze from photos (one, several, or folders; --jobs N at a time)",
                     define});

// The effect as the main screen runs it keeps its strength; only the batch options are added.
RunBody defineRunner(CLI::App& group) {
    auto o = std::make_shared<DehazeOptions>();
    addJobsOption(group, o->jobs);
    return [o](const RunArgs& args) {
        DehazeOptions options = *o;
        options.fullResolution = args.fullResolution;
        return runDehaze("run", args.inputs, args.output, options);
    };
}

const RunRegistrar runReg(EffectRoute::Dehaze, defineRunner);

}  // namespace
}  // namespace lumora::cli
