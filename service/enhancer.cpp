#include "service/enhancer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <stdexcept>
#include <utility>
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

// Both readings below use Immerkaer's Laplacian difference, scaled so that white noise of sigma
// s gives responses of standard deviation s; smooth image structure cancels in it.
//  - Fine: the energy of the flattest tenth of 8 x 8 blocks. Right on noise, but a photo that
//    is fine texture everywhere (grass, wood grain) reads as noisy.
//  - Two-scale: halving the plane (2 x 2 means) leaves a quarter of white noise's energy but
//    about all of natural texture's, which is roughly scale-invariant. Over the 16 x 16 blocks
//    with the least energy at half size, 4/3 (fine - half) is the noise alone. It reads a bit
//    low where the finest scale is soft.
// The estimate is the smaller of the fine reading and the two-scale one given some slack.
constexpr int kFineBlock = 8;
constexpr double kFineQuantile = 0.10;
// For white noise, the quantile of the block energy is this fraction of sigma^2 (measured once
// on 4 million samples).
constexpr double kFineQuantileRatio = 0.6286;
constexpr int kTwoScaleBlock = 16;
constexpr double kTwoScaleShare = 0.20;    // share of blocks, those with least half-size energy
constexpr double kTwoScaleRatio = 1.1206;  // its reading on white noise, over sigma^2 (measured)
constexpr double kTwoScaleSlack = 0.85;
constexpr int kNoiseMinBlocks = 16;
constexpr int kTwoScaleMinBlocks = 8;
constexpr double kTwoScaleUsable = 0.95;

cv::Mat laplacianResponse(const cv::Mat& plane) {
    const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 1, -2, 1, -2, 4, -2, 1, -2, 1) / 6.0f;
    cv::Mat response;
    cv::filter2D(plane, response, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    return response;
}

// Means of `m` over `count` whole blocks of side `side` from `origin` (exact: the scale is a
// whole number).
void blockMeans(const cv::Mat& m, cv::Point origin, int side, cv::Size count, cv::Mat& means) {
    const cv::Rect area(origin, cv::Size(count.width * side, count.height * side));
    cv::resize(m(area), means, count, 0, 0, cv::INTER_AREA);
}

// Blocks of which at least `share` of the pixels are usable.
cv::Mat usableBlocks(const cv::Mat& usable, cv::Point origin, int side, cv::Size count,
                     double share) {
    cv::Mat usableF, means;
    usable.convertTo(usableF, CV_32F, 1.0 / 255.0);
    blockMeans(usableF, origin, side, count, means);
    return means >= share - 1e-4;
}

