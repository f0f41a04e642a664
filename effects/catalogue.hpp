// The eight effects: titles, descriptions, artwork names and where each is processed.
// To add an effect, add one row to the table in catalogue.cpp and a dispatch row in intake.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

using EffectId = std::int32_t;

enum class EffectRoute { RemoteService, Editor, BackgroundRemoval, Dehaze };

struct EffectInfo {
    EffectId id;
    const char* title;
    const char* description;  // "\n" is a line break on the information card
    const char* thumbAsset;
    const char* largeAsset;
    EffectRoute route;
};

inline constexpr int kEffectCount = 8;

const std::array<EffectInfo, kEffectCount>& effectCatalogue();
// The row for `id`, or nullptr when it is not 0..7.
const EffectInfo* effectInfo(EffectId id);

// The four parallel lists the main screen shows, indexed by EffectId.
struct EffectLists {
    std::vector<std::string> fxTitles;
    std::vector<std::string> fxInfos;
    std::vector<std::string> fxThumbs;
    std::vector<std::string> fxLargeImgs;
};
EffectLists initiateFXs();

const char* routeName(EffectRoute route);

}  // namespace lumora
