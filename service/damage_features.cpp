#include "service/damage_features.hpp"

#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

namespace lumora::service {
namespace {

constexpr double kPi = 3.14159265358979323846;

cv::Mat localDeviation(const cv::Mat& image, int size) {
    cv::Mat mean, meanOfSquares;
    cv::blur(image, mean, {size, size});
    cv::blur(image.mul(image), meanOfSquares, {size, size});
    cv::Mat variance = cv::max(meanOfSquares - mean.mul(mean), 0.0);
    cv::Mat deviation;
    cv::sqrt(variance, deviation);
    return deviation;
}

// Planes (CV_32FC1, all one size) -> one row of values per pixel.
cv::Mat interleave(const std::vector<cv::Mat>& planes) {
    cv::Mat all;
    cv::merge(planes, all);
    return all.reshape(1, static_cast<int>(planes.front().total()));
}

// Averaging kernels along a digital segment of `length` pixels in direction `angle`: the whole
// segment, and its two halves without the three middle pixels.
struct SegmentKernels {
    cv::Mat whole, before, after;
};

SegmentKernels segmentKernels(int length, double angle) {
    const int half = length / 2;
    SegmentKernels k{cv::Mat::zeros(length, length, CV_32F), cv::Mat::zeros(length, length, CV_32F),
                     cv::Mat::zeros(length, length, CV_32F)};
    for (int t = -half; t <= half; ++t) {
        const int x = half + static_cast<int>(std::lround(t * std::cos(angle)));
        const int y = half + static_cast<int>(std::lround(t * std::sin(angle)));
        k.whole.at<float>(y, x) = 1.0f;
        if (t < -1) k.before.at<float>(y, x) = 1.0f;
        if (t > 1) k.after.at<float>(y, x) = 1.0f;
    }
    for (cv::Mat* m : {&k.whole, &k.before, &k.after}) *m /= cv::countNonZero(*m);
    return k;
}

constexpr int kDirections = 16;
constexpr std::array<int, 2> kSegmentLengths = {15, 41};

const std::vector<SegmentKernels>& allSegmentKernels() {
    static const std::vector<SegmentKernels> kernels = [] {
        std::vector<SegmentKernels> out;
        for (const int length : kSegmentLengths)
            for (int d = 0; d < kDirections; ++d)
                out.push_back(segmentKernels(length, kPi * d / kDirections));
        return out;
    }();
    return kernels;
}

// Across the strongest ridge through each pixel (of eight directions), at `distance` pixels:
// how far the pixel stands from the mean of its two sides (signed), and how far the two sides
// differ. A scratch has the same ground on both sides; a rim or highlight along an edge does not.
void ridgeAndSides(const cv::Mat& smooth, double distance, cv::Mat& ridge, cv::Mat& sides) {
    const int pad = static_cast<int>(std::ceil(distance)) + 1;
    cv::Mat padded;
    cv::copyMakeBorder(smooth, padded, pad, pad, pad, pad, cv::BORDER_REPLICATE);
    ridge = cv::Mat::zeros(smooth.size(), CV_32F);
    sides = cv::Mat::zeros(smooth.size(), CV_32F);
    cv::Mat bestMagnitude = cv::Mat::zeros(smooth.size(), CV_32F);
    for (int k = 0; k < 8; ++k) {
        const double angle = kPi * k / 8.0;
        const int dx = static_cast<int>(std::lround(-distance * std::sin(angle)));
        const int dy = static_cast<int>(std::lround(distance * std::cos(angle)));
        for (int y = 0; y < smooth.rows; ++y) {
            const float* c = padded.ptr<float>(y + pad) + pad;
            const float* a = padded.ptr<float>(y + pad + dy) + pad + dx;
            const float* b = padded.ptr<float>(y + pad - dy) + pad - dx;
            auto* r = ridge.ptr<float>(y);
            auto* s = sides.ptr<float>(y);
            auto* m = bestMagnitude.ptr<float>(y);
            for (int x = 0; x < smooth.cols; ++x) {
                const float stand = c[x] - 0.5f * (a[x] + b[x]);
                if (std::abs(stand) > m[x]) {
                    m[x] = std::abs(stand);
                    r[x] = stand;
                    s[x] = std::abs(a[x] - b[x]);
                }
            }
        }
    }
}

}  // namespace

cv::Mat damagePixelFeatures(const cv::Mat& bgr, cv::Mat& candidates) {
    if (bgr.empty() || bgr.type() != CV_8UC3)
        throw std::invalid_argument("damagePixelFeatures: needs a non-empty CV_8UC3 photo");
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::Mat level;
    grey.convertTo(level, CV_32F);
    cv::Mat smooth;
    cv::GaussianBlur(level, smooth, {0, 0}, 0.7);

    std::vector<cv::Mat> planes;
    planes.reserve(kPixelFeatureCount);
    planes.push_back(smooth);

    // Damage is nearly neutral: how far the channels spread.
    cv::Mat channels[3];
    cv::Mat colour;
    bgr.convertTo(colour, CV_32F);
    cv::split(colour, channels);
    planes.push_back(cv::max(cv::max(channels[0], channels[1]), channels[2]) -
                     cv::min(cv::min(channels[0], channels[1]), channels[2]));

    cv::Mat strongest = cv::Mat::zeros(level.size(), CV_32F);
    std::vector<cv::Mat> lightTops, darkTops;
    for (const int size : {3, 5, 7, 11, 15, 21}) {
        const cv::Mat disc = cv::getStructuringElement(cv::MORPH_ELLIPSE, {size, size});
        cv::Mat opened, closed;
        cv::morphologyEx(smooth, opened, cv::MORPH_OPEN, disc);
        cv::morphologyEx(smooth, closed, cv::MORPH_CLOSE, disc);
        lightTops.push_back(smooth - opened);
        darkTops.push_back(closed - smooth);
        planes.push_back(lightTops.back());
        planes.push_back(darkTops.back());
        strongest = cv::max(strongest, cv::max(lightTops.back(), darkTops.back()));
    }

    const cv::Mat wideDeviation = localDeviation(smooth, 41);
    planes.push_back(localDeviation(smooth, 7));
    planes.push_back(localDeviation(smooth, 21));
    planes.push_back(wideDeviation);

    cv::Mat gx, gy, gradient, meanGradient;
    cv::Sobel(smooth, gx, CV_32F, 1, 0);
    cv::Sobel(smooth, gy, CV_32F, 0, 1);
    cv::magnitude(gx, gy, gradient);
    cv::blur(gradient, meanGradient, {21, 21});
    planes.push_back(gradient);
    planes.push_back(meanGradient);

    for (const double sigma : {1.0, 2.0, 3.5}) {
        cv::Mat blurred, xx, yy, xy;
        cv::GaussianBlur(level, blurred, {0, 0}, sigma);
        cv::Sobel(blurred, xx, CV_32F, 2, 0, 3);
        cv::Sobel(blurred, yy, CV_32F, 0, 2, 3);
        cv::Sobel(blurred, xy, CV_32F, 1, 1, 3);
        const cv::Mat trace = xx + yy, difference = xx - yy;
        cv::Mat root;
        cv::sqrt(difference.mul(difference) + 4.0 * xy.mul(xy), root);
        // Scale-normalised, so one threshold fits all three scales.
        planes.push_back((trace + root) * (0.5 * sigma * sigma));
        planes.push_back((trace - root) * (0.5 * sigma * sigma));
    }

    for (const int window : {21, 5}) {
        cv::Mat median, residual;
        cv::medianBlur(grey, median, window);
        cv::subtract(grey, median, residual, cv::noArray(), CV_32F);
        planes.push_back(residual);
    }

    const cv::Mat busy = wideDeviation + 2.0;
    for (const int i : {1, 3, 5}) {
        planes.push_back(lightTops[static_cast<std::size_t>(i)] / busy);
        planes.push_back(darkTops[static_cast<std::size_t>(i)] / busy);
    }

    cv::Mat sideGround;
    cv::GaussianBlur(level, sideGround, {0, 0}, 1.0);
    for (const double distance : {3.0, 6.0}) {
        cv::Mat ridge, sides;
        ridgeAndSides(sideGround, distance, ridge, sides);
        planes.push_back(ridge);
        planes.push_back(sides);
    }

    // Damage takes the colour out of what it covers: how much less colourful the pixel is than
    // its neighbourhood, and how far its hue and saturation stand from the neighbourhood's.
    // The 15-pixel medians see past the widest scratch and most specks.
    cv::Mat spread8, spreadAround;
    planes[1].convertTo(spread8, CV_8U);
    cv::medianBlur(spread8, spreadAround, 15);
    cv::Mat spreadDrop;
    cv::subtract(spreadAround, spread8, spreadDrop, cv::noArray(), CV_32F);
    planes.push_back(spreadDrop);
    // OpenCV builds its 8-bit Lab tables on first use without a lock; the tiles convert at
    // once on several threads, so the first conversion is made here, once, under a static's guard.
    static const bool labTablesBuilt = [] {
        cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar::all(128)), out;
        cv::cvtColor(pixel, out, cv::COLOR_BGR2Lab);
        return true;
    }();
    (void)labTablesBuilt;
    cv::Mat lab, labAround;
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    cv::medianBlur(lab, labAround, 15);
    cv::Mat labF, labAroundF;
    lab.convertTo(labF, CV_32F);
    labAround.convertTo(labAroundF, CV_32F);
    cv::Mat here[3], around[3];
    cv::split(labF, here);
    cv::split(labAroundF, around);
    cv::Mat chromaShift;
    cv::magnitude(here[1] - around[1], here[2] - around[2], chromaShift);
    planes.push_back(chromaShift);

