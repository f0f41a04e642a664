#pragma once

#include <cstdint>
#include <span>

namespace lumora::service {

// The bytes of resources/damage/damage-net.onnx as they were at build time.
std::span<const std::uint8_t> builtInDamageNetwork();

}  // namespace lumora::service
