#include "service/damage_detector.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

#include "service/damage_net_data.hpp"

namespace lumora::service {
namespace {

int roundUp(int v, int step) {
    return (v + step - 1) / step * step;
}

// A cv::dnn::Net may run one forward pass at a time, so concurrent callers borrow their own
// copy; the pool grows to the number of callers at once (the service's workers) and no further.
class NetworkPool {
  public:
    cv::dnn::Net take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                cv::dnn::Net net = std::move(idle_.back());
                idle_.pop_back();
                return net;
            }
        }
        const std::span<const std::uint8_t> bytes = builtInDamageNetwork();
        cv::dnn::Net net =
            cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (net.empty()) throw std::logic_error("damage network: the built-in network is empty");
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        return net;
    }
    void give(cv::dnn::Net net) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(net));
    }

  private:
    std::mutex mutex_;
    std::vector<cv::dnn::Net> idle_;
};

NetworkPool& pool() {
    static NetworkPool networks;
    return networks;
}

class BorrowedNetwork {
  public:
    BorrowedNetwork() : net_(pool().take()) {}
    ~BorrowedNetwork() { pool().give(std::move(net_)); }
    BorrowedNetwork(const BorrowedNetwork&) = delete;
    BorrowedNetwork& operator=(const BorrowedNetwork&) = delete;
    cv::dnn::Net& operator*() { return net_; }

  private:
    cv::dnn::Net net_;
};

