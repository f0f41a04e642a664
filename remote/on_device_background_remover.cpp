/*
 * Adapts the optional result of the on-device removal to a port whose callback takes a plain
 * Image.
 */
#include "remote/on_device_background_remover.hpp"

namespace lumora {

void OnDeviceBackgroundRemover::removeBackgroundWithImage(
    const Image& image, std::function<void(const Image& result)> completion) {
    removal_.removeBackgroundWithImage(image, [&completion](std::optional<Image> result) {
        // Failure becomes an empty Image, so the receiver must test for that; a null completion is
        // skipped because calling it would throw.
        if (completion) completion(result ? *result : Image{});
    });
}

void OnDeviceBackgroundRemover::removeBackgroundAtFullSize(
    const Image& image, const Image& full, std::function<void(const Image& result)> completion) {
    removal_.removeBackgroundAtFullSize(image, full, [&completion](std::optional<Image> result) {
        if (completion) completion(result ? *result : Image{});
    });
}

}  // namespace lumora
