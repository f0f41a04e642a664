// The eight effects, one row each: what the grid shows, how the dispatch prepares the photo,
// where it is processed and, for the processing service, which port, path and status entry.
//
// This table is the only place that knows an effect by its number. Dispatch, the service
// client, the command-line tool and the window read their behaviour from the row; to add an
// effect, add a row here (and, for a new route kind, its route).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

using EffectId = std::int32_t;

enum class EffectRoute { RemoteService, Editor, BackgroundRemoval, Dehaze };

// When the dispatch keeps the side-fitted photo instead of the taken-in one.
enum class KeepRule { None, ShrinkOnly, SmallPhotosEnlarged };

// The dispatch's diagnostic line for the effect, if any.
enum class PreparationLog { None, GlobalImprove, SmallImage };

// Which backup host serves the effect when its status entry says so.
enum class BackupHost { None, Colorize, Shared };

// What the service answers: the processed photo, or a damage mask the client inpaints.
enum class ServiceReply { Photo, DamageMask };

struct EffectInfo {
    EffectId id;
    const char* title;
    const char* description;  // "\n" is a line break on the information card
    const char* thumbAsset;
    const char* largeAsset;
    EffectRoute route;
    // Preparation by the dispatch: side-fit limit (0: the photo as intake leaves it).
    float limit;
    KeepRule keep;
    PreparationLog preparationLog;
    // Entry of the service-status list that sends the effect to its backup host, or -1.
    int statusEntry;
    // The processing service (RemoteService only; port 0 otherwise).
    int port;
    const char* path;
    BackupHost backup;
    ServiceReply reply;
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
