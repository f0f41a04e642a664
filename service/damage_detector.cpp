#include "service/damage_detector.hpp"

#include <algorithm>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

#include "service/damage_features.hpp"
#include "service/damage_forest.hpp"
#include "service/damage_forest_data.hpp"

namespace lumora::service {
namespace {

// The stages of the detector: the first judges the pixel features alone, each later one the
// pixel features and the previous stage's answers around the pixel.
const std::vector<DecisionForest>& stages() {
    static const std::vector<DecisionForest> loaded = [] {
        std::vector<DecisionForest> read = parseForests(builtInDamageForests());
        if (read.empty() || read.front().featureCount() != kPixelFeatureCount)
            throw std::logic_error("damage forest: built-in forests do not fit the features");
        for (std::size_t i = 1; i < read.size(); ++i)
            if (read[i].featureCount() != kPixelFeatureCount + kContextFeatureCount)
                throw std::logic_error("damage forest: built-in forests do not fit the features");
        return read;
    }();
    return loaded;
}

// Interior of the tiles the photo is judged in; each is measured with kDamageFeatureReach
// pixels around it, so the answers do not depend on the tiling, and memory stays bounded
// however large the photo.
constexpr int kTile = 320;

// `forest`'s answer for each candidate pixel of `bgr` (0 elsewhere). With `earlierLikelihood`,
// its context features follow the pixel features.
cv::Mat judge(const cv::Mat& bgr, const DecisionForest& forest, const cv::Mat* earlierLikelihood) {
    cv::Mat out(bgr.size(), CV_32FC1, cv::Scalar(0.0f));
    const int tilesX = (bgr.cols + kTile - 1) / kTile, tilesY = (bgr.rows + kTile - 1) / kTile;
    cv::parallel_for_(cv::Range(0, tilesX * tilesY), [&](const cv::Range& range) {
        std::vector<float> sample(static_cast<std::size_t>(forest.featureCount()));
        for (int t = range.start; t < range.end; ++t) {
            const cv::Rect inner(t % tilesX * kTile, t / tilesX * kTile, kTile, kTile);
            const cv::Rect core = inner & cv::Rect(0, 0, bgr.cols, bgr.rows);
            const cv::Rect outer =
                cv::Rect(core.x - kDamageFeatureReach, core.y - kDamageFeatureReach,
                         core.width + 2 * kDamageFeatureReach,
                         core.height + 2 * kDamageFeatureReach) &
                cv::Rect(0, 0, bgr.cols, bgr.rows);
            cv::Mat candidates;
            const cv::Mat pixel = damagePixelFeatures(bgr(outer), candidates);
            cv::Mat context;
            if (earlierLikelihood != nullptr)
                context = damageContextFeatures((*earlierLikelihood)(outer));
            for (int y = core.y; y < core.br().y; ++y) {
                const int oy = y - outer.y;
                const auto* isCandidate = candidates.ptr<std::uint8_t>(oy);
                auto* dst = out.ptr<float>(y);
                for (int x = core.x; x < core.br().x; ++x) {
                    const int ox = x - outer.x;
                    if (isCandidate[ox] == 0) continue;
                    const int row = oy * outer.width + ox;
                    const float* p = pixel.ptr<float>(row);
                    std::copy(p, p + kPixelFeatureCount, sample.begin());
                    if (!context.empty()) {
                        const float* c = context.ptr<float>(row);
                        std::copy(c, c + kContextFeatureCount, sample.begin() + kPixelFeatureCount);
                    }
                    dst[x] = forest.predict(sample.data());
                }
            }
        }
    });
    return out;
}

// The connected pieces of likelihood >= grow that hold a pixel of likelihood >= seed.
cv::Mat hysteresis(const cv::Mat& likelihood, double seed, double grow) {
    const cv::Mat allowed = likelihood >= grow;
    cv::Mat labels;
    const int count = cv::connectedComponents(allowed, labels, 8, CV_32S);
    std::vector<std::uint8_t> keep(static_cast<std::size_t>(count), 0);
    for (int y = 0; y < likelihood.rows; ++y) {
        const auto* l = likelihood.ptr<float>(y);
        const auto* label = labels.ptr<std::int32_t>(y);
        for (int x = 0; x < likelihood.cols; ++x)
            if (l[x] >= seed) keep[static_cast<std::size_t>(label[x])] = 255;
    }
    keep[0] = 0;
    cv::Mat mask(likelihood.size(), CV_8UC1);
    for (int y = 0; y < likelihood.rows; ++y) {
        const auto* label = labels.ptr<std::int32_t>(y);
        auto* dst = mask.ptr<std::uint8_t>(y);
        for (int x = 0; x < likelihood.cols; ++x) dst[x] = keep[static_cast<std::size_t>(label[x])];
    }
    return mask;
}

// Tiny photos are padded so every window of the features fits; callers cut the answer back.
cv::Mat paddedBgr(const cv::Mat& photo) {
    cv::Mat bgr;
    if (photo.channels() == 1)
        cv::cvtColor(photo, bgr, cv::COLOR_GRAY2BGR);
    else
        bgr = photo;
    constexpr int kMinSide = 2 * kDamageFeatureReach + 1;
    const int padX = std::max(0, kMinSide - bgr.cols), padY = std::max(0, kMinSide - bgr.rows);
    if (padX > 0 || padY > 0) cv::copyMakeBorder(bgr, bgr, 0, padY, 0, padX, cv::BORDER_REPLICATE);
    return bgr;
}

void checkPhoto(const cv::Mat& photo) {
    if (photo.empty()) throw std::invalid_argument("detectDamage: empty photo");
    if (photo.type() != CV_8UC3 && photo.type() != CV_8UC1)
        throw std::invalid_argument("detectDamage: photo must be CV_8UC3 or CV_8UC1");
}

}  // namespace

cv::Mat damageLikelihood(const cv::Mat& photo) {
    checkPhoto(photo);
    const std::vector<DecisionForest>& forests = stages();
    const cv::Mat bgr = paddedBgr(photo);
    cv::Mat likelihood = judge(bgr, forests.front(), nullptr);
    for (std::size_t i = 1; i < forests.size(); ++i) likelihood = judge(bgr, forests[i], &likelihood);
    return likelihood(cv::Rect(0, 0, photo.cols, photo.rows)).clone();
}

cv::Mat detectDamage(const cv::Mat& photo) {
    return detectDamage(photo, {});
}

cv::Mat detectDamage(const cv::Mat& photo, const DamageDetectorParams& params) {
    const cv::Mat likelihood = damageLikelihood(photo);  // checks the photo
    cv::Mat mask = hysteresis(likelihood, params.seedLikelihood,
                              std::min(params.growLikelihood, params.seedLikelihood));
    if (params.margin > 0) {
        const int side = 2 * params.margin + 1;
        cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_ELLIPSE, {side, side}));
    }
    return mask;
}

}  // namespace lumora::service