// Noise sigma of a CV_32F plane; `usable` (CV_8U, 255 where the pixel and its neighbours are
// unclipped) keeps saturated areas, which carry no noise, out of the estimate.
double planeNoiseSigma(const cv::Mat& plane, const cv::Mat& usable) {
    if (plane.rows < 3 || plane.cols < 3) return 0;
    const cv::Mat response = laplacianResponse(plane);
    const cv::Mat energy = response.mul(response);

    const cv::Size fineCount((plane.cols - 2) / kFineBlock, (plane.rows - 2) / kFineBlock);
    std::vector<float> fineValues;
    if (fineCount.area() >= kNoiseMinBlocks) {
        cv::Mat means;
        blockMeans(energy, {1, 1}, kFineBlock, fineCount, means);
        const cv::Mat ok = usableBlocks(usable, {1, 1}, kFineBlock, fineCount, 1.0);
        for (int y = 0; y < fineCount.height; ++y)
            for (int x = 0; x < fineCount.width; ++x)
                if (ok.at<uchar>(y, x)) fineValues.push_back(means.at<float>(y, x));
    }
    if (static_cast<int>(fineValues.size()) < kNoiseMinBlocks) {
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
    const auto k = static_cast<std::ptrdiff_t>(kFineQuantile * fineValues.size());
    std::nth_element(fineValues.begin(), fineValues.begin() + k, fineValues.end());
    const double fine = std::sqrt(fineValues[k] / kFineQuantileRatio);

    const cv::Size twoCount((plane.cols - 4) / kTwoScaleBlock, (plane.rows - 4) / kTwoScaleBlock);
    if (twoCount.area() < kTwoScaleMinBlocks) return fine;
    cv::Mat half;
    cv::resize(plane(cv::Rect(0, 0, plane.cols & ~1, plane.rows & ~1)), half,
               cv::Size(plane.cols / 2, plane.rows / 2), 0, 0, cv::INTER_AREA);
    const cv::Mat halfResponse = laplacianResponse(half);
    cv::Mat fineMeans, halfMeans;
    blockMeans(energy, {2, 2}, kTwoScaleBlock, twoCount, fineMeans);
    blockMeans(halfResponse.mul(halfResponse), {1, 1}, kTwoScaleBlock / 2, twoCount, halfMeans);
    // A few clipped pixels barely move a difference of energies: blocks need not be spotless.
    const cv::Mat ok = usableBlocks(usable, {2, 2}, kTwoScaleBlock, twoCount, kTwoScaleUsable);
    std::vector<std::pair<float, float>> pairs;  // (half-size energy, fine energy)
    for (int y = 0; y < twoCount.height; ++y)
        for (int x = 0; x < twoCount.width; ++x)
            if (ok.at<uchar>(y, x))
                pairs.emplace_back(halfMeans.at<float>(y, x), fineMeans.at<float>(y, x));
    if (static_cast<int>(pairs.size()) < kTwoScaleMinBlocks) return fine;
    std::sort(pairs.begin(), pairs.end());
    const std::size_t n =
        std::max<std::size_t>(4, static_cast<std::size_t>(kTwoScaleShare * pairs.size()));
    double fineSum = 0, halfSum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        halfSum += pairs[i].first;
        fineSum += pairs[i].second;
    }
    const double twoScale2 = (fineSum - halfSum) / n * (4.0 / 3.0) / kTwoScaleRatio;
    const double twoScale = std::sqrt(std::max(0.0, twoScale2));
    return std::min(fine, twoScale / kTwoScaleSlack);
}

// ---------------------------------------------------------------------------------------------
// Denoising

// Luma and chroma as in OpenCV's 8-bit YCrCb, but in float and without rounding.
constexpr double kCr = 0.713;
constexpr double kCb = 0.564;
constexpr double kLumaFloor = 1.8;    // below this the photo counts as clean
constexpr double kChromaFloor = 1.0;  // chroma noise at half size
// Luma filter strength h = sigma * (kLumaStrength - kLumaStrengthSlope * sigma), at least
// kLumaStrengthMin * sigma: heavier noise needs relatively less, as more of it averages out over
// the many patches that then look alike.
constexpr double kLumaStrength = 1.1;
constexpr double kLumaStrengthSlope = 0.0135;
constexpr double kLumaStrengthMin = 0.6;
constexpr int kTemplate = 5;
constexpr int kSearch = 21;
constexpr double kChromaStrength = 0.9;

struct NoiseLevels {
    double perChannel = 0;
    double luma = 0;
    double chroma = 0;  // at half size
};

cv::Mat halfSize(const cv::Mat& m) {
    cv::Mat out;
    cv::resize(m, out, cv::Size((m.cols + 1) / 2, (m.rows + 1) / 2), 0, 0, cv::INTER_AREA);
    return out;
}

// Non-local means on an 8-bit plane set, with a search window that keeps large photos fast.
cv::Mat nonLocalMeans(const cv::Mat& src8, double h) {
    const int search = src8.total() > 1200000 ? 15 : kSearch;
    cv::Mat out;
    cv::fastNlMeansDenoising(src8, out, std::vector<float>{static_cast<float>(h)}, kTemplate,
                             search, cv::NORM_L2);
    return out;
}

