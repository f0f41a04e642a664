#include "service/enhancer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <stdexcept>
#include <vector>

namespace lumora::service {
namespace {

// 0 below `from`, 1 above `to`, smooth in between (from > to gives a falling step).
double smoothStep(double from, double to, double x) {
    const double t = std::clamp((x - from) / (to - from), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// ---------------------------------------------------------------------------------------------
// Noise level

// Immerkaer's Laplacian difference, scaled so that white noise of sigma s gives responses of
// standard deviation s; natural image structure mostly cancels in it.
constexpr int kNoiseBlock = 8;
// Noise is read from the flattest tenth of the blocks (texture only adds energy). For white
// noise that quantile of the block mean energy is this fraction of sigma^2 (measured once on
// 4 million samples).
constexpr double kNoiseQuantile = 0.10;
constexpr double kNoiseQuantileRatio = 0.6286;
constexpr int kNoiseMinBlocks = 16;

// Noise sigma of a CV_32F plane; `usable` (CV_8U, 255 where the pixel and its neighbours are
// unclipped) keeps saturated areas, which carry no noise, out of the estimate.
double planeNoiseSigma(const cv::Mat& plane, const cv::Mat& usable) {
    if (plane.rows < 3 || plane.cols < 3) return 0;
    const cv::Mat kernel =
        (cv::Mat_<float>(3, 3) << 1, -2, 1, -2, 4, -2, 1, -2, 1) / 6.0f;
    cv::Mat response;
    cv::filter2D(plane, response, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    const cv::Mat energy = response.mul(response);

    const int blocksX = (plane.cols - 2) / kNoiseBlock;
    const int blocksY = (plane.rows - 2) / kNoiseBlock;
    if (blocksX * blocksY >= kNoiseMinBlocks) {
        const cv::Rect area(1, 1, blocksX * kNoiseBlock, blocksY * kNoiseBlock);
        cv::Mat blockEnergy, blockUsable, usableF;
        usable(area).convertTo(usableF, CV_32F, 1.0 / 255.0);
        // Exact block means: the scale factor is a whole number.
        cv::resize(energy(area), blockEnergy, cv::Size(blocksX, blocksY), 0, 0, cv::INTER_AREA);
        cv::resize(usableF, blockUsable, cv::Size(blocksX, blocksY), 0, 0, cv::INTER_AREA);
        std::vector<float> values;
        values.reserve(static_cast<std::size_t>(blocksX) * blocksY);
        for (int y = 0; y < blocksY; ++y) {
            const float* e = blockEnergy.ptr<float>(y);
            const float* u = blockUsable.ptr<float>(y);
            for (int x = 0; x < blocksX; ++x)
                if (u[x] > 0.999f) values.push_back(e[x]);
        }
        if (static_cast<int>(values.size()) >= kNoiseMinBlocks) {
            const auto k = static_cast<std::ptrdiff_t>(kNoiseQuantile * values.size());
            std::nth_element(values.begin(), values.begin() + k, values.end());
            return std::sqrt(values[k] / kNoiseQuantileRatio);
        }
    }
    // Too small or too clipped for blocks: the median absolute response of usable pixels.
    std::vector<float> magnitudes;
    for (int y = 1; y + 1 < plane.rows; ++y) {
        const float* r = response.ptr<float>(y);
        const uchar* u = usable.ptr<uchar>(y);
        for (int x = 1; x + 1 < plane.cols; ++x)
            if (u[x]) magnitudes.push_back(std::abs(r[x]));
    }
    if (magnitudes.size() < 9) return 0;
    const auto mid = static_cast<std::ptrdiff_t>(magnitudes.size() / 2);
    std::nth_element(magnitudes.begin(), magnitudes.begin() + mid, magnitudes.end());
    return 1.4826 * magnitudes[mid];
}

// ---------------------------------------------------------------------------------------------
// Denoising

// Luma and chroma as in OpenCV's 8-bit YCrCb, but in float and without rounding.
constexpr double kCr = 0.713;
constexpr double kCb = 0.564;
constexpr double kLumaFloor = 2.5;    // below this the photo counts as clean
constexpr double kChromaFloor = 1.5;  // chroma noise at half size
// Filter strength h = sigma * (kStrengthBase - kStrengthSlope * sigma): heavier noise needs
// relatively less, as more of it is averaged away by the many similar patches it leaves.
constexpr double kLumaStrength = 1.1;
constexpr double kLumaStrengthSlope = 0.0135;
constexpr int kTemplate = 7;
constexpr double kChromaStrength = 1.3;

struct NoiseLevels {
    double perChannel = 0;
    double luma = 0;
    double chroma = 0;
};

cv::Mat halfSize(const cv::Mat& m) {
    cv::Mat out;
    cv::resize(m, out, cv::Size((m.cols + 1) / 2, (m.rows + 1) / 2), 0, 0, cv::INTER_AREA);
    return out;
}

// Non-local means on an 8-bit plane set, with a search window that keeps large photos fast.
cv::Mat nonLocalMeans(const cv::Mat& src8, double h) {
    const int search = src8.total() > 1'200'000 ? 15 : 21;
    cv::Mat out;
    cv::fastNlMeansDenoising(src8, out, std::vector<float>{static_cast<float>(h)}, kTemplate, search,
                             cv::NORM_L2);
    return out;
}

// Where the removed part `delta` (clean - noisy) holds clearly more than noise, part of it was
// structure: give that part back (a local Wiener gain on the removed signal).
constexpr double kRestoreWindow = 7;
constexpr double kRestoreNoise = 1.0;

void restoreStructure(cv::Mat& delta, double sigma) {
    if (kRestoreNoise <= 0) return;
    cv::Mat power;
    const int w = static_cast<int>(kRestoreWindow);
    cv::boxFilter(delta.mul(delta), power, CV_32F, cv::Size(w, w), cv::Point(-1, -1), true,
                  cv::BORDER_REFLECT);
    const double noise = kRestoreNoise * sigma * sigma;
    cv::Mat keep;  // fraction of delta to apply: noise / power, at most 1
    cv::divide(noise, cv::max(power, noise * 1e-3), keep);
    keep = cv::min(keep, 1.0);
    delta = delta.mul(keep);
}

// Denoises `bgr` (CV_32FC3, 0..255) in place; returns the measured levels.
NoiseLevels denoise(cv::Mat& bgr, const cv::Mat& usable, EnhanceReport& report) {
    std::vector<cv::Mat> ch;
    cv::split(bgr, ch);
    NoiseLevels levels;
    double sum2 = 0;
    for (const cv::Mat& c : ch) {
        const double s = planeNoiseSigma(c, usable);
        sum2 += s * s;
    }
    levels.perChannel = std::sqrt(sum2 / 3);

    cv::Mat y = 0.114f * ch[0] + 0.587f * ch[1] + 0.299f * ch[2];
    cv::Mat cr = (ch[2] - y) * kCr;
    cv::Mat cb = (ch[0] - y) * kCb;
    levels.luma = planeNoiseSigma(y, usable);

    cv::Mat usableHalf;
    cv::erode(usable, usableHalf, cv::Mat());
    usableHalf = halfSize(usableHalf);
    usableHalf = usableHalf > 254;
    const cv::Mat crHalf = halfSize(cr), cbHalf = halfSize(cb);
    const double sCr = planeNoiseSigma(crHalf, usableHalf);
    const double sCb = planeNoiseSigma(cbHalf, usableHalf);
    levels.chroma = std::sqrt(0.5 * (sCr * sCr + sCb * sCb));

    report.noiseSigma = levels.perChannel;
    report.lumaNoiseSigma = levels.luma;
    report.chromaNoiseSigma = levels.chroma;

    cv::Mat dY, dCr, dCb;
    if (levels.luma >= kLumaFloor) {
        cv::Mat y8;
        y.convertTo(y8, CV_8U);
        const double h = levels.luma * (kLumaStrength - kLumaStrengthSlope * levels.luma);
        const cv::Mat clean = nonLocalMeans(y8, h);
        clean.convertTo(dY, CV_32F);
        dY -= y;
        restoreStructure(dY, levels.luma);
    }
    if (levels.chroma >= kChromaFloor) {
        cv::Mat half, half8;
        cv::merge(std::vector<cv::Mat>{crHalf, cbHalf}, half);
        half.convertTo(half8, CV_8U, 1.0, 128.0);
        const cv::Mat clean = nonLocalMeans(half8, kChromaStrength * levels.chroma);
        cv::Mat cleanF, full;
        clean.convertTo(cleanF, CV_32F, 1.0, -128.0);
        cv::resize(cleanF, full, bgr.size(), 0, 0, cv::INTER_LINEAR);
        std::vector<cv::Mat> c2;
        cv::split(full, c2);
        dCr = c2[0] - cr;
        dCb = c2[1] - cb;
    }
    if (dY.empty() && dCr.empty()) return levels;
    if (dY.empty()) dY = cv::Mat::zeros(bgr.size(), CV_32F);
    if (dCr.empty()) {
        dCr = cv::Mat::zeros(bgr.size(), CV_32F);
        dCb = dCr;
    }
    // Back to B, G, R through the inverse transform of the change only, so untouched planes
    // lose nothing to rounding.
    ch[0] += dY + (1.0 / kCb) * dCb;
    ch[1] += dY - (0.299 / 0.587 / kCr) * dCr - (0.114 / 0.587 / kCb) * dCb;
    ch[2] += dY + (1.0 / kCr) * dCr;
    cv::merge(ch, bgr);
    report.denoised = true;
    return levels;
}

// ---------------------------------------------------------------------------------------------
// Colour cast

constexpr double kGamma = 2.2;         // power-law linearisation: a gain stays a gain
constexpr int kCastSide = 256;         // estimators run on a photo this size
constexpr int kCastMinPixels = 64;
constexpr double kAgreeFull = 0.05;    // estimator spread (log units) for full confidence
constexpr double kAgreeNone = 0.12;    // ... and for none
constexpr double kCastDeadZone = 0.10;  // casts below this are left alone
constexpr double kCastFull = 0.22;      // ... and above this removed in full
constexpr double kSceneColourFrom = 0.55;  // larger "casts" are more likely scene colour
constexpr double kSceneColourTo = 0.80;
constexpr double kMaxCorrection = 0.5;

cv::Vec2d logChroma(const cv::Vec3d& bgr) {
    return {std::log(bgr[2] / bgr[1]), std::log(bgr[0] / bgr[1])};
}

struct CastEstimate {
    bool valid = false;
    cv::Vec2d cast{0, 0};  // log(R/G), log(B/G) of the illuminant, gamma-encoded units
    double spread = 1;
};

CastEstimate estimateCast(const cv::Mat& bgrF) {
    CastEstimate result;
    cv::Mat small;
    const double scale = static_cast<double>(kCastSide) / std::max(bgrF.rows, bgrF.cols);
    if (scale < 1)
        cv::resize(bgrF, small, cv::Size(), scale, scale, cv::INTER_AREA);
    else
        small = bgrF;
    small = cv::max(small, 0.0);

    std::vector<cv::Mat> ch;
    cv::split(small, ch);
    cv::Mat lo = cv::min(cv::min(ch[0], ch[1]), ch[2]);
    cv::Mat hi = cv::max(cv::max(ch[0], ch[1]), ch[2]);
    cv::Mat clipped = hi >= 250.0;
    cv::dilate(clipped, clipped, cv::Mat(), cv::Point(-1, -1), 2);
    const cv::Mat candidate = (lo >= 12.0) & ~clipped;
    const int count = cv::countNonZero(candidate);
    if (count < kCastMinPixels) return result;

    cv::Mat linear;
    cv::pow(small * (1.0 / 255.0), kGamma, linear);
    cv::Mat blurred, gx, gy;
    cv::GaussianBlur(linear, blurred, cv::Size(0, 0), 1.0);
    cv::Sobel(blurred, gx, CV_32F, 1, 0);
    cv::Sobel(blurred, gy, CV_32F, 0, 1);

    cv::Vec3d mean(0, 0, 0), p4(0, 0, 0), edge1(0, 0, 0), edge6(0, 0, 0);
    std::vector<float> brightness;
    brightness.reserve(count);
    for (int y = 0; y < linear.rows; ++y) {
        const uchar* c = candidate.ptr<uchar>(y);
        const cv::Vec3f* p = linear.ptr<cv::Vec3f>(y);
        const cv::Vec3f* a = gx.ptr<cv::Vec3f>(y);
        const cv::Vec3f* b = gy.ptr<cv::Vec3f>(y);
        for (int x = 0; x < linear.cols; ++x) {
            if (!c[x]) continue;
            for (int k = 0; k < 3; ++k) {
                const double v = p[x][k];
                const double g2 = static_cast<double>(a[x][k]) * a[x][k] +
                                  static_cast<double>(b[x][k]) * b[x][k];
                mean[k] += v;
                p4[k] += v * v * v * v;
                edge1[k] += std::sqrt(g2);
                edge6[k] += g2 * g2 * g2;
            }
            brightness.push_back(p[x][0] + p[x][1] + p[x][2]);
        }
    }
    cv::Vec3d bright(0, 0, 0);
    {
        std::vector<float> sorted = brightness;
        const auto k = static_cast<std::ptrdiff_t>(sorted.size() * 97 / 100);
        std::nth_element(sorted.begin(), sorted.begin() + k, sorted.end());
        const float threshold = sorted[k];
        for (int y = 0; y < linear.rows; ++y) {
            const uchar* c = candidate.ptr<uchar>(y);
            const cv::Vec3f* p = linear.ptr<cv::Vec3f>(y);
            for (int x = 0; x < linear.cols; ++x)
                if (c[x] && p[x][0] + p[x][1] + p[x][2] >= threshold) bright += cv::Vec3d(p[x]);
        }
    }
    for (int k = 0; k < 3; ++k) {
        p4[k] = std::pow(p4[k], 0.25);
        edge6[k] = std::pow(edge6[k], 1.0 / 6.0);
    }
    std::array<cv::Vec3d, 5> estimates{mean, p4, edge1, edge6, bright};
    std::array<cv::Vec2d, 5> chroma;
    for (std::size_t i = 0; i < estimates.size(); ++i) {
        const cv::Vec3d& e = estimates[i];
        if (e[0] <= 1e-12 || e[1] <= 1e-12 || e[2] <= 1e-12) return result;
        chroma[i] = logChroma(e) * (1.0 / kGamma);
    }
    // Consensus: the per-axis median; the spread is the second largest distance to it, so one
    // estimator may disagree.
    std::array<double, 5> us, vs, dist;
    for (std::size_t i = 0; i < 5; ++i) {
        us[i] = chroma[i][0];
        vs[i] = chroma[i][1];
    }
    std::sort(us.begin(), us.end());
    std::sort(vs.begin(), vs.end());
    result.cast = {us[2], vs[2]};
    for (std::size_t i = 0; i < 5; ++i) dist[i] = cv::norm(chroma[i] - result.cast);
    std::sort(dist.begin(), dist.end());
    result.spread = dist[3];
    result.valid = true;
    return result;
}

// Removes a confident, moderate-to-large cast from `bgr` (CV_32FC3) in place.
void removeCast(cv::Mat& bgr, EnhanceReport& report) {
    const CastEstimate estimate = estimateCast(bgr);
    if (!estimate.valid) return;
    const double magnitude = cv::norm(estimate.cast);
    const double confidence = smoothStep(kAgreeNone, kAgreeFull, estimate.spread);
    const double strength = confidence * smoothStep(kCastDeadZone, kCastFull, magnitude) *
                            smoothStep(kSceneColourTo, kSceneColourFrom, magnitude);
    report.castEstimate = estimate.cast;
    report.castConfidence = confidence;
    report.castStrength = strength;
    cv::Vec2d applied = estimate.cast * strength;
    const double appliedNorm = cv::norm(applied);
    if (appliedNorm > kMaxCorrection) applied *= kMaxCorrection / appliedNorm;
    if (cv::norm(applied) < 0.01) return;
    // Gains undo the cast; their geometric mean is 1 so the exposure stays.
    cv::Vec3d gains(std::exp(-applied[1]), 1.0, std::exp(-applied[0]));
    const double norm = std::cbrt(gains[0] * gains[1] * gains[2]);
    gains /= norm;
    cv::multiply(bgr, cv::Scalar(gains[0], gains[1], gains[2]), bgr);
    report.gains = gains;
    report.castRemoved = true;
}

// ---------------------------------------------------------------------------------------------
// Contrast

// A photo whose tones were pulled toward mid grey lacks both its darks and its lights. Some
// clean photos (textures, mist) look the same, so the stretch is capped to what such a photo
// survives nearly unchanged.
constexpr double kGapSome = 25;  // missing tone range at both ends (0..255) that starts a stretch
constexpr double kGapFull = 50;  // ... and that gives the full stretch
constexpr double kTargetSpread = 239;
constexpr double kMaxStretch = 1.15;
constexpr double kSoftKnee = 10;

// Returns the 256-entry tone curve, or an empty matrix when the contrast is normal. The tone
// range is that of any channel, so a saturated scene that reaches the ends in one channel only
// (a sunset) counts as full range.
cv::Mat contrastCurve(const cv::Mat& bgr8, EnhanceReport& report) {
    if (bgr8.total() < 16) return {};
    std::array<std::array<double, 256>, 3> hist{};
    double sum = 0;
    for (int y = 0; y < bgr8.rows; ++y) {
        const cv::Vec3b* p = bgr8.ptr<cv::Vec3b>(y);
        for (int x = 0; x < bgr8.cols; ++x) {
            for (int c = 0; c < 3; ++c) hist[c][p[x][c]] += 1;
            sum += 0.114 * p[x][0] + 0.587 * p[x][1] + 0.299 * p[x][2];
        }
    }
    const double total = static_cast<double>(bgr8.total());
    auto percentile = [&](int c, double q) {
        double acc = 0;
        for (int i = 0; i < 256; ++i) {
            acc += hist[c][i];
            if (acc >= q * total) return static_cast<double>(i);
        }
        return 255.0;
    };
    double lo = 255, hi = 0;
    for (int c = 0; c < 3; ++c) {
        lo = std::min(lo, percentile(c, 0.005));
        hi = std::max(hi, percentile(c, 0.995));
    }
    const double spread = hi - lo;
    report.contrastSpread = spread;
    if (spread < 1) return {};
    const double evidence = std::min(lo, 255 - hi);
    const double weight = smoothStep(kGapSome, kGapFull, evidence);
    const double stretch =
        1 + weight * (std::clamp(kTargetSpread / spread, 1.0, kMaxStretch) - 1);
    if (stretch < 1.01) return {};

    // About a pivot between mid grey (where a pulled-in photo was pulled to) and the mean
    // (which a contrast change should keep), shifted when an end would leave the range.
    const double pivot = 0.5 * (127.5 + sum / total);
    const double room = 2;
    double offset = 0;
    const double newLo = pivot + stretch * (lo - pivot);
    const double newHi = pivot + stretch * (hi - pivot);
    if (newLo < room) offset = room - newLo;
    if (newHi > 255 - room) offset = (255 - room) - newHi;

    cv::Mat curve(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i) {
        double v = pivot + stretch * (i - pivot) + offset;
        if (v < kSoftKnee)
            v = kSoftKnee * std::exp((v - kSoftKnee) / kSoftKnee);
        else if (v > 255 - kSoftKnee)
            v = 255 - kSoftKnee * std::exp(-(v - (255 - kSoftKnee)) / kSoftKnee);
        curve.at<uchar>(i) = cv::saturate_cast<uchar>(v);
    }
    report.contrastStretch = stretch;
    report.contrastRestored = true;
    return curve;
}

}  // namespace

cv::Mat enhancePhoto(const cv::Mat& bgr, EnhanceReport* report) {
    if (bgr.empty() || bgr.type() != CV_8UC3)
        throw std::invalid_argument("enhancePhoto needs a non-empty CV_8UC3 image");
    EnhanceReport local;
    EnhanceReport& r = report ? *report : local;
    r = EnhanceReport{};

    // Pixels whose 3 x 3 neighbourhood has no clipped channel.
    cv::Mat usable;
    {
        std::vector<cv::Mat> ch;
        cv::split(bgr, ch);
        const cv::Mat lo = cv::min(cv::min(ch[0], ch[1]), ch[2]);
        const cv::Mat hi = cv::max(cv::max(ch[0], ch[1]), ch[2]);
        cv::Mat clipped = (lo == 0) | (hi == 255);
        cv::dilate(clipped, clipped, cv::Mat());
        usable = ~clipped;
    }

    cv::Mat work;
    bgr.convertTo(work, CV_32FC3);
    denoise(work, usable, r);
    removeCast(work, r);

    cv::Mat out;
    work.convertTo(out, CV_8UC3);
    const cv::Mat curve = contrastCurve(out, r);
    if (!curve.empty()) cv::LUT(out, curve, out);
    return out;
}

}  // namespace lumora::service
