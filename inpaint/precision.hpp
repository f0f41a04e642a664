// Precision settings of the repair tool and the square patch windows every inpainting step
// cuts out of its matrices.
//
// Whoever runs repairs (the editor, the command line) owns its settings and hands them to the
// engine; gatherPrecision derives new ones from the precision selector and the working
// resolution. Windows are views (no
// copy), always of full size: near a border they are shifted inside, never cropped, so the
// point they were asked for is then off centre.
#pragma once

#include <opencv2/core.hpp>

namespace lumora {

struct PrecisionSettings {
    int radius = 4;       // patch radius r; patches are 2r+1 pixels square
    int margin = 32;      // context margin m around the painted area of a repair
    bool coarse = false;  // match at 0.3 scale instead of full resolution
    bool speed = true;    // repair a half-size crop
};

// The settings for selector segment `segmentIndex` (0 full, 1 coarse) at working resolution
// `resolution`; any other index returns `current` unchanged.
PrecisionSettings precisionFor(const PrecisionSettings& current, int segmentIndex, int resolution);
// precisionFor, logging "Radius %d" with the radius it returns.
PrecisionSettings gatherPrecision(const PrecisionSettings& current, int segmentIndex,
                                  int resolution);

// Start (inclusive) and end (exclusive) of a window of half-size `half` around `centre` on an
// axis of length `extent`, shifted inside when it would leave [0, extent).
cv::Range windowRange(int centre, int half, int extent);

// View of side 2r+1 around p.
cv::Mat patchRange(const cv::Mat& matrix, cv::Point p, int radius);
// View of side 2(r+extra)+1 around p; logs each shift it makes.
cv::Mat biggerRange(const cv::Mat& matrix, cv::Point p, int radius, int extra);
// The rectangle patchRange would cut.
cv::Rect patchRect(cv::Size size, cv::Point p, int radius);

}  // namespace lumora
