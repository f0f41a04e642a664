// What a photo file is before any pixel is decoded: its format, chosen by signature among the
// five Lumora reads, and its stored size, read by each format's own library (libjpeg, libpng,
// libtiff, libwebp; BMP's few header fields by hand, OS/2 core headers included). Nothing here
// prints: library messages are kept and returned.
//
// JPEG is decoded here too, strictly: libjpeg's warnings (corrupt or missing data it would
// paper over with grey) are errors, with libjpeg's own words.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <span>
#include <string>

namespace lumora {

using Bytes = std::span<const std::uint8_t>;

enum class StoredFormat { Jpeg, Png, Webp, Tiff, Bmp };

std::optional<StoredFormat> sniffFormat(Bytes bytes);
const char* formatName(StoredFormat format);

struct StoredSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};
// The size the header declares; nullopt with `problem` set when the header cannot be read.
std::optional<StoredSize> storedSize(StoredFormat format, Bytes bytes, std::string& problem);

struct JpegPixels {
    cv::Mat pixels;       // BGR or grey as stored; empty when `problem` is set or for CMYK
    bool cmyk = false;    // CMYK/YCCK: checked strictly, pixels left to the caller
    std::string problem;  // libjpeg's message for the first fault
};
JpegPixels decodeJpegStrict(Bytes bytes);

}  // namespace lumora
