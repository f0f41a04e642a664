// PNG encoding through libpng, so that the profile (iCCP) and the resolution (pHYs) can go in
// with the pixels.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "imaging/internal/codec_extras.hpp"

namespace lumora::internal {

// `pixels`: CV_8UC1 grey, CV_8UC3 B, G, R or CV_8UC4 B, G, R, A. Returns false on an encoder
// error (libpng refuses a malformed profile, for instance).
bool encodePngLib(const cv::Mat& pixels, std::vector<std::uint8_t>& out,
                  const CodecExtras* extras = nullptr);

}  // namespace lumora::internal
