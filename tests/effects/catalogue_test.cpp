/*
 * Pins down the effect catalogue as a table indexed by effect number, 0 to 7. The title, text and
 * picture lists from initiateFXs, the records from effectInfo and the routes in effectCatalogue
 * are separate views that must agree on that order, so a row moved in one of them alone breaks
 * these checks.
 */
#include "effects/catalogue.hpp"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(Catalogue, EightEffectsInGridOrderWithTheirAssets) {
    const EffectLists lists = initiateFXs();
    const std::vector<std::string> titles = {"Colorize Black & White Photo",
                                             "Sharpen Faces",
                                             "Fix Low Resolution",
                                             "Remove Unwanted Objects",
                                             "Remove Background",
                                             "Repair Damage",
                                             "Enhance Photo",
                                             "Dehaze Photo"};
    EXPECT_EQ(lists.fxTitles, titles);
    EXPECT_EQ(lists.fxThumbs[3], "declutimg.jpg");
    EXPECT_EQ(lists.fxLargeImgs[7], "lgdehazeimg.jpg");
    ASSERT_EQ(lists.fxInfos.size(), 8u);
    EXPECT_EQ(lists.fxInfos[5],
              "Remove light damage from damaged photos automatically and in few seconds!");
    EXPECT_EQ(lists.fxInfos[0],
              "Colorize any black and white photo!\nThis filter is able to restore photos colors "
              "in few seconds.");
    for (size_t i = 0; i < 8; ++i) {
        // Picture names come in pairs: row 3 has declutimg.jpg as its thumb and must have
        // lgdeclutimg.jpg as its large picture.
        EXPECT_EQ(lists.fxLargeImgs[i], "lg" + lists.fxThumbs[i]) << i;
        EXPECT_EQ(effectInfo(static_cast<EffectId>(i))->id, static_cast<EffectId>(i));
    }
    // One step past either end gives null, so a caller must test the pointer before using it.
    EXPECT_EQ(effectInfo(8), nullptr);
    EXPECT_EQ(effectInfo(-1), nullptr);
}

TEST(Catalogue, RoutesMatchWhereEachEffectRuns) {
    const EffectRoute expected[] = {EffectRoute::RemoteService,     EffectRoute::RemoteService,
                                    EffectRoute::RemoteService,     EffectRoute::Editor,
                                    EffectRoute::BackgroundRemoval, EffectRoute::RemoteService,
                                    EffectRoute::RemoteService,     EffectRoute::Dehaze};
    // expected is written out by hand; raising kEffectCount without adding a row there would read
    // past its end.
    for (int i = 0; i < kEffectCount; ++i) EXPECT_EQ(effectCatalogue()[i].route, expected[i]) << i;
}

}  // namespace
}  // namespace lumora
