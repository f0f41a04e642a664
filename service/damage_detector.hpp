// Finds the damage of an old photo (scratches, dust and specks, creases) for the client to
// inpaint, while leaving texture such as foliage, hair, fabric, text and fine edges alone.
//
// Two small convolutional networks of the same shape (four halvings, so each pixel is judged
// with about 100 pixels on every side: a scratch or crease goes on in a line, texture answers
// here and there), trained on freely licensed photos with freshly drawn damage of known position
// (scripts/train-damage-net.sh) and built into the program as one file that averages them, give
// every pixel a damage likelihood. What they are sure of seeds the mask, which grows into what
// they find likely; small compact pieces they find fairly likely join it when they stand out
// from plain ground, as dust does; then it is widened by a margin.
#pragma once

#include <opencv2/core.hpp>

namespace lumora::service {

struct DamageDetectorParams {
    double seedLikelihood = 0.9;  // a piece of the mask needs a pixel this likely...
    double growLikelihood = 0.7;  // ...and takes in the connected pixels this likely
    int margin = 1;               // pixels added around everything found
    // A speck the networks are only fairly sure of still joins the mask when it is small, compact
    // and stands out from the ground around it, as dust does and as few details of a photo do.
    double speckLikelihood = 0.4;    // its pixels are this likely (above 1: no such rule)...
    int speckMaxSide = 16;           // ...it fits in a square of this side...
    int speckMinArea = 9;            // ...covers at least this many pixels...
    double speckContrast = 40.0;     // ...differs from the median around it by this many levels...
    double speckStandOut = 3.0;      // ...this many times more than the ground around it...
    double speckAlikeNearby = 0.02;  // ...of which at most this share deviates half as much alike
    bool mirrored = true;            // also judge the photo mirrored and average the two
};

// An old photo (CV_8UC3 BGR or CV_8UC1), any size >= 1x1 -> CV_8UC1 of the same size, 255 where
// the photo is damaged, 0 elsewhere. Pure and deterministic: safe to call from several threads
// at once. Throws std::invalid_argument for an empty photo or another type.
cv::Mat detectDamage(const cv::Mat& photo);
cv::Mat detectDamage(const cv::Mat& photo, const DamageDetectorParams& params);

// `mask` (CV_8UC1) widened by `margin` pixels every way, a disc around each pixel, as the
// detector widens what it finds; margin <= 0 gives it back unchanged.
cv::Mat widenedByMargin(const cv::Mat& mask, int margin);

// The network's damage likelihood of every pixel (CV_32FC1, 0..1) of a CV_8UC3 or CV_8UC1 photo;
// with `mirrored`, the mean of the photo's and its mirror image's.
cv::Mat damageLikelihood(const cv::Mat& photo, bool mirrored);

// The photo is judged in tiles of at most kDamageTile x kDamageTile pixels, each seen with
// kDamageReach pixels around it (mirrored at the photo's edges). The reach covers what the
// network looks at (100 px), and tiles start on multiples of kDamageAlign (its four halvings),
// so the answer does not depend on the tiling and memory stays bounded however large the photo.
inline constexpr int kDamageAlign = 16;
inline constexpr int kDamageTile = 512;
inline constexpr int kDamageReach = 112;
static_assert(kDamageTile % kDamageAlign == 0 && kDamageReach % kDamageAlign == 0);

}  // namespace lumora::service
