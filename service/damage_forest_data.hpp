#pragma once

#include <cstdint>
#include <span>

namespace lumora::service {

// The bytes of resources/damage/damage-forest.bin as they were at build time.
std::span<const std::uint8_t> builtInDamageForests();

}  // namespace lumora::service
