// Deterministic photo degradations of known amount, for measuring the photo enhancer: ISO-like
// sensor noise, colour casts, lost contrast and their combinations.
//
// Every random draw comes from a seeded std::mt19937 through our own uniform and normal
// conversions (the standard distributions differ between library versions), so a seed gives
// the same image on every machine.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <random>
#include <string>

namespace lumora::service::test {

// Uniform and standard normal numbers built on the raw 32-bit engine output.
class RandomSource {
  public:
    explicit RandomSource(std::uint32_t seed) : engine_(seed) {}
    // Uniform in the open interval (0, 1).
    double uniform();
    // Standard normal (Box-Muller; the second value of each pair is kept for the next call).
    double normal();

  private:
    std::mt19937 engine_;
    double spare_ = 0;
    bool hasSpare_ = false;
};

// Sensor-like noise. Each channel gets sigma(v) * (a shared, luma-like draw mixed with an own,
// colour draw), where sigma(v) grows with the clean value v as sqrt(a + b * v) does for photon
// noise, normalised so that sigma(127.5) == sigma.
struct IsoNoise {
    double sigma = 15;              // per-channel standard deviation at mid grey, 0..255 scale
    double chromaShare = 0.35;      // share of the variance drawn independently per channel
    double signalDependence = 0.6;  // 0: same sigma everywhere; 1: variance proportional to v
    double blotch = 0;              // extra coarse colour noise (4 x 4 cells), relative to sigma
};
cv::Mat addIsoNoise(const cv::Mat& bgr, const IsoNoise& noise, std::uint32_t seed);

// Per-channel gains (B, G, R) of typical casts.
inline const cv::Vec3d kWarmTungsten{0.78, 1.0, 1.22};
inline const cv::Vec3d kCoolDaylight{1.22, 1.0, 0.82};
inline const cv::Vec3d kGreenFluorescent{0.88, 1.12, 0.86};
inline const cv::Vec3d kMagentaTint{1.1, 0.86, 1.08};

// Multiplies each channel by its gain (saturating).
cv::Mat applyCast(const cv::Mat& bgr, const cv::Vec3d& gains);

// Compresses every channel toward mid grey: v -> 127.5 + keep * (v - 127.5).
cv::Mat compressContrast(const cv::Mat& bgr, double keep);

// A named combination, applied as a scene, then a camera would: contrast, cast, noise.
struct Degradation {
    std::string name;
    cv::Vec3d gains{1, 1, 1};
    double contrastKeep = 1;  // 1: contrast untouched
    IsoNoise noise{};
    bool noisy = false;
};
cv::Mat degrade(const cv::Mat& bgr, const Degradation& degradation, std::uint32_t seed);

// PSNR (dB) of `test` against `reference` over all channels; 99 for identical images.
double psnr(const cv::Mat& reference, const cv::Mat& test);

}  // namespace lumora::service::test
