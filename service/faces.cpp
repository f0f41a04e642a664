#include "service/faces.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "service/super_resolution.hpp"

namespace lumora::service {
namespace {

// Both networks share one anchor layout: a 16 x 16 grid with 2 anchors a cell and an 8 x 8
// grid with 6, centres in normalised coordinates; outputs are read by name.
struct AnchorGrid {
    const char* scores;
    const char* boxes;
    int cells;
    int perCell;
};
constexpr AnchorGrid kGrids[] = {{"Identity:0", "Identity_2:0", 16, 2}, {"Identity_1:0", "Identity_3:0", 8, 6}};

struct Detector {
    const char* file;
    int side;
};

// Runs one network on the square `region` of the photo (it may reach past the photo's edges,
// which count as black) and appends what it finds.
void detectIn(const cv::Mat& bgr, const cv::Rect& region, const Detector& d, ModelStore& store,
              float minScore, std::vector<DetectedFace>& found) {
    cv::Mat square(region.size(), CV_8UC3, cv::Scalar::all(0));
    const cv::Rect inside = region & cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (inside.empty()) return;
    bgr(inside).copyTo(square(inside - region.tl()));
    cv::Mat small, rgb, input;
    cv::resize(square, small, {d.side, d.side}, 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, rgb, cv::COLOR_BGR2RGB);
    rgb.convertTo(input, CV_32FC3, 2.0 / 255.0, -1.0);
    const int shape[] = {1, d.side, d.side, 3};  // NHWC, as the networks take it
    const cv::Mat blob(4, shape, CV_32F, input.data);
    const auto outs = store.network(d.file).forward(
        {{"", blob}}, {kGrids[0].scores, kGrids[1].scores, kGrids[0].boxes, kGrids[1].boxes});
    const float unit = static_cast<float>(region.width);  // normalised -> photo pixels
    for (int g = 0; g < 2; ++g) {
        const AnchorGrid& grid = kGrids[g];
        const float* scores = outs[g].ptr<float>();
        const float* boxes = outs[g + 2].ptr<float>();
        const int anchors = grid.cells * grid.cells * grid.perCell;
        if (static_cast<int>(outs[g].total()) != anchors || static_cast<int>(outs[g + 2].total()) != anchors * 16)
            throw std::runtime_error(std::string("the face model ") + d.file + " gives outputs of an unexpected shape");
        for (int i = 0; i < anchors; ++i) {
            const float score = 1.0f / (1.0f + std::exp(-std::clamp(scores[i], -80.0f, 80.0f)));
            if (score < minScore) continue;
            const int cell = i / grid.perCell;
            const float ax = (static_cast<float>(cell % grid.cells) + 0.5f) / static_cast<float>(grid.cells);
            const float ay = (static_cast<float>(cell / grid.cells) + 0.5f) / static_cast<float>(grid.cells);
            const float* r = boxes + i * 16;
            const float s = static_cast<float>(d.side);
            const float cx = ax + r[0] / s, cy = ay + r[1] / s, w = r[2] / s, h = r[3] / s;
            DetectedFace f;
            f.score = score;
            f.box = {static_cast<float>(region.x) + (cx - w / 2) * unit,
                     static_cast<float>(region.y) + (cy - h / 2) * unit, w * unit, h * unit};
            for (int k = 0; k < 6; ++k)
                f.keypoints[k] = {static_cast<float>(region.x) + (ax + r[4 + 2 * k] / s) * unit,
                                  static_cast<float>(region.y) + (ay + r[5 + 2 * k] / s) * unit};
            if (f.box.width > 4 && f.box.height > 4) found.push_back(f);
        }
    }
}

// A face crop's useful resolution: the largest shrink (4 or 2) that the crop survives almost
// unchanged, or 1 when it holds detail at its full size.
int heldScale(const cv::Mat& crop) {
    for (const int f : {4, 2}) {
        if (crop.cols < 16 * f) continue;
        cv::Mat down, up;
        cv::resize(crop, down, {crop.cols / f, crop.rows / f}, 0, 0, cv::INTER_AREA);
        cv::resize(down, up, crop.size(), 0, 0, cv::INTER_CUBIC);
        const double mse = cv::norm(crop, up, cv::NORM_L2SQR) / static_cast<double>(crop.total() * 3);
        if (10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1e-6)) >= 36.0) return f;
    }
    return 1;
}

cv::Mat unsharp(const cv::Mat& bgr, double sigma, double amount) {
    cv::Mat blurred, out;
    cv::GaussianBlur(bgr, blurred, {0, 0}, sigma);
    cv::addWeighted(bgr, 1.0 + amount, blurred, -amount, 0, out);
    return out;
}

// The restored crop, same size as `crop` (its sides a multiple of 4).
cv::Mat restoreCrop(const cv::Mat& crop, ModelStore& store) {
    const int f = heldScale(crop);
    if (f == 1) return unsharp(crop, 1.0, 0.5);
    cv::Mat low;
    cv::resize(crop, low, {crop.cols / f, crop.rows / f}, 0, 0, cv::INTER_AREA);
    const SuperResolutionModel& model = f == 4 ? superResolutionX4() : superResolutionX2();
    cv::Mat restored = backProject(low, upscale(low, model, store));
    // Detail recovery: what the crop holds above its useful resolution goes back in, so
    // nothing the photo really showed is lost to the network's guess.
    cv::Mat lowUp, restoredF, cropF, lowUpF;
    cv::resize(low, lowUp, crop.size(), 0, 0, cv::INTER_CUBIC);
    restored.convertTo(restoredF, CV_32FC3);
    crop.convertTo(cropF, CV_32FC3);
    lowUp.convertTo(lowUpF, CV_32FC3);
    restoredF += cropF - lowUpF;
    restoredF.convertTo(restored, CV_8UC3);
    return restored;
}

}  // namespace

