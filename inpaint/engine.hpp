// Exemplar inpainting engine: fills the pixels of `mask` equal to 255, patch by patch.
//
// Each step ranks the fill front (front_priority.hpp), finds the best source for the patch
// around the top-ranked point (patch_match.hpp), lays the source down feathered (blend.hpp)
// and marks the whole target window known with its mean confidence. Every other mask value,
// soft brush edges included, counts as known. Blocking; run it off the main queue. After each
// step it reports the known pixels (onStep, on its own thread, and the job's progress) and
// checks the job's cancel token; withMainQueueProgress turns the reports into the "%d%%"
// texts of the share of known pixels in the whole image, on the main queue.
//
// Termination: a step whose target window holds no known pixel marks nothing and would be
// repeated for ever. The engine follows the steps exactly as long as anything can still change;
// only once the whole state (colour, confidence) is proven to have come back to an earlier
// state with nothing marked in between -- so the fill provably could never end -- does it move
// the target to the first front point, in row-major order, whose window holds a known pixel,
// which marks at least that point. With nothing known at all the fill stops there and returns
// the image as it stands. Fills that end without this rule are therefore unchanged.
#pragma once

#include "platform/job.hpp"
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

namespace lumora {

// Progress of the running fill (main queue only): the reference percentage of the every-second
// rule and the label that shows the text, if any.
struct InpaintProgress {
    int reference = 0;
    std::function<void(const std::string& text)> label;
};

// One report, on the main queue: updates the label at most every second report, and only
// when the percentage has moved since the report that set the reference.
void reportProgress(InpaintProgress& progress, long long knownCount, long long total);
void reportProgress(InpaintProgress& progress, const cv::Mat& knownSnapshot, long long total);

struct InpaintOptions {
    int radius = 4;
    bool coarse = false;
    int resolution = 1024;  // working resolution: sets the feathering width
    // Progress (known pixels / all pixels) and cancellation, checked between steps.
    JobControl job;
    // Called after each step with the known and the total pixel counts, on the fill's thread.
    std::function<void(long long known, long long total)> onStep;
};

// `options` with an onStep that posts reportProgress for `progress` to the main queue (and a
// reset of its reference first), as the repair screen shows it.
InpaintOptions withMainQueueProgress(InpaintOptions options,
                                     std::shared_ptr<InpaintProgress> progress);

// `image` 8-bit with 3 or 4 channels (the fourth is ignored), `mask` CV_8UC1 of its size, both
// at least 2r+1 pixels in each direction (std::invalid_argument otherwise). Returns CV_8UC3 in
// the channel order of the input. Throws JobCancelled when the job is cancelled (the inputs are
// never written).
cv::Mat inpaintNew(const cv::Mat& image, const cv::Mat& mask, const InpaintOptions& options);

}  // namespace lumora
