// Background removal: keeps the foreground of a photo and makes everything else transparent.
//
// A foreground mask (weight 0..1 per pixel, every instance together) comes from the vision
// service (imaging/foreground_mask.hpp); the photo is blended through it over an empty
// background. The blend gives, per pixel, colour C x m and alpha m (premultiplied). Image
// stores straight alpha, so the same picture is stored as colour C and alpha m: the photo's
// own colours wherever alpha > 0, and 0, 0, 0, 0 where the mask is 0. An input that already
// has alpha a keeps it multiplied in: alpha a x m. Alpha is rounded to the nearest level.
//
// Synchronous: the completion runs exactly once, on the calling thread, before the call
// returns, with the cut-out (same pixel size as the upright input, RGBA, scale 1) or with none.
// Failures write "Failed to create CIImage", "Failed to create mask" (after the service's
// error text, when there is one) or "Failed to render CGImage" to the log.
#pragma once

#include "platform/job.hpp"
#include <functional>
#include <memory>
#include <optional>

#include "imaging/foreground_mask.hpp"
#include "imaging/image.hpp"

namespace lumora {

class BackgroundRemoval {
  public:
    using Completion = std::function<void(std::optional<Image> result)>;

    // init: uses the process-wide vision service (the U2-Net-p model).
    BackgroundRemoval();
    explicit BackgroundRemoval(std::shared_ptr<ForegroundMaskService> vision);

    // A cancelled `job` (checked before the mask and before the blend) throws JobCancelled
    // instead, and the completion does not run.
    void removeBackgroundWithImage(const Image& image, const Completion& completion,
                                   const JobControl& job = {}) const;
    // The mask found on `image` (the prepared photo) as usual, then scaled and refined at
    // `full`'s size, and `full` cut out with it: the cut-out at the photo's own resolution.
    void removeBackgroundAtFullSize(const Image& image, const Image& full,
                                    const Completion& completion,
                                    const JobControl& job = {}) const;

  private:
    std::shared_ptr<ForegroundMaskService> vision_;
};

// The blend over an empty background, in straight alpha (see above). `rgba` is CV_8UC4 R, G,
// B, A; `mask` CV_32FC1 of the same size. Throws std::invalid_argument on other inputs.
cv::Mat blendWithMaskOverEmpty(const cv::Mat& rgba, const cv::Mat& mask);

}  // namespace lumora
