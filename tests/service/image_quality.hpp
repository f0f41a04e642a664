// Figures of merit for the learned effects' tests and reports.
#pragma once

#include <opencv2/core.hpp>

namespace lumora::test {

// PSNR (dB) of `test` against `reference` (same size and type, 8-bit), over all channels, only
// where `mask` is non-zero when one is given; 99 when they are identical there.
double psnrDb(const cv::Mat& reference, const cv::Mat& test, const cv::Mat& mask = {});

// Mean SSIM of the luma of two 8-bit BGR (or grey) images: 11 x 11 Gaussian window, sigma 1.5,
// the usual constants for a range of 255.
double ssimLuma(const cv::Mat& reference, const cv::Mat& test);

// Hasler and Suesstrunk's colourfulness of an 8-bit BGR photo (0: grey; about 15 "slightly",
// 33 "moderately", 45 "averagely" colourful).
double colourfulness(const cv::Mat& bgr);

// Mean CIELAB chroma error: the mean distance in the (a, b) plane between two 8-bit BGR photos.
double chromaError(const cv::Mat& reference, const cv::Mat& test);

// Mean CIELAB chroma difference |dC*ab|: how far the two photos' chroma C* = hypot(a, b) differ,
// whatever the hue.
double chromaDifference(const cv::Mat& reference, const cv::Mat& test);

// Shrinks by an integer factor with area averaging, after cropping to a multiple of it.
cv::Mat shrinkArea(const cv::Mat& image, int factor);

}  // namespace lumora::test
