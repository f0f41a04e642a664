// What the damage detector's forests see of each pixel. Shared by the detector and the program
// that trains the forests, so both measure the same.
#pragma once

#include <opencv2/core.hpp>

namespace lumora::service {

// Rows of photo the features of a pixel reach at most: a band of rows computed with this many
// rows more on each side gives the same features as the whole photo.
constexpr int kDamageFeatureReach = 32;

// Per pixel of a CV_8UC3 photo, in row-major order, kPixelFeatureCount values (CV_32F,
// total() x kPixelFeatureCount): the smoothed grey level and the colour spread; light and dark
// top-hats at six sizes from 3 to 21 pixels; the local deviation over 7, 21 and 41 pixels; the
// gradient and its mean; the two Hessian eigenvalues at three scales; the residuals against
// 21- and 5-pixel medians; three top-hats over the wide deviation; and across the strongest
// ridge at 3 and 6 pixels, the ridge's height and the difference between its sides; how much
// less colourful the pixel is than its 15-pixel neighbourhood, and how far its (a, b) stands
// from the neighbourhood's median. `candidates`
// (CV_8UC1) marks the pixels whose strongest top-hat stands over kCandidateContrast grey levels:
// only those can be damage.
constexpr int kPixelFeatureCount = 39;
constexpr float kCandidateContrast = 4.0f;
cv::Mat damagePixelFeatures(const cv::Mat& bgr, cv::Mat& candidates);

// Per pixel of a stage's damage likelihood (CV_32FC1, 0..1), kContextFeatureCount
// values: the likelihood, its means over 3, 7, 15, 31 and 61 pixels, and along 15- and 41-pixel
// segments in 16 directions the best mean, the spread between the best and worst direction, and
// the best of the lesser half: a line continues on both sides, a blob or a texture does not.
constexpr int kContextFeatureCount = 12;
cv::Mat damageContextFeatures(const cv::Mat& likelihood);

}  // namespace lumora::service
