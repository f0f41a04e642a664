/*
 * Enlarges photos by running a fixed-size network over overlapping tiles, then pulls the result
 * back towards the photo's own pixel averages. gridFor sets the tile geometry that upscale,
 * tileCount and tileJoins share, so a change to it reaches the planning helpers and the real run
 * alike. In upscale, weighted tile outputs add up in one float canvas, which is divided by the
 * summed weights and cropped to the photo. improveResolution chains upscale and backProject, or
 * copies a photo above the size limit.
 */
#include "service/super_resolution.hpp"

#include <algorithm>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace lumora::service {
namespace {

// Sizes here are in input pixels; upscale multiplies them by the model's scale for the output
// canvas.
struct Grid {
    int step;        // input pixels between tile origins
    int nx, ny;      // tiles across and down
    cv::Size padded; // the mirrored photo the tiles are cut from
};

Grid gridFor(cv::Size size, int tile, TileLayout layout) {
    // With tile 192, margin 28 and blend 8, the step is 192 - 56 + 8 = 144.
    const int step = tile - 2 * layout.margin + layout.blend;
    // A blend of 0 would divide by zero in rampWeights, a blend above the margin would cut the
    // ramp off at the tile's edge, and a step below 1 would break the division in count.
    if (layout.blend < 1 || layout.margin < layout.blend || step < 1)
        throw std::invalid_argument("tile layout: needs 1 <= blend <= margin and a positive step");
    // The last tile's fully weighted part must reach the photo's far edge.
    const auto count = [&](int extent) {
        const int beyond = extent + 2 * layout.margin - tile;
        // Rounds up: a side of 768 leaves 632 beyond the first tile, so 5 more steps and 6 tiles;
        // 512 gives 4. A side up to 136 fits in one tile.
        return beyond <= 0 ? 1 : (beyond + step - 1) / step + 1;
    };
    Grid g{step, count(size.width), count(size.height), {}};
    g.padded = {(g.nx - 1) * step + tile, (g.ny - 1) * step + tile};
    return g;
}

// Weight of the output pixels along one side of a tile: 0 in the outer margin - blend, a
// linear ramp over `blend`, 1 inside. Neighbours' ramps overlap exactly, so weights sum to 1.
cv::Mat rampWeights(int tile, int scale, TileLayout layout) {
    cv::Mat w(1, tile * scale, CV_32F);
    const float lo = static_cast<float>(layout.margin - layout.blend);
    const float hi = static_cast<float>(tile - layout.margin + layout.blend);
    const float b = static_cast<float>(layout.blend);
    for (int x = 0; x < w.cols; ++x) {
        // Samples at the output pixel's centre, in input pixels. At scale 2, x = 328 gives u =
        // 164.25 and weight 0.96875; the next tile sees that place at x = 40 with 0.03125.
        const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(scale);
        w.at<float>(x) = std::clamp((u - lo) / b, 0.0f, 1.0f) * std::clamp((hi - u) / b, 0.0f, 1.0f);
    }
    return w;
}

}  // namespace

const SuperResolutionModel& superResolutionX2() {
    static const SuperResolutionModel m{"esrgan-medium-x2.onnx", 2, 192};
    return m;
}

const SuperResolutionModel& superResolutionX4() {
    static const SuperResolutionModel m{"esrgan-medium-x4.onnx", 4, 192};
    return m;
}

int tileCount(cv::Size size, const SuperResolutionModel& model, TileLayout layout) {
    const Grid g = gridFor(size, model.tile, layout);
    return g.nx * g.ny;
}

std::vector<int> tileJoins(int extent, const SuperResolutionModel& model, TileLayout layout) {
    // The height of 1 is a dummy, since only the horizontal count is used. An extent of 768 gives
    // joins at 136, 280, 424, 568 and 712; a single tile gives none.
    const Grid g = gridFor({extent, 1}, model.tile, layout);
    std::vector<int> joins;
    // Tile k's ramp down starts at k * step + tile - margin in padded coordinates; the photo
    // starts at margin.
    for (int k = 0; k + 1 < g.nx; ++k) joins.push_back(k * g.step + model.tile - 2 * layout.margin);
    return joins;
}

