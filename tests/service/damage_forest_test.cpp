/*
 * Checks how decision forests predict, how they are written to bytes and read back, and whether
 * the forests built into the detector have the feature counts its stages supply. The first three
 * tests share one tiny hand-made forest whose answers can be worked out on paper. Serialized bytes
 * from that forest serve both as the round-trip input and as the sound file that the refusal cases
 * damage one at a time. The last test parses the built-in data instead and looks only at its
 * shape, not at its predictions.
 */
#include "service/damage_forest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/damage_features.hpp"
#include "service/damage_forest_data.hpp"

namespace lumora::service {
namespace {

using Node = DecisionForest::Node;

// Two trees over two features: the first splits on feature 0 at 0.5, the second on feature 1
// at 2 and then on feature 0 at -1.
DecisionForest smallForest() {
    // Each node is feature, threshold, left, right, with children given as indexes into the same
    // tree. Feature -1 marks a leaf, whose second value is the answer and whose child indexes stay
    // 0.
    std::vector<std::vector<Node>> trees{
        {{0, 0.5f, 1, 2}, {-1, 10.0f, 0, 0}, {-1, 20.0f, 0, 0}},
        {{1, 2.0f, 1, 4}, {0, -1.0f, 2, 3}, {-1, 1.0f, 0, 0}, {-1, 2.0f, 0, 0}, {-1, 3.0f, 0, 0}}};
    return DecisionForest(2, std::move(trees));
}

TEST(DecisionForest, AveragesTheLeavesEachTreeReaches) {
    const DecisionForest forest = smallForest();
    ASSERT_NO_THROW(forest.validate());
    struct Case {
        float f0, f1, expected;
    };
    // A value equal to the threshold goes left.
    const Case cases[] = {{0.5f, 2.0f, (10 + 2) / 2.0f},
                          {0.6f, 2.0f, (20 + 2) / 2.0f},
                          {-1.0f, 0.0f, (10 + 1) / 2.0f},
                          {-3.0f, 9.0f, (10 + 3) / 2.0f},
                          {7.0f, 2.5f, (20 + 3) / 2.0f}};
    for (const Case& c : cases) {
        const float sample[] = {c.f0, c.f1};
        // For the sample (0.5, 2), the first tree goes left to 10; the second goes left, then
        // right because 0.5 is above -1, to 2; the mean is 6.
        EXPECT_FLOAT_EQ(forest.predict(sample), c.expected) << c.f0 << ", " << c.f1;
    }
}

TEST(DecisionForest, SurvivesARoundTripThroughItsFileLayout) {
    // Two forests make the reader find where the second starts, right after the first one's last
    // node.
    const DecisionForest forests[] = {smallForest(), smallForest()};
    const std::vector<std::uint8_t> bytes = serializeForests(forests);
    const std::vector<DecisionForest> read = parseForests(bytes);
    ASSERT_EQ(read.size(), 2u);
    for (const DecisionForest& f : read) {
        EXPECT_EQ(f.featureCount(), 2);
        EXPECT_EQ(f.treeCount(), 2u);
        // These values reach all five leaves and include both root thresholds, 0.5 and 2, exactly.
        for (const float a : {-2.0f, 0.5f, 3.0f})
            for (const float b : {1.0f, 2.0f, 5.0f}) {
                const float sample[] = {a, b};
                EXPECT_EQ(f.predict(sample), forests[0].predict(sample));
            }
    }
    EXPECT_EQ(serializeForests(read), bytes);
}

TEST(DecisionForest, RefusesFilesThatAreNotWellFormed) {
    const DecisionForest one[] = {smallForest()};
    const std::vector<std::uint8_t> good = serializeForests(one);
    // Offsets: magic 0, version 4, forests 8, features 12, trees 16, first tree's node count 20,
    // its first node 24 (feature, threshold, left, right).
    auto patched = [&good](std::size_t at, std::int32_t value) {
        std::vector<std::uint8_t> b = good;
        // Overwrites four bytes in place, so the length stays right and only the patched field can
        // cause the refusal.
        std::memcpy(b.data() + at, &value, sizeof value);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases{
        {"empty", {}},
        {"another magic", patched(0, 0x46444d4b)},
        {"version 2", patched(4, 2)},
        {"cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 3)},
        {"bytes after the end",
         [&] {
             std::vector<std::uint8_t> b = good;
             b.push_back(0);
             return b;
         }()},
        {"a node count beyond the file", patched(20, 1 << 30)},
        {"a feature out of range", patched(24, 2)},
        {"a child pointing back at its parent", patched(32, 0)},
        {"a child outside its tree", patched(36, 3)},
        {"no features", patched(12, 0)},
    };
    for (const Case& c : cases) EXPECT_THROW(parseForests(c.bytes), std::runtime_error) << c.what;
}

TEST(DecisionForest, TheBuiltInForestsFitTheDetectorsFeatures) {
    // One forest per stage: the first sees the pixel features, each later one also the previous
    // stage's answers around the pixel.
    const std::vector<DecisionForest> forests = parseForests(builtInDamageForests());
    // Stops here if there are fewer, since forests[0] is read next and the loop needs a later
    // stage to check.
    ASSERT_GE(forests.size(), 2u);
    EXPECT_EQ(forests[0].featureCount(), kPixelFeatureCount);
    for (std::size_t i = 0; i < forests.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(forests[i].featureCount(), kPixelFeatureCount + kContextFeatureCount);
        }
        EXPECT_GT(forests[i].treeCount(), 0u) << "stage " << i + 1;
    }
}

}  // namespace
}  // namespace lumora::service
