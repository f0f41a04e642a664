// The repair computation: a crop of the working image around the painted area, filled by the
// exemplar engine, pasted back.
//
// The crop holds every painted (non-zero) mask pixel plus a margin m on each side, shrunk where
// the image border is nearer. In the half-size mode (speed flag) the crop is halved for the fill
// and doubled back, so the whole crop rectangle comes back at half resolution.
//
// Decided here:
//  - A mask without any painted pixel repairs nothing: the result is the working image as it
//    was (no crop, no fill).
//  - Half-size mode with an odd crop side: halving rounds the side to nearest (ties to even),
//    so doubling gives one pixel more or less than the crop. The doubled result stays aligned
//    at the crop origin (pixel i of the crop is pixel i/2 of the half); an extra last row or
//    column is dropped, a missing one repeats the last repaired row or column. The paste then
//    covers exactly the crop, never beyond the image and never leaving painted pixels unfilled.
#pragma once

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>

#include "inpaint/engine.hpp"
#include "inpaint/precision.hpp"

namespace lumora {

// One axis of the crop rule: origin and length for the painted span [lo, hi] on an axis of
// `extent` pixels with margin m.
cv::Range cropSpan(int lo, int hi, int extent, int margin);

// Bounding box of the non-zero pixels of `mask`; empty when there is none.
cv::Rect paintedBounds(const cv::Mat& mask);
// The crop rectangle for `mask` with margin m; empty when nothing is painted.
cv::Rect repairCropRect(const cv::Mat& mask, int margin);

struct RepairJob {
    cv::Mat image;  // crop of the working image (CV_8UC4), halved in the half-size mode
    cv::Mat mask;   // crop of the mask (CV_8UC1), likewise
    cv::Rect crop;  // in working-image coordinates
    bool halfSize = false;
};

// Prepares the job (logs "##" and the crop line). nullopt when nothing is painted.
std::optional<RepairJob> prepareRepair(const cv::Mat& workMat, const cv::Mat& maskMat,
                                       const PrecisionSettings& s);

// The paste-back: `repaired` (the engine's CV_8UC3 output) doubled when half-size, aligned to
// the crop, written into the first three channels of `workMat`; returns a new CV_8UC4 working
// image with an opaque fourth channel.
cv::Mat finishRepair(const cv::Mat& repaired, const cv::Mat& workMat, const RepairJob& job);

// The whole repair, synchronously on the calling thread (not the main queue).
cv::Mat repairImage(const cv::Mat& workMat, const cv::Mat& maskMat, const PrecisionSettings& s,
                    int resolution, std::shared_ptr<InpaintProgress> progress = nullptr);

// The editor's form: the job runs on a new serial queue "DISPATCH_QUEUE_SERIAL" inside a
// group; when it is done, `completion` gets the engine's result and the job on the main queue.
// A job cancelled through options.job ends without calling `completion`.
void startRepairJob(RepairJob job, InpaintOptions options,
                    std::function<void(cv::Mat repaired, const RepairJob& job)> completion);

}  // namespace lumora
