// Decoding and encoding image files.
//
// Decoding accepts JPEG, PNG, WebP, TIFF and BMP (whatever OpenCV's codecs read), keeps the
// stored EXIF orientation in Image::orientation without applying it, and turns every depth
// into 8 bits. Any failure (missing, empty, truncated, not an image, too large) throws
// ImageError with a message that names the file. The file's metadata (imaging/metadata.hpp) is
// read on the way, best effort, into Image::metadata; its failures never fail the decode.
//
// Encoding writes JPEG at quality 1.0 (libjpeg quality 100) or PNG (lossless, alpha kept).
// Without metadata (nullptr, what every caller got before metadata was carried) a JPEG keeps
// the stored pixels plus an orientation tag, a PNG is written upright, and nothing else goes
// in. Given a PhotoMetadata (the original photo's, usually `original.metadata.get()`), both
// formats are written upright with orientation 1 and carry the metadata, made true of the new
// image. The metadata is never taken from the image being encoded implicitly: an effect's
// result has none of its own, and bytes sent elsewhere stay bare unless the caller says so.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/image.hpp"
#include "imaging/metadata.hpp"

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
std::vector<std::uint8_t> encodeJpeg(const Image& image, double quality = 1.0,
                                     const PhotoMetadata* metadata = nullptr);
// PNG: grey stays grey, alpha stays when the image has alpha. Orientation is applied.
std::vector<std::uint8_t> encodePng(const Image& image, const PhotoMetadata* metadata = nullptr);
std::vector<std::uint8_t> encodeImage(const Image& image, ImageFormat format,
                                      const PhotoMetadata* metadata = nullptr);

// The format chosen by a file name: ".png" gives PNG, ".jpg"/".jpeg" JPEG (any case).
// Throws ImageError for any other extension.
ImageFormat formatForPath(const std::filesystem::path& path);
// Encodes by the file name and writes through a temporary file and a rename.
void writeImageFile(const std::filesystem::path& path, const Image& image,
                    const PhotoMetadata* metadata = nullptr);
// writeImageFile with the metadata of the photo file at `source` (an effect's input): what
// a command writes from a photo keeps that photo's metadata. A source whose metadata cannot
// be read gives a file without any (logged); only the write itself can fail.
void writeImageFileKeepingMetadata(const std::filesystem::path& path, const Image& image,
                                   const std::filesystem::path& source);

// The JPEG copy: encoded at quality 1.0 and decoded again, with the scale and metadata of
// `image` and the decoded orientation. Independent of `image`'s pixels and carries JPEG coding
// loss.
Image jpegCopy(const Image& image);

}  // namespace lumora
