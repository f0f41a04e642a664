// How well a damage mask does on synthetic damage of known position, measured the way the
// client uses the mask: recall, precision within 3 px, and the PSNR of its Telea repair.
#pragma once

#include <functional>
#include <opencv2/core.hpp>

#include "tests/service/synthetic_damage.hpp"

namespace lumora::service {

struct DamageQuality {
    double recall = 0;        // share of damaged pixels under the mask
    double precision = 0;     // share of mask pixels within 3 px of damage
    double damagedPsnr = 0;   // damaged photo against the clean one, dB (mean over seeds)
    double repairedPsnr = 0;  // the client's repair against the clean one, dB
};

// What the client does with the mask: Telea, radius 5, each channel on its own.
cv::Mat repairLikeTheClient(const cv::Mat& photo, const cv::Mat& mask);

// Within `distance` pixels (chessboard) of a non-zero pixel.
cv::Mat nearMask(const cv::Mat& mask, int distance);

double markedShare(const cv::Mat& mask);

// `clean` damaged with seeds 1..seeds; `detect` makes the mask of each damaged photo.
DamageQuality measureDamageQuality(const cv::Mat& clean, int seeds,
                                   const std::function<cv::Mat(const DamagedPhoto&)>& detect,
                                   const DamageStyle& style = {});

}  // namespace lumora::service
