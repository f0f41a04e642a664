/*
 * Holds the fixed table of effects and the ways to read it. The lookup by id indexes straight into
 * the table, and the display lists are copied out of it row by row in table order, so a row's
 * position, its id and its index in the lists must agree. The route phrases stand apart and depend
 * only on the enum value.
 */
#include "effects/catalogue.hpp"

// Columns: id, title, description, thumbnail, large image, route; limit, keep rule, log line;
// status entry; port, path, backup host, reply.

namespace lumora {

const std::array<EffectInfo, kEffectCount>& effectCatalogue() {
    // Built once, on the first call, and shared from then on, so returned references and row
    // pointers stay valid while the program runs. Rows beyond kEffectCount do not compile, but
    // missing ones would be filled with null text pointers, so the count must change together with
    // the rows.
    static const std::array<EffectInfo, kEffectCount> table = {{
        {0, "Colorize Black & White Photo",
         "Colorize any black and white photo!\nThis filter is able to restore photos colors in few "
         "seconds.",
         "colorimg.jpg", "lgcolorimg.jpg", EffectRoute::RemoteService, 1024.0f,
         KeepRule::ShrinkOnly, PreparationLog::None, 0, 5001, "/", BackupHost::Colorize,
         ServiceReply::Photo},
        {1, "Sharpen Faces",
         "This filter focuses on faces and is able to increase their resolution and put them back "
         "to focus.\nOn average it takes around 30s to process but it might take more if there are "
         "many faces.",
         "sharpenimg.jpg", "lgsharpenimg.jpg", EffectRoute::RemoteService, 1024.0f,
         KeepRule::SmallPhotosEnlarged, PreparationLog::None, 1, 5015, "/improveface",
         BackupHost::Shared, ServiceReply::Photo},
        {2, "Fix Low Resolution",
         "Increase low resolution and pixelated photos quality by rebuilding the whole "
         "photo.\nThis "
         "filter takes up to 1.30 minutes to process depending on how rich is the photo.",
         "lowresimg.jpg", "lglowresimg.jpg", EffectRoute::RemoteService, 768.0f,
         KeepRule::SmallPhotosEnlarged, PreparationLog::SmallImage, 1, 5015, "/improveimg",
         BackupHost::Shared, ServiceReply::Photo},
        {3, "Remove Unwanted Objects",
         "Remove any unwanted object from your photos automatically by selecting them in few taps!",
         "declutimg.jpg", "lgdeclutimg.jpg", EffectRoute::Editor, 0.0f, KeepRule::None,
         PreparationLog::None, -1, 0, "", BackupHost::None, ServiceReply::Photo},
        {4, "Remove Background",
         "An automatic filter that is able to process the photo and remove the background from the "
         "subject.\nIt will take few seconds!",
         "removebkimg.jpg", "lgremovebkimg.jpg", EffectRoute::BackgroundRemoval, 1024.0f,
         KeepRule::ShrinkOnly, PreparationLog::None, -1, 0, "", BackupHost::None,
         ServiceReply::Photo},
        {5, "Repair Damage",
         "Remove light damage from damaged photos automatically and in few seconds!", "dmgimg.jpg",
         "lgdmgimg.jpg", EffectRoute::RemoteService, 1024.0f, KeepRule::ShrinkOnly,
         PreparationLog::None, 1, 5015, "/repairdmg", BackupHost::Shared, ServiceReply::DamageMask},
        {6, "Enhance Photo",
         "This filter is able to equalize the photo colors and clean the image from high iso noise "
         "by smoothing it.\nIf the photo is big and requires a lot of adjustments it might take up "
         "to 1.30 minutes.",
         "enhanceimg.jpg", "lgenhanceimg.jpg", EffectRoute::RemoteService, 2048.0f,
         KeepRule::ShrinkOnly, PreparationLog::GlobalImprove, 1, 5015, "/globalimprove",
         BackupHost::Shared, ServiceReply::Photo},
        {7, "Dehaze Photo",
         "A great filter which is able to remove haze from photos automatically and restore the "
         "original colors.",
         "dehazeimg.jpg", "lgdehazeimg.jpg", EffectRoute::Dehaze, 0.0f, KeepRule::None,
         PreparationLog::None, -1, 0, "", BackupHost::None, ServiceReply::Photo},
    }};
    return table;
}

const EffectInfo* effectInfo(EffectId id) {
    // The range test comes before the cast because a negative id would turn into a huge index: -1
    // and 8 give nullptr, 7 gives the last row. The row's own id field is not compared.
    if (id < 0 || id >= kEffectCount) return nullptr;
    return &effectCatalogue()[static_cast<size_t>(id)];
}

EffectLists initiateFXs() {
    EffectLists lists;
    for (const EffectInfo& e : effectCatalogue()) {
        // All four lists grow in the same pass, so index 4 means "Remove Background" in each. The
        // texts are copied into strings the caller owns.
        lists.fxTitles.emplace_back(e.title);
        lists.fxInfos.emplace_back(e.description);
        lists.fxThumbs.emplace_back(e.thumbAsset);
        lists.fxLargeImgs.emplace_back(e.largeAsset);
    }
    return lists;
}

const char* routeName(EffectRoute route) {
    // There is no default case, so compilers that check enum switches can point out a route added
    // without a name.
    switch (route) {
        case EffectRoute::RemoteService:
            return "remote service";
        case EffectRoute::Editor:
            return "object-removal editor";
        case EffectRoute::BackgroundRemoval:
            return "on the machine, background removal";
        case EffectRoute::Dehaze:
            return "on the machine, dehaze filter";
    }
    // Reached only by a value outside the enumerators; the caller then gets an empty text, not a
    // null pointer.
    return "";
}

}  // namespace lumora
