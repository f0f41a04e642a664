// Enhance Photo: equalises a photo's colours and cleans high-ISO noise by smoothing.
//
// Three steps, each gated by what it measures on the photo itself, so that a clean,
// well-balanced photo comes back (nearly) unchanged:
//  - noise: the noise level of luma and chroma is estimated on the flattest blocks; when it is
//    above a small floor, non-local means removes it (luma at full size, chroma at half size,
//    each with a strength derived from its own estimate);
//  - colour cast: several illuminant estimators (shades of grey, grey edge, bright pixels) are
//    run in linear light; only when they agree and the cast they imply is moderate-to-large is
//    it removed, with limited strength, so strongly coloured scenes keep their colour;
//  - contrast: when the luma percentile spread is low, the tones are stretched about mid grey
//    with soft clipping.
#pragma once

#include <opencv2/core.hpp>

namespace lumora::service {

// What each gated step measured and did (the server logs it).
struct EnhanceReport {
    double noiseSigma = 0;  // estimated noise standard deviation per channel (0..255 scale)
    bool denoised = false;
    cv::Vec3d gains{1, 1, 1};  // applied per-channel colour gains (B, G, R)
    bool castRemoved = false;
    bool contrastRestored = false;

    double lumaNoiseSigma = 0;    // noise of the luma plane (0..255)
    double chromaNoiseSigma = 0;  // noise of the chroma planes at half size (0..255)
    // The consensus cast estimate as log(R/G), log(B/G) of the illuminant, the estimators'
    // agreement (1: they agree) and the fraction of the estimate that was removed.
    cv::Vec2d castEstimate{0, 0};
    double castConfidence = 0;
    double castStrength = 0;
    double contrastSpread = 0;   // luma 0.5..99.5 percentile spread before the step (0..255)
    double contrastStretch = 1;  // applied tone slope about the pivot
};

// CV_8UC3 BGR photo, any size >= 1x1 -> CV_8UC3 BGR of the same size. Pure and thread-safe.
// Throws std::invalid_argument for an empty image or another type.
cv::Mat enhancePhoto(const cv::Mat& bgr, EnhanceReport* report = nullptr);

}  // namespace lumora::service