// Measures the noise of `bgr` (CV_32FC3, 0..255) and removes it in place when it is above the
// floors: luma at full size, chroma at half size (where its coarse blotches are fine grain),
// then upsampled; chroma detail finer than that is invisible next to luma detail.
void denoise(cv::Mat& bgr, const cv::Mat& usable, EnhanceReport& report) {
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
        const double h = levels.luma * std::max(kLumaStrengthMin,
                                                kLumaStrength - kLumaStrengthSlope * levels.luma);
        const cv::Mat clean = nonLocalMeans(y8, h);
        clean.convertTo(dY, CV_32F);
        dY -= y;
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
    if (dY.empty() && dCr.empty()) return;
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
}

// ---------------------------------------------------------------------------------------------
// Colour cast

// A cast is read as log(R/G), log(B/G) of the illuminant. The estimators cannot tell a cast
// from the scene's own colour on a photo of one hue (tan fur, a sunset, a grey photo with a
// tint), so what is removed depends on how varied the photo's colours are:
//  - nearly monochrome photos (grey with a tint): the tint is a cast, removed in full when it is
//    moderate-to-large;
//  - colourful photos: the cast is removed where it goes beyond what well-balanced photos
//    show, plus a small share of the rest. Photos are often warm or cool on purpose, rarely
//    green or magenta, so that natural region is an ellipse long on the warm-cool axis.
//    Estimators that disagree remove nothing;
//  - photos without edges (synthetic gradients) give no evidence at all.
constexpr double kGamma = 2.2;  // power-law linearisation: a gain stays a gain
constexpr int kCastSide = 256;  // estimators run on a photo this size
constexpr int kCastMinPixels = 64;
constexpr double kAgreeFull = 0.04;       // estimator spread (log units) for full confidence
constexpr double kAgreeNone = 0.09;       // ... and for none
constexpr double kMonochromeFull = 0.08;  // colour diversity (log units) of a monochrome photo
constexpr double kMonochromeNone = 0.13;  // ... and of a colourful one
constexpr double kDiversityBlur = 2.0;
constexpr double kEdgeStep = 2.0;    // luma step per pixel (0..255) that counts as an edge
constexpr double kEdgesNone = 0.08;  // share of edge pixels below which nothing is removed
constexpr double kEdgesFull = 0.20;
constexpr double kCastDeadZone = 0.10;     // tints below this are left alone
constexpr double kCastFull = 0.22;         // ... and above this removed in full
constexpr double kSceneColourFrom = 0.55;  // stronger tints are more likely toning
constexpr double kSceneColourTo = 0.80;
constexpr double kNaturalWarmCool = 0.35;      // natural region: warm-cool semi-axis
constexpr double kNaturalGreenMagenta = 0.12;  // ... and green-magenta semi-axis
// Share of a colourful photo's cast removed inside the natural region: a hedge small enough that
// a warm photo taken for a cast stays close to itself.
constexpr double kInsideShare = 0.3;
constexpr double kMaxCorrection = 0.5;
constexpr double kClipRamp = 6;  // below the top of the range, where a channel counts as clipped

cv::Vec2d logChroma(const cv::Vec3d& bgr) {
    return {std::log(bgr[2] / bgr[1]), std::log(bgr[0] / bgr[1])};
}

struct CastEstimate {
    bool valid = false;
    cv::Vec2d cast{0, 0};  // log(R/G), log(B/G) of the illuminant, gamma-encoded units
    double spread = 1;
    double diversity = 0;
    double edges = 0;
};

