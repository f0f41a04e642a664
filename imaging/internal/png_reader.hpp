// PNG pixels through libpng with its messages kept instead of printed. The layout is what
// OpenCV's reader gives for IMREAD_UNCHANGED: grey stays one channel (its tRNS ignored), colour
// is BGR, anything with alpha or a tRNS colour (palette or RGB) is BGRA, grey with alpha becomes
// BGRA; 16-bit samples stay 16-bit in host order, smaller depths widen to 8 bits.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace lumora::internal {

struct PngPixels {
    cv::Mat pixels;       // empty when `problem` is set
    std::string problem;  // libpng's message for the fault
};

PngPixels decodePng(std::span<const std::uint8_t> bytes);

// Width and height from the header; nullopt with `problem` set when it cannot be read. A
// damaged chunk after a readable header still gives the size (a bomb is refused as one;
// decoding names the damage).
std::optional<std::pair<std::uint32_t, std::uint32_t>> readPngSize(
    std::span<const std::uint8_t> bytes, std::string& problem);

}  // namespace lumora::internal
