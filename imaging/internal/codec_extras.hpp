// What the JPEG and PNG codec libraries carry besides pixels and EXIF-like metadata: the ICC
// profile and the resolution. Read with libjpeg (APP2 chunks, JFIF density) and libpng (iCCP,
// pHYs); written by the encoders in jpeg_writer and png_writer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/metadata.hpp"

namespace lumora::internal {

struct CodecExtras {
    std::vector<std::uint8_t> iccProfile;
    std::optional<Resolution> resolution;  // only a known unit (not a bare aspect ratio)
};

// Both never throw; a damaged header gives what was read before the damage.
CodecExtras readJpegExtras(std::span<const std::uint8_t> jpeg);
CodecExtras readPngExtras(std::span<const std::uint8_t> png);

}  // namespace lumora::internal
