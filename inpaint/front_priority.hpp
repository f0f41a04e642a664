// Fill-front priorities: which front pixel the next fill step works around.
//
// A front point's priority is |C x D|: C the mean confidence of its (2r+1)-window, D the
// strongest structure gradient of that window projected on the front normal. Windows are the
// shifted patch windows, so points near a border read windows that are not centred on them.
//
// Deciding rule for shared pixels: a pixel can lie on two contours (say, a one-pixel ring of
// hole between two known areas); its normal, and so its priority, then differs by contour. The
// value of the contour that comes LAST in findContours order is kept, exactly as if the
// contours were ranked one after another. Parallel tasks never write the map themselves: their
// values are written after the join, in contour order, so no result depends on scheduling.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace lumora {

using Contour = std::vector<cv::Point>;

// Unit normal of `contour` at its first point equal to `p`.
cv::Point2f frontNormalAt(const Contour& contour, cv::Point p, int radius);
// The same for the point at index k, when k is known to be its first occurrence.
cv::Point2f frontNormalAtIndex(const Contour& contour, int k, int radius);

// Grey-derived maps shared by every point of one ranking.
struct FrontMaps {
    cv::Mat gx, gy;     // Scharr derivatives of grey
    cv::Mat structure;  // gradient magnitude at known pixels, eroded once
};
void computeFrontMaps(const cv::Mat& grey, const cv::Mat& confidence, FrontMaps& maps);

// The window terms of one point: mean confidence C and the derivatives at the strongest
// structure of its window.
struct WindowTerms {
    double c = 0;
    float gx = 0, gy = 0;
};
WindowTerms windowTermsAt(const FrontMaps& maps, const cv::Mat& confidence, cv::Point p,
                          int radius);
// |float(C x D)| with D = n.y*gy - gx*n.x in single precision.
float priorityFrom(const WindowTerms& terms, cv::Point2f normal);

// Ranks every front point into `priority` (CV_32F, image size) with up to 16 tasks per contour
// on a concurrent dispatch queue; returns when all are written.
void computeFrontPriorities(const std::vector<Contour>& front, const cv::Mat& grey,
                            const cv::Mat& confidence, cv::Mat& priority, int radius);

// The 16 slices of a contour of n points: [starts[j], starts[j+1]) (a single slice below 16).
std::vector<int> frontSlices(int n);

}  // namespace lumora
