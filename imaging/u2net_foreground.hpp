// Foreground masks from the U2-Net-p salient-object model (u2netp.onnx) run by OpenCV's dnn.
//
// The photo is shrunk to the model's fixed 320 x 320 input (RGB / 255, then ImageNet mean and
// standard deviation); the fused output "1959" gives one foreground probability per pixel (the
// plain forward() would return the coarsest side output, a blurred blob).
//
// "Nothing stands out" is decided on those raw probabilities, before any normalisation
// (min-max normalising an empty scene would stretch its noise into a mask): a scene has a
// foreground when at least kMinConfidentShare of the pixels reach kConfidenceLevel. Measured
// on real photos (README, "Remove Background"): empty skies, walls and textures stay below 0.013 %,
// the thinnest subject (a rocket on its pad) reaches 1.6 %, ordinary subjects 25 % to 58 %.
//
// The mask is then min-max normalised, enlarged to the photo's size and refined by a guided
// filter with the photo as guide, so hair and fur edges get intermediate weights instead of
// the blocks of a plain upscale.
//
// The model is not part of the sources: scripts/setup.sh fetches it. It is looked up in
// $LUMORA_MODEL_DIR, else beside an installed program (share/lumora/models), else in the
// source tree's resources/models. A missing or unreadable file
// makes the request fail with a message naming the file and the set-up command.
#pragma once

#include <filesystem>
#include <mutex>
#include <opencv2/dnn.hpp>
#include <stdexcept>

#include "imaging/foreground_mask.hpp"

namespace lumora {

inline constexpr const char* kForegroundModelFile = "u2netp.onnx";
inline constexpr int kForegroundModelSide = 320;
inline constexpr float kConfidenceLevel = 0.8f;
// 0.25 % of the frame: 256 of the model's 102 400 pixels, a 16 x 16 patch of its view.
inline constexpr double kMinConfidentShare = 0.0025;

// $LUMORA_MODEL_DIR when set and not empty, else share/lumora/models beside an installed
// program (when the model is there), else the source tree's resources/models.
std::filesystem::path foregroundModelDir();
std::filesystem::path foregroundModelPath();

class ForegroundModelError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Share of `saliency` pixels at or above `level`.
double confidentShare(const cv::Mat& saliency, float level = kConfidenceLevel);

class U2NetForegroundService final : public ForegroundMaskService {
  public:
    // An empty path means foregroundModelPath(), looked up again at each request until the
    // model has loaded (so running the set-up later needs no restart).
    explicit U2NetForegroundService(std::filesystem::path modelFile = {});

    bool performRequest(const cv::Mat& image, std::optional<ForegroundObservation>& observation,
                        std::string& error) override;
    bool generateScaledMask(const ForegroundObservation& observation, const cv::Mat& image,
                            cv::Mat& mask, std::string& error) override;

    // The model's forward pass alone: raw probabilities at 320 x 320 (CV_32FC1). Throws
    // ForegroundModelError when the model cannot be loaded.
    cv::Mat saliency(const cv::Mat& image);

  private:
    cv::dnn::Net& net();  // loads on first use; call with mutex_ held

    std::filesystem::path modelFile_;
    std::mutex mutex_;  // the network is not safe for concurrent forward passes
    cv::dnn::Net net_;
    bool loaded_ = false;
};

}  // namespace lumora
