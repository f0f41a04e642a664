#include "cli/common.hpp"

#include <csignal>

#include <unistd.h>

#include "effects/dispatch.hpp"
#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace lumora::cli {

const CancelToken& interruption() {
    static const CancelToken token;
    return token;
}

JobControl interruptible() {
    return JobControl(interruption());
}

namespace {
extern "C" void onInterrupt(int) {
    // Only an atomic store: safe in a signal handler. The next Ctrl-C takes the default path.
    interruption().cancel();
    std::signal(SIGINT, SIG_DFL);
}
}  // namespace

void installInterruptHandler() {
    (void)interruption();  // made before any signal can arrive
    std::signal(SIGINT, onInterrupt);
}


EffectId effectArgument(const Args& args) {
    return static_cast<EffectId>(args.integer("--effect", 0, kEffectCount - 1));
}

Image loadAndTakeIn(const std::filesystem::path& path) {
    return intakePhoto(readImageFile(path));
}

void checkOutputName(const std::filesystem::path& path) {
    (void)formatForPath(path);
}

void writeOutput(const std::filesystem::path& path, const Image& image) {
    writeImageFile(path, image);
}

cv::Mat editorWorkingImage(const Image& photo, int resolution) {
    const float w = static_cast<float>(photo.width()), h = static_cast<float>(photo.height());
    const float s = std::max(w, h) / static_cast<float>(resolution);
    const Image src = imageWithImage(photo, cv::Size2d(w / s, h / s));
    cv::Mat work = cvMatWithImage(src);
    cv::cvtColor(work, work, cv::COLOR_RGB2BGRA);
    return work;
}

int editorResolution(const Args& args) {
    const int resolution = static_cast<int>(args.integer("--resolution", 512, 2048, 2048));
    if (resolution != 512 && resolution != 1024 && resolution != 2048)
        throw UsageError("--resolution must be 512, 1024 or 2048");
    return resolution;
}

cv::Mat paintedCanvas(const std::filesystem::path& maskPath, const Image& photo,
                      cv::Size workSize) {
    const Image painted = readImageFile(maskPath);
    const cv::Size photoSize(static_cast<int>(photo.width()), static_cast<int>(photo.height()));
    const cv::Size maskSize(static_cast<int>(painted.width()), static_cast<int>(painted.height()));
    if (maskSize != photoSize && maskSize != workSize)
        throw std::runtime_error(maskPath.string() + ": mask is " + std::to_string(maskSize.width) +
                                 "x" + std::to_string(maskSize.height) + ", the photo " +
                                 std::to_string(photoSize.width) + "x" +
                                 std::to_string(photoSize.height));
    const Image canvas = imageWithImage(painted, cv::Size2d(workSize.width, workSize.height));
    cv::Mat mask = cvMatGrayFromUIImage(canvas);
    mask.convertTo(mask, CV_8U);
    return mask;
}

bool stderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace lumora::cli
