#include "remote/on_device_background_remover.hpp"

namespace lumora {

void OnDeviceBackgroundRemover::removeBackgroundWithImage(
    const Image& image, std::function<void(const Image& result)> completion) {
    removal_.removeBackgroundWithImage(image, [&completion](std::optional<Image> result) {
        if (completion) completion(result ? *result : Image{});
    });
}

}  // namespace lumora
