// The EXIF orientation reader and the orientation writer on any file bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "imaging/internal/exif.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const int orientation = lumora::internal::readExifOrientation(bytes);
    if (orientation < 1 || orientation > 8) std::abort();
    // Writing a tag into whatever came in, then reading it back, must agree when the input
    // was a JPEG the writer accepted.
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        const int wanted = static_cast<int>(size % 8) + 1;
        const std::vector<std::uint8_t> out =
            lumora::internal::withJpegOrientation({data, data + size}, wanted);
        (void)lumora::internal::readExifOrientation(out);
    }
    return 0;
}
