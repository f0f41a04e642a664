// The retouch tools' image arithmetic, shared by the editor and the command line: the blur
// brush (blurred photo blended through a feathered stroke mask) and the replicator (a feathered
// copy lifted, turned, mirrored and pasted elsewhere).
//
// Kernel sides come from slider values: the value truncated toward zero, raised by one when
// even (0 -> 1, 4 -> 5, 7.9 -> 7). Every Gaussian uses sigma 0 (derived from the side) and
// the reflecting border. Blends are computed per pixel with no fused multiply-add, so results
// are the same on every machine and thread count.
#pragma once

#include <algorithm>
#include <opencv2/core.hpp>

namespace lumora {

int retouchKernelSide(double sliderValue);

// One colour value of the blur brush: trunc((1 - v) * channel + v * blurred), v = mask / 255,
// in single precision.
inline uchar blurBlend(uchar channel, uchar blurred, uchar mask) {
    const float v = static_cast<float>(mask) / 255.0f;
    const float out = (1.0f - v) * static_cast<float>(channel) + v * static_cast<float>(blurred);
    return static_cast<uchar>(std::min(static_cast<int>(out), 255));
}

// The copy's alpha after the opacity: trunc(alpha * opacity), kept within 0..255.
inline int copyAlpha(uchar alpha, double opacity) {
    return std::clamp(static_cast<int>(static_cast<double>(alpha) * opacity), 0, 255);
}

// One colour value of the paste: trunc(a * copy + (1 - a) * target), a = alpha / 255, in double
// precision.
inline uchar pasteBlend(uchar copy, int alpha, uchar target) {
    const double a = alpha / 255.0;
    const double out = a * copy + (1.0 - a) * target;
    return static_cast<uchar>(std::clamp(static_cast<int>(out), 0, 255));
}

// The blur brush: `mask` (CV_8UC1, the painted canvas) is feathered in place with side
// `featherSide` (so the caller's matrix sees the feathered mask); each colour channel of
// `work` (CV_8UC4, BGRX) is blurred with side `blurSide` and blended in single precision,
// out = trunc((1 - v) * channel + v * blurred) with v = mask / 255. The fourth channel of the
// result is 255: the photo stays fully opaque.
cv::Mat blurThroughMask(cv::Mat mask, const cv::Mat& work, int blurSide, int featherSide);

// The replicator's lift: `mask` feathered in place with side `featherSide`; the copy holds the
// three colour channels of `work` and the feathered mask as its fourth channel (same order as
// `work`, CV_8UC4).
cv::Mat liftCopy(cv::Mat mask, const cv::Mat& work, int featherSide);

// Centroid of the non-zero pixels of `mask` (each weighs 1). A mask with no painted pixel has
// no centroid; the image centre (cols / 2, rows / 2) stands in, so turning or mirroring an
// empty (fully transparent) copy is well defined and changes nothing visible.
cv::Point2f paintedCentroid(const cv::Mat& mask);

// `copy` turned by `degrees` (counter-clockwise on screen) around `centre`, bilinear, with
// transparent black where nothing maps; a fresh matrix of the copy's size.
cv::Mat turnCopy(const cv::Mat& copy, cv::Point2f centre, double degrees);

// One mirror press of the replicator: the shown copy becomes `lifted` turned by the stored
// whole-degree angle around `mask`'s centroid; then `mask` (when there is one), the shown copy
// and `lifted` are flipped (code 0 up-down, 1 left-right), so later turns start from the
// mirrored copy around the mirrored centroid.
void mirrorLifted(cv::Mat& mask, cv::Mat& shown, cv::Mat& lifted, int storedAngle, int flipCode);

// Paste of `copyBgra` (CV_8UC4, fourth channel = alpha) into `work` (CV_8UC4) moved by
// (offx, offy) pixels. The alpha is first multiplied by `opacity` and truncated; then, in
// double precision, target = trunc(a * copy + (1 - a) * target) with a = alpha / 255, for the
// colour channels of every copy pixel whose target lies inside; the rest is dropped. The fourth
// channel of `work` is kept. Returns a new image.
cv::Mat pasteCopy(const cv::Mat& work, const cv::Mat& copyBgra, int offx, int offy,
                  double opacity);

// Offset in image pixels of a floating view moved by `originPoints` in a fitted image
// `fittedPoints` wide showing `pixels` pixels: trunc(origin / fitted * pixels), toward zero
// for negative moves too; 0 when the fitted extent is 0.
int copyOffsetPixels(double originPoints, double fittedPoints, int pixels);

}  // namespace lumora