cv::Mat upscale(const cv::Mat& bgr, const SuperResolutionModel& model, ModelStore& store,
                TileLayout layout) {
    if (bgr.empty() || bgr.type() != CV_8UC3)
        throw std::invalid_argument("upscale: needs a non-empty 8-bit BGR photo");
    ModelStore::Network& net = store.network(model.file);
    const int T = model.tile, s = model.scale;
    const Grid g = gridFor(bgr.size(), T, layout);

    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    cv::Mat padded;
    // The right and bottom borders also fill up the last tile: a 768 x 512 photo becomes 912 x
    // 624, with 116 pixels added on the right and 84 below.
    cv::copyMakeBorder(rgb, padded, layout.margin, g.padded.height - bgr.rows - layout.margin,
                       layout.margin, g.padded.width - bgr.cols - layout.margin, cv::BORDER_REFLECT);

    const cv::Mat ramp = rampWeights(T, s, layout);
    cv::Mat tileWeight = ramp.t() * ramp;  // separable: rows times columns
    // The canvas and its weights take 16 bytes per output pixel, about 36 MB for a 768 x 512 photo
    // at x2.
    cv::Mat acc = cv::Mat::zeros(g.padded.height * s, g.padded.width * s, CV_32FC3);
    cv::Mat weightSum = cv::Mat::zeros(acc.size(), CV_32F);
    cv::Mat weight3;
    cv::merge(std::vector<cv::Mat>(3, tileWeight), weight3);

    for (int ty = 0; ty < g.ny; ++ty) {
        for (int tx = 0; tx < g.nx; ++tx) {
            const cv::Rect in(tx * g.step, ty * g.step, T, T);
            const cv::Mat blob = cv::dnn::blobFromImage(padded(in), 1.0, {}, {}, false, false, CV_32F);
            const cv::Mat out = net.forward(blob);
            // Must come before the planes below, which wrap the output's memory using these
            // dimensions.
            if (out.dims != 4 || out.size[1] != 3 || out.size[2] != T * s || out.size[3] != T * s)
                throw std::runtime_error("the super-resolution model " + std::string(model.file) +
                                         " does not give a " + std::to_string(T * s) + "-pixel tile");
            std::vector<cv::Mat> planes;
            // The planes are views without a copy; merge only reads them, interleaving the
            // network's separate channels into OpenCV's layout.
            for (int c = 0; c < 3; ++c)
                planes.emplace_back(T * s, T * s, CV_32F, const_cast<float*>(out.ptr<float>(0, c)));
            cv::Mat hwc;
            cv::merge(planes, hwc);
            const cv::Rect outRect(in.x * s, in.y * s, T * s, T * s);
            // A header onto the canvas, so the addition lands in acc itself; w does the same for
            // weightSum.
            cv::Mat a = acc(outRect);
            a += hwc.mul(weight3);
            cv::Mat w = weightSum(outRect);
            w += tileWeight;
        }
    }
    // Cropping before the division leaves out the outer padding, where weights fall to zero.
    // Inside the photo they sum to 1 up to float rounding.
    const cv::Rect photo(layout.margin * s, layout.margin * s, bgr.cols * s, bgr.rows * s);
    cv::Mat sum = acc(photo), wsum;
    cv::merge(std::vector<cv::Mat>(3, weightSum(photo)), wsum);
    cv::Mat result;
    cv::divide(sum, wsum, result);
    result.convertTo(result, CV_8UC3);  // rounds and saturates
    cv::cvtColor(result, result, cv::COLOR_RGB2BGR);
    return result;
}

cv::Mat backProject(const cv::Mat& low, const cv::Mat& high, int iterations) {
    if (low.type() != CV_8UC3 || high.type() != CV_8UC3 || high.cols % low.cols != 0 ||
        high.rows % low.rows != 0)
        throw std::invalid_argument("backProject: needs 8-bit BGR images, one a multiple of the other");
    cv::Mat lowF, estimate;
    low.convertTo(lowF, CV_32FC3);
    high.convertTo(estimate, CV_32FC3);
    // Each pass adds the enlarged difference: where a flat area of low is 100 and its block in
    // high averages 96, about 4 is added. The estimate stays in float so that small corrections
    // and values outside 0..255 survive until the final conversion; 0 iterations return high's
    // values unchanged.
    for (int i = 0; i < iterations; ++i) {
        cv::Mat shrunk, residual;
        cv::resize(estimate, shrunk, low.size(), 0, 0, cv::INTER_AREA);
        cv::resize(lowF - shrunk, residual, high.size(), 0, 0, cv::INTER_CUBIC);
        estimate += residual;
    }
    cv::Mat out;
    estimate.convertTo(out, CV_8UC3);
    return out;
}

cv::Mat improveResolution(const cv::Mat& bgr, ModelStore& store) {
    // The limit is inclusive, and clone gives the caller pixels of its own rather than a view of
    // the input.
    if (static_cast<double>(bgr.total()) > kImproveMaxPixels) return bgr.clone();
    return backProject(bgr, upscale(bgr, superResolutionX2(), store));
}

}  // namespace lumora::service
