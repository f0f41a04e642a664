// The learned effects' networks: where their files are, loading each once per process, and
// sharing it between the workers.
//
// A cv::dnn::Net must not run two forward passes at once, and its convolutions already spread
// over every core, so each network is one instance behind a lock: workers take turns per
// forward pass (a tile, a detection), which keeps both cores busy without a copy per worker.
// A file that is missing is reported by name with the set-up command that fetches it; nothing
// is read until an effect needs it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/dnn.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::service {

inline constexpr const char* kSetupCommand = "bash scripts/setup.sh";

// A model file the effect needs is not there (or cannot be read). `remedy` says how to get it;
// empty: the set-up command fetches it.
class ModelMissingError : public std::runtime_error {
  public:
    ModelMissingError(std::filesystem::path file, const std::string& why, const std::string& remedy = {});
    const std::filesystem::path& file() const { return file_; }
    bool fetchedBySetup() const { return fetchedBySetup_; }

  private:
    std::filesystem::path file_;
    bool fetchedBySetup_;
};

// The folder the service reads models from when --model-dir is not given: $LUMORA_MODEL_DIR,
// else share/lumora/models beside an installed program, else the source tree's
// resources/models (where scripts/setup.sh puts them).
std::filesystem::path defaultModelDir();

class ModelStore {
  public:
    // One network, loaded once; forward() runs under its lock.
    class Network {
      public:
        Network(std::filesystem::path file, cv::dnn::Net net) : file_(std::move(file)), net_(std::move(net)) {}
        // Sets the inputs by name (an empty name: the only input) and returns the named outputs
        // (none named: the default output), as one locked step.
        std::vector<cv::Mat> forward(const std::vector<std::pair<std::string, cv::Mat>>& inputs,
                                     const std::vector<std::string>& outputs = {});
        cv::Mat forward(const cv::Mat& input);
        const std::filesystem::path& file() const { return file_; }

      private:
        std::filesystem::path file_;
        std::mutex mutex_;
        cv::dnn::Net net_;
    };

    // `colorizeNetworkDir`: the user-installed colorization network's folder (--colorize-model);
    // empty: none, colorization is done by example.
    explicit ModelStore(std::filesystem::path dir = defaultModelDir(),
                        std::filesystem::path colorizeNetworkDir = {});

    const std::filesystem::path& dir() const { return dir_; }
    const std::filesystem::path& colorizeNetworkDir() const { return colorizeNetworkDir_; }

    // The error for a missing or unreadable `file`, with the remedy that fits it (the set-up
    // command, or installing the colorization network by hand).
    ModelMissingError missingError(const std::filesystem::path& file, const std::string& why) const;

    // The network of `file` (relative to dir() unless absolute), loading it on first use.
    // Caffe networks are given as the .prototxt with the weights beside it (`caffeWeights`).
    // `prepare` runs once on the freshly read network (for weights kept outside its files) and
    // may throw ModelMissingError. Throws ModelMissingError when a file is missing or
    // unreadable.
    Network& network(const std::filesystem::path& file,
                     const std::filesystem::path& caffeWeights = {},
                     const std::function<void(cv::dnn::Net&)>& prepare = {});

    // The first of `files` (relative to dir() unless absolute) that is not a regular file;
    // empty when all are there.
    std::filesystem::path firstMissing(const std::vector<std::filesystem::path>& files) const;

    // The files loaded so far (for /health).
    std::vector<std::string> loaded() const;

  private:
    std::filesystem::path resolve(const std::filesystem::path& file) const;
    std::filesystem::path dir_;
    std::filesystem::path colorizeNetworkDir_;
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Network>> networks_;
};

// The store that computeEffect uses when it is given none: defaultModelDir(), no colorization
// network.
ModelStore& defaultModelStore();

}  // namespace lumora::service
