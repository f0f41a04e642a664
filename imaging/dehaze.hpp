// Dehaze: dark-channel-prior haze removal with a constant atmospheric light.
//
// A hazy pixel I is taken as the scene J attenuated by a transmission t and mixed with the
// atmospheric light A: I = J*t + A*(1 - t). The filter estimates t from the dark channel (the
// minimum channel eroded with a k x k square), smooths it with two r x r box filters and
// solves for J per pixel. The per-pixel passes run as four quarter jobs on dispatch queues.
//
// Pitfalls:
//  - The working maps and A are process-wide (dehazeMaps() shows them); a run holds a lock for
//    its whole length, so a second run waits for the first instead of corrupting it.
//  - Recovery reflects negative values (absolute value), it does not clamp them to 0.
//  - The diagnostic lines ("### ATMOSPHERIC LIGHT %f", "TH 1".."TH 4", "TH AFTER", ...) are
//    part of the behaviour; they change no map.
//  - The per-pixel rules depend on one byte (transmission) or a byte pair (recovery), so both
//    run as exact look-up tables built from the double-precision rule.
#pragma once

#include "platform/job.hpp"
#include <cstdint>
#include <opencv2/core.hpp>

#include "imaging/image.hpp"

namespace lumora {

inline constexpr float kAtmosphericLight = 250.0f;
inline constexpr double kTransmissionFloor = 0.1;

// The parameters the dehaze effect passes.
inline constexpr double kDehazeWeight = 0.78;
inline constexpr int kDehazeBoxSide = 10;
inline constexpr int kDehazeErosionSide = 3;
inline constexpr double kDehazeIgnored = 255.0;

// The whole filter. `image` is RGBX (CV_8UC4, R, G, B, filler); grey (CV_8UC1) and RGB
// (CV_8UC3) are accepted too and treated as the same photo in RGBX. An RGBX image's pixels
// are shared with the caller and overwritten: they become the result (R, G, B, opaque), which
// the returned image shares; pass a clone to keep the original. w is the fraction of haze removed, r the box filter side (>= 1), k the erosion side (>= 1); the
// fifth argument is accepted and ignored. Returns a three-channel RGB image (no alpha) of the
// input's size. Throws std::invalid_argument, before any work, for an empty matrix, another
// type, or r or k below 1. `job` gets progress between the passes and may cancel the run up to
// the recovery pass (JobCancelled; the caller's pixels are not touched before that pass).
Image hazeRemovalFilter(cv::Mat image, double w, int r, int k, double ignored,
                        const JobControl& job = {});

// The transmission rule for one dark-channel byte: trunc((1 - w * d / A) * 255) in double
// precision, A widened from float. Values outside 0..255 (only for w outside 0..1) saturate.
std::uint8_t transmissionByte(std::uint8_t d, double w, float a = kAtmosphericLight);
// The recovery rule for one channel byte under transmission byte t8.
std::uint8_t recoveredByte(std::uint8_t value, std::uint8_t t8, float a = kAtmosphericLight);

// Applies the transmission rule from `src` into `transmission` over rows [rowsStart, rowsEnd)
// x columns [colsStart, colsEnd), with the process-wide A. Both maps CV_8UC1, same size;
// `transmission` must already be allocated. Does nothing for an empty region. Throws
// std::invalid_argument for other types or sizes and std::out_of_range for a region outside.
void makeTransmission(const cv::Mat& src, cv::Mat& transmission, double w, int rowsStart,
                      int rowsEnd, int colsStart, int colsEnd);
// Applies the recovery rule in place to the BGR (CV_8UC3) `image` over a region, with the
// refined `transmission` (CV_8UC1, same size) and the process-wide A. Checks as above.
void performDehaze(cv::Mat& image, const cv::Mat& transmission, int rowsStart, int rowsEnd,
                   int colsStart, int colsEnd);

// Four quarter jobs of makeTransmission on the global queue, each logging "TH n" when done;
// returns when all four have finished. `*transmission` is (re)allocated to `src`'s size when
// it does not match.
void concurrentTransmission(cv::Mat* transmission, cv::Mat src, double w);
// Four quarter jobs of performDehaze on a private concurrent queue ("DISPATCH_QUEUE_CONCURRENT");
// returns when all four have finished. The quarters are disjoint, so running them side by side
// changes nothing.
void concurrentDehaze(cv::Mat* image, cv::Mat transmission);

// The process-wide state as the last run left it (copies, taken under the run lock).
struct DehazeMaps {
    cv::Mat minChannel;
    cv::Mat darkChannel;
    cv::Mat probeTransmission;  // after a run: the diagnostic map P that replaced it
    float atmosphericLight = kAtmosphericLight;
};
DehazeMaps dehazeMaps();

}  // namespace lumora
