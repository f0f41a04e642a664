// Telea inpainting of every plane of a photo with one mask: the damage repair's fill.
#pragma once

#include <opencv2/core.hpp>

namespace lumora {

// Each plane of `photo` (8-bit, 1..4 channels) inpainted on its own with cv::inpaint(TELEA)
// where `mask` (CV_8UC1 of the photo's size) is non-zero. The planes run as parallel jobs, each
// writing only its own plane, joined before the merge; the result is the merged planes.
// Throws what cv::inpaint throws.
cv::Mat inpaintPlanesTelea(const cv::Mat& photo, const cv::Mat& mask, double radius);

}  // namespace lumora
