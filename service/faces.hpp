// "Sharpen Faces" ("/improveface"): find the faces, restore each, blend it back.
//
// Detection runs both BlazeFace networks (the 128-pixel "front" one for large faces, the
// 256-pixel "back" one for smaller ones) over the whole photo and over overlapping squares of
// it, so that faces a tenth of the photo's side are still 25 model pixels across; the boxes
// of all passes are merged by non-maximum suppression.
//
// Each face crop is brought to the resolution it really holds (a face enlarged from a small
// photo holds less than its pixel count), enlarged back by the super-resolution network at
// that scale, back-projected onto the crop, and blended in under a feathered ellipse. A crop
// that is already sharp only gets its fine detail lifted. The photo keeps its size.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <vector>

#include "service/models.hpp"

namespace lumora::service {

struct DetectedFace {
    cv::Rect2f box;                       // photo pixels
    float score = 0;                      // 0..1
    std::array<cv::Point2f, 6> keypoints; // eyes, nose, mouth, ears (photo pixels)
};

inline constexpr const char* kFaceModelFront = "blazeface/face_detection_front_128x128_barracuda.onnx";
inline constexpr const char* kFaceModelBack = "blazeface/face_detection_back_256x256_barracuda.onnx";

// The faces of an 8-bit BGR photo, best first.
std::vector<DetectedFace> detectFaces(const cv::Mat& bgr, ModelStore& store, float minScore = 0.8f);

// "/improveface": the photo with its faces restored (same size). Without a face, the whole
// photo is sharpened gently and `foundNoFace` (when given) is set.
cv::Mat improveFaces(const cv::Mat& bgr, ModelStore& store, bool* foundNoFace = nullptr);

}  // namespace lumora::service
