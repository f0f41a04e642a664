// Camera-like photos made in the test with Exiv2: a small JPEG whose metadata is what a camera
// and a photo manager write (camera, lens, exposure, capture time, GPS, copyright, description,
// resolution, orientation, an EXIF thumbnail, XMP and IPTC), optionally with the wide-gamut
// profile of Debian's icc-profiles-free. Read back with Exiv2 too, so that the checks do not
// rest on Lumora's own reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace lumora::test {

// Debian's Adobe RGB (1998) compatible profile: wider than sRGB, so a lost tag shows.
inline const std::filesystem::path kWideGamutProfile =
    "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
std::vector<std::uint8_t> wideGamutProfile();

// Stored (not yet oriented) pixels with no symmetry, so that every turn and mirror differs:
// a colour gradient with a dark block near the top-left corner. CV_8UC3 B, G, R.
cv::Mat asymmetricPattern(int width, int height);

struct CameraTag {
    std::string
        key;  // Exiv2 key: "Exif.Image.Make", "Xmp.dc.creator", "Iptc.Application2.Keywords"
    std::string value;  // as Exiv2 prints it back
};
// What the camera photo carries, besides its orientation, pixel dimensions and thumbnail.
const std::vector<CameraTag>& cameraTags();
// The IPTC keywords (a repeated dataset).
const std::vector<std::string>& cameraKeywords();

// A JPEG of `stored` (B, G, R) at quality 100 with the camera metadata, Orientation
// `orientation`, pixel dimensions of the stored size, an EXIF thumbnail, and `profile`
// (none when empty) in APP2.
std::vector<std::uint8_t> cameraJpeg(const cv::Mat& stored, int orientation,
                                     const std::vector<std::uint8_t>& profile);

// A file's metadata as Exiv2 reads it.
struct ReadBack {
    std::map<std::string, std::vector<std::string>> tags;  // every value of every key
    std::vector<std::uint8_t> iccProfile;
    bool hasThumbnail = false;
    std::string first(const std::string& key) const;
};
ReadBack readBack(const std::vector<std::uint8_t>& file);

// Fails the current test (non-fatally) for every camera tag, keyword or profile byte that
// `file` lost; `what` names the file in the messages.
void expectCameraMetadata(const std::vector<std::uint8_t>& file, bool withProfile,
                          const std::string& what);

}  // namespace lumora::test
