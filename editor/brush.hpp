// Touch geometry and painting helpers of the editor: where the image sits in its view, how a
// view point maps to an image pixel, how a stroke segment is painted, the brush preview size.
#pragma once

#include <opencv2/core.hpp>

#include "imaging/image.hpp"
#include "platform/controls.hpp"

namespace lumora {

// The largest rectangle of the image's aspect ratio inside `bounds`, centred.
Rect aspectFitRect(Size image, Rect bounds);

// A point in the image view's coordinates to image pixels: the margins and factors are
// single precision, the products double.
Point mapToImagePixels(Point q, Size viewFrameSize, Rect fitRect, Size imageSize);

// Strictly inside `frame` (edges excluded).
bool strictlyInside(Point p, Rect frame);

// Grey level of a stroke (0 = black, 1 = white) from the repair panel's visibility, its
// segment (-1 = none selected) and the replicator panel's visibility.
double strokeColour(bool tool05Visible, int tool05Segment, bool tool04Visible);

// The image drawn into an opaque RGBX bitmap of its own pixel size (RGBA layout, A = 255).
cv::Mat opaqueBitmap(const Image& image);
Image imageFromOpaqueBitmap(const cv::Mat& rgbx);

// Paints the move from `prev` towards `cur` (image pixels) into `rgbx` in place: a quadratic
// path from the midpoint of prev and prev2 with control point prev to the midpoint of prev and
// cur, round caps and joins, width 2 x brushSize (at least 1), one pixel of anti-aliasing at
// the edge, grey `colour`. Points are in drawing coordinates (pixel k spans k..k+1).
void paintStrokeSegment(cv::Mat& rgbx, Point prev2, Point prev, Point cur, int brushSize,
                        double colour);

// Diameter of the brush preview disc in points.
float previewBrushDiameter(double zoomScale, double viewWidth, float varial, int brushSize,
                           int res);

// The inverted comparison the touch end relies on: true when the two images' PNG encodings
// differ, false when they are byte-identical.
bool imageIsEqualTo(const Image& a, const Image& b);

}  // namespace lumora
