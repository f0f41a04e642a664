/*
 * Converts between Image and cv::Mat and redraws images at new sizes. The conversions check or
 * reduce the layout to one or four 8-bit channels; flattenedRgbx does the blending over black for
 * both directions that drop alpha. The redraws compute a target size, round it with pixelSizeFor
 * and pass through redraw, which turns the pixels upright before resampling. redraw starts from a
 * fresh Image, so its callers put back the metadata and, where wanted, the scale.
 */
#include "imaging/matrix_bridge.hpp"

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace lumora {
namespace {

// Colour over black, filler 255: how a no-alpha bitmap context receives a drawn image.
cv::Mat flattenedRgbx(const cv::Mat& rgba, bool hasAlpha) {
    cv::Mat out(rgba.size(), CV_8UC4);
    for (int y = 0; y < rgba.rows; ++y) {
        const std::uint8_t* s = rgba.ptr<std::uint8_t>(y);
        std::uint8_t* d = out.ptr<std::uint8_t>(y);
        for (int x = 0; x < rgba.cols; ++x, s += 4, d += 4) {
            if (hasAlpha) {
                // Adding 127 before dividing rounds to the nearest: 200 at alpha 128 is 25727 /
                // 255, stored as 100. Alpha 255 gives the colour back unchanged and alpha 0 gives
                // black.
                const unsigned a = s[3];
                d[0] = static_cast<std::uint8_t>((s[0] * a + 127) / 255);
                d[1] = static_cast<std::uint8_t>((s[1] * a + 127) / 255);
                d[2] = static_cast<std::uint8_t>((s[2] * a + 127) / 255);
            } else {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            }
            d[3] = 255;
        }
    }
    return out;
}

cv::Mat resized(const cv::Mat& src, cv::Size target) {
    // The clone keeps the result from sharing pixels with `src`, as a resized matrix would not
    // either.
    if (src.size() == target) return src.clone();
    cv::Mat out;
    // Area averaging is used only when neither side grows; 100 x 100 to 50 x 200 counts as
    // enlarging and is interpolated.
    const bool shrinking = target.width <= src.cols && target.height <= src.rows;
    cv::resize(src, out, target, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
    return out;
}

// The upright pixels drawn into a colour (RGBA) context of `target` pixels.
Image redraw(const Image& image, cv::Size target) {
    cv::Mat upright = applyOrientation(image.bitmap, image.orientation);
    // The channel count changes, so OpenCV allocates a new buffer and a bitmap shared with `image`
    // is not overwritten.
    if (upright.channels() == 1) cv::cvtColor(upright, upright, cv::COLOR_GRAY2RGBA);
    Image out;
    out.bitmap = resized(upright, target);
    out.hasAlpha = image.hasAlpha;
    out.colorModel = ColorModel::Rgb;
    out.orientation = Orientation::Up;
    out.scale = 1.0;
    return out;
}

}  // namespace

cv::Size2f sideFitSize(float w, float h, float limit) {
    const float r = w / h;
    // A square becomes limit x limit like any other shape is fitted: the limit exists to bound
    // the work, and a square that kept its size escaped it.
    if (r == 1.0f) return {limit, limit};
    // The short side is scaled by the same factor as the long one: 4000 x 3000 with limit 2048
    // takes the last return and gives 2048 x 1536.
    if (r < 1.0f) return {(limit / h) * w, limit};
    return {limit, (limit / w) * h};
}

cv::Size pixelSizeFor(cv::Size2d points) {
    auto whole = [](double v) {
        // NaN, infinities and sizes below one pixel all become 1, and the cap keeps the rounded
        // value within int. So 0.4 gives 1 and 2.5 gives 3.
        if (!std::isfinite(v) || v < 1.0) return 1;
        if (v > 1 << 30) return 1 << 30;
        return static_cast<int>(std::lround(v));
    };
    return {whole(points.width), whole(points.height)};
}

cv::Mat cvMatWithImage(const Image& image) {
    // The result has the image's size in points, with fractions cut off, not its stored pixel
    // size. A bitmap 200 pixels wide at scale 2 comes out 100 wide.
    const int cols = static_cast<int>(image.width());
    const int rows = static_cast<int>(image.height());
    if (image.empty() || cols <= 0 || rows <= 0) return cv::Mat();
    cv::Mat upright = applyOrientation(image.bitmap, image.orientation);
    // The comparison has to follow applyOrientation: width and height describe the upright image,
    // and a quarter turn swaps the sides.
    if (upright.size() != cv::Size(cols, rows)) upright = resized(upright, {cols, rows});
    if (image.colorModel == ColorModel::Gray && upright.channels() == 1) return upright.clone();
    // A single channel under a colour model is widened to four, with the filler at 255.
    if (upright.channels() == 1) {
        cv::Mat out;
        cv::cvtColor(upright, out, cv::COLOR_GRAY2RGBA);
        return out;
    }
    return flattenedRgbx(upright, image.hasAlpha);
}

cv::Mat cvMatGrayFromUIImage(const Image& image) {
    cv::Mat m = cvMatWithImage(image);
    // An empty matrix reports one channel, so an empty image passes through without reaching
    // cvtColor. Pure red, 255 in channel 0, comes out as about 29.
    if (m.channels() > 1) {
        cv::Mat grey;
        // BGR weights on RGBX data: channel 0 (red) counts 0.114, as the editor relies on.
        cv::cvtColor(m, grey, cv::COLOR_BGR2GRAY, 0);
        return grey;
    }
    return m;
}

Image UIImageFromCVMat(const cv::Mat& mat) {
    if (mat.empty()) throw std::invalid_argument("UIImageFromCVMat: empty matrix");
    if (mat.depth() != CV_8U || (mat.channels() != 1 && mat.channels() != 3 && mat.channels() != 4))
        throw std::invalid_argument(
            "UIImageFromCVMat: needs an 8-bit matrix of 1, 3 or 4 channels");
    Image out;
    // Channel 0 is taken as blue here and swapped to the red-first order of the bitmap;
    // MatToUIImage takes it as red and swaps nothing.
    switch (mat.channels()) {
        case 1:
            out.bitmap = mat.clone();
            out.colorModel = ColorModel::Gray;
            break;
        case 3:
            cv::cvtColor(mat, out.bitmap, cv::COLOR_BGR2RGBA);
            break;
        case 4:
            cv::cvtColor(mat, out.bitmap, cv::COLOR_BGRA2RGBA);
            out.hasAlpha = true;
            break;
    }
    return out;
}

void UIImageToMat(const Image& image, cv::Mat& mat, bool alphaExist) {
    if (image.empty()) {
        mat.release();
        return;
    }
    // The stored pixels are used as they lie: neither orientation nor scale is applied, unlike in
    // cvMatWithImage.
    if (image.colorModel == ColorModel::Gray && image.bitmap.channels() == 1) {
        mat = image.bitmap.clone();
        return;
    }
    cv::Mat rgba = image.bitmap;
    // `rgba` shares the image's pixels until this conversion moves it to a buffer of its own, so
    // the image stays unchanged.
    if (rgba.channels() == 1) cv::cvtColor(rgba, rgba, cv::COLOR_GRAY2RGBA);
    if (!alphaExist) {
        mat = flattenedRgbx(rgba, image.hasAlpha);
        return;
    }
    // With alpha the platform conversion gives premultiplied RGBA.
    cv::Mat out(rgba.size(), CV_8UC4);
    for (int y = 0; y < rgba.rows; ++y) {
        const std::uint8_t* s = rgba.ptr<std::uint8_t>(y);
        std::uint8_t* d = out.ptr<std::uint8_t>(y);
        for (int x = 0; x < rgba.cols; ++x, s += 4, d += 4) {
            const unsigned a = s[3];
            for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * a + 127) / 255);
            d[3] = s[3];
        }
    }
    mat = out;
}

