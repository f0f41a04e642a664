// Incremental ranking of the fill front for the engine.
//
// The priority of a front point is a pure function of (a) the data inside its window (mean
// confidence, strongest structure, derivatives there) and (b) the contour points around it
// that its normal is fitted to. Between two fill steps only the pixels near the last target
// change, so the ranker keeps both parts per pixel and recomputes only what changed: window
// terms inside the rectangles the engine marks dirty, normals whose contour neighbourhood
// (compared point by point) is not the one they were fitted to. The values are therefore
// exactly those of a full ranking. New work is spread over 16 slices on a concurrent queue;
// results are merged on the calling thread in contour order, so nothing depends on timing.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <unordered_map>
#include <vector>

#include "inpaint/front_priority.hpp"
#include "platform/dispatch.hpp"

namespace lumora::internal {

class FrontRanker {
  public:
    FrontRanker(cv::Size size, int radius);

    // Window terms inside `rect` must be recomputed (pass the rectangle of changed data; the
    // ranker widens it by the window reach).
    void invalidate(cv::Rect changed);

    // Ranks the front; returns the first maximum in row-major order (the same point as
    // writing every value into a map of -0.1 and taking cv::minMaxLoc).
    cv::Point rank(const std::vector<Contour>& front, const FrontMaps& maps,
                   const cv::Mat& confidence);

    // First front point in row-major order whose window mean confidence (as a float) is not
    // 0; false when there is none. Valid after rank().
    bool firstMarkable(cv::Point& at) const;

  private:
    struct NormalSlot {
        int branch = -1;  // 0: one point, 1: short contour, 2: fitted line
        cv::Point2f normal;
    };
    struct Occurrence {
        int contour, index, first;  // `first`: index of the first occurrence of the pixel
    };
    int keyLength(int branch) const;
    void keyFor(const Contour& c, int k, int& branch, cv::Point* key) const;

    cv::Size size_;
    int radius_;
    int keySide_;
    cv::Mat termsValid_;  // CV_8U: 1 when the cached terms are current
    std::vector<WindowTerms> terms_;
    cv::Mat stamp_, firstIndex_;  // CV_32S: first occurrence of a pixel within one contour
    int stampValue_ = 0;
    cv::Mat priority_;  // CV_32F scratch: last value written per pixel
    std::unordered_map<int, int> slotOf_;
    std::vector<NormalSlot> slots_;
    std::vector<cv::Point> keys_;  // keySide_ points per slot

    // Per ranking, reused.
    std::vector<Occurrence> occurrences_;
    std::vector<cv::Point2f> occNormal_;
    std::vector<int> termWork_;    // pixel indices
    std::vector<int> normalWork_;  // indices into occurrences_
    std::vector<WindowTerms> termOut_;
    std::vector<cv::Point2f> normalOut_;
    const std::vector<Contour>* front_ = nullptr;
    std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace lumora::internal
