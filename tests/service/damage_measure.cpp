/*
 * Scores a damage detector by damaging a clean photo once per seed and putting each resulting mask
 * to two uses: comparison with the known damage, and Telea repair. Pixel counts are pooled over
 * the seeds before dividing, so a heavily damaged seed weighs more in recall and precision, while
 * PSNR is averaged per seed.
 */
#include "tests/service/damage_measure.hpp"

#include <algorithm>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <vector>

namespace lumora::service {

cv::Mat repairLikeTheClient(const cv::Mat& photo, const cv::Mat& mask) {
    std::vector<cv::Mat> planes;
    cv::split(photo, planes);
    for (cv::Mat& plane : planes) {
        cv::Mat repaired;
        cv::inpaint(plane, mask, repaired, 5.0, cv::INPAINT_TELEA);
        plane = repaired;
    }
    cv::Mat merged;
    cv::merge(planes, merged);
    return merged;
}

cv::Mat nearMask(const cv::Mat& mask, int distance) {
    cv::Mat near;
    // Odd, so the square is centred on its pixel: distance 3 gives a 7 x 7 square.
    const int side = 2 * distance + 1;
    cv::dilate(mask, near, cv::getStructuringElement(cv::MORPH_RECT, {side, side}));
    return near;
}

double markedShare(const cv::Mat& mask) {
    return static_cast<double>(cv::countNonZero(mask)) / static_cast<double>(mask.total());
}

DamageQuality measureDamageQuality(const cv::Mat& clean, int seeds,
                                   const std::function<cv::Mat(const DamagedPhoto&)>& detect,
                                   const DamageStyle& style) {
    DamageQuality q;
    std::int64_t truthPixels = 0, covered = 0, marked = 0, nearMarked = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
        const DamagedPhoto damaged =
            addSyntheticDamage(clean, static_cast<std::uint32_t>(seed), style);
        const cv::Mat mask = detect(damaged);
        truthPixels += cv::countNonZero(damaged.truth);
        covered += cv::countNonZero(damaged.truth & mask);
        marked += cv::countNonZero(mask);
        nearMarked += cv::countNonZero(mask & nearMask(damaged.truth, 3));
        q.damagedPsnr += cv::PSNR(damaged.photo, clean) / seeds;
        q.repairedPsnr += cv::PSNR(repairLikeTheClient(damaged.photo, mask), clean) / seeds;
    }
    q.recall = static_cast<double>(covered) / std::max<std::int64_t>(truthPixels, 1);
    // An empty mask has no false marks and scores 1, so a detector that finds nothing is exposed
    // by recall, not here.
    q.precision = marked == 0 ? 1.0 : static_cast<double>(nearMarked) / marked;
    return q;
}

}  // namespace lumora::service
