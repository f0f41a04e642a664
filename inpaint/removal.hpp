// Removal of the marked pixels of a working image by Navier-Stokes inpainting, per channel.
//
// The editor's removal splits its BGRX working image into four planes (B, G, R, filler) and
// inpaints each with the same CV_8UC1 mask (every non-zero pixel is filled) and radius 20.
// removeObjects() gives exactly the bytes of four whole-image cv::inpaint calls, computing the
// fill order once for all channels and leaving constant planes (the filler) alone (see
// inpaint/ns_fill.hpp). removeObjectsPlain() is those four calls as four concurrent jobs, kept
// as the reference for tests and benchmarks.
#pragma once

#include "platform/job.hpp"
#include <opencv2/core.hpp>

namespace lumora {

inline constexpr double kRemovalRadius = 20.0;

// `image`: CV_8UC4 (or any 8-bit image of 1..4 channels); `mask`: CV_8UC1 of its size.
// Throws std::invalid_argument otherwise. Blocks until the four channel jobs have finished.
// Progress: the fill plan, then each plane; a cancelled job throws JobCancelled after the
// running planes finish (planes not yet started are skipped), never touching `image`.
cv::Mat removeObjects(const cv::Mat& image, const cv::Mat& mask, double radius = kRemovalRadius,
                      const JobControl& job = {});
cv::Mat removeObjectsPlain(const cv::Mat& image, const cv::Mat& mask,
                           double radius = kRemovalRadius);

}  // namespace lumora
