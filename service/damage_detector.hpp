// Finds the damage of an old photo (scratches, dust and specks, creases) for the client to
// inpaint, while leaving texture such as foliage, hair, fabric, text and fine edges alone.
//
// Everything is measured on the grey photo, once for light and once for dark damage:
// - lines: in 64 directions, how far a short segment stands above both parallel segments
//   beside it, over the local texture level and clipped to [-1, 1], averaged along a long
//   segment. A steady line scores near 1 however faint; texture, which stands out only here
//   and there, scores far less. The score is lowered by the lines running alongside (hair,
//   fur, brickwork), and what clears the bar is kept in pieces that are long, nearly straight
//   and have the same picture on both sides (outlines and rims do not);
// - specks: peaks of the residual against a running median that are small, compact, stand
//   above a ring around them by a bar that busy texture raises, and are not one of a crowd.
// The result is widened by a margin of one pixel: a wider one covers the faint edges of the
// damage but wipes out the texture beside it when the client inpaints.
#pragma once

#include <opencv2/core.hpp>

namespace lumora::service {

// Tuning of the detector. Lengths are in photo pixels unless said otherwise; contrasts are in
// grey levels.
struct DamageDetectorParams {
    // Running median that stands for the undamaged photo when looking for specks.
    int medianWindow = 21;
    // Cells the local texture level is measured on.
    int levelBlock = 16;

    // Lines: the mean along a segment against the means of the parallel segments beside it.
    double preBlur = 0.7;     // Gaussian sigma before anything is measured
    int lineReach = 30;       // a segment reaches this far each way
    int shortReach = 4;       // the short segment that confirms each pixel
    int lineDirections = 64;  // over 180 degrees
    double sideNear = 2.0;    // distances of the sides, for thin to wide lines
    double sideMid = 3.0;
    double sideFar = 5.0;
    int lineBlock = 16;         // texture level of the evidence: cells...
    int lineRadius = 3;         // ...this many cells around...
    double lineQuantile = 0.5;  // ...this quantile, times lineWeight
    double lineWeight = 1.5;
    double levelFloor = 4.0;       // least texture level (grey levels)
    double lineScore = 0.75;       // least mean clipped contrast of a line, -1..1
    double lineHysteresis = 0.8;   // share of the bar a piece's weaker pixels need
    double lineMinShare = 0.15;    // pieces shorter than this share of the shorter side drop
    double lineReachShare = 0.06;  // reach at most this share of the shorter side
    double lineBend = 0.06;        // most a piece may bow, as a share of its length
    double sideDistance = 7.0;     // sides compared with the line
    double sideStepMax = 1.0;      // step between the two sides, relative to the height
    int lineTurn = 3;              // directions a line may turn between neighbouring pixels
    double lineMark = 0.4;         // marked: short-segment contrast above this share
    int crowdInner = 8;            // lines alongside: the band from this far...
    int crowdOuter = 40;           // ...to this far across,
    double crowdWeight = 8.0;      // their mean evidence times this is taken off
    int crowdTurn = 4;             // directions apart that still run alongside
    double crowdShare = 0.6;       // share of a line's own score that counts alongside
    double crowdBothSides = 0.3;   // weight of the emptier side against both sides together

    // Specks.
    bool specks = true;          // off: lines alone
    int speckRadius = 1;         // texture level: cells around...
    double speckQuantile = 0.9;  // ...this quantile of the ridge strength, times speckWeight
    double speckWeight = 1.2;
    double speckFloor = 40.0;     // least height of a speck above its ring
    double speckCandidate = 0.6;  // share of the bar a peak needs to be looked at
    int speckMaxDiameter = 15;
    double speckFill = 0.35;       // least share of its bounding box a speck fills
    double speckRingGap = 2.0;     // ring distance beyond the speck's radius
    double speckRingRank = 0.75;   // the ring level is this quantile of the ring...
    double speckRingShare = 1.0;   // ...which the peak must clear by this share of the bar
    int speckCrowdRadius = 16;     // other compact blobs this near...
    double speckCrowdShare = 0.5;  // ...and at least this share as strong...
    int speckCrowdMax = 1;         // ...may number this many

    // Margin around everything found.
    int margin = 1;
};

// An old photo (CV_8UC3 BGR or CV_8UC1), any size >= 1x1 -> CV_8UC1 of the same size, 255 where
// the photo is damaged, 0 elsewhere. Pure and deterministic: safe to call from several threads
// at once. Throws std::invalid_argument for an empty photo or another type.
cv::Mat detectDamage(const cv::Mat& photo);
cv::Mat detectDamage(const cv::Mat& photo, const DamageDetectorParams& params);

}  // namespace lumora::service
