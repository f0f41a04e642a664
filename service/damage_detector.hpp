// Finds the damage of an old photo (scratches, dust and specks, creases) for the client to
// inpaint, while leaving texture such as foliage, hair, fabric, text and fine edges alone.
//
// Everything is measured on the grey photo, once for light and once for dark damage:
// - lines: how far each pixel stands above both of its sides across a direction, clipped and
//   averaged along a long segment in that direction (on a half-size map, 48 directions).
//   Segments whose mean clears a bar become candidates; a candidate is kept when it is long,
//   does not run alongside other lines (grain of hair, brickwork, lattices) and has the same
//   picture on both sides (rims and seams between two regions do not);
// - specks: peaks of the residual against a running median that are small, compact, stand
//   above a ring around them by a bar that busy texture raises, and are not one of a crowd.
// The result is widened by a margin, since whatever stays uncovered stays visible after repair.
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

    // Lines, measured on a half-size map (so lengths and distances there are in half pixels).
    int lineLength = 61;      // segment the evidence is averaged over (half pixels)
    int lineDirections = 48;  // over 180 degrees
    double sideNear = 2.0;    // the sides a line is compared with (half pixels)
    double sideFar = 3.0;
    double lineClipAbove = 40.0;  // per-pixel evidence is clipped to [-below, above]
    double lineClipBelow = 40.0;
    int lineBlock = 8;          // texture level of the evidence: cells (half pixels)...
    int lineRadius = 4;         // ...this many cells around...
    double lineQuantile = 0.5;  // ...this quantile, times lineWeight
    double lineWeight = 3.0;
    double lineFloor = 28.0;      // least mean evidence of a line
    double lineHysteresis = 0.6;  // share of the bar a line's weaker stretches need
    int lineMinLength = 40;       // shorter candidates are dropped
    int lineTurn = 2;             // directions a line may turn between neighbouring pixels
    int crowdInner = 4;           // band around a candidate searched for lines alongside
    int crowdOuter = 20;          // (half pixels)
    double crowdShare = 0.5;      // share of the bar that counts as a line alongside
    double crowdTurn = 2.0;       // directions apart that still count as alongside
    double crowdMax = 0.05;       // share of the band on lines alongside...
    double crowdAlign = 0.3;      // ...and share of those lines running alongside
    int sideDistance = 4;         // (half pixels)
    double sideStepMax = 1.0;     // step between the two sides, relative to the height
    double lineMark = 0.3;        // pixels marked: ridge above this share of the evidence
    double lineMarkFloor = 8.0;
    int lineGrowSteps = 2;

    // Specks.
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
    int margin = 2;
};

// An old photo (CV_8UC3 BGR or CV_8UC1), any size >= 1x1 -> CV_8UC1 of the same size, 255 where
// the photo is damaged, 0 elsewhere. Pure and deterministic: safe to call from several threads
// at once. Throws std::invalid_argument for an empty photo or another type.
cv::Mat detectDamage(const cv::Mat& photo);
cv::Mat detectDamage(const cv::Mat& photo, const DamageDetectorParams& params);

}  // namespace lumora::service
