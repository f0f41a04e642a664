// Learned super-resolution for "Fix Low Resolution" ("/improveimg") and the faces effect.
//
// The networks are the residual dense networks of the ESRGAN family converted to ONNX by
// service/tools/convert_tfjs_to_onnx.py at a fixed tile (OpenCV 4.6 cannot resize their
// pixel-shuffle layers at run time). A photo is cut into overlapping tiles of that size; each
// tile's outer `margin` pixels see the tile's zero padding instead of the photo, so only its
// inner part counts, and neighbours cross-fade over `blend` pixels. The margin is wider than
// the network's reach (about 18 input pixels), so the result equals one pass over the whole
// photo: there is nothing a seam could come from. The photo's own edges are mirrored.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "service/models.hpp"

namespace lumora::service {

struct SuperResolutionModel {
    const char* file;  // relative to the model folder
    int scale;
    int tile;  // input side the ONNX graph was exported with
};

// The medium residual dense networks (MIT), x2 and x4, as scripts/setup.d/learned-effects.sh
// converts them.
const SuperResolutionModel& superResolutionX2();
const SuperResolutionModel& superResolutionX4();

struct TileLayout {
    int margin = 28;  // input pixels of each tile side that only give context
    int blend = 8;    // input pixels over which neighbouring tiles cross-fade
};

// Enlarges an 8-bit BGR photo by the model's scale, tile by tile. Throws ModelMissingError
// when the model file is not there.
cv::Mat upscale(const cv::Mat& bgr, const SuperResolutionModel& model, ModelStore& store,
                TileLayout layout = {});

// How many forward passes upscale() makes for a photo of `size`.
int tileCount(cv::Size size, const SuperResolutionModel& model, TileLayout layout = {});

// Where neighbouring tiles meet along one side of `extent` input pixels: the first input
// pixel of each cross-fade zone (it is `layout.blend` pixels wide).
std::vector<int> tileJoins(int extent, const SuperResolutionModel& model, TileLayout layout = {});

// Back-projection: corrects `high` (8-bit BGR, an integer multiple of `low`'s size) until its
// area-averaged shrink gives back `low`. The networks' own output drifts from its input by a
// level or two and rings at edges; what a sensor recorded is the average over each pixel, so
// that is what the enlargement must agree with.
cv::Mat backProject(const cv::Mat& low, const cv::Mat& high, int iterations = 2);

// Photos up to this many pixels are enlarged twofold by "/improveimg" (a 768 x 512 photo, the
// largest the client's preparation enlarges to, takes about 24 tiles).
inline constexpr double kImproveMaxPixels = 1.6e6;

// "/improveimg": a photo of at most kImproveMaxPixels comes back twice as large from the
// network, back-projected onto the photo; a larger photo comes back as it was (enlarging it would cost minutes, and a photo
// of that size is not what "Fix Low Resolution" is for).
cv::Mat improveResolution(const cv::Mat& bgr, ModelStore& store);

}  // namespace lumora::service