Image MatToUIImage(const cv::Mat& mat) {
    if (mat.empty()) throw std::invalid_argument("MatToUIImage: empty matrix");
    if (mat.depth() != CV_8U || (mat.channels() != 1 && mat.channels() != 3 && mat.channels() != 4))
        throw std::invalid_argument("MatToUIImage: needs an 8-bit matrix of 1, 3 or 4 channels");
    Image out;
    switch (mat.channels()) {
        case 1:
            out.bitmap = mat.clone();
            out.colorModel = ColorModel::Gray;
            break;
        case 3:
            cv::cvtColor(mat, out.bitmap, cv::COLOR_RGB2RGBA);
            break;
        case 4:
            out.bitmap = mat.clone();
            out.hasAlpha = true;
            break;
    }
    return out;
}

Image imageWithImage(const Image& image, cv::Size2d size) {
    if (image.empty()) return image;
    Image out = redraw(image, pixelSizeFor(size));
    out.metadata = image.metadata;
    return out;
}

Image normalizedImage(const Image& image) {
    if (image.orientation == Orientation::Up || image.empty()) return image;
    // Same point size at the image's own scale: the upright pixel size.
    Image out =
        redraw(image, pixelSizeFor({image.width() * image.scale, image.height() * image.scale}));
    // redraw leaves the scale at 1. Restoring it keeps the point size, since the target was
    // computed in pixels at that scale.
    out.scale = image.scale;
    out.metadata = image.metadata;
    return out;
}

Image dupImg(const Image& image) {
    if (image.empty()) return image;
    // Small images are enlarged too: 1024 x 512 becomes 2048 x 1024.
    const cv::Size2f s =
        sideFitSize(static_cast<float>(image.width()), static_cast<float>(image.height()), 2048.0f);
    Image out = redraw(image, pixelSizeFor({s.width, s.height}));
    out.metadata = image.metadata;
    return out;
}

}  // namespace lumora
