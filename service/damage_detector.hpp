// Finds the damage of an old photo (scratches, dust and specks, creases) for the client to
// inpaint, while leaving texture such as foliage, hair, fabric, text and fine edges alone.
#pragma once

#include <opencv2/core.hpp>

namespace lumora::service {

// Tuning of the detector. Contrasts are in grey levels of the photo; "significance" is a
// contrast divided by the local bar, noiseFloor + textureWeight * local texture level.
struct DamageDetectorParams {
    int medianWindow = 21;
    double clip = 80.0;
    int levelBlock = 16;
    double levelQuantile = 0.5;
    double clearLowWeight = 1.5;
    double clearLowFloor = 5.0;
    double clearHighWeight = 3.0;
    double clearHighFloor = 12.0;
    // lines (measured on a half-size map)
    double ridgeShare = 0.5;
    int pathGap = 2;
    int lineResidual = 0;
    int lineLength = 31;
    int lineDirections = 24;
    double lineSeed = 0.75;
    double lineSelect = 0.4;
    int crowdBlock = 8;
    int crowdRadius = 3;
    double crowdQuantile = 0.85;
    double crowdMargin = 0.25;
    int parallelFrom = 5;
    int parallelTo = 24;
    double parallelRatio = 0.7;
    int parallelMaxHits = 3;
    double parallelShare = 0.3;
    double lineGrowEvidence = 0.4;
    double lineGrowClear = 0.3;
    int lineTurn = 2;
    double lineMark = 0.7;
    int lineMinLength = 40;
    int lineGrowSteps = 2;
    // specks
    int speckBlock = 16;
    double speckQuantile = 0.95;
    double speckWeight = 1.2;
    double speckFloor = 14.0;
    int speckMaxDiameter = 15;
    double speckFill = 0.35;
    int speckRing = 6;
    double speckAlone = 0.7;
    int margin = 2;
};

// An old photo (CV_8UC3 BGR or CV_8UC1), any size >= 1x1 -> CV_8UC1 of the same size, 255 where
// the photo is damaged, 0 elsewhere. Thread-safe and deterministic. Throws std::invalid_argument
// for an empty photo or another type.
cv::Mat detectDamage(const cv::Mat& photo);
cv::Mat detectDamage(const cv::Mat& photo, const DamageDetectorParams& params);

}  // namespace lumora::service
