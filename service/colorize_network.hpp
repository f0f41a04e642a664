// "Colorize" with the user-installed colorization network (--colorize-model DIR): the widely
// published Caffe network that predicts, for a 224 x 224 lightness image, a distribution over
// 313 colour clusters at 56 x 56, turned into (a, b) by the clusters' centres.
//
// The folder holds the three files as published: the deploy description, its weights and the
// cluster centres (a NumPy array of 313 (a, b) pairs). Contract, as the network was trained:
// input "L - 50" of CIELAB (L in 0..100) of the photo resized to 224 x 224 (bilinear), one
// channel; output the blob "class8_ab", 2 channels, (a, b) at the network's resolution. The
// centres become the 1 x 1 convolution "class8_ab", and "conv8_313_rh" scales the logits by
// 2.606 (the annealed mean's temperature), neither of which the weights file carries.
// The (a, b) are enlarged to the photo and joined to its own lightness.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <vector>

namespace lumora::service {

class ModelStore;

inline constexpr const char* kColorizeNetworkDescription = "colorization_deploy_v2.prototxt";
inline constexpr const char* kColorizeNetworkWeights = "colorization_release_v2.caffemodel";
inline constexpr const char* kColorizeNetworkCentres = "pts_in_hull.npy";
inline constexpr int kColorizeClusters = 313;

// The three files in `dir`, as the store resolves them.
std::vector<std::filesystem::path> colorizeNetworkFiles(const std::filesystem::path& dir);

// The cluster centres, kColorizeClusters x 2 CV_32F, from a NumPy .npy file of integers or
// floats (little-endian, C order). Throws std::runtime_error saying what is wrong.
cv::Mat readClusterCentres(const std::filesystem::path& file);

// The colour photo for an 8-bit BGR photo with the network in models.colorizeNetworkDir(),
// loaded on first use. A photo already in colour comes back unchanged, as without the network.
// Throws ModelMissingError when a file is missing or does not fit.
cv::Mat colorizeWithNetwork(const cv::Mat& bgr, ModelStore& models);

}  // namespace lumora::service
