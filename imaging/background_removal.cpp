/*
 * Cuts the foreground out of a photo by turning a float mask into the alpha channel. The input is
 * first brought to upright RGBA, the vision service then supplies the mask, and the blend writes
 * the result; removeBackgroundAtFullSize drives these steps in that order. A step that fails hands
 * back an empty matrix, which the driver turns into a log line and an empty completion.
 * Cancellation travels as an exception instead, so the checks on the job sit outside the try
 * blocks.
 */
#include "imaging/background_removal.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "platform/log.hpp"

namespace lumora {
namespace {

// The photo as the compositing step sees it: upright RGBA, or empty when it cannot be read.
cv::Mat wrapImage(const Image& image) {
    if (image.empty()) return {};
    // Other layouts, such as 16-bit or three-channel bitmaps, come back empty, and the caller then
    // reports the photo as unreadable.
    const int type = image.bitmap.type();
    if (type != CV_8UC1 && type != CV_8UC4) return {};
    try {
        cv::Mat upright = applyOrientation(image.bitmap, image.orientation);
        if (upright.channels() == 4) return upright;
        cv::Mat rgba;
        cv::cvtColor(upright, rgba, cv::COLOR_GRAY2RGBA);
        return rgba;
    } catch (const cv::Exception&) {
        return {};
    }
}

// The vision step: the mask of every instance of the first observation, or empty (after
// logging the service's error text, when there is one).
// The request looks at `looked`; the mask is made (and refined) at `scaledTo`'s size.
cv::Mat foregroundMask(ForegroundMaskService& vision, const cv::Mat& looked,
                       const cv::Mat& scaledTo) {
    std::string error;
    try {
        std::optional<ForegroundObservation> observation;
        if (!vision.performRequest(looked, observation, error)) {
            log("%s", error.c_str());
            return {};
        }
        // Finding no foreground is not a service error, so there is no service text to log here;
        // the caller still logs the missing mask.
        if (!observation) return {};
        cv::Mat mask;
        if (!vision.generateScaledMask(*observation, scaledTo, mask, error)) {
            log("%s", error.c_str());
            return {};
        }
        return mask;
    } catch (const std::exception& e) {
        log("%s", e.what());
        return {};
    }
}

}  // namespace

cv::Mat blendWithMaskOverEmpty(const cv::Mat& rgba, const cv::Mat& mask) {
    // The loop below reads both matrices through raw row pointers, so a wrong type or size would
    // read outside them.
    if (rgba.type() != CV_8UC4 || mask.type() != CV_32FC1 || rgba.size() != mask.size())
        throw std::invalid_argument(
            "blend: needs an 8-bit RGBA image and a float mask of the same size");
    cv::Mat out(rgba.size(), CV_8UC4);
    for (int y = 0; y < rgba.rows; ++y) {
        const cv::Vec4b* src = rgba.ptr<cv::Vec4b>(y);
        const float* m = mask.ptr<float>(y);
        cv::Vec4b* dst = out.ptr<cv::Vec4b>(y);
        for (int x = 0; x < rgba.cols; ++x) {
            // Clamping keeps the product below within 0..255, so the cast to a byte cannot wrap: a
            // weight of 1.2 counts as 1.
            const float w = std::min(std::max(m[x], 0.0f), 1.0f);
            // Weight 0.5 on an opaque pixel gives 127.5, stored as 128; on a source alpha of 128
            // it gives 64.
            const auto alpha = static_cast<uchar>(std::lround(w * static_cast<float>(src[x][3])));
            // Premultiplied (C x m, m) stored straight: C over alpha m; nothing where m is 0.
            dst[x] = alpha == 0 ? cv::Vec4b(0, 0, 0, 0)
                                : cv::Vec4b(src[x][0], src[x][1], src[x][2], alpha);
        }
    }
    return out;
}

BackgroundRemoval::BackgroundRemoval() : BackgroundRemoval(defaultForegroundMaskService()) {}

BackgroundRemoval::BackgroundRemoval(std::shared_ptr<ForegroundMaskService> vision)
    : vision_(std::move(vision)) {}

void BackgroundRemoval::removeBackgroundWithImage(const Image& image, const Completion& completion,
                                                  const JobControl& job) const {
    removeBackgroundAtFullSize(image, image, completion, job);
}

void BackgroundRemoval::removeBackgroundAtFullSize(const Image& image, const Image& full,
                                                   const Completion& completion,
                                                   const JobControl& job) const {
    job.checkCancelled();
    const cv::Mat looked = wrapImage(image);
    // Compares addresses, not contents: when both arguments are the same object, the photo is
    // converted once and the matrix is shared.
    const cv::Mat wrapped = &full == &image ? looked : wrapImage(full);
    if (looked.empty() || wrapped.empty()) {
        completion(std::nullopt);
        log("Failed to create CIImage");
        return;
    }

    // Without a service the mask stays empty and takes the same failure path as a mask that could
    // not be made.
    const cv::Mat mask = vision_ ? foregroundMask(*vision_, looked, wrapped) : cv::Mat();
    job.progress(0.8);
    job.checkCancelled();
    if (mask.empty()) {
        log("Failed to create mask");
        completion(std::nullopt);
        return;
    }

    cv::Mat rendered;
    try {
        rendered = blendWithMaskOverEmpty(wrapped, mask);
    } catch (const std::exception&) {
        rendered.release();
    }
    if (rendered.empty()) {
        log("Failed to render CGImage");
        completion(std::nullopt);
        return;
    }

    Image result;
    result.bitmap = rendered;
    // wrapImage has already turned the pixels upright, so copying the input's orientation would
    // turn them a second time.
    result.orientation = Orientation::Up;
    result.scale = 1.0;
    result.hasAlpha = true;
    result.colorModel = ColorModel::Rgb;
    job.progress(1.0);
    completion(std::move(result));
}

}  // namespace lumora