// `noise` is the input's noise sigma: noisy values near 0 and 255 were clipped before the
// denoiser averaged them, so such pixels are biased and left out.
CastEstimate estimateCast(const cv::Mat& bgrF, double noise) {
    CastEstimate result;
    cv::Mat small;
    const double scale = static_cast<double>(kCastSide) / std::max(bgrF.rows, bgrF.cols);
    if (scale < 1)
        cv::resize(bgrF, small, cv::Size(), scale, scale, cv::INTER_AREA);
    else
        small = bgrF.clone();
    small = cv::max(small, 0.0);  // the denoiser may undershoot a little

    std::vector<cv::Mat> ch;
    cv::split(small, ch);
    cv::Mat lo = cv::min(cv::min(ch[0], ch[1]), ch[2]);
    cv::Mat hi = cv::max(cv::max(ch[0], ch[1]), ch[2]);
    cv::Mat clipped = hi >= 250.0 - 2 * noise;
    cv::dilate(clipped, clipped, cv::Mat(), cv::Point(-1, -1), 2);
    const cv::Mat candidate = (lo >= 12.0 + 2 * noise) & ~clipped;
    // Saturated colours have one low channel: the colour measures below keep them.
    const cv::Mat exposed = (hi >= 24.0) & (lo >= 4.0) & ~clipped;
    const int exposedCount = cv::countNonZero(exposed);
    const int count = cv::countNonZero(candidate);
    if (count < kCastMinPixels || exposedCount < kCastMinPixels) return result;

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
                const double g2 =
                    static_cast<double>(a[x][k]) * a[x][k] + static_cast<double>(b[x][k]) * b[x][k];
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
    // How varied the scene's own colours are: RMS distance of pixel chroma from the consensus,
    // after a blur and weighted by squared brightness, as leftover noise makes fine and dark
    // detail's chroma unreliable.
    {
        cv::Mat smooth;
        cv::GaussianBlur(small, smooth, cv::Size(0, 0), kDiversityBlur);
        double sum2 = 0, weights = 0;
        for (int y = 0; y < smooth.rows; ++y) {
            const uchar* c = exposed.ptr<uchar>(y);
            const cv::Vec3f* p = smooth.ptr<cv::Vec3f>(y);
            for (int x = 0; x < smooth.cols; ++x) {
                if (!c[x]) continue;
                const cv::Vec3d v(p[x]);
                const double w = (v[0] + v[1] + v[2]) * (v[0] + v[1] + v[2]);
                const cv::Vec2d d = logChroma(v) - result.cast;
                sum2 += w * d.dot(d);
                weights += w;
            }
        }
        result.diversity = std::sqrt(sum2 / weights);
    }
    // Share of exposed pixels on an edge or in texture. Estimators that agree on a smooth
    // gradient (a synthetic sky) only agree on its colour.
    {
        cv::Mat luma, gradX, gradY, magnitude;
        cv::cvtColor(small, luma, cv::COLOR_BGR2GRAY);
        cv::GaussianBlur(luma, luma, cv::Size(0, 0), 1.0);
        cv::Sobel(luma, gradX, CV_32F, 1, 0, 3, 1.0 / 8);
        cv::Sobel(luma, gradY, CV_32F, 0, 1, 3, 1.0 / 8);
        cv::magnitude(gradX, gradY, magnitude);
        const cv::Mat edges = (magnitude > kEdgeStep) & exposed;
        result.edges = static_cast<double>(cv::countNonZero(edges)) / exposedCount;
    }
    result.valid = true;
    return result;
}