std::vector<DetectedFace> detectFaces(const cv::Mat& bgr, ModelStore& store, float minScore) {
    if (bgr.empty() || bgr.type() != CV_8UC3)
        throw std::invalid_argument("detectFaces: needs a non-empty 8-bit BGR photo");
    const Detector front{kFaceModelFront, 128}, back{kFaceModelBack, 256};
    std::vector<DetectedFace> found;
    const int longSide = std::max(bgr.cols, bgr.rows);
    const cv::Rect whole((bgr.cols - longSide) / 2, (bgr.rows - longSide) / 2, longSide, longSide);
    detectIn(bgr, whole, front, store, minScore, found);
    detectIn(bgr, whole, back, store, minScore, found);
    // Overlapping squares of half the short side find the small faces of a group.
    const int side = std::max(64, std::min(bgr.cols, bgr.rows) / 2);
    if (side < longSide) {
        const int step = side * 3 / 5;
        for (int y = 0;; y += step) {
            const int y0 = std::min(y, std::max(0, bgr.rows - side));
            for (int x = 0;; x += step) {
                const int x0 = std::min(x, std::max(0, bgr.cols - side));
                detectIn(bgr, {x0, y0, side, side}, back, store, minScore, found);
                if (x0 + side >= bgr.cols) break;
            }
            if (y0 + side >= bgr.rows) break;
        }
    }
    std::vector<cv::Rect> boxes;
    std::vector<float> scores;
    for (const DetectedFace& f : found) {
        boxes.emplace_back(f.box);
        scores.push_back(f.score);
    }
    std::vector<int> keep;
    cv::dnn::NMSBoxes(boxes, scores, minScore, 0.3f, keep);
    std::vector<DetectedFace> faces;
    for (const int i : keep) faces.push_back(found[static_cast<std::size_t>(i)]);
    // A face seen in a square is often also half-seen at the square's edge: drop boxes that
    // lie mostly inside a better one.
    std::vector<DetectedFace> result;
    for (const DetectedFace& f : faces) {
        const bool covered = std::any_of(result.begin(), result.end(), [&](const DetectedFace& g) {
            return (f.box & g.box).area() > 0.6f * f.box.area();
        });
        if (!covered) result.push_back(f);
    }
    return result;
}

cv::Mat improveFaces(const cv::Mat& bgr, ModelStore& store, bool* foundNoFace) {
    const std::vector<DetectedFace> faces = detectFaces(bgr, store);
    if (foundNoFace) *foundNoFace = faces.empty();
    if (faces.empty()) {
        std::fprintf(stderr, "lumora-service: /improveface found no face in a %dx%d photo; sharpened it gently\n",
                     bgr.cols, bgr.rows);
        return unsharp(bgr, 1.0, 0.4);
    }
    cv::Mat out;
    bgr.convertTo(out, CV_32FC3);
    const cv::Rect photo(0, 0, bgr.cols, bgr.rows);
    for (const DetectedFace& f : faces) {
        int side = static_cast<int>(std::lround(1.8f * std::max(f.box.width, f.box.height)));
        side = std::min({side / 4 * 4, bgr.cols / 4 * 4, bgr.rows / 4 * 4});
        if (side < 16) continue;
        const cv::Point2f c(f.box.x + f.box.width / 2, f.box.y + f.box.height / 2);
        const int x = std::clamp(static_cast<int>(std::lround(c.x)) - side / 2, 0, bgr.cols - side);
        const int y = std::clamp(static_cast<int>(std::lround(c.y)) - side / 2, 0, bgr.rows - side);
        const cv::Rect crop(x, y, side, side);
        cv::Mat restored;
        restoreCrop(bgr(crop), store).convertTo(restored, CV_32FC3);
        // Feathered ellipse over the face, fading well inside the crop.
        cv::Mat mask = cv::Mat::zeros(crop.size(), CV_32F);
        const cv::Point centre(static_cast<int>(c.x) - x, static_cast<int>(c.y) - y);
        cv::ellipse(mask, centre, {static_cast<int>(f.box.width * 0.62f), static_cast<int>(f.box.height * 0.75f)},
                    0, 0, 360, cv::Scalar(1.0), cv::FILLED, cv::LINE_AA);
        cv::GaussianBlur(mask, mask, {0, 0}, std::max(1.0, side / 14.0));
        cv::Mat mask3;
        cv::merge(std::vector<cv::Mat>(3, mask), mask3);
        cv::Mat region = out(crop & photo);
        region = region.mul(cv::Scalar::all(1.0) - mask3) + restored.mul(mask3);
        region.copyTo(out(crop & photo));
    }
    cv::Mat result;
    out.convertTo(result, CV_8UC3);
    return result;
}

}  // namespace lumora::service
