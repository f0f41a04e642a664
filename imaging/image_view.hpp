// The image view model: an Image shown with an alpha (see platform/controls.hpp).
#pragma once

#include <optional>

#include "imaging/image.hpp"
#include "platform/controls.hpp"

namespace lumora {

class ImageView : public View {
  public:
    using View::View;
    // Empty when the view shows nothing.
    Image image;
    bool hasImage() const { return !image.empty(); }
};

}  // namespace lumora
