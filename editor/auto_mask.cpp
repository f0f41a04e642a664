/*
 * Builds the two halves of the automatic mask: white contour lines along the image's edges, and
 * filled white ellipses over detected faces. Both come out as CV_8UC3 images, so a caller can
 * subtract the faces from the edges when the sizes agree. The functions keep no state between
 * calls, but faceMask() changes the grey image it is given.
 */
#include "editor/auto_mask.hpp"

#include <algorithm>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "platform/log.hpp"

namespace lumora {

cv::Mat newCannyMask(const cv::Mat& bgrx, int threshold, bool blur, int lineWidth) {
    cv::Mat edges;
    if (blur) {
        cv::Mat tmp;
        cv::blur(bgrx, tmp, cv::Size(9, 9), cv::Point(-1, -1), cv::BORDER_DEFAULT);
        cv::Canny(tmp, edges, threshold, 3 * threshold, 3, false);
    } else {
        cv::Canny(bgrx, edges, threshold, 3 * threshold, 3, false);
    }
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(edges, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE,
                     cv::Point(0, 0));
    cv::Mat out = cv::Mat::zeros(edges.size(), CV_8UC3);
    const int width = std::max(1, lineWidth);
    // Contours are drawn by index with depth 0, so a call draws one contour without its children.
    // Holes have their own index under RETR_CCOMP and are therefore drawn too.
    for (int i = 0; i < static_cast<int>(contours.size()); ++i)
        cv::drawContours(out, contours, i, cv::Scalar(255, 255, 255, 0), width, cv::LINE_AA,
                         hierarchy, 0, cv::Point(0, 0));
    return out;
}

// Fractions are cut off, not rounded: a box at (10, 20) of 90 x 90 gives centre (55, 65) and
// semi-axes of 34, from 34.2.
FaceEllipse faceEllipse(const cv::Rect& f) {
    return {
        cv::Point(static_cast<int>(f.x + 0.5 * f.width), static_cast<int>(f.y + 0.5 * f.height)),
        cv::Size(static_cast<int>(0.38 * f.width), static_cast<int>(0.38 * f.height))};
}

cv::Mat drawFaceEllipses(cv::Size size, const std::vector<cv::Rect>& faces) {
    cv::Mat out = cv::Mat::zeros(size, CV_8UC3);
    for (const cv::Rect& f : faces) {
        const FaceEllipse e = faceEllipse(f);
        cv::ellipse(out, e.center, e.axes, 0, 0, 360, cv::Scalar(255, 255, 255, 0), -1, 8, 0);
    }
    return out;
}

// Face boxes are found in `gray` coordinates and drawn without scaling, so `size` must be the size
// of `gray` for the ellipses to land on the faces. No faces, or an empty `gray`, gives a black
// mask, which removes nothing when subtracted.
cv::Mat faceMask(cv::Mat& gray, cv::Size size, const std::filesystem::path& cascadePath,
                 std::vector<cv::Rect>* facesOut) {
    cv::CascadeClassifier cascade;
    const bool loaded = !cascadePath.empty() && cascade.load(cascadePath.string());
    if (!gray.empty()) cv::equalizeHist(gray, gray);
    std::vector<cv::Rect> faces;
    if (!loaded)
        log("Face cascade %s could not be loaded", cascadePath.c_str());
    else if (!gray.empty())
        cascade.detectMultiScale(gray, faces, 1.01, 12, 0, cv::Size(30, 30), cv::Size());
    if (faces.empty()) log("No faces Detected");
    cv::Mat out = drawFaceEllipses(size, faces);
    log("Detected %lu", static_cast<unsigned long>(faces.size()));
    if (facesOut) *facesOut = faces;
    return out;
}

}  // namespace lumora
