/*
 * Does the pixel work of the blur brush and the replicator, with no state kept between calls. A
 * replicator copy is lifted with its mask as alpha, turned or mirrored around the painted
 * centroid, and finally pasted at an offset converted from screen points. Feathering and mirroring
 * write into the caller's matrices, while the photo is only read and results come back as new
 * images. Blur, lift and paste check matrix types before they change a pixel.
 */
#include "editor/retouch.hpp"

#include <algorithm>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

namespace lumora {
namespace {

void requireMaskFor(const cv::Mat& mask, const cv::Mat& work) {
    if (work.type() != CV_8UC4) throw std::invalid_argument("retouch: image must be CV_8UC4");
    if (mask.type() != CV_8UC1 || mask.size() != work.size())
        throw std::invalid_argument("retouch: mask must be CV_8UC1 of the image's size");
}

void featherInPlace(cv::Mat& mask, int side) {
    cv::GaussianBlur(mask, mask, cv::Size(side, side), 0, 0, cv::BORDER_DEFAULT);
}

}  // namespace

int retouchKernelSide(double sliderValue) {
    // GaussianBlur accepts only odd sides. A slider at 0 gives side 1, which leaves the pixels as
    // they are.
    const int n = static_cast<int>(sliderValue);
    return n % 2 == 0 ? n + 1 : n;
}

cv::Mat blurThroughMask(cv::Mat mask, const cv::Mat& work, int blurSide, int featherSide) {
    requireMaskFor(mask, work);
    featherInPlace(mask, featherSide);
    std::vector<cv::Mat> channels;
    cv::split(work, channels);
    // The filler channel is not blended: blending a constant 255 with itself can truncate
    // to 254, which would leave the saved photo faintly transparent.
    cv::Mat blurred[3];
    for (int c = 0; c < 3; ++c)
        cv::GaussianBlur(channels[c], blurred[c], cv::Size(blurSide, blurSide), 0, 0,
                         cv::BORDER_DEFAULT);
    cv::Mat out(work.size(), CV_8UC4);
    // Each worker writes only its own rows and the inputs are just read, so no locking is needed.
    cv::parallel_for_(cv::Range(0, work.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* m = mask.ptr<uchar>(y);
            const uchar* src[3] = {channels[0].ptr<uchar>(y), channels[1].ptr<uchar>(y),
                                   channels[2].ptr<uchar>(y)};
            const uchar* blur[3] = {blurred[0].ptr<uchar>(y), blurred[1].ptr<uchar>(y),
                                    blurred[2].ptr<uchar>(y)};
            uchar* o = out.ptr<uchar>(y);
            for (int x = 0; x < work.cols; ++x) {
                // Channel 200, blurred 101 and mask 128 give v = 0.502 and 150.3, stored as 150;
                // mask 0 keeps the photo's value.
                for (int c = 0; c < 3; ++c) o[4 * x + c] = blurBlend(src[c][x], blur[c][x], m[x]);
                o[4 * x + 3] = 255;
            }
        }
    });
    return out;
}

cv::Mat liftCopy(cv::Mat mask, const cv::Mat& work, int featherSide) {
    requireMaskFor(mask, work);
    featherInPlace(mask, featherSide);
    std::vector<cv::Mat> channels;
    cv::split(work, channels);
    // Replaces the filler channel with the feathered mask; merge then copies the values, so later
    // changes to the mask do not reach the copy.
    channels[3] = mask;
    cv::Mat copy;
    cv::merge(channels, copy);
    return copy;
}

cv::Point2f paintedCentroid(const cv::Mat& mask) {
    // The binary flag counts a faint feathered pixel as much as a full one, so the soft edge pulls
    // on the centroid too.
    const cv::Moments m = cv::moments(mask, true);
    if (m.m00 == 0) return {static_cast<float>(mask.cols / 2), static_cast<float>(mask.rows / 2)};
    return {static_cast<float>(m.m10 / m.m00), static_cast<float>(m.m01 / m.m00)};
}

cv::Mat turnCopy(const cv::Mat& copy, cv::Point2f centre, double degrees) {
    const cv::Mat rotation = cv::getRotationMatrix2D(centre, degrees, 1.0);
    cv::Mat out;
    cv::warpAffine(copy, out, rotation, copy.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar::all(0));
    return out;
}

void mirrorLifted(cv::Mat& mask, cv::Mat& shown, cv::Mat& lifted, int storedAngle, int flipCode) {
    // The turn must come before the flips, because it needs the centroid of the mask that still
    // matches the unflipped copy.
    shown = turnCopy(lifted, paintedCentroid(mask), storedAngle);
    if (!mask.empty()) cv::flip(mask, mask, flipCode);
    cv::flip(shown, shown, flipCode);
    cv::flip(lifted, lifted, flipCode);
}

cv::Mat pasteCopy(const cv::Mat& work, const cv::Mat& copyBgra, int offx, int offy,
                  double opacity) {
    if (work.type() != CV_8UC4 || copyBgra.type() != CV_8UC4)
        throw std::invalid_argument("pasteCopy: images must be CV_8UC4");
    cv::Mat out = work.clone();
    // Copy rows and columns whose target lies inside; 64-bit so huge offsets cannot wrap.
    const long long y0 = std::max(0LL, -static_cast<long long>(offy));
    // With copy and photo both 100 wide, offx -30 gives source columns 30 to 99 landing on 0 to
    // 69, and offx 30 gives columns 0 to 69. An offset of 100 leaves an empty range, and the
    // unchanged clone is returned.
    const long long y1 = std::min<long long>(copyBgra.rows, static_cast<long long>(out.rows) - offy);
    const long long x0 = std::max(0LL, -static_cast<long long>(offx));
    const long long x1 = std::min<long long>(copyBgra.cols, static_cast<long long>(out.cols) - offx);
    if (y0 >= y1 || x0 >= x1) return out;
    cv::parallel_for_(cv::Range(static_cast<int>(y0), static_cast<int>(y1)),
                      [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* s = copyBgra.ptr<uchar>(y);
            uchar* t = out.ptr<uchar>(y + offy);
            for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x) {
                // Alpha 200 at opacity 0.5 becomes 100; copy 250 over target 10 then gives 98.04 +
                // 6.08, stored as 104.
                const int alpha = copyAlpha(s[4 * x + 3], opacity);
                uchar* p = t + 4 * (x + offx);
                for (int c = 0; c < 3; ++c) p[c] = pasteBlend(s[4 * x + c], alpha, p[c]);
            }
        }
    });
    return out;
}

int copyOffsetPixels(double originPoints, double fittedPoints, int pixels) {
    if (!(fittedPoints != 0)) return 0;
    const double v = originPoints / fittedPoints * pixels;
    // Converting a double outside int's range is undefined, so such moves become one full image
    // extent, which pushes a copy of the photo's size out of view. The negated test also catches
    // NaN, which yields -pixels.
    if (!(v > -2147483648.0 && v < 2147483648.0)) return v > 0 ? pixels : -pixels;
    return static_cast<int>(v);
}

}  // namespace lumora
