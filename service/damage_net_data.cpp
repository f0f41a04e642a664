// The damage detector's trained network, built into the program so that the detector needs no
// file at run time (made by scripts/train-damage-net.sh).
#include "service/damage_net_data.hpp"

#ifndef LUMORA_DAMAGE_NET_FILE
#error "LUMORA_DAMAGE_NET_FILE must name the network file"
#endif

asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".globl lumora_damage_net_begin\n"
    ".hidden lumora_damage_net_begin\n"
    "lumora_damage_net_begin:\n"
    ".incbin \"" LUMORA_DAMAGE_NET_FILE
    "\"\n"
    ".globl lumora_damage_net_end\n"
    ".hidden lumora_damage_net_end\n"
    "lumora_damage_net_end:\n"
    ".popsection\n");

extern "C" const std::uint8_t lumora_damage_net_begin[];
extern "C" const std::uint8_t lumora_damage_net_end[];

namespace lumora::service {

std::span<const std::uint8_t> builtInDamageNetwork() {
    return {lumora_damage_net_begin, lumora_damage_net_end};
}

}  // namespace lumora::service
