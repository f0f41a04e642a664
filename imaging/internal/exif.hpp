// Reading and writing the EXIF orientation tag in encoded image files (JPEG, TIFF, PNG, WebP).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumora::internal {

// The orientation tag (1-8) of the file's first image, or 1 when absent or malformed.
int readExifOrientation(std::span<const std::uint8_t> file);

// A copy of a JPEG file with an EXIF segment holding only the orientation tag, placed after
// the JFIF header. Orientation 1 returns the file unchanged.
std::vector<std::uint8_t> withJpegOrientation(std::vector<std::uint8_t> jpeg, int orientation);

}  // namespace lumora::internal
