// Finds the damage of an old photo (scratches, dust and specks, creases) for the client to
// inpaint, while leaving texture such as foliage, hair, fabric, text and fine edges alone.
//
// Three regression forests, one per stage, trained on freely licensed photos with drawn damage
// of known position (scripts/train-damage-forest.sh) and built into the program, judge each
// pixel whose light or dark top-hat stands out at all:
// - the first from what the pixel's neighbourhood looks like (damagePixelFeatures): how much it
//   stands above or below its surroundings at several sizes against the texture around it, its
//   colour spread and how much colour it lost against its neighbourhood (damage is nearly
//   neutral), the Hessian's curvature across and along it;
// - each later one from the same plus the previous stage's answers around it
//   (damageContextFeatures): a scratch or crease goes on in a line on both sides, while texture
//   answers here and there.
// What the last stage is sure of seeds the mask, which grows into what it finds likely and
// is then widened by a margin of one pixel.
#pragma once

#include <opencv2/core.hpp>

namespace lumora::service {

struct DamageDetectorParams {
    double seedLikelihood = 0.90;  // a piece of the mask needs a pixel this likely...
    double growLikelihood = 0.70;  // ...and takes in the connected pixels this likely
    int margin = 1;                // pixels added around everything found
};

// An old photo (CV_8UC3 BGR or CV_8UC1), any size >= 1x1 -> CV_8UC1 of the same size, 255 where
// the photo is damaged, 0 elsewhere. Pure and deterministic: safe to call from several threads
// at once. Throws std::invalid_argument for an empty photo or another type.
cv::Mat detectDamage(const cv::Mat& photo);
cv::Mat detectDamage(const cv::Mat& photo, const DamageDetectorParams& params);

// The last stage's damage likelihood of every pixel (CV_32FC1, 0..1) of a CV_8UC3 photo.
cv::Mat damageLikelihood(const cv::Mat& bgr);

}  // namespace lumora::service
