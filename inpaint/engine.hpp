// Exemplar inpainting engine: fills the pixels of `mask` equal to 255, patch by patch.
//
// Each step ranks the fill front (front_priority.hpp), finds the best source for the patch
// around the top-ranked point (patch_match.hpp), lays the source down feathered (blend.hpp)
// and marks the whole target window known with its mean confidence. Every other mask value,
// soft brush edges included, counts as known. Blocking; run it off the main queue. Progress
// goes to the main queue as "%d%%" texts of the share of known pixels in the whole image.
//
// Termination: a step whose target window holds no known pixel marks nothing and would be
// repeated for ever. The engine follows the steps exactly as long as anything can still change;
// only once the whole state (colour, confidence) is proven to have come back to an earlier
// state with nothing marked in between -- so the fill provably could never end -- does it move
// the target to the first front point, in row-major order, whose window holds a known pixel,
// which marks at least that point. With nothing known at all the fill stops there and returns
// the image as it stands. Fills that end without this rule are therefore unchanged.
#pragma once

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
    int resolution = 1024;                      // working resolution: sets the feathering width
    std::shared_ptr<InpaintProgress> progress;  // reports are posted only when set
};

// `image` 8-bit with 3 or 4 channels (the fourth is ignored), `mask` CV_8UC1 of its size, both
// at least 2r+1 pixels in each direction (std::invalid_argument otherwise). Returns CV_8UC3 in
// the channel order of the input.
cv::Mat inpaintNew(const cv::Mat& image, const cv::Mat& mask, const InpaintOptions& options);

}  // namespace lumora
