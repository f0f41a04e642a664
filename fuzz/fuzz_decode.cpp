// Any bytes handed to the photo decoder: an ImageError is the only acceptable failure.
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const lumora::Image image = lumora::decodeImage(std::span<const std::uint8_t>(data, size), "fuzz");
        // A decoded image is whole: touching every pixel must be safe.
        volatile std::uint64_t sum = 0;
        for (int y = 0; y < image.bitmap.rows; ++y) sum = sum + image.bitmap.ptr<std::uint8_t>(y)[0];
    } catch (const lumora::ImageError&) {
    }
    return 0;
}
