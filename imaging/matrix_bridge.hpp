// Conversions between Image and cv::Mat, and the redraw helpers.
//
// Two families, never to be mixed:
//  - the editor's: cvMatWithImage (RGBX, filler 255, or grey), cvMatGrayFromUIImage (BGR2GRAY
//    weights applied to RGBX, so R weighs 0.114 and B 0.299), UIImageFromCVMat (reads B,G,R,A);
//  - OpenCV's platform pair: UIImageToMat (RGBX or grey, stored pixel size) and MatToUIImage
//    (reads R,G,B(,A)).
// Redraws (normalizedImage, imageWithImage, dupImg) produce colour images (an RGB drawing
// context) and resample with INTER_AREA when shrinking, INTER_LINEAR when enlarging. A
// fractional size becomes whole pixels by rounding to the nearest (halves away from zero),
// never below 1.
#pragma once

#include <opencv2/core.hpp>

#include "imaging/image.hpp"

namespace lumora {

// Side-fit rule in single precision: the longer side becomes `limit` (a square becomes
// limit x limit); any ratio that is not a number counts as landscape.
cv::Size2f sideFitSize(float width, float height, float limit);

// Whole pixels for a size in points at scale 1 (see the header comment).
cv::Size pixelSizeFor(cv::Size2d points);

cv::Mat cvMatWithImage(const Image& image);
cv::Mat cvMatGrayFromUIImage(const Image& image);
// `mat` must have 1, 3 or 4 bytes per pixel (8-bit); throws std::invalid_argument otherwise.
Image UIImageFromCVMat(const cv::Mat& mat);

void UIImageToMat(const Image& image, cv::Mat& mat, bool alphaExist = false);
// `mat` must be 8-bit with 1, 3 or 4 channels; throws std::invalid_argument otherwise.
Image MatToUIImage(const cv::Mat& mat);

// The image redrawn upright at exactly `size` points (width and height independent), scale 1.
Image imageWithImage(const Image& image, cv::Size2d size);
// The same image object when already upright; otherwise an upright redraw, same point size.
Image normalizedImage(const Image& image);
// A redraw whose longer side is 2048 points (a square: 2048 x 2048), scale 1.
Image dupImg(const Image& image);

}  // namespace lumora
