// Patch matching: where in the image the surroundings look most like the known part of a
// target patch.
//
// Scores are masked sums of squared differences over the whole image, normalised to [0, 1];
// centres whose patch would leave the image or touch a pixel that was unknown when the fill
// started score 1.1 and are never taken. Ties go to the first centre in row-major order; with
// no valid centre at all the search returns (0, 0).
#pragma once

#include <memory>
#include <opencv2/core.hpp>

namespace lumora {

// Non-zero where the (2r+1)-square around the pixel lies in the known area (outside counts
// as known): erosion of `known` by r iterations of the 3x3 kernel.
cv::Mat sourceValidityMask(const cv::Mat& known, int radius);

// The chosen source centre. `colour` CV_32FC3, `templ` a full-size patch window of it,
// `templMask` CV_32FC3 of 1.0/0.0, `validity` from sourceValidityMask. Coarse matching
// scores at 0.3 scale and logs its lines.
cv::Point findBestSource(const cv::Mat& colour, const cv::Mat& templ, const cv::Mat& templMask,
                         const cv::Mat& validity, int radius, bool coarse);

// The coarse search on its own (`debug` is unused and may be empty).
cv::Point fastMatchAlgorithm(const cv::Mat& colour, const cv::Mat& templ, const cv::Mat& templMask,
                             const cv::Mat& validity, const cv::Mat& debug, int radius);

// Repeated searches over one image that changes locally between them (the fill steps). Keeps
// buffers and the image's transforms; tell it what changed with imageChanged(). Gives exactly
// the results of findBestSource.
class SourceFinder {
  public:
    SourceFinder();
    ~SourceFinder();
    cv::Point find(const cv::Mat& colour, const cv::Mat& templ, const cv::Mat& templMask,
                   const cv::Mat& validity, int radius, bool coarse);
    // `area` of the image last searched has changed (its pixels, not its buffer).
    void imageChanged(cv::Rect area);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lumora
