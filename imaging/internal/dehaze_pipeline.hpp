// The dehaze filter with its two per-pixel passes as parameters.
//
// hazeRemovalFilter() runs this pipeline with the table-driven passes of imaging/dehaze.cpp.
// The tests and bench/bench_dehaze.cpp run the same pipeline with the plain per-pixel rules
// (tests/reference/dehaze_reference.hpp), so both sides share every other step and a comparison
// measures the passes alone.
//
// The pipeline folds the colour conversions into its passes: the minimum channel is read
// straight from RGBX and recovery writes the RGBA result straight from RGBX (the rule is the
// same for every channel, so the BGR detour cannot change a byte). The diagnostic
// statistics are computed from histograms in two passes instead of a dozen whole-map
// operations; the tests hold both to the step-by-step form.
#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>

#include "imaging/image.hpp"
#include "platform/job.hpp"

namespace lumora::detail {

// Same contract as makeTransmission() (region checks are the caller's).
using TransmissionKernel = void (*)(const cv::Mat& src, cv::Mat& transmission, double w,
                                    int rowsStart, int rowsEnd, int colsStart, int colsEnd);
// The recovery rule from `src` into `dst` over a region: both the same size with 3 or 4
// channels (the same count); channels 0 to 2 are recovered and a fourth channel of `dst` is
// set to 255 (opaque). `src` may be `dst`.
using RecoveryKernel = void (*)(const cv::Mat& src, cv::Mat& dst, const cv::Mat& transmission,
                                int rowsStart, int rowsEnd, int colsStart, int colsEnd);

struct DehazeKernels {
    TransmissionKernel transmission;
    RecoveryKernel recovery;
};

// The table-driven passes that hazeRemovalFilter() uses.
DehazeKernels fastDehazeKernels();

// Whether recovery may use AVX2 gathers where the processor has them (the default); the
// tests turn them off to hold the plain table loop to the same bytes.
void allowRecoveryGathers(bool allowed);

// The process-wide A that the passes read.
float atmosphericLight();

void concurrentTransmissionWith(TransmissionKernel kernel, cv::Mat* transmission, cv::Mat src,
                                double w);
void concurrentDehazeWith(RecoveryKernel kernel, cv::Mat src, cv::Mat* dst, cv::Mat transmission);
Image hazeRemovalFilterWith(cv::Mat image, double w, int r, int k, const DehazeKernels& kernels,
                            const JobControl& job = {});

using Histogram = std::array<std::uint64_t, 256>;
// The level cv::threshold picks with THRESH_OTSU for an 8-bit map with this histogram.
int otsuLevel(const Histogram& hist);

}  // namespace lumora::detail
