// The damage detector's trained forests, built into the program so that the detector needs no
// file at run time (made by scripts/train-damage-forest.sh).
#include "service/damage_forest_data.hpp"

#ifndef LUMORA_DAMAGE_FOREST_FILE
#error "LUMORA_DAMAGE_FOREST_FILE must name the forest file"
#endif

asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".globl lumora_damage_forest_begin\n"
    ".hidden lumora_damage_forest_begin\n"
    "lumora_damage_forest_begin:\n"
    ".incbin \"" LUMORA_DAMAGE_FOREST_FILE
    "\"\n"
    ".globl lumora_damage_forest_end\n"
    ".hidden lumora_damage_forest_end\n"
    "lumora_damage_forest_end:\n"
    ".popsection\n");

extern "C" const std::uint8_t lumora_damage_forest_begin[];
extern "C" const std::uint8_t lumora_damage_forest_end[];

namespace lumora::service {

std::span<const std::uint8_t> builtInDamageForests() {
    return {lumora_damage_forest_begin, lumora_damage_forest_end};
}

}  // namespace lumora::service