// The likelihood of one tile's pixels; `input` is the tile with its reach, sides multiples of
// kDamageAlign.
cv::Mat judgeTile(cv::dnn::Net& net, const cv::Mat& input) {
    // The network learned from (level / 255 - 0.5), channels in B, G, R order.
    const cv::Mat blob = cv::dnn::blobFromImage(input, 1.0 / 255.0, cv::Size(),
                                                cv::Scalar::all(127.5), false, false, CV_32F);
    net.setInput(blob);
    const cv::Mat logits = net.forward();
    CV_Assert(logits.dims == 4 && logits.size[1] == 1 && logits.size[2] == input.rows &&
              logits.size[3] == input.cols);
    const cv::Mat logit(input.rows, input.cols, CV_32F, const_cast<float*>(logits.ptr<float>()));
    cv::Mat likelihood;
    cv::exp(-logit, likelihood);
    likelihood = 1.0 / (1.0 + likelihood);
    return likelihood;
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

struct Deviation {
    double mean = 0.0;        // of |grey - ground|
    double signedMean = 0.0;  // of grey - ground
    double alike = 0.0;       // share that deviates the same way by at least `alikeLevels`
};

// How the pixels of `box` where `select` is (or is not) set deviate from the ground.
Deviation deviationOf(const cv::Mat& grey, const cv::Mat& ground, const cv::Rect& box,
                      const cv::Mat& select, bool selected, double alikeLevels = 0.0) {
    double sum = 0.0, signedSum = 0.0;
    int count = 0, alike = 0;
    for (int y = 0; y < box.height; ++y) {
        const auto* in = select.ptr<std::uint8_t>(y);
        const auto* g = grey.ptr<std::uint8_t>(box.y + y) + box.x;
        const auto* m = ground.ptr<std::uint8_t>(box.y + y) + box.x;
        for (int x = 0; x < box.width; ++x)
            if ((in[x] != 0) == selected) {
                const int d = g[x] - m[x];
                sum += std::abs(d);
                signedSum += d;
                alike += alikeLevels > 0 ? d >= alikeLevels : d <= alikeLevels;
                ++count;
            }
    }
    if (count == 0) return {};
    return {sum / count, signedSum / count, static_cast<double>(alike) / count};
}

// The pieces of likelihood >= `params.speckLikelihood` that look like a speck: small and
// compact once their holes are filled (the networks are least sure of a large speck's middle),
// on average `speckContrast` levels away from the median of the photo around them and
// `speckStandOut` times further than the ground just around them.
cv::Mat compactSpecks(const cv::Mat& photo, const cv::Mat& likelihood,
                      const DamageDetectorParams& params) {
    // Closed, so that a speck rated in patches becomes one piece.
    cv::Mat likely = likelihood >= params.speckLikelihood;
    cv::morphologyEx(likely, likely, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(likely, labels, stats, centroids, 8, CV_32S);
    cv::Mat mask = cv::Mat::zeros(likelihood.size(), CV_8UC1);
    if (count <= 1) return mask;
    cv::Mat grey;
    if (photo.channels() == 3)
        cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    else
        grey = photo;
    // The ground under a speck: a median over twice the largest speck's side.
    cv::Mat ground;
    cv::medianBlur(grey, ground, 2 * params.speckMaxSide + 1);
    const cv::Rect whole(0, 0, labels.cols, labels.rows);
    const cv::Mat twoPixels = cv::getStructuringElement(cv::MORPH_ELLIPSE, {5, 5});
    constexpr int kRing = 6;
    for (int i = 1; i < count; ++i) {
        const cv::Rect piece(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                             stats.at<int>(i, cv::CC_STAT_WIDTH),
                             stats.at<int>(i, cv::CC_STAT_HEIGHT));
        if (piece.width > params.speckMaxSide || piece.height > params.speckMaxSide) continue;
        const cv::Rect box(piece.x - kRing, piece.y - kRing, piece.width + 2 * kRing,
                           piece.height + 2 * kRing);
        const cv::Rect inPhoto = box & whole;
        // The piece with its holes: what the ground around it cannot reach (side by side steps
        // only, so a ring closed by corners keeps its middle). Beyond the photo is ground too.
        cv::Mat outside(box.size(), CV_8UC1, cv::Scalar(255));
        cv::Mat(labels(inPhoto) != i).copyTo(outside(inPhoto - box.tl()));
        cv::floodFill(outside, cv::Point(0, 0), cv::Scalar(128), nullptr, 0, 0, 4);
        const cv::Mat filled = (outside != 128)(inPhoto - box.tl());
        const int area = cv::countNonZero(filled);
        if (area < params.speckMinArea || 2 * area < piece.area()) continue;
        const Deviation own = deviationOf(grey, ground, inPhoto, filled, true);
        if (own.mean < params.speckContrast) continue;
        // Dust lies alone on ground plainer than itself; a pebble among pebbles, or the dot of an
        // i beside its stem, does not.
        cv::Mat withRim;
        cv::dilate(filled, withRim, twoPixels);
        const Deviation ring =
            deviationOf(grey, ground, inPhoto, withRim, false, own.signedMean / 2);
        if (own.mean < params.speckStandOut * ring.mean || ring.alike > params.speckAlikeNearby)
            continue;
        mask(inPhoto) |= filled;
    }
    return mask;
}

void checkPhoto(const cv::Mat& photo) {
    if (photo.empty()) throw std::invalid_argument("detectDamage: empty photo");
    if (photo.type() != CV_8UC3 && photo.type() != CV_8UC1)
        throw std::invalid_argument("detectDamage: photo must be CV_8UC3 or CV_8UC1");
}

// The likelihood of every pixel of a CV_8UC3 photo.
cv::Mat judgePhoto(cv::dnn::Net& net, const cv::Mat& bgr) {
    // Mirrored all round by the reach, and on the right and bottom up to a multiple of the
    // alignment.
    const int width = roundUp(bgr.cols, kDamageAlign), height = roundUp(bgr.rows, kDamageAlign);
    cv::Mat padded;
    cv::copyMakeBorder(bgr, padded, kDamageReach, kDamageReach + height - bgr.rows, kDamageReach,
                       kDamageReach + width - bgr.cols, cv::BORDER_REFLECT_101);

    cv::Mat likelihood(height, width, CV_32F);
    // One tile after another: each forward pass already runs on every core.
    for (int y = 0; y < height; y += kDamageTile) {
        for (int x = 0; x < width; x += kDamageTile) {
            const cv::Rect core(x, y, std::min(kDamageTile, width - x),
                                std::min(kDamageTile, height - y));
            const cv::Rect outer(core.x, core.y, core.width + 2 * kDamageReach,
                                 core.height + 2 * kDamageReach);  // in `padded`
            const cv::Mat tile = judgeTile(net, padded(outer));
            tile(cv::Rect(kDamageReach, kDamageReach, core.width, core.height))
                .copyTo(likelihood(core));
        }
    }
    return likelihood(cv::Rect(0, 0, bgr.cols, bgr.rows)).clone();
}

}  // namespace

cv::Mat damageLikelihood(const cv::Mat& photo, bool mirrored) {
    checkPhoto(photo);
    cv::Mat bgr;
    if (photo.channels() == 1)
        cv::cvtColor(photo, bgr, cv::COLOR_GRAY2BGR);
    else
        bgr = photo;
    BorrowedNetwork net;
    cv::Mat likelihood = judgePhoto(*net, bgr);
    if (mirrored) {
        cv::Mat flipped;
        cv::flip(bgr, flipped, 1);
        cv::Mat other = judgePhoto(*net, flipped);
        cv::flip(other, other, 1);
        likelihood = 0.5f * (likelihood + other);
    }
    return likelihood;
}

cv::Mat detectDamage(const cv::Mat& photo) {
    return detectDamage(photo, {});
}

cv::Mat detectDamage(const cv::Mat& photo, const DamageDetectorParams& params) {
    const cv::Mat likelihood = damageLikelihood(photo, params.mirrored);  // checks the photo
    cv::Mat mask = hysteresis(likelihood, params.seedLikelihood,
                              std::min(params.growLikelihood, params.seedLikelihood));
    if (params.speckLikelihood <= 1.0) mask |= compactSpecks(photo, likelihood, params);
    return widenedByMargin(mask, params.margin);
}

cv::Mat widenedByMargin(const cv::Mat& mask, int margin) {
    if (margin <= 0) return mask;
    const int side = 2 * margin + 1;
    cv::Mat wide;
    cv::dilate(mask, wide, cv::getStructuringElement(cv::MORPH_ELLIPSE, {side, side}));
    return wide;
}

}  // namespace lumora::service
