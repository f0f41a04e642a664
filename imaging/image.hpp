// Image: a decoded photo as the platform would hold it: pixels, orientation, scale.
//
// The pixels are stored as decoded, before the EXIF orientation is applied (normalizedImage
// applies it). Layouts: CV_8UC1 for grey images, CV_8UC4 in R, G, B, A order (straight alpha;
// A is 255 everywhere when the source has no alpha) for everything else. Copies share pixels
// like cv::Mat headers do; nothing writes into an Image's pixels after construction.
//
// `metadata` is what the source file said about itself (imaging/metadata.hpp): decodeImage
// sets it, redraws of the same photo (normalizedImage, imageWithImage, dupImg, jpegCopy) keep
// it, and an effect's new image has none. It is carried, never written on its own: an encoder
// embeds metadata only when it is handed some (imaging/codec.hpp), so a photo sent to the
// processing service goes without its GPS position.
#pragma once

#include <memory>
#include <opencv2/core.hpp>

namespace lumora {

struct PhotoMetadata;

enum class ColorModel { Rgb, Gray, Indexed };

// EXIF orientation values (1 = upright).
enum class Orientation : int {
    Up = 1,
    UpMirrored = 2,
    Down = 3,
    DownMirrored = 4,
    LeftMirrored = 5,
    Right = 6,
    RightMirrored = 7,
    Left = 8,
};

struct Image {
    cv::Mat bitmap;  // CV_8UC1 (Gray) or CV_8UC4 RGBA, as stored (not oriented)
    Orientation orientation = Orientation::Up;
    double scale = 1.0;
    bool hasAlpha = false;
    ColorModel colorModel = ColorModel::Rgb;
    std::shared_ptr<const PhotoMetadata> metadata;  // nullptr: the source said nothing

    bool empty() const { return bitmap.empty(); }
    int pixelWidth() const { return bitmap.cols; }
    int pixelHeight() const { return bitmap.rows; }
    // Orientations 5 to 8 turn the stored bitmap by a quarter.
    bool swapsAxes() const { return static_cast<int>(orientation) >= 5; }
    // Size in points: the upright size divided by the scale.
    double width() const { return (swapsAxes() ? bitmap.rows : bitmap.cols) / scale; }
    double height() const { return (swapsAxes() ? bitmap.cols : bitmap.rows) / scale; }
    cv::Size2d size() const { return {width(), height()}; }
    bool sharesPixelsWith(const Image& other) const {
        return bitmap.data != nullptr && bitmap.data == other.bitmap.data;
    }
};

// The bitmap turned upright according to `orientation` (a new matrix unless already Up).
cv::Mat applyOrientation(const cv::Mat& bitmap, Orientation orientation);

}  // namespace lumora
