// The Exiv2 half of writing a PhotoMetadata into an encoded file (the codec libraries write the
// profile and the resolution themselves, see codec_extras.hpp).
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/metadata.hpp"

namespace lumora::internal {

// `encoded` (a JPEG or PNG of `width` x `height` upright pixels) with the EXIF, XMP and IPTC
// of `metadata` made true of it: orientation 1, the new pixel dimensions, no thumbnail. A part
// Exiv2 cannot write is logged and left out; the rest still goes in. Never throws.
std::vector<std::uint8_t> embedExiv2Metadata(std::vector<std::uint8_t> encoded,
                                             const PhotoMetadata& metadata, int width, int height);

}  // namespace lumora::internal
