// PNG pixels through libpng with its messages kept instead of printed. The layout is what
// OpenCV's reader gives for IMREAD_UNCHANGED: grey stays one channel (its tRNS ignored), colour
// is BGR, anything with alpha or a tRNS colour (palette or RGB) is BGRA, grey with alpha becomes
// BGRA; 16-bit samples stay 16-bit in host order, smaller depths widen to 8 bits.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <span>
#include <string>

namespace lumora::internal {

struct PngPixels {
    cv::Mat pixels;       // empty when `problem` is set
    std::string problem;  // libpng's message for the fault
};

PngPixels decodePng(std::span<const std::uint8_t> bytes);

}  // namespace lumora::internal
