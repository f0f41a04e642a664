// Navier-Stokes inpainting of 8-bit planes, byte-identical to cv::inpaint(INPAINT_NS), faster.
//
// cv::inpaint walks the masked pixels in fast-marching order and fills each one from the
// known pixels within the radius. Three facts let us do less work for the same bytes:
//  - the fill order depends on the mask alone, so it is computed once (NsFillPlan) and shared
//    by every channel; each channel then replays it on its own (fillPlane), in parallel;
//  - a pixel's value depends only on pixels within radius + 2 of the mask, so the plan works
//    on the mask's bounding box plus that margin (clipped to the image) instead of the whole
//    image; where the box touches the image border, the border rules are the same;
//  - a plane that is constant over that box comes back unchanged (every weighted mean of one
//    value is that value), so it is skipped.
// The per-pixel arithmetic repeats OpenCV's single-channel NS step operation for operation
// (same float/double types, same summation order), with the distance weights tabulated and
// the gradients of pixels whose neighbours never change computed once.
// tests/inpaint/ns_fill_test.cpp compares every byte with cv::inpaint.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace lumora {

class NsFillPlan {
  public:
    // `mask`: CV_8UC1, non-zero = fill. `radius` as cv::inpaint's inpaintRadius.
    NsFillPlan(const cv::Mat& mask, double radius);

    // True when cv::inpaint would leave the image as it is (no masked pixel).
    bool empty() const { return order_.empty(); }
    // The part of the image the fill reads and writes.
    cv::Rect roi() const { return roi_; }
    std::size_t fillCount() const { return order_.size(); }

    // Fills `plane` (CV_8UC1 of the mask's size) in place, as cv::inpaint(plane, mask, out,
    // radius, INPAINT_NS) would give `out`. Safe to call for different planes concurrently.
    void fillPlane(cv::Mat& plane) const;

  private:
    cv::Rect roi_;
    int range_ = 1;
    int erows_ = 0;  // roi rows + 2 (cv::inpaint's one-pixel frame)
    int ecols_ = 0;
    // Per framed pixel: -1 known from the start, n = filled as the n-th pixel, INT32_MAX never.
    std::vector<std::int32_t> fillIndex_;
    std::vector<std::int32_t> order_;  // framed offsets i * ecols + j, in fill order
};

// cv::inpaint(plane, mask, dst, radius, INPAINT_NS) through NsFillPlan, for one plane.
cv::Mat nsInpaint(const cv::Mat& plane, const cv::Mat& mask, double radius);

}  // namespace lumora
