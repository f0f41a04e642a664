// Automatic removal mask: the working image's edges traced as contours, faces cut out.
//
// newCannyMask: optional 9 x 9 box blur, Canny (low t, high 3t, aperture 3) on the BGRX
// image, contours (RETR_CCOMP, CHAIN_APPROX_NONE) drawn one by one, white, anti-aliased, on a
// black CV_8UC3 image. faceMask: equalises `gray` in place, detects frontal faces (scale 1.01,
// 12 neighbours, at least 30 x 30) and fills an ellipse of semi-axes 0.38 w, 0.38 h around
// each box centre. The mask is the saturating difference edges - faces.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace lumora {

// Debian's opencv-data copy of OpenCV's frontal-face Haar cascade.
inline constexpr const char* kFaceCascadePath =
    "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

// `lineWidth` below 1 is raised to 1 (cv::drawContours would fill instead).
cv::Mat newCannyMask(const cv::Mat& bgrx, int threshold, bool blur, int lineWidth);

// The ellipse drawn for one face box, as the mask draws it.
struct FaceEllipse {
    cv::Point center;
    cv::Size axes;
};
FaceEllipse faceEllipse(const cv::Rect& face);

// A black CV_8UC3 of `size` with a filled white ellipse per face box (8-connected).
cv::Mat drawFaceEllipses(cv::Size size, const std::vector<cv::Rect>& faces);

// Equalises `gray` in place, then draws the face ellipses on a black CV_8UC3 of `size`.
// A cascade that cannot be loaded leaves the mask black and logs
// "Face cascade %s could not be loaded". `faces` (optional) receives the detections.
cv::Mat faceMask(cv::Mat& gray, cv::Size size, const std::filesystem::path& cascadePath,
                 std::vector<cv::Rect>* faces = nullptr);

}  // namespace lumora
