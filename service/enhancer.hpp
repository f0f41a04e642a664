// Enhance Photo: equalises a photo's colours and cleans high-ISO noise by smoothing it.
//
// Three steps, each gated by what it measures on the photo itself, so that a clean,
// well-balanced photo comes back unchanged or nearly so:
//  - noise: the noise of luma and chroma is estimated on the flattest blocks, with texture told
//    apart by how its energy changes between scales; above a small floor, non-local means
//    removes it (luma at full size, chroma at half size, each with a strength from its own
//    estimate);
//  - colour cast: five illuminant estimators (grey world, shades of grey, two grey-edge norms,
//    bright pixels) run in linear light. A grey photo's tint is removed when moderate-to-large;
//    on a colourful photo only what lies beyond a natural warm/cool range, and a small share of
//    the rest, and only when the estimators agree: a sunset or a red bowl keeps its colour;
//  - contrast: a photo missing both its darks and its lights is stretched gently about mid grey,
//    with soft ends.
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
    // Consensus cast estimate as log(R/G), log(B/G) of the illuminant (0, 0 when no estimate).
    cv::Vec2d castEstimate{0, 0};
    double castConfidence = 0;   // agreement of the estimators, 0..1
    double castDiversity = 0;    // spread of the photo's own colours (log units; ~0 for grey)
    double castEdges = 0;        // share of pixels on edges or texture
    double castStrength = 0;     // fraction of the estimate removed
    double contrastSpread = 0;   // 0.5..99.5 percentile range over all channels (0..255)
    double contrastStretch = 1;  // applied tone slope about the pivot
};

// CV_8UC3 BGR photo, any size >= 1x1 -> CV_8UC3 BGR of the same size. Pure and thread-safe.
// Throws std::invalid_argument for an empty image or another type.
cv::Mat enhancePhoto(const cv::Mat& bgr, EnhanceReport* report = nullptr);

}  // namespace lumora::service
