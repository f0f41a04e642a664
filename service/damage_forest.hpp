// A regression forest in a compact, self-checking binary form, for the damage detector: read
// from bytes built into the program, evaluated per pixel without OpenCV's ml module.
//
// File layout (little-endian): "LMDF", u32 version (1), u32 forest count; per forest: u32
// feature count, u32 tree count; per tree: u32 node count, then per node: i32 feature (-1 for a
// leaf), f32 threshold (a leaf: its value), i32 left, i32 right (node indices in that tree).
// A sample goes left when its feature is at most the threshold; a forest's answer is the mean
// of its trees' leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumora::service {

class DecisionForest {
  public:
    struct Node {
        std::int32_t feature;  // -1: a leaf
        float value;           // threshold, or the leaf's value
        std::int32_t left, right;
    };

    DecisionForest() = default;
    DecisionForest(int featureCount, std::vector<std::vector<Node>> trees);

    int featureCount() const { return featureCount_; }
    std::size_t treeCount() const { return roots_.size(); }
    // Mean of the trees' leaves for one sample of featureCount() values.
    float predict(const float* features) const;

    // Throws std::runtime_error naming what is wrong when the trees could send a sample
    // outside a tree or loop: every node's children lie after it, inside its tree.
    void validate() const;

  private:
    friend std::vector<std::uint8_t> serializeForests(std::span<const DecisionForest>);
    friend std::vector<DecisionForest> parseForests(std::span<const std::uint8_t>);
    int featureCount_ = 0;
    std::vector<Node> nodes_;          // all trees, each tree's indices rebased into this
    std::vector<std::int32_t> roots_;  // index of each tree's first node
};

std::vector<std::uint8_t> serializeForests(std::span<const DecisionForest> forests);
// Throws std::runtime_error for bytes that are not a valid file of this layout.
std::vector<DecisionForest> parseForests(std::span<const std::uint8_t> bytes);

}  // namespace lumora::service
