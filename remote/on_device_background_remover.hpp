// Effect 4 through the request operation: the on-device background removal behind the
// service client's BackgroundRemover port. A failed removal still reaches the result screen,
// with an empty result image.
#pragma once

#include <memory>

#include "imaging/background_removal.hpp"
#include "remote/service_client.hpp"

namespace lumora {

class OnDeviceBackgroundRemover : public BackgroundRemover {
public:
    OnDeviceBackgroundRemover() = default;
    explicit OnDeviceBackgroundRemover(std::shared_ptr<ForegroundMaskService> vision)
        : removal_(std::move(vision)) {}

    void removeBackgroundWithImage(const Image& image,
                                   std::function<void(const Image& result)> completion) override;
    void removeBackgroundAtFullSize(const Image& image, const Image& full,
                                    std::function<void(const Image& result)> completion) override;

private:
    BackgroundRemoval removal_;
};

}  // namespace lumora
