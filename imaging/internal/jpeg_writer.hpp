// JPEG encoding through libjpeg with full-resolution chroma (4:4:4): at the top quality the
// usual 4:2:0 subsampling would blur colour edges by far more than the quantiser does.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "imaging/internal/codec_extras.hpp"

namespace lumora::internal {

// `pixels`: CV_8UC1 grey or CV_8UC3 in R, G, B order. `extras`, when given, adds the ICC
// profile (APP2 chunks) and the JFIF density. Returns false on an encoder error.
bool encodeJpeg444(const cv::Mat& pixels, int quality, std::vector<std::uint8_t>& out,
                   const CodecExtras* extras = nullptr);

}  // namespace lumora::internal
