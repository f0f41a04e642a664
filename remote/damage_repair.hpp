// The on-device step after the damage service: inpaint the photo where the mask marks damage.
//
// The mask comes back at the size of the photo that was sent, which may be smaller than the
// picked photo; it is stretched (linear interpolation) to the picked photo's pixel size, so
// partly covered pixels at the edges of a damaged area count as damaged too. Each of the
// photo's four RGBX planes is inpainted on its own (Telea, radius 5, inpaint/telea.hpp).
#pragma once

#include "imaging/image.hpp"

namespace lumora {

inline constexpr double kRepairRadius = 5.0;

// The repaired photo at `picked`'s pixel size. A colour mask counts a pixel as damaged when
// any of its colour channels is not zero. Throws std::invalid_argument for an empty image.
Image repairDamage(const Image& mask, const Image& picked);

}  // namespace lumora
