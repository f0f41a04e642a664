// lumora-cli dehaze INPUT... -o OUTPUT (also `run --effect 7`): the "Dehaze Photo" effect.
//
// Each photo goes through intake (upright, side-fit to 2048) and the same route as on the
// main screen; the result is written without alpha, PNG or JPEG by the output's name. With
// several inputs (or when -o names a folder) the results go into that folder, one after
// another, with a progress line per photo on stderr. A photo that fails is reported and
// skipped; the exit status is 1 when any failed. --strength W (0..1) removes that share of the
// haze instead of the effect's 0.78, for photos the fixed value leaves too dark; the effect
// itself keeps its value.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cli/common.hpp"
#include "effects/dehaze_route.hpp"
#include "imaging/dehaze.hpp"
#include "imaging/matrix_bridge.hpp"
#include "platform/main_queue.hpp"

namespace lumora::cli {
namespace {

namespace fs = std::filesystem;

struct Task {
    fs::path input;
    fs::path output;
};

std::string lowerExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

fs::path comparable(const fs::path& p) {
    std::error_code ec;
    const fs::path c = fs::weakly_canonical(p, ec);
    return ec ? fs::absolute(p).lexically_normal() : c;
}

// Names in the output folder: the input's stem, JPEG kept as JPEG and everything else PNG.
// A name is never given twice in one batch and never names one of the inputs.
std::vector<Task> planFolder(const std::vector<std::string>& inputs, const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder))
        throw std::runtime_error(folder.string() + ": cannot create the output folder");
    std::set<fs::path> taken;
    for (const auto& in : inputs) taken.insert(comparable(in));
    std::vector<Task> tasks;
    for (const auto& in : inputs) {
        const fs::path input(in);
        const std::string ext = lowerExtension(input);
        const std::string outExt = ext == ".jpg" || ext == ".jpeg" ? ext : ".png";
        const std::string stem = input.stem().empty() ? "photo" : input.stem().string();
        fs::path out = folder / (stem + outExt);
        for (int n = 2; taken.count(comparable(out)) != 0; ++n)
            out = folder / (stem + "-" + std::to_string(n) + outExt);
        taken.insert(comparable(out));
        tasks.push_back({input, out});
    }
    return tasks;
}

std::vector<Task> plan(const Args& args) {
    if (args.positional.empty()) throw UsageError("needs at least one INPUT file");
    const fs::path output = args.required("-o");
    if (args.positional.size() == 1 && !fs::is_directory(output)) {
        checkOutputName(output);
        return {{args.positional[0], output}};
    }
    return planFolder(args.positional, output);
}

// The effect's route with the command's own main queue standing in for the main screen.
Image dehazeAsMainScreen(VirtualMainQueue& queue, const Image& picked) {
    std::optional<Image> result;
    std::optional<std::string> error;
    methodHazeWithCompletion(
        picked, [](bool) {}, [&](const Image&, const Image& dehazed) { result = dehazed; },
        [&](const std::string& message) { error = message; }, interruption());
    // Waits in short slices: an interrupted filter posts nothing to wake the queue.
    while (!queue.drainUntil([&] { return result || error; }, std::chrono::milliseconds(100)))
        if (interruption().cancelled()) throw JobCancelled();
    if (error) throw std::runtime_error(*error);
    return *result;
}

// The filter at another strength, on the photo as the route converts it.
Image dehazeWithStrength(const Image& picked, double strength) {
    cv::Mat rgbx;
    UIImageToMat(picked, rgbx, false);
    return hazeRemovalFilter(rgbx, strength, kDehazeBoxSide, kDehazeErosionSide, kDehazeIgnored,
                             interruptible());
}

class InstalledQueue {
  public:
    InstalledQueue() { setMainQueue(&queue_); }
    ~InstalledQueue() { setMainQueue(nullptr); }
    InstalledQueue(const InstalledQueue&) = delete;
    InstalledQueue& operator=(const InstalledQueue&) = delete;
    VirtualMainQueue& queue() { return queue_; }

  private:
    VirtualMainQueue queue_;
};

int run(const Args& args) {
    const double strength = args.number("--strength", 0.0, 1.0, kDehazeWeight);
    const std::vector<Task> tasks = plan(args);
    InstalledQueue mainScreen;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const Task& task = tasks[i];
        try {
            const Image picked = loadAndTakeIn(task.input);
            const Image dehazed = strength == kDehazeWeight
                                      ? dehazeAsMainScreen(mainScreen.queue(), picked)
                                      : dehazeWithStrength(picked, strength);
            writeOutput(task.output, dehazed);
            std::fprintf(stderr, "[%zu/%zu] %s -> %s (%dx%d)\n", i + 1, tasks.size(),
                         task.input.c_str(), task.output.c_str(), dehazed.pixelWidth(),
                         dehazed.pixelHeight());
            std::printf("%s: %dx%d\n", task.output.c_str(), dehazed.pixelWidth(),
                        dehazed.pixelHeight());
            std::fflush(stdout);
        } catch (const JobCancelled&) {
            throw;  // Ctrl-C ends the batch, not just this photo
        } catch (const std::exception& e) {
            ++failed;
            std::fprintf(stderr, "[%zu/%zu] %s: failed: %s\n", i + 1, tasks.size(),
                         task.input.c_str(), e.what());
        }
    }
    if (failed == 0) return 0;
    std::fprintf(stderr, "lumora-cli dehaze: %zu of %zu photos failed\n", failed, tasks.size());
    return 1;
}

const Registrar reg(
    {"dehaze",
     "INPUT... -o OUTPUT [--strength W]",
     "remove haze from photos (-o names a file for one photo, a folder for several; "
     "--strength 0..1, default 0.78, lower keeps more haze and comes out lighter)",
     {"-o", "--strength"},
     {},
     run,
     {},
     {}});

const RunRegistrar runReg(EffectRoute::Dehaze, run);

}  // namespace
}  // namespace lumora::cli
