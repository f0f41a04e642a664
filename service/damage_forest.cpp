/*
 * Holds regression forests as one flat node array plus a root index per tree, and converts them to
 * and from bytes. parseForests() reads per-tree node lists, hands them to the DecisionForest
 * constructor, which shifts child indices into the flat array, and runs validate() before keeping
 * the result. predict() walks from each root to a leaf with no bounds checks of its own, so it
 * relies on validate() having passed. The constructor does not call validate(); code that builds a
 * forest directly has to do so before predicting. serializeForests() undoes the index shift, so
 * the file holds tree-local indices.
 */
#include "service/damage_forest.hpp"

#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

namespace lumora::service {
namespace {

// next() and put() copy raw object bytes, so the host's byte order becomes the file's.
static_assert(std::endian::native == std::endian::little, "the forest file is little-endian");

constexpr char kMagic[4] = {'L', 'M', 'D', 'F'};
constexpr std::uint32_t kVersion = 1;

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    template <typename T>
    T next() {
        // at_ never exceeds the size, so the subtraction cannot wrap below zero.
        if (bytes_.size() - at_ < sizeof(T))
            throw std::runtime_error("damage forest: file is cut short");
        T v;
        // Copied rather than read through a cast pointer, as the bytes need not be aligned for T.
        std::memcpy(&v, bytes_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return v;
    }
    std::size_t left() const { return bytes_.size() - at_; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// Appends v as it lies in memory; T sets the width in the file, so callers cast counts to 32 bits
// first.
template <typename T>
void put(std::vector<std::uint8_t>& out, T v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof(T));
}

}  // namespace

DecisionForest::DecisionForest(int featureCount, std::vector<std::vector<Node>> trees)
    : featureCount_(featureCount) {
    for (std::vector<Node>& tree : trees) {
        // With trees of 3 and 5 nodes, the second gets base 3, and its child index 1 becomes 4. An
        // empty tree adds a root but no nodes, which validate() detects.
        const auto base = static_cast<std::int32_t>(nodes_.size());
        roots_.push_back(base);
        for (Node node : tree) {
            if (node.feature >= 0) {
                // Out-of-tree children become -1, which validate() refuses.
                const auto size = static_cast<std::int32_t>(tree.size());
                node.left = node.left >= 0 && node.left < size ? node.left + base : -1;
                node.right = node.right >= 0 && node.right < size ? node.right + base : -1;
            }
            nodes_.push_back(node);
        }
    }
}

float DecisionForest::predict(const float* features) const {
    float sum = 0.0f;
    for (const std::int32_t root : roots_) {
        const Node* node = &nodes_[static_cast<std::size_t>(root)];
        // A NaN feature fails the comparison and goes right.
        while (node->feature >= 0)
            node = &nodes_[static_cast<std::size_t>(
                features[node->feature] <= node->value ? node->left : node->right)];
        sum += node->value;
    }
    return roots_.empty() ? 0.0f : sum / static_cast<float>(roots_.size());
}

void DecisionForest::validate() const {
    if (featureCount_ <= 0) throw std::runtime_error("damage forest: no features");
    for (std::size_t t = 0; t < roots_.size(); ++t) {
        const std::int32_t begin = roots_[t];
        // A tree's length is not stored: it ends where the next root begins, the last one at the
        // end of nodes_.
        const std::int32_t end =
            t + 1 < roots_.size() ? roots_[t + 1] : static_cast<std::int32_t>(nodes_.size());
        if (begin >= end)
            throw std::runtime_error("damage forest: tree " + std::to_string(t) + " is empty");
        for (std::int32_t i = begin; i < end; ++i) {
            const Node& node = nodes_[static_cast<std::size_t>(i)];
            // Leaf children are not checked because predict() never follows them.
            if (node.feature < 0) continue;
            // Children strictly after their parent: no walk can loop or leave the tree.
            if (node.feature >= featureCount_ || node.left <= i || node.right <= i ||
                node.left >= end || node.right >= end)
                throw std::runtime_error("damage forest: tree " + std::to_string(t) +
                                         " has a bad node");
        }
    }
}

std::vector<std::uint8_t> serializeForests(std::span<const DecisionForest> forests) {
    std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
    put(out, kVersion);
    put(out, static_cast<std::uint32_t>(forests.size()));
    for (const DecisionForest& forest : forests) {
        put(out, static_cast<std::uint32_t>(forest.featureCount_));
        put(out, static_cast<std::uint32_t>(forest.roots_.size()));
        for (std::size_t t = 0; t < forest.roots_.size(); ++t) {
            const std::int32_t begin = forest.roots_[t];
            const std::int32_t end = t + 1 < forest.roots_.size()
                                         ? forest.roots_[t + 1]
                                         : static_cast<std::int32_t>(forest.nodes_.size());
            put(out, static_cast<std::uint32_t>(end - begin));
            for (std::int32_t i = begin; i < end; ++i) {
                const DecisionForest::Node& n = forest.nodes_[static_cast<std::size_t>(i)];
                put(out, n.feature);
                put(out, n.value);
                // Back to indices within the tree: child 4 in a tree that begins at 3 is written
                // as 1. Leaves get 0 in both fields.
                put(out, n.feature >= 0 ? n.left - begin : 0);
                put(out, n.feature >= 0 ? n.right - begin : 0);
            }
        }
    }
    return out;
}

std::vector<DecisionForest> parseForests(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < sizeof(kMagic) || std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0)
        throw std::runtime_error("damage forest: not a forest file");
    Reader in(bytes.subspan(sizeof(kMagic)));
    if (in.next<std::uint32_t>() != kVersion)
        throw std::runtime_error("damage forest: unknown version");
    const auto forestCount = in.next<std::uint32_t>();
    std::vector<DecisionForest> forests;
    for (std::uint32_t f = 0; f < forestCount; ++f) {
        const auto featureCount = in.next<std::uint32_t>();
        const auto treeCount = in.next<std::uint32_t>();
        // Keeps the later cast to int in range; a count of 0 gets past here and is refused by
        // validate().
        if (featureCount > 4096) throw std::runtime_error("damage forest: too many features");
        std::vector<std::vector<DecisionForest::Node>> trees;
        for (std::uint32_t t = 0; t < treeCount; ++t) {
            const auto nodeCount = in.next<std::uint32_t>();
            // A node takes 16 bytes both in memory and in the file, so 40 bytes left allow at most
            // 2 nodes. Checking before the vector is made keeps a false count from causing a huge
            // allocation.
            if (nodeCount > in.left() / sizeof(DecisionForest::Node))
                throw std::runtime_error("damage forest: file is cut short");
            std::vector<DecisionForest::Node> nodes(nodeCount);
            for (DecisionForest::Node& n : nodes) {
                n.feature = in.next<std::int32_t>();
                n.value = in.next<float>();
                n.left = in.next<std::int32_t>();
                n.right = in.next<std::int32_t>();
                if (n.feature < 0) n.feature = -1;
            }
            trees.push_back(std::move(nodes));
        }
        DecisionForest forest(static_cast<int>(featureCount), std::move(trees));
        forest.validate();
        forests.push_back(std::move(forest));
    }
    if (in.left() != 0) throw std::runtime_error("damage forest: bytes after the last forest");
    return forests;
}

}  // namespace lumora::service
