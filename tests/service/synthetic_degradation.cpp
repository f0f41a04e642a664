/*
 * Applies contrast loss, colour casts and noise of a set amount to 8-bit BGR images and scores a
 * result against its reference. degrade chains the three steps, each returning a new image rounded
 * and clipped to 8 bits, so what one step clips is lost to the next. The random state lives within
 * one addIsoNoise call, where the order of draws decides the image.
 */
#include "tests/service/synthetic_degradation.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace lumora::service::test {

double RandomSource::uniform() {
    // 32 random bits centred in their cell: never exactly 0 or 1, so log() below is finite.
    return (static_cast<double>(engine_()) + 0.5) / 4294967296.0;
}

double RandomSource::normal() {
    if (hasSpare_) {
        hasSpare_ = false;
        return spare_;
    }
    // Radius is drawn before angle in its own statement to fix the order. The smallest uniform()
    // is 2^-33, so the radius stays below about 6.8.
    const double radius = std::sqrt(-2.0 * std::log(uniform()));
    const double angle = 2.0 * std::numbers::pi * uniform();
    spare_ = radius * std::sin(angle);
    hasSpare_ = true;
    return radius * std::cos(angle);
}

namespace {

void requireBgr(const cv::Mat& bgr) {
    if (bgr.empty() || bgr.type() != CV_8UC3)
        throw std::invalid_argument("synthetic degradation needs a non-empty CV_8UC3 image");
}

}  // namespace

cv::Mat addIsoNoise(const cv::Mat& bgr, const IsoNoise& noise, std::uint32_t seed) {
    requireBgr(bgr);
    RandomSource random(seed);
    const double dependence = std::clamp(noise.signalDependence, 0.0, 1.0);
    const double share = std::clamp(noise.chromaShare, 0.0, 1.0);
    const double floor = 1.0 - dependence;
    const double midVariance = floor + dependence * 0.5;
    // With dependence 0.6 the variance factor runs from 0.4 at black to 1 at white, over 0.7 at
    // mid grey: sigma 15 becomes about 11.3 and 17.9. midVariance is at least 0.5, so the division
    // is valid.
    auto sigmaAt = [&](double v) {
        return noise.sigma * std::sqrt((floor + dependence * v / 255.0) / midVariance);
    };
    // Square roots because variances add: the squared weights sum to 1, so chromaShare moves noise
    // between shared and own draws without changing its total on a grey pixel.
    const double sharedWeight = std::sqrt(1.0 - share);
    const double ownWeight = std::sqrt(share);

    // Coarse colour noise: one draw per channel at the corners of 4 x 4 cells, interpolated
    // bilinearly here (not by a library resize, whose rounding may change between versions).
    constexpr int kCell = 4;
    cv::Mat corners;
    if (noise.blotch > 0) {
        // Interpolation reads corner cy + 1, so 9 rows (cy up to 2) need corners 0 to 3: 9 / 4 + 2
        // = 4.
        corners.create(bgr.rows / kCell + 2, bgr.cols / kCell + 2, CV_64FC3);
        for (int y = 0; y < corners.rows; ++y)
            for (int x = 0; x < corners.cols; ++x)
                for (int c = 0; c < 3; ++c) corners.at<cv::Vec3d>(y, x)[c] = random.normal();
    }
    auto blotchAt = [&](int y, int x) {
        const int cy = y / kCell, cx = x / kCell;
        const double fy = (y % kCell) / static_cast<double>(kCell);
        const double fx = (x % kCell) / static_cast<double>(kCell);
        const cv::Vec3d& a = corners.at<cv::Vec3d>(cy, cx);
        const cv::Vec3d& b = corners.at<cv::Vec3d>(cy, cx + 1);
        const cv::Vec3d& c = corners.at<cv::Vec3d>(cy + 1, cx);
        const cv::Vec3d& d = corners.at<cv::Vec3d>(cy + 1, cx + 1);
        return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
    };

    cv::Mat out(bgr.size(), CV_8UC3);
    for (int y = 0; y < bgr.rows; ++y) {
        const cv::Vec3b* src = bgr.ptr<cv::Vec3b>(y);
        cv::Vec3b* dst = out.ptr<cv::Vec3b>(y);
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b p = src[x];
            const double luma = 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
            const double shared = random.normal() * sigmaAt(luma);
            const cv::Vec3d blotch = corners.empty() ? cv::Vec3d() : blotchAt(y, x);
            for (int c = 0; c < 3; ++c) {
                // The own draw is taken even at weight 0, so changing chromaShare keeps the random
                // sequence. Turning blotch on does shift it, as the corners are drawn first.
                const double v = p[c] + sharedWeight * shared +
                                 ownWeight * sigmaAt(p[c]) * random.normal() +
                                 noise.blotch * noise.sigma * blotch[c];
                dst[x][c] = cv::saturate_cast<uchar>(v);
            }
        }
    }
    return out;
}

cv::Mat applyCast(const cv::Mat& bgr, const cv::Vec3d& gains) {
    requireBgr(bgr);
    cv::Mat out;
    cv::multiply(bgr, cv::Scalar(gains[0], gains[1], gains[2]), out, 1.0, CV_8UC3);
    return out;
}

cv::Mat compressContrast(const cv::Mat& bgr, double keep) {
    requireBgr(bgr);
    cv::Mat out;
    // keep 0.6 adds 51, mapping 0 to 51 and 255 to 204.
    bgr.convertTo(out, CV_8UC3, keep, 127.5 * (1.0 - keep));
    return out;
}

cv::Mat degrade(const cv::Mat& bgr, const Degradation& degradation, std::uint32_t seed) {
    requireBgr(bgr);
    // The clone keeps the result from sharing pixels with the input when no step runs.
    cv::Mat out = bgr.clone();
    if (degradation.contrastKeep != 1) out = compressContrast(out, degradation.contrastKeep);
    if (degradation.gains != cv::Vec3d(1, 1, 1)) out = applyCast(out, degradation.gains);
    if (degradation.noisy) out = addIsoNoise(out, degradation.noise, seed);
    return out;
}

double psnr(const cv::Mat& reference, const cv::Mat& test) {
    if (reference.size() != test.size() || reference.type() != test.type())
        throw std::invalid_argument("psnr needs images of the same size and type");
    const double mse = [&] {
        cv::Mat diff;
        cv::absdiff(reference, test, diff);
        // Widened before squaring, since 8-bit products would saturate from a difference of 16 on.
        diff.convertTo(diff, CV_64F);
        const cv::Scalar sums = cv::sum(diff.mul(diff));
        return (sums[0] + sums[1] + sums[2] + sums[3]) /
               (static_cast<double>(reference.total()) * reference.channels());
    }();
    if (mse <= 0) return 99.0;
    // One level of error in every sample gives mse 1, about 48.1 dB. The cap also makes tiny
    // errors score 99.
    return std::min(99.0, 10.0 * std::log10(255.0 * 255.0 / mse));
}

}  // namespace lumora::service::test
