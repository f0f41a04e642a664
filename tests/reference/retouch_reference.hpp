// The plain forms of the blur brush and the replicator: one thread, every pixel written out as
// the algorithms state them (the kernel side rule, the per-channel Gaussian, the float blend,
// the alpha copy, the binary centroid, the double-precision paste). The tools must give
// byte-identical colour channels.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace lumora::oracle {

inline int kernelSide(double slider) {
    int n = static_cast<int>(slider);
    if (n % 2 == 0) n = n + 1;
    return n;
}

// Blur brush on a BGRX image; `mask` is feathered in place, as the tool does it. The fourth
// channel is not compared by the tests (the tool keeps it opaque).
inline cv::Mat blurBrush(cv::Mat& mask, const cv::Mat& work, double sizeSlider,
                         double featherSlider) {
    const int f = kernelSide(featherSlider), b = kernelSide(sizeSlider);
    cv::GaussianBlur(mask, mask, cv::Size(f, f), 0, 0, cv::BORDER_DEFAULT);
    cv::Mat out = work.clone();
    for (int c = 0; c < 3; ++c) {
        cv::Mat channel(work.size(), CV_8UC1), blurred;
        for (int y = 0; y < work.rows; ++y)
            for (int x = 0; x < work.cols; ++x) channel.at<uchar>(y, x) = work.at<cv::Vec4b>(y, x)[c];
        cv::GaussianBlur(channel, blurred, cv::Size(b, b), 0, 0, cv::BORDER_DEFAULT);
        for (int y = 0; y < work.rows; ++y)
            for (int x = 0; x < work.cols; ++x) {
                float v = static_cast<float>(mask.at<uchar>(y, x)) / 255.0f;
                float a = (1.0f - v) * static_cast<float>(channel.at<uchar>(y, x));
                float d = v * static_cast<float>(blurred.at<uchar>(y, x));
                float sum = a + d;
                out.at<cv::Vec4b>(y, x)[c] = static_cast<uchar>(static_cast<int>(sum));
            }
    }
    return out;
}

// The lifted copy: colour channels of `work`, the feathered mask (feathered in place) as alpha.
inline cv::Mat lift(cv::Mat& mask, const cv::Mat& work, double featherSlider) {
    const int f = kernelSide(featherSlider);
    cv::GaussianBlur(mask, mask, cv::Size(f, f), 0, 0, cv::BORDER_DEFAULT);
    cv::Mat copy = work.clone();
    for (int y = 0; y < work.rows; ++y)
        for (int x = 0; x < work.cols; ++x) copy.at<cv::Vec4b>(y, x)[3] = mask.at<uchar>(y, x);
    return copy;
}

// Binary centroid; the image centre for an empty mask (the tool's documented choice).
inline cv::Point2f centroid(const cv::Mat& mask) {
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
            if (mask.at<uchar>(y, x) != 0) {
                sx += x;
                sy += y;
                n += 1;
            }
    if (n == 0) return {static_cast<float>(mask.cols / 2), static_cast<float>(mask.rows / 2)};
    return {static_cast<float>(sx / n), static_cast<float>(sy / n)};
}

inline cv::Mat turn(const cv::Mat& copy, cv::Point2f c, double degrees) {
    cv::Mat out;
    cv::warpAffine(copy, out, cv::getRotationMatrix2D(c, degrees, 1.0), copy.size(),
                   cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return out;
}

inline cv::Mat paste(const cv::Mat& work, const cv::Mat& copy, int offx, int offy,
                     double opacity) {
    cv::Mat out = work.clone();
    for (int y = 0; y < copy.rows; ++y)
        for (int x = 0; x < copy.cols; ++x) {
            const int ty = y + offy, tx = x + offx;
            if (ty < 0 || tx < 0 || ty >= work.rows || tx >= work.cols) continue;
            const cv::Vec4b s = copy.at<cv::Vec4b>(y, x);
            const int alpha = static_cast<int>(s[3] * opacity);
            const double a = alpha / 255.0;
            cv::Vec4b& t = out.at<cv::Vec4b>(ty, tx);
            for (int c = 0; c < 3; ++c)
                t[c] = static_cast<uchar>(static_cast<int>(a * s[c] + (1.0 - a) * t[c]));
        }
    return out;
}

// The whole replicator as the command line runs it: lift, an optional slider move, an optional
// mirror (0 up-down, 1 left-right, -1 none), the paste.
inline cv::Mat replicate(cv::Mat mask, const cv::Mat& work, double feather, bool turnIt,
                         double degrees, int flipCode, int offx, int offy, double opacity) {
    cv::Mat lifted = lift(mask, work, feather);
    cv::Mat shown = lifted.clone();
    int stored = 0;
    if (turnIt) {
        const float a = static_cast<float>(degrees);
        shown = turn(lifted, centroid(mask), a);
        stored = static_cast<int>(a);
    }
    if (flipCode >= 0) {
        shown = turn(lifted, centroid(mask), stored);
        cv::flip(mask, mask, flipCode);
        cv::flip(shown, shown, flipCode);
        cv::flip(lifted, lifted, flipCode);
    }
    return paste(work, shown, offx, offy, opacity);
}

}  // namespace lumora::oracle