// Removes a confident, moderate-to-large cast from `bgr` (CV_32FC3) in place. A channel at the
// top of the range lost its true value; scaling it down alone would tint highlights, so it is
// kept at least as bright as the pixel's brightest other channel.
void removeCast(cv::Mat& bgr, EnhanceReport& report) {
    const CastEstimate estimate = estimateCast(bgr, report.noiseSigma);
    if (!estimate.valid) return;
    const cv::Vec2d cast = estimate.cast;
    const double magnitude = cv::norm(cast);
    const double monochrome = smoothStep(kMonochromeNone, kMonochromeFull, estimate.diversity);
    const double confidence = smoothStep(kAgreeNone, kAgreeFull, estimate.spread);
    const double tintStrength = smoothStep(kCastDeadZone, kCastFull, magnitude) *
                                smoothStep(kSceneColourTo, kSceneColourFrom, magnitude);
    // Warm (R up, B down) and green (G up) components; the elliptic norm is 1 on the boundary.
    const double warm = (cast[0] - cast[1]) / std::sqrt(2.0);
    const double green = -(cast[0] + cast[1]) / std::sqrt(2.0);
    const double ellipse = std::hypot(warm / kNaturalWarmCool, green / kNaturalGreenMagenta);
    const double excess = ellipse > 1 ? 1 - 1 / ellipse : 0;
    const double colourful =
        confidence * (kInsideShare * tintStrength + (1 - kInsideShare) * excess);
    const double strength = smoothStep(kEdgesNone, kEdgesFull, estimate.edges) *
                            (monochrome * tintStrength + (1 - monochrome) * colourful);
    report.castEstimate = cast;
    report.castConfidence = confidence;
    report.castDiversity = estimate.diversity;
    report.castEdges = estimate.edges;
    report.castStrength = strength;
    cv::Vec2d applied = estimate.cast * strength;
    const double appliedNorm = cv::norm(applied);
    if (appliedNorm > kMaxCorrection) applied *= kMaxCorrection / appliedNorm;
    if (cv::norm(applied) < 0.01) return;
    // Gains undo the cast; their geometric mean is 1 so the exposure stays.
    cv::Vec3d gains(std::exp(-applied[1]), 1.0, std::exp(-applied[0]));
    const double norm = std::cbrt(gains[0] * gains[1] * gains[2]);
    gains /= norm;
    // Denoised clipped areas sit a little below the top: the noise there was cut off.
    const double clipTo = 254.0 - report.noiseSigma;
    const double clipFrom = clipTo - kClipRamp;
    for (int y = 0; y < bgr.rows; ++y) {
        cv::Vec3f* p = bgr.ptr<cv::Vec3f>(y);
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3f before = p[x];
            cv::Vec3f v = before;
            for (int c = 0; c < 3; ++c) v[c] *= static_cast<float>(gains[c]);
            for (int c = 0; c < 3; ++c) {
                const double clipped = smoothStep(clipFrom, clipTo, before[c]);
                if (clipped <= 0) continue;
                float brightestOther = 0;
                for (int o = 0; o < 3; ++o)
                    if (o != c) brightestOther = std::max(brightestOther, v[o]);
                const float floor = std::min(255.0f, brightestOther);
                if (v[c] < floor) v[c] += static_cast<float>(clipped) * (floor - v[c]);
            }
            p[x] = v;
        }
    }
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
constexpr double kFlatSpread = 8;
constexpr double kMaxStretch = 1.15;
constexpr double kSoftKnee = 10;

// Returns the 256-entry tone curve, or an empty matrix when the contrast is normal. The tone
// range is that of any channel, so a saturated scene that reaches the ends in one channel only
// (a sunset) counts as full range.
cv::Mat contrastCurve(const cv::Mat& bgr8, EnhanceReport& report) {
    if (bgr8.total() < 16) return {};
    // Histograms of B, G, R and luma.
    std::array<std::array<double, 256>, 4> hist{};
    double sum = 0;
    for (int y = 0; y < bgr8.rows; ++y) {
        const cv::Vec3b* p = bgr8.ptr<cv::Vec3b>(y);
        for (int x = 0; x < bgr8.cols; ++x) {
            for (int c = 0; c < 3; ++c) hist[c][p[x][c]] += 1;
            const double luma = 0.114 * p[x][0] + 0.587 * p[x][1] + 0.299 * p[x][2];
            hist[3][static_cast<int>(luma + 0.5)] += 1;
            sum += luma;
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
    // A flat or nearly flat photo has no contrast to restore, only noise to amplify.
    if (percentile(3, 0.995) - percentile(3, 0.005) < kFlatSpread) return {};
    const double evidence = std::min(lo, 255 - hi);
    const double weight = smoothStep(kGapSome, kGapFull, evidence);
    const double stretch = 1 + weight * (std::clamp(kTargetSpread / spread, 1.0, kMaxStretch) - 1);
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
