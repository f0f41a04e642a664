/*
 * Finds a photo's subject with a neural network run by OpenCV and turns the answer into a soft
 * mask of the photo's size. performRequest runs saliency and hands out an observation if enough
 * pixels are confident; generateScaledMask later combines that observation with the photo and
 * needs neither the network nor the lock. The network is loaded on first use and shared by all
 * requests to one service under mutex_. Those two methods report failures as false plus a text,
 * while saliency throws.
 */
#include "imaging/u2net_foreground.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "imaging/library_logs.hpp"
#include "platform/system_info.hpp"

#ifndef LUMORA_MODEL_SOURCE_DIR
// Used when the build defines no path. It is relative, so it depends on the working directory.
#define LUMORA_MODEL_SOURCE_DIR "resources/models"
#endif

namespace lumora {
namespace {

namespace fs = std::filesystem;

// The fused output of U2-Net-p; the network's first (default) output is a coarse side output.
constexpr const char* kFusedOutput = "1959";

// Guided-filter settings for the refinement, for a guide in [0, 1]: the radius spans three
// model pixels whatever the enlargement. Tried on the test photos: 1.5 model pixels with eps
// 1e-3 leaves the upscale's soft steps; 8 with 1e-2 prints the photo's texture into the alpha
// (coins turn half transparent inside). eps 1e-2 keeps textured insides opaque.
constexpr double kGuideRadiusInModelPixels = 3.0;
constexpr double kGuideEps = 1e-2;

// Changes channels only and rotates nothing. An image with three channels is taken as RGB and
// returned sharing its pixels, so callers must not write to the result. Other layouts would give
// an empty matrix, which is why checkImage runs first.
cv::Mat uprightRgb(const cv::Mat& image) {
    cv::Mat rgb;
    if (image.type() == CV_8UC4)
        cv::cvtColor(image, rgb, cv::COLOR_RGBA2RGB);
    else if (image.type() == CV_8UC1)
        cv::cvtColor(image, rgb, cv::COLOR_GRAY2RGB);
    else if (image.type() == CV_8UC3)
        rgb = image;
    return rgb;
}

cv::Mat resizedTo(const cv::Mat& src, cv::Size size) {
    if (src.size() == size) return src;
    // One shrinking side is enough to choose area averaging, which avoids aliasing. Proportions
    // are not kept: 4000 x 3000 becomes 320 x 320, and stretching the mask back to the photo's
    // size undoes that.
    const bool shrinking = size.width < src.cols || size.height < src.rows;
    cv::Mat dst;
    cv::resize(src, dst, size, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
    return dst;
}

std::string checkImage(const cv::Mat& image) {
    if (image.empty()) return "foreground request: empty image";
    if (image.type() != CV_8UC4 && image.type() != CV_8UC1 && image.type() != CV_8UC3)
        return "foreground request: unsupported pixel layout (needs 8-bit grey, RGB or RGBA)";
    return {};
}

}  // namespace

fs::path foregroundModelDir() {
    // The variable wins even if its folder lacks the model; net() then reports the missing file.
    // Only the installed folder is tested for the file before it is chosen.
    if (const char* env = std::getenv("LUMORA_MODEL_DIR"); env != nullptr && *env != '\0')
        return fs::path(env);
    // An installed program finds the model beside it.
    std::error_code ec;
    if (const fs::path data = installedDataDir();
        !data.empty() && fs::is_regular_file(data / "models" / kForegroundModelFile, ec))
        return data / "models";
    return fs::path(LUMORA_MODEL_SOURCE_DIR);
}

fs::path foregroundModelPath() {
    return foregroundModelDir() / kForegroundModelFile;
}

double confidentShare(const cv::Mat& saliency, float level) {
    // Avoids dividing zero by zero. Otherwise, 25,600 confident pixels out of 102,400 give 0.25.
    if (saliency.empty()) return 0.0;
    cv::Mat confident = saliency >= level;
    return static_cast<double>(cv::countNonZero(confident)) / static_cast<double>(saliency.total());
}

U2NetForegroundService::U2NetForegroundService(fs::path modelFile)
    : modelFile_(std::move(modelFile)) {}

cv::dnn::Net& U2NetForegroundService::net() {
    if (loaded_) return net_;
    const fs::path file = modelFile_.empty() ? foregroundModelPath() : modelFile_;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        throw ForegroundModelError("Foreground model " + file.string() +
                                   " not found: run `bash scripts/setup.sh` to fetch it (or set "
                                   "LUMORA_MODEL_DIR to the folder that holds " +
                                   kForegroundModelFile + ")");
    // OpenCV's exception is turned into ForegroundModelError, so performRequest passes the text on
    // without its general prefix.
    try {
        net_ = cv::dnn::readNetFromONNX(file.string());
    } catch (const cv::Exception& e) {
        throw ForegroundModelError("Foreground model " + file.string() +
                                   " cannot be read (run `bash scripts/setup.sh` to fetch it "
                                   "again): " +
                                   oneLine(e.msg));
    }
    if (net_.empty())
        throw ForegroundModelError("Foreground model " + file.string() + " cannot be read");
    net_.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    // Set only once every step has succeeded, so a failed load is tried again at the next request.
    loaded_ = true;
    return net_;
}

cv::Mat U2NetForegroundService::saliency(const cv::Mat& image) {
    if (const std::string bad = checkImage(image); !bad.empty()) throw std::invalid_argument(bad);
    const cv::Mat rgb = uprightRgb(image);
    cv::Mat input;
    resizedTo(rgb, {kForegroundModelSide, kForegroundModelSide})
        .convertTo(input, CV_32F, 1.0 / 255.0);
    // Applied per channel, in R, G, B order. A red value of 255 becomes 1.0 and then (1.0 - 0.485)
    // / 0.229, about 2.25; a red value of 0 becomes about -2.12.
    cv::subtract(input, cv::Scalar(0.485, 0.456, 0.406), input);
    cv::divide(input, cv::Scalar(0.229, 0.224, 0.225), input);
    const cv::Mat blob = cv::dnn::blobFromImage(input);  // NCHW, channels kept in R, G, B order

    // Taken after the preparation, so concurrent requests wait only for the network. It is held
    // until the result has been copied, because `out` may share the network's memory.
    const std::lock_guard lock(mutex_);
    cv::dnn::Net& n = net();
    n.setInput(blob);
    cv::Mat out = n.forward(kFusedOutput);
    // Must precede the wrapping below, which trusts the pointer to hold 102,400 floats and would
    // read past a smaller output.
    if (out.total() != static_cast<size_t>(kForegroundModelSide) * kForegroundModelSide)
        throw ForegroundModelError("Foreground model output has an unexpected size");
    // The output is 1 x 1 x 320 x 320; copy it out of the network's buffer.
    cv::Mat probabilities(kForegroundModelSide, kForegroundModelSide, CV_32F, out.ptr<float>());
    return probabilities.clone();
}

bool U2NetForegroundService::performRequest(const cv::Mat& image,
                                            std::optional<ForegroundObservation>& observation,
                                            std::string& error) {
    // Cleared first, so that no earlier observation survives a failure. True with no observation
    // means that nothing stands out; false means that the request failed and `error` says why.
    observation.reset();
    try {
        ForegroundObservation found;
        found.saliency = saliency(image);
        found.confidentShare = confidentShare(found.saliency);
        if (found.confidentShare >= kMinConfidentShare) observation = std::move(found);
        return true;
    } catch (const ForegroundModelError& e) {
        // Both this type and cv::Exception derive from std::exception, so the general handler has
        // to come last.
        error = e.what();
    } catch (const cv::Exception& e) {
        error = "Foreground request failed: " + oneLine(e.msg);
    } catch (const std::exception& e) {
        error = std::string("Foreground request failed: ") + e.what();
    }
    return false;
}

bool U2NetForegroundService::generateScaledMask(const ForegroundObservation& observation,
                                                const cv::Mat& image, cv::Mat& mask,
                                                std::string& error) {
    if (const std::string bad = checkImage(image); !bad.empty()) {
        error = bad;
        return false;
    }
    if (observation.saliency.empty() || observation.saliency.type() != CV_32FC1) {
        error = "foreground mask: the observation holds no saliency map";
        return false;
    }
    try {
        double lo = 0.0, hi = 0.0;
        cv::minMaxLoc(observation.saliency, &lo, &hi);
        cv::Mat normalised;
        // Stretches the map to the full 0 to 1 range: with lo 0.1 and hi 0.9, 0.5 stays 0.5 and
        // 0.9 becomes 1. A flat map would divide by almost zero, so it is only clamped, and a
        // uniform 0.7 stays 0.7.
        if (hi - lo > 1e-6)
            normalised = (observation.saliency - lo) / (hi - lo);
        else
            normalised = cv::min(cv::max(observation.saliency, 0.0), 1.0);

        const cv::Mat coarse = resizedTo(normalised, image.size());
        cv::Mat guide;
        uprightRgb(image).convertTo(guide, CV_32F, 1.0 / 255.0);
        const double enlargement =
            static_cast<double>(std::max(image.cols, image.rows)) / kForegroundModelSide;
        // A 4000 x 3000 photo is enlarged 12.5 times, and 37.5 rounds to a radius of 38. Photos
        // with a longer side below 320 count as enlargement 1 and get 3.
        const int radius = std::max(2, static_cast<int>(std::lround(kGuideRadiusInModelPixels *
                                                                    std::max(1.0, enlargement))));
        cv::Mat refined;
        // Writes to a local matrix, so an exception here leaves the caller's mask as it was.
        cv::ximgproc::guidedFilter(guide, coarse, refined, radius, kGuideEps, CV_32F);
        // The filter is a local linear fit and overshoots a little at strong edges.
        mask = cv::min(cv::max(refined, 0.0), 1.0);
        return true;
    } catch (const cv::Exception& e) {
        error = "foreground mask: " + oneLine(e.msg);
    }
    return false;
}

std::shared_ptr<ForegroundMaskService> defaultForegroundMaskService() {
    // Created once, on the first call, and thread-safe as a function-local static. Callers share
    // one network, which is not loaded until a request needs it.
    static const std::shared_ptr<ForegroundMaskService> service =
        std::make_shared<U2NetForegroundService>();
    return service;
}

}  // namespace lumora
