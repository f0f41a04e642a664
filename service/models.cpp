/*
 * Finds the networks' files, loads them on demand and shares them between threads.
 * ModelStore::network() resolves a file name, returns the network already in its map or reads and
 * stores it, and the caller then runs Network::forward() on the result. The store's lock guards
 * the map and the loading, while each Network has its own lock for its passes, so a pass does not
 * hold up a lookup. A file that is absent or unreadable ends in a ModelMissingError built by
 * missingError().
 */
#include "service/models.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/system_info.hpp"

namespace fs = std::filesystem;

namespace lumora::service {
namespace {

// Keeps a multi-line OpenCV message from spreading over the error text; text without a newline
// comes back whole.
std::string firstLine(const std::string& text) {
    const auto end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

// The base class is initialized before the members, so the message is built from `file` before it
// is moved into file_. An empty remedy selects both the set-up text and fetchedBySetup_, which
// keeps the two in step.
ModelMissingError::ModelMissingError(fs::path file, const std::string& why, const std::string& remedy)
    : std::runtime_error("the model file " + file.string() + " " + why + "; " +
                         (remedy.empty() ? std::string("run `") + kSetupCommand +
                                               "` to fetch it (or start the service with --model-dir "
                                               "pointing at the folder that holds it)"
                                         : remedy)),
      file_(std::move(file)),
      fetchedBySetup_(remedy.empty()) {}

fs::path defaultModelDir() {
    // A variable that is set but empty counts as not set.
    if (const char* env = std::getenv("LUMORA_MODEL_DIR"); env != nullptr && *env != '\0')
        return fs::path(env);
    // With an error_code, a folder that cannot be examined counts as absent instead of throwing.
    std::error_code ec;
    if (const fs::path data = installedDataDir();
        !data.empty() && fs::is_directory(data / "models", ec))
        return data / "models";
    return fs::path(LUMORA_SERVICE_MODEL_SOURCE_DIR);
}

std::vector<cv::Mat> ModelStore::Network::forward(
    const std::vector<std::pair<std::string, cv::Mat>>& inputs,
    const std::vector<std::string>& outputs) {
    // Held from the first setInput to the last clone: a second thread in between could replace the
    // inputs or overwrite the output buffers.
    std::lock_guard lock(mutex_);
    for (const auto& [name, blob] : inputs) net_.setInput(blob, name);
    std::vector<cv::Mat> result;
    if (outputs.empty()) {
        result.push_back(net_.forward().clone());
    } else {
        std::vector<cv::String> names(outputs.begin(), outputs.end());
        net_.forward(result, names);
        for (cv::Mat& m : result) m = m.clone();  // the net reuses its buffers on the next call
    }
    return result;
}

cv::Mat ModelStore::Network::forward(const cv::Mat& input) {
    // Without output names the other overload returns exactly one blob, so front() has an element
    // to take.
    return forward({{"", input}}).front();
}

ModelStore::ModelStore(fs::path dir, fs::path colorizeNetworkDir)
    : dir_(std::move(dir)), colorizeNetworkDir_(std::move(colorizeNetworkDir)) {
    // "dir/" and "dir" are one folder: missingError compares it with a file's parent.
    if (!colorizeNetworkDir_.empty() && !colorizeNetworkDir_.has_filename())
        colorizeNetworkDir_ = colorizeNetworkDir_.parent_path();
}

ModelMissingError ModelStore::missingError(const fs::path& file, const std::string& why) const {
    if (!colorizeNetworkDir_.empty() && file.parent_path() == colorizeNetworkDir_)
        return ModelMissingError(file, why,
                                 "the colorization network is installed by hand into " +
                                     colorizeNetworkDir_.string() +
                                     " (see the README), or start the service without --colorize-model");
    return ModelMissingError(file, why);
}

fs::path ModelStore::resolve(const fs::path& file) const {
    return file.is_absolute() ? file : dir_ / file;
}

fs::path ModelStore::firstMissing(const std::vector<fs::path>& files) const {
    std::error_code ec;
    for (const fs::path& f : files)
        if (!fs::is_regular_file(resolve(f), ec)) return resolve(f);
    return {};
}

ModelStore::Network& ModelStore::network(const fs::path& file, const fs::path& caffeWeights,
                                         const std::function<void(cv::dnn::Net&)>& prepare) {
    const fs::path path = resolve(file);
    // Held through the whole load, so two threads asking for the same file read it once: the
    // second waits and then finds it in the map. A failure throws before anything is stored, so a
    // later call tries again.
    std::lock_guard lock(mutex_);
    // The key is the resolved main file alone. `caffeWeights` and `prepare` have no effect once
    // that file is loaded.
    if (auto it = networks_.find(path.string()); it != networks_.end()) return *it->second;
    std::error_code ec;
    const fs::path weights = caffeWeights.empty() ? fs::path() : resolve(caffeWeights);
    for (const fs::path& f : {path, weights})
        if (!f.empty() && !fs::is_regular_file(f, ec)) throw missingError(f, "is missing");
    cv::dnn::Net net;
    try {
        net = weights.empty() ? cv::dnn::readNetFromONNX(path.string())
                              : cv::dnn::readNetFromCaffe(path.string(), weights.string());
    } catch (const cv::Exception& e) {
        throw missingError(path, "cannot be read (" + firstLine(e.msg) + ")");
    }
    if (net.empty()) throw missingError(path, "cannot be read");
    // Runs with the store's lock held, so `prepare` must not call network() or loaded() on this
    // store. A ModelMissingError it throws passes through unchanged, as the handler takes just
    // OpenCV's exceptions.
    if (prepare) {
        try {
            prepare(net);
        } catch (const cv::Exception& e) {
            throw missingError(path, "is not the network expected (" + firstLine(e.msg) + ")");
        }
    }
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    // The map holds pointers, so references handed out earlier stay valid as it grows.
    auto& slot = networks_[path.string()];
    slot = std::make_unique<Network>(path, std::move(net));
    return *slot;
}

std::vector<std::string> ModelStore::loaded() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [path, net] : networks_) {
        // With the folder /m, /m/a.onnx is listed as a.onnx; a file outside gives a path starting
        // with ".." and is listed in full.
        std::error_code ec;
        const fs::path rel = fs::relative(path, dir_, ec);
        names.push_back(!ec && !rel.empty() && *rel.begin() != ".." ? rel.string() : path);
    }
    return names;
}

ModelStore& defaultModelStore() {
    static ModelStore store;
    return store;
}

}  // namespace lumora::service
