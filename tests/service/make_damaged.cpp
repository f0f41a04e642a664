// Writes a damaged copy of a photo, the truth mask and the detector's mask, to look at by eye:
//   make_damaged PHOTO SEED OUT_PREFIX
// gives OUT_PREFIX_damaged.png, OUT_PREFIX_truth.png, OUT_PREFIX_mask.png and
// OUT_PREFIX_overlay.png (truth only in red, mask only in blue, both in green).
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "service/damage_detector.hpp"
#include "tests/service/synthetic_damage.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PHOTO SEED OUT_PREFIX\n", argv[0]);
        return 2;
    }
    const cv::Mat clean = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (clean.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const auto seed = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const std::string prefix = argv[3];
    const auto damaged = lumora::service::addSyntheticDamage(clean, seed);
    const cv::Mat mask = lumora::service::detectDamage(damaged.photo);

    cv::Mat overlay = damaged.photo.clone();
    overlay.setTo(cv::Scalar(0, 0, 255), damaged.truth & ~mask);
    overlay.setTo(cv::Scalar(255, 0, 0), mask & ~damaged.truth);
    overlay.setTo(cv::Scalar(0, 255, 0), mask & damaged.truth);

    const bool ok = cv::imwrite(prefix + "_damaged.png", damaged.photo) &&
                    cv::imwrite(prefix + "_truth.png", damaged.truth) &&
                    cv::imwrite(prefix + "_mask.png", mask) &&
                    cv::imwrite(prefix + "_overlay.png", overlay);
    if (!ok) {
        std::fprintf(stderr, "cannot write %s_*.png\n", prefix.c_str());
        return 1;
    }
    return 0;
}
