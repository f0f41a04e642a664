// Deterministic old-photo damage for measuring the damage detector: scratches, dust specks and
// creases drawn onto a clean photo, with a mask of every pixel the damage visibly changed.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>

namespace lumora::service {

// How much damage and how it looks. Counts are per megapixel of the photo; a fractional
// remainder becomes one more defect with that probability.
struct DamageStyle {
    double scratchesPerMegapixel = 24.0;
    double specksPerMegapixel = 240.0;
    double creasesPerMegapixel = 8.0;

    double scratchWidthMin = 1.0;  // full width in pixels
    double scratchWidthMax = 4.0;
    double scratchOpacityMin = 0.6;  // blend weight toward the scratch's tone
    double scratchOpacityMax = 1.0;

    double speckRadiusMin = 1.0;
    double speckRadiusMax = 5.0;
    double speckOpacityMin = 0.6;
    double speckOpacityMax = 1.0;

    double creaseWidthMin = 2.0;  // width of the light band; the shadow is narrower
    double creaseWidthMax = 6.0;
    double creaseOpacityMin = 0.35;
    double creaseOpacityMax = 0.7;

    // Largest warm or cool cast of a defect's tone, in levels; 0 draws neutral damage, as on a
    // print scanned grey.
    double toneCastMax = 6.0;

    // A pixel belongs to the truth when any channel moved by more than this.
    int truthThreshold = 8;
};

struct DamagedPhoto {
    cv::Mat photo;  // CV_8UC3, the clean photo with damage drawn on
    cv::Mat truth;  // CV_8UC1, 255 where the damage changed the photo
};

// Same photo, seed and style give the same damage: the draws use only mt19937's raw output,
// which the standard fixes, and none of the library's distributions, which differ between
// versions. Throws std::invalid_argument unless `clean` is a non-empty CV_8UC3 image.
DamagedPhoto addSyntheticDamage(const cv::Mat& clean, std::uint32_t seed,
                                const DamageStyle& style = {});

}  // namespace lumora::service
