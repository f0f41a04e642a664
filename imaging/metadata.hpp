// PhotoMetadata: what a photo file says about itself besides its pixels, carried from the photo
// that was read to the files written from it.
//
// Reading: Exiv2 gives EXIF, XMP and IPTC; the codec libraries give the ICC profile and the
// resolution of JPEG (APP2 chunks, JFIF density) and PNG (iCCP, pHYs) files, Exiv2 those of
// the other formats. Reading is best effort and never throws: a damaged block is logged and
// left out, and a file with nothing readable gives an empty value. Exiv2's own messages go to
// the log, not to stderr.
//
// Writing happens in the encoders (imaging/codec.hpp) when they are handed a PhotoMetadata:
//  - the pixels are written upright, so the orientation becomes 1 (EXIF and XMP);
//  - the EXIF thumbnail and the tags that describe the source file's own pixel data (its
//    size, strips, tiles, compression) are dropped; the pixel dimensions give the new size;
//  - the profile is embedded byte for byte (JPEG APP2, PNG iCCP) and the pixels are never
//    converted: a photo without a profile gets none (untagged means sRGB);
//  - JPEG holds EXIF, XMP and IPTC; PNG holds XMP (iTXt) and EXIF and IPTC as the text
//    chunks Exiv2 writes, the de facto form other tools read;
//  - the resolution goes into the EXIF tags and the format's own field (JFIF density, pHYs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumora {

struct Resolution {
    enum class Unit { Inch, Centimetre };
    double x = 0.0;  // pixels per unit
    double y = 0.0;
    Unit unit = Unit::Inch;
    bool operator==(const Resolution&) const = default;
};

struct PhotoMetadata {
    // A TIFF structure as in an EXIF block (no "Exif" header), without the thumbnail and the
    // tags that locate the source file's pixel data, which mean nothing outside it.
    std::vector<std::uint8_t> exif;
    std::string xmp;                       // the XMP packet
    std::vector<std::uint8_t> iptc;        // IPTC-IIM datasets
    std::vector<std::uint8_t> iccProfile;  // empty: untagged
    std::optional<Resolution> resolution;  // only when the unit is known

    bool empty() const {
        return exif.empty() && xmp.empty() && iptc.empty() && iccProfile.empty() && !resolution;
    }
    bool operator==(const PhotoMetadata&) const = default;
};

// The metadata of an encoded photo file (any format decodeImage reads). `name` is for the log.
PhotoMetadata readPhotoMetadata(std::span<const std::uint8_t> file,
                                const std::string& name = "image data");
// The metadata of the file at `path`; nullptr when the file cannot be read or holds none.
std::shared_ptr<const PhotoMetadata> readPhotoMetadataFile(const std::filesystem::path& path);

}  // namespace lumora
