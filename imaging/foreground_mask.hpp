// The foreground-mask service: what background removal asks of the vision layer.
//
// Two steps, as the platform's vision request works: performRequest() looks at the photo and
// returns an observation when something stands out (or nothing, when the scene has no
// recognisable foreground); generateScaledMask() turns an observation into a per-pixel weight
// at the photo's full size. Both report failures as text instead of throwing.
//
// Images passed in are upright 8-bit matrices: CV_8UC4 in R, G, B, A order or CV_8UC1 grey.
// Masks are CV_32FC1 in [0, 1] (0 = background, 1 = foreground) covering all instances.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

namespace lumora {

// What a request found: the model's foreground probabilities at its own resolution.
struct ForegroundObservation {
    cv::Mat saliency;             // CV_32FC1, values in [0, 1], model resolution
    double confidentShare = 0.0;  // share of saliency pixels at or above the confidence level
};

class ForegroundMaskService {
  public:
    virtual ~ForegroundMaskService() = default;

    // Runs the foreground request over `image`. Returns false and sets `error` when the request
    // cannot run; otherwise returns true with `observation` empty when nothing stands out.
    virtual bool performRequest(const cv::Mat& image,
                                std::optional<ForegroundObservation>& observation,
                                std::string& error) = 0;

    // The mask of every instance in `observation`, scaled to `image`'s size (CV_32FC1, 0..1).
    // Returns false and sets `error` on failure.
    virtual bool generateScaledMask(const ForegroundObservation& observation, const cv::Mat& image,
                                    cv::Mat& mask, std::string& error) = 0;
};

// The process-wide service used by BackgroundRemoval's parameterless constructor: the U2-Net-p
// model (imaging/u2net_foreground.hpp), loaded on first use and kept.
std::shared_ptr<ForegroundMaskService> defaultForegroundMaskService();

}  // namespace lumora
