// What the loupe and the brush preview draw: pixel work kept out of the controller.
#pragma once

#include <initializer_list>

#include "imaging/image.hpp"
#include "imaging/image_view.hpp"
#include "platform/controls.hpp"

namespace lumora {

// The screen around `area` (controller-view coordinates, `side` pixels square) rendered from
// the models: the image views inside `scroll`, back to front, each showing its image
// aspect-fit at the view's alpha, over the black controller view. Hidden, transparent and
// empty views are skipped.
Image renderLoupe(std::initializer_list<const ImageView*> layers, const ScrollView& scroll,
                  Rect area, int side);

// The brush preview: a white anti-aliased disc of diameter `diameter` centred on a black
// `width` x `height` image; with `softEdge` > 0 the disc is Gaussian-blurred with that (odd)
// kernel side, as the replicator's feathered brush.
Image brushPreview(int width, int height, float diameter, int softEdge);

}  // namespace lumora
