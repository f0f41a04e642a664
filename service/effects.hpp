// What the service computes for each path, and how the result travels back.
//
// Photos come back as PNG unless PNG would be more than three times the size of a JPEG at
// quality 95 (what most photos do), in which case the JPEG is sent: the reply crosses the
// network as base64 text, and a 2048-pixel photo as PNG is ~8 MB of it. Damage masks always
// come back as single-channel PNG at the photo's own size (they compress to almost nothing).
#pragma once

#include <cstdint>
#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace lumora::service {

enum class ServiceEffect { Colorize, ImproveFace, ImproveImage, RepairDamage, GlobalImprove };

struct EffectRoute {
    ServiceEffect effect;
    const char* path;
    bool onColorizePort;  // port 5001 when true, 5015 otherwise
    const char* title;    // as the catalogue names it
    bool installed;       // computed by this build of the service
};

// The five routes in the order of the catalogue's ids 0, 1, 2, 5, 6.
const std::vector<EffectRoute>& effectRoutes();
// The route of `path` on the given port kind, or nullptr.
const EffectRoute* findRoute(const std::string& path, bool colorizePort);

struct EncodedReply {
    std::vector<std::uint8_t> file;
    const char* format;  // "png" or "jpeg"
};

class ModelStore;

// Runs `effect` on a BGR photo and encodes the reply image, the learned effects with the
// networks of `models` (defaultModelStore() when not given). Throws std::runtime_error for an
// effect that is not installed, ModelMissingError when a network's file is not there.
EncodedReply computeEffect(ServiceEffect effect, const cv::Mat& bgr);
EncodedReply computeEffect(ServiceEffect effect, const cv::Mat& bgr, ModelStore& models);

// The model files `effect` cannot run without (as ModelStore resolves them); none for the
// classical effects.
std::vector<std::filesystem::path> requiredModelFiles(ServiceEffect effect, const ModelStore& models);

// The photo as PNG, or as JPEG (quality 95, full-resolution chroma) when the PNG is more than
// three times larger.
EncodedReply encodePhotoReply(const cv::Mat& bgr);

}  // namespace lumora::service