    candidates = strongest > kCandidateContrast;
    return interleave(planes);
}

cv::Mat damageContextFeatures(const cv::Mat& likelihood) {
    if (likelihood.empty() || likelihood.type() != CV_32FC1)
        throw std::invalid_argument("damageContextFeatures: needs a non-empty CV_32FC1 map");
    std::vector<cv::Mat> planes;
    planes.reserve(kContextFeatureCount);
    planes.push_back(likelihood);
    // 31 and 61: how crowded the neighbourhood is (mortar, hair, grain answer all over it).
    for (const int size : {3, 7, 15, 31, 61}) {
        cv::Mat mean;
        cv::blur(likelihood, mean, {size, size});
        planes.push_back(mean);
    }
    const std::vector<SegmentKernels>& kernels = allSegmentKernels();
    for (std::size_t l = 0; l < kSegmentLengths.size(); ++l) {
        cv::Mat best(likelihood.size(), CV_32F, cv::Scalar(0.0f));
        cv::Mat worst(likelihood.size(), CV_32F, cv::Scalar(1.0f));
        cv::Mat bothSides(likelihood.size(), CV_32F, cv::Scalar(0.0f));
        for (int d = 0; d < kDirections; ++d) {
            const SegmentKernels& k = kernels[l * kDirections + static_cast<std::size_t>(d)];
            cv::Mat whole, before, after;
            cv::filter2D(likelihood, whole, CV_32F, k.whole);
            cv::filter2D(likelihood, before, CV_32F, k.before);
            cv::filter2D(likelihood, after, CV_32F, k.after);
            best = cv::max(best, whole);
            worst = cv::min(worst, whole);
            bothSides = cv::max(bothSides, cv::min(before, after));
        }
        planes.push_back(best);
        planes.push_back(best - worst);
        planes.push_back(bothSides);
    }
    return interleave(planes);
}

}  // namespace lumora::service
