// The dehaze per-pixel rules written the plain way: one pixel at a time, in double precision,
// straight from their definitions; and the whole filter written step by step with OpenCV's
// own whole-matrix operations. The tests hold the table-driven passes and the folded filter
// to these byte for byte; bench/bench_dehaze.cpp times them as the baseline.
#pragma once

#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "imaging/dehaze.hpp"
#include "imaging/internal/dehaze_pipeline.hpp"
#include "imaging/matrix_bridge.hpp"
#include "platform/log.hpp"

namespace lumora::oracle {

// t8 = trunc((1 - w * D / A) * 255), A widened from float; out-of-range values saturate.
inline void makeTransmission(const cv::Mat& src, cv::Mat& transmission, double w, int rowsStart,
                             int rowsEnd, int colsStart, int colsEnd) {
    const double a = static_cast<double>(detail::atmosphericLight());
    for (int i = rowsStart; i < rowsEnd; ++i) {
        for (int x = colsStart; x < colsEnd; ++x) {
            const double d = src.at<std::uint8_t>(i, x);
            const double t = std::trunc((1.0 - w * d / a) * 255.0);
            transmission.at<std::uint8_t>(i, x) = t >= 255.0 ? std::uint8_t{255}
                                                  : t > 0.0  ? static_cast<std::uint8_t>(t)
                                                             : std::uint8_t{0};
        }
    }
}

// v = |(I - A) / max(t8 / 255, 0.1) + A|, I - A in float, capped at 255, truncated; channels
// 0 to 2, a fourth channel of `dst` made opaque.
inline void recover(const cv::Mat& src, cv::Mat& dst, const cv::Mat& transmission, int rowsStart,
                    int rowsEnd, int colsStart, int colsEnd) {
    const float a = detail::atmosphericLight();
    for (int i = rowsStart; i < rowsEnd; ++i) {
        for (int x = colsStart; x < colsEnd; ++x) {
            double tt = transmission.at<std::uint8_t>(i, x) / 255.0;
            if (tt < 0.1) tt = 0.1;
            const std::uint8_t* in = src.ptr<std::uint8_t>(i, x);
            const std::uint8_t before[3] = {in[0], in[1], in[2]};
            std::uint8_t* out = dst.ptr<std::uint8_t>(i, x);
            for (int c = 0; c < 3; ++c) {
                const float diff = static_cast<float>(before[c]) - a;
                double v = static_cast<double>(diff) / tt + static_cast<double>(a);
                v = std::fabs(v);
                if (v >= 255.0) v = 255.0;
                out[c] = static_cast<std::uint8_t>(v);
            }
            if (dst.channels() == 4) out[3] = 255;
        }
    }
}

inline void performDehaze(cv::Mat& image, const cv::Mat& transmission, int rowsStart, int rowsEnd,
                          int colsStart, int colsEnd) {
    recover(image, image, transmission, rowsStart, rowsEnd, colsStart, colsEnd);
}

inline detail::DehazeKernels kernels() {
    return {makeTransmission, recover};
}

// The filter's pipeline with the plain passes.
inline Image hazeRemovalFilter(cv::Mat image, double w, int r, int k, double /*ignored*/) {
    return detail::hazeRemovalFilterWith(std::move(image), w, r, k, kernels());
}

struct StepMaps {
    cv::Mat minChannel, darkChannel, probeTransmission, refined;
};

// The filter step by step as first written down: BGR conversion, split, the statistics with
// a dozen whole-map operations, the plain passes on BGR, conversion back. RGBX input only.
inline Image stepByStepHazeRemovalFilter(cv::Mat image, double w, int r, int k,
                                         StepMaps* maps = nullptr) {
    StepMaps m;
    log("### Dehaze filter with w=%f size %dx%d", w, image.cols, image.rows);
    cv::cvtColor(image, image, cv::COLOR_RGBA2BGR);
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    m.minChannel = cv::min(cv::min(planes[0], planes[1]), planes[2]);
    const float a = 250.0f;
    log("### ATMOSPHERIC LIGHT %f", static_cast<double>(a));
    m.probeTransmission = cv::Mat::zeros(image.size(), CV_8UC1);
    detail::concurrentTransmissionWith(makeTransmission, &m.probeTransmission, m.minChannel, w);
    log("TH AFTER");
    cv::erode(m.minChannel, m.darkChannel,
              cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k), cv::Point(-1, -1)),
              cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    cv::Mat coarse = cv::Mat::zeros(m.darkChannel.size(), CV_8UC1);
    detail::concurrentTransmissionWith(makeTransmission, &coarse, m.darkChannel, w);
    cv::Mat once;
    cv::boxFilter(coarse, once, CV_8U, cv::Size(r, r), cv::Point(-1, -1), true, cv::BORDER_DEFAULT);
    cv::boxFilter(once, m.refined, CV_8U, cv::Size(r, r), cv::Point(-1, -1), true,
                  cv::BORDER_DEFAULT);

    cv::Mat s;
    cv::threshold(m.probeTransmission, s, 0, 255, cv::THRESH_TRUNC | cv::THRESH_OTSU);
    s = s * 2;
    cv::threshold(s, s, 0, 255, cv::THRESH_TOZERO | cv::THRESH_OTSU);
    cv::Mat p = (m.refined - m.probeTransmission) - s;
    m.probeTransmission = p;
    double lo = 0, hi = 0;
    cv::minMaxLoc(p, &lo, &hi);
    const double avg = (lo + hi) / 2;
    cv::Mat binary;
    cv::threshold(p, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const int count = cv::countNonZero(binary);
    const cv::Mat c = p.clone();
    p.setTo(0, p >= avg);
    const double similarity = p.rows > 0 && p.cols > 0
                                  ? cv::norm(cv::Mat(p - c), cv::NORM_L2) / (p.rows * p.cols) * 1000
                                  : 1e11;
    log("avg %f and similarity %f", avg, similarity);
    log("perc before %f", static_cast<double>(static_cast<float>(count) /
                                              static_cast<float>(p.rows * p.cols) * 100.0f));

    detail::concurrentDehazeWith(recover, image, &image, m.refined);
    cv::cvtColor(image, image, cv::COLOR_BGR2RGB);
    if (maps) *maps = m;
    return MatToUIImage(image);
}

}  // namespace lumora::oracle
