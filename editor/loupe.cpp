/*
 * Builds the loupe picture from the visible image layers and, separately, a disc showing the brush
 * size, keeping no state between calls. Each layer is mapped from scroll content to view
 * coordinates and then to loupe pixels, and is blended over what is already there, so the list
 * order decides what covers what.
 */
#include "editor/loupe.hpp"

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "editor/brush.hpp"
#include "imaging/matrix_bridge.hpp"

namespace lumora {

Image renderLoupe(std::initializer_list<const ImageView*> layers, const ScrollView& scroll,
                  Rect area, int side) {
    cv::Mat canvas(side, side, CV_32FC4, cv::Scalar(0, 0, 0, 1));
    const double zoom = scroll.zoomScale();
    for (const ImageView* iv : layers) {
        if (iv->hidden || iv->alpha <= 0 || !iv->hasImage()) continue;
        // Content coordinates become view coordinates: scale by the zoom, then subtract the scroll
        // offset. With a scroll frame at 0, a layer at x 10, zoom 2 and offset 5, the layer starts
        // at 15.
        const Rect frame{scroll.frame.x + iv->frame.x * zoom - scroll.contentOffset.x,
                         scroll.frame.y + iv->frame.y * zoom - scroll.contentOffset.y,
                         iv->frame.width * zoom, iv->frame.height * zoom};
        const Rect fit = aspectFitRect({iv->image.width(), iv->image.height()}, frame);
        if (fit.width <= 0 || fit.height <= 0) continue;
        cv::Mat rgba = applyOrientation(iv->image.bitmap, iv->image.orientation);
        if (rgba.channels() == 1) cv::cvtColor(rgba, rgba, cv::COLOR_GRAY2RGBA);
        const double sx = fit.width / rgba.cols, sy = fit.height / rgba.rows;
        // Maps image pixels forward to loupe pixels; warpAffine inverts the matrix itself. With sx
        // 0.5, fit.x 40 and area.x 100, column 200 lands at 100 + 40 - 100 = 40. The transparent
        // border leaves the canvas unchanged wherever the layer does not reach.
        const cv::Matx23d toLoupe(sx, 0, fit.x - area.x, 0, sy, fit.y - area.y);
        cv::Mat layer;
        cv::warpAffine(rgba, layer, toLoupe, canvas.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                       cv::Scalar(0, 0, 0, 0));
        for (int y = 0; y < side; ++y) {
            const cv::Vec4b* l = layer.ptr<cv::Vec4b>(y);
            cv::Vec4f* c = canvas.ptr<cv::Vec4f>(y);
            for (int x = 0; x < side; ++x) {
                const float a = static_cast<float>(iv->alpha) * (l[x][3] / 255.0f);
                for (int ch = 0; ch < 3; ++ch)
                    c[x][ch] = c[x][ch] * (1 - a) + l[x][ch] / 255.0f * a;
            }
        }
    }
    Image out;
    canvas.convertTo(out.bitmap, CV_8UC4, 255.0);
    return out;
}

Image brushPreview(int width, int height, float diameter, int softEdge) {
    cv::Mat p(height, width, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    // Sub-pixel centre and radius, as a path drawn in points would be.
    constexpr int kShift = 4;
    // Four fractional bits give 1/16 pixel steps: a width of 101 puts the centre at 50.5, passed
    // as 808.
    const double f = 1 << kShift;
    cv::ellipse(p,
                cv::Point(static_cast<int>(std::lround(width * 0.5 * f)),
                          static_cast<int>(std::lround(height * 0.5 * f))),
                cv::Size(static_cast<int>(std::lround(diameter * 0.5 * f)),
                         static_cast<int>(std::lround(diameter * 0.5 * f))),
                0, 0, 360, cv::Scalar(255, 255, 255, 255), -1, cv::LINE_AA, kShift);
    Image img = imageFromOpaqueBitmap(p);
    if (softEdge > 0) {
        cv::Mat m = cvMatWithImage(img);
        cv::GaussianBlur(m, m, cv::Size(softEdge, softEdge), 0, 0, cv::BORDER_DEFAULT);
        img = UIImageFromCVMat(m);
    }
    return img;
}

}  // namespace lumora
