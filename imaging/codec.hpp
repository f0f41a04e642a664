// Decoding and encoding image files.
//
// Decoding accepts JPEG, PNG, WebP, TIFF and BMP (whatever OpenCV's codecs read), keeps the
// stored EXIF orientation in Image::orientation without applying it, and turns every depth
// into 8 bits. Any failure (missing, empty, truncated, not an image, too large) throws
// ImageError with a message that names the file. Encoding writes JPEG at quality 1.0 (libjpeg
// quality 100, orientation kept as an EXIF tag) or PNG (lossless, alpha kept).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/image.hpp"

namespace lumora {

class ImageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Images with more pixels than this are refused before any pixel memory is allocated.
inline constexpr std::int64_t kMaxImagePixels = std::int64_t(1) << 28;  // 268 megapixels

enum class ImageFormat { Jpeg, Png };

Image decodeImage(std::span<const std::uint8_t> bytes, const std::string& name = "image data");
Image readImageFile(const std::filesystem::path& path);

// JPEG at `quality` in 0..1 (1.0 = libjpeg 100). Alpha is dropped by compositing over black.
std::vector<std::uint8_t> encodeJpeg(const Image& image, double quality = 1.0);
// PNG: grey stays grey, alpha stays when the image has alpha. Orientation is applied.
std::vector<std::uint8_t> encodePng(const Image& image);
std::vector<std::uint8_t> encodeImage(const Image& image, ImageFormat format);

// The format chosen by a file name: ".png" gives PNG, ".jpg"/".jpeg" JPEG (any case).
// Throws ImageError for any other extension.
ImageFormat formatForPath(const std::filesystem::path& path);
// Encodes by the file name and writes through a temporary file and a rename.
void writeImageFile(const std::filesystem::path& path, const Image& image);

// The JPEG copy: encoded at quality 1.0 and decoded again, with the scale of `image` and the
// decoded orientation. Independent of `image`'s pixels and carries JPEG coding loss.
Image jpegCopy(const Image& image);

}  // namespace lumora
