// Compositing for the inpainting subsystem: the feathered paste of one fill step and the
// paste of a repaired crop back into the full image.
#pragma once

#include <opencv2/core.hpp>

namespace lumora {

// Odd blur side of the feathering for a working resolution: ((int)(res * 9/1024)) | 1.
int gradualBlurSize(int resolution);

// The blend mask (8-bit, side 4r+1) for a hole patch of side 2r+1 (255 = still to fill).
cv::Mat gradualBlendMask(const cv::Mat& holePatch, int radius, int resolution);

// Lays `source` (CV_32FC3, side 4r+1) over the (4r+1)-square of `padded` (CV_32FC3 with a 3r
// border) centred on (px, py), weighted by the blend mask of `holePatch`. Writes into padded's
// pixels and returns the view of padded inside its 3r border.
cv::Mat getGradualPatch(const cv::Mat& source, const cv::Mat& holePatch, cv::Mat& padded, int px,
                        int py, int radius, int resolution);

// A copy of `full` (8-bit, three channels) with `crop` written at (x, y). The crop must lie
// inside `full`.
cv::Mat getGradualPart(const cv::Mat& crop, const cv::Mat& full, int x, int y);

}  // namespace lumora
