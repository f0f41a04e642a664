// Trains the damage detector's forests (one per stage) on clean photos with drawn damage of known
// position and writes them in the detector's format:
//   train_damage_forest --out FILE [--trees N] [--depth D] [--stages S] [--hard-sampling] PHOTO...
//   train_damage_forest --show-scenes DIR
// Photos are shrunk to at most 768 pixels across and every second one is turned grey, as old
// photos often are. Every draw and the forests' training are seeded.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ml.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/damage_features.hpp"
#include "service/damage_forest.hpp"
#include "tests/service/synthetic_damage.hpp"

namespace {

using lumora::service::DecisionForest;

constexpr int kPositivesPerPhoto = 2000;
constexpr int kNegativesPerPhoto = 4000;
// Plain scenes of each kind added to the photos.
constexpr int kScenesPerKind = 6;
// Damage the earlier stages were less sure of than this, and clean pixels they gave at least
// this, count as hard.
constexpr float kHardPositiveBelow = 0.9f;
constexpr float kHardNegativeFrom = 0.2f;

// Plain scenes the photos have too little of, drawn with a fixed seed: flat, graded and softly
// mottled areas, sensor noise, many thin lines side by side (grain, hair, mortar), outlines
// between regions, hard-edged shapes and text. Damage on plain ground must stand out; the rest
// is texture that must not.
std::vector<cv::Mat> plainScenes(int each) {
    std::mt19937 engine(11);
    auto uniform = [&engine](double a, double b) {
        return a + (b - a) * (static_cast<double>(engine() >> 8) / 16777216.0);
    };
    auto tone = [&](double a, double b) {
        const double level = uniform(a, b), tint = uniform(-12.0, 12.0);
        return cv::Scalar(level - tint, level, level + tint);
    };
    const cv::Size size(480, 360);
    cv::RNG noise(5);
    std::vector<cv::Mat> scenes;
    for (int i = 0; i < each; ++i) {
        scenes.emplace_back(size, CV_8UC3, tone(15.0, 240.0));  // flat
        {                                                       // graded
            cv::Mat ramp(size, CV_32FC3);
            const double angle = uniform(0.0, 6.2832);
            const cv::Scalar a = tone(20.0, 230.0), b = tone(20.0, 230.0);
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) {
                    const double t = std::clamp(
                        0.5 + ((x - 240) * std::cos(angle) + (y - 180) * std::sin(angle)) / 600.0,
                        0.0, 1.0);
                    const cv::Scalar c = a * (1.0 - t) + b * t;
                    ramp.at<cv::Vec3f>(y, x) =
                        cv::Vec3f(static_cast<float>(c[0]), static_cast<float>(c[1]),
                                  static_cast<float>(c[2]));
                }
            cv::Mat out;
            ramp.convertTo(out, CV_8UC3);
            scenes.push_back(out);
        }
        {  // mottled
            cv::Mat coarse(6, 8, CV_32FC3);
            noise.fill(coarse, cv::RNG::UNIFORM, cv::Scalar::all(50), cv::Scalar::all(210));
            cv::Mat out;
            cv::resize(coarse, out, size, 0, 0, cv::INTER_CUBIC);
            out.convertTo(out, CV_8UC3);
            scenes.push_back(out);
        }
        {  // noise
            cv::Mat out(size, CV_32FC3, tone(40.0, 210.0)), grain(size, CV_32FC1);
            noise.fill(grain, cv::RNG::NORMAL, 0.0, uniform(2.0, 20.0));
            cv::Mat grain3;
            cv::merge(std::vector<cv::Mat>{grain, grain, grain}, grain3);
            out += grain3;
            out.convertTo(out, CV_8UC3);
            scenes.push_back(out);
        }
        {  // thin lines side by side
            const cv::Scalar ground = tone(60.0, 190.0);
            cv::Mat out(size, CV_8UC3, ground);
            const double angle = uniform(0.0, 3.1416), spacing = uniform(4.0, 14.0);
            const double bend = uniform(-0.002, 0.002), step = uniform(-60.0, 60.0);
            const cv::Scalar line = ground + cv::Scalar::all(step);
            const cv::Point2d dir(std::cos(angle), std::sin(angle)), normal(-dir.y, dir.x);
            for (double d = -700.0; d <= 700.0; d += spacing) {
                std::vector<cv::Point> path;
                for (double t = -700.0; t <= 700.0; t += 20.0) {
                    const cv::Point2d p =
                        cv::Point2d(240, 180) + dir * t + normal * (d + bend * t * t);
                    path.emplace_back(static_cast<int>(std::lround(p.x)),
                                      static_cast<int>(std::lround(p.y)));
                }
                cv::polylines(out, path, false, line, 1, cv::LINE_AA);
            }
            scenes.push_back(out);
        }
        {  // an outline between two regions
            cv::Mat out(size, CV_8UC3, tone(20.0, 120.0));
            const double y0 = uniform(80.0, 280.0), y1 = uniform(80.0, 280.0);
            std::vector<cv::Point> upper{
                {0, 0}, {479, 0}, {479, static_cast<int>(y1)}, {0, static_cast<int>(y0)}};
            cv::fillPoly(out, std::vector<std::vector<cv::Point>>{upper}, tone(130.0, 240.0),
                         cv::LINE_AA);
            cv::line(out, {0, static_cast<int>(y0)}, {479, static_cast<int>(y1)}, tone(0.0, 255.0),
                     1 + static_cast<int>(uniform(0.0, 3.0)), cv::LINE_AA);
            scenes.push_back(out);
        }
        {  // hard-edged shapes and text
            cv::Mat out(size, CV_8UC3, tone(30.0, 220.0));
            for (int k = 0; k < 6; ++k) {
                const cv::Point a(static_cast<int>(uniform(0, 480)),
                                  static_cast<int>(uniform(0, 360)));
                const cv::Point b(static_cast<int>(uniform(0, 480)),
                                  static_cast<int>(uniform(0, 360)));
                cv::rectangle(out, a, b, tone(10.0, 245.0), cv::FILLED, cv::LINE_AA);
            }
            for (int k = 0; k < 5; ++k)
                cv::putText(out, "Lumora 1920 photo",
                            {static_cast<int>(uniform(0, 300)), static_cast<int>(uniform(20, 350))},
                            cv::FONT_HERSHEY_SIMPLEX, uniform(0.4, 1.5), tone(0.0, 255.0),
                            1 + static_cast<int>(uniform(0.0, 2.0)), cv::LINE_AA);
            scenes.push_back(out);
        }
    }
    return scenes;
}

lumora::service::DamagedPhoto greyScan(const cv::Mat& clean, const cv::Mat& damaged,
                                       const lumora::service::DamageStyle& style) {
    lumora::service::DamagedPhoto out;
    cv::Mat grey;
    cv::cvtColor(damaged, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, out.photo, cv::COLOR_GRAY2BGR);
    cv::Mat diff;
    cv::absdiff(out.photo, clean, diff);
    cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);  // the three channels are equal
    out.truth = diff > style.truthThreshold;
    return out;
}

cv::Mat prepare(const cv::Mat& photo, bool grey) {
    cv::Mat out = photo;
    const double scale = 768.0 / std::max(photo.cols, photo.rows);
    if (scale < 1.0) cv::resize(photo, out, {}, scale, scale, cv::INTER_AREA);
    if (grey) {
        cv::Mat g;
        cv::cvtColor(out, g, cv::COLOR_BGR2GRAY);
        cv::cvtColor(g, out, cv::COLOR_GRAY2BGR);
    }
    return out;
}

// Draws up to `want` of `pool`; with `hard` (the earlier stages' likelihood), half of them from
// the pixels `isHard` says the earlier stages got wrong or nearly wrong, where the next stage has
// the most to learn.
std::vector<int> draw(std::vector<int> pool, std::size_t want, const cv::Mat& hard,
                      bool (*isHard)(float), std::mt19937& rng) {
    std::shuffle(pool.begin(), pool.end(), rng);
    if (hard.empty() || pool.size() <= want) {
        pool.resize(std::min(pool.size(), want));
        return pool;
    }
    std::vector<int> difficult, easy;
    for (const int i : pool) (isHard(hard.ptr<float>()[i]) ? difficult : easy).push_back(i);
    difficult.resize(std::min(difficult.size(), want / 2));
    easy.resize(std::min(easy.size(), want - difficult.size()));
    difficult.insert(difficult.end(), easy.begin(), easy.end());
    return difficult;
}

// Up to the set numbers of damaged and undamaged candidate pixels, drawn at random (half of
// them hard ones, given `earlier`).
void sample(const cv::Mat& features, const cv::Mat& candidates, const cv::Mat& truth,
            const cv::Mat& earlier, std::mt19937& rng, cv::Mat& x, cv::Mat& y) {
    std::vector<int> damaged, clean;
    for (int i = 0; i < static_cast<int>(candidates.total()); ++i) {
        if (candidates.data[i] == 0) continue;
        (truth.data[i] != 0 ? damaged : clean).push_back(i);
    }
    damaged = draw(
        std::move(damaged), kPositivesPerPhoto, earlier,
        [](float l) { return l < kHardPositiveBelow; }, rng);
    clean = draw(
        std::move(clean), kNegativesPerPhoto, earlier,
        [](float l) { return l >= kHardNegativeFrom; }, rng);
    for (const int i : damaged) {
        x.push_back(features.row(i));
        y.push_back(1.0f);
    }
    for (const int i : clean) {
        x.push_back(features.row(i));
        y.push_back(0.0f);
    }
}

// OpenCV's trees in preorder, so every child follows its parent. Every feature is ordered (no
// categories), and train() checks the answers against OpenCV's.
void appendNode(const cv::ml::DTrees& trees, int index, std::vector<DecisionForest::Node>& out) {
    const cv::ml::DTrees::Node& node = trees.getNodes()[static_cast<std::size_t>(index)];
    if (node.split < 0) {
        out.push_back({-1, static_cast<float>(node.value), 0, 0});
        return;
    }
    const cv::ml::DTrees::Split& split = trees.getSplits()[static_cast<std::size_t>(node.split)];
    const std::size_t at = out.size();
    out.push_back({split.varIdx, split.c, 0, 0});
    // OpenCV sends a sample left when value <= c, the other way when the split is inversed.
    const int first = split.inversed ? node.right : node.left;
    const int second = split.inversed ? node.left : node.right;
    out[at].left = static_cast<std::int32_t>(out.size());
    appendNode(trees, first, out);
    out[at].right = static_cast<std::int32_t>(out.size());
    appendNode(trees, second, out);
}

DecisionForest train(const cv::Mat& x, const cv::Mat& y, int trees, int depth) {
    cv::setRNGSeed(1);
    cv::Ptr<cv::ml::RTrees> forest = cv::ml::RTrees::create();
    forest->setMaxDepth(depth);
    forest->setMinSampleCount(20);
    forest->setTermCriteria({cv::TermCriteria::MAX_ITER, trees, 0});
    forest->train(cv::ml::TrainData::create(x, cv::ml::ROW_SAMPLE, y));
    std::vector<std::vector<DecisionForest::Node>> converted;
    for (const int root : forest->getRoots()) {
        converted.emplace_back();
        appendNode(*forest, root, converted.back());
    }
    DecisionForest out(x.cols, std::move(converted));
    out.validate();
    // The converted forest must answer as OpenCV's does.
    for (int i = 0; i < x.rows; i += std::max(1, x.rows / 500)) {
        const float theirs = forest->predict(x.row(i));
        const float ours = out.predict(x.ptr<float>(i));
        if (std::abs(theirs - ours) > 1e-4f)
            throw std::runtime_error("converted forest answers " + std::to_string(ours) +
                                     ", OpenCV " + std::to_string(theirs));
    }
    return out;
}

cv::Mat withContext(const cv::Mat& pixel, const cv::Mat& likelihood) {
    cv::Mat both;
    cv::hconcat(pixel, lumora::service::damageContextFeatures(likelihood), both);
    return both;
}

cv::Mat likelihoodOf(const DecisionForest& forest, const cv::Mat& features,
                     const cv::Mat& candidates) {
    cv::Mat out(candidates.size(), CV_32FC1, cv::Scalar(0.0f));
    for (int i = 0; i < static_cast<int>(candidates.total()); ++i)
        if (candidates.data[i] != 0) out.ptr<float>()[i] = forest.predict(features.ptr<float>(i));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string outPath;
    int trees = 24, depth = 12, stages = 2;
    bool hardSampling = false;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc)
            outPath = argv[++i];
        else if (a == "--trees" && i + 1 < argc)
            trees = std::atoi(argv[++i]);
        else if (a == "--depth" && i + 1 < argc)
            depth = std::atoi(argv[++i]);
        else if (a == "--stages" && i + 1 < argc)
            stages = std::max(1, std::atoi(argv[++i]));
        else if (a == "--hard-sampling")
            hardSampling = true;
        else if (a == "--show-scenes" && i + 1 < argc) {
            // Writes the drawn scenes to look at, and stops.
            const std::string dir = argv[++i];
            int n = 0;
            for (const cv::Mat& scene : plainScenes(kScenesPerKind))
                cv::imwrite(dir + "/scene" + std::to_string(n++) + ".png", scene);
            return 0;
        } else
            photos.push_back(a);
    }
    if (outPath.empty() || photos.empty()) {
        std::fprintf(stderr,
                     "usage: train_damage_forest --out FILE [--trees N] [--depth D] [--stages S] "
                     "[--hard-sampling] PHOTO...\n");
        return 2;
    }
    try {
        std::vector<cv::Mat> cleans;
        for (std::size_t i = 0; i < photos.size(); ++i) {
            const cv::Mat photo = cv::imread(photos[i], cv::IMREAD_COLOR);
            if (photo.empty()) throw std::runtime_error("cannot read " + photos[i]);
            cleans.push_back(prepare(photo, i % 2 == 1));
        }
        for (const cv::Mat& scene : plainScenes(kScenesPerKind)) cleans.push_back(scene);
        std::mt19937 rng(7);
        // Every second draw has wider and bolder scratches and specks than the measurements
        // use, so that a wide scratch on plain ground is not taken for a wire or a pole.
        lumora::service::DamageStyle bold;
        bold.scratchWidthMax = 6.0;
        bold.scratchOpacityMin = 0.8;
        bold.speckRadiusMax = 6.0;
        auto damaged = [&](std::size_t i, int draw) {
            const lumora::service::DamageStyle& style =
                draw % 2 == 0 ? bold : lumora::service::DamageStyle{};
            lumora::service::DamagedPhoto d = lumora::service::addSyntheticDamage(
                cleans[i], static_cast<std::uint32_t>(1000 + draw * 31 + i), style);
            // A grey print is scanned grey, damage and all: its damage has no tint to give it
            // away.
            if (i < photos.size() && i % 2 == 1) d = greyScan(cleans[i], d.photo, style);
            return d;
        };
        // Each stage sees its own damage, so a later one learns how the earlier ones err on
        // damage they never saw; it judges the pixel features and the previous stage's answers.
        std::vector<DecisionForest> forests;
        for (int stage = 0; stage < stages; ++stage) {
            cv::Mat x, y;
            for (std::size_t i = 0; i < cleans.size(); ++i)
                for (const int n : {2 * stage + 1, 2 * stage + 2}) {
                    const auto d = damaged(i, n);
                    cv::Mat candidates;
                    const cv::Mat pixel = lumora::service::damagePixelFeatures(d.photo, candidates);
                    cv::Mat features = pixel, likelihood;
                    for (const DecisionForest& earlier : forests) {
                        features = likelihood.empty() ? pixel : withContext(pixel, likelihood);
                        likelihood = likelihoodOf(earlier, features, candidates);
                    }
                    if (!likelihood.empty()) features = withContext(pixel, likelihood);
                    sample(features, candidates, d.truth, hardSampling ? likelihood : cv::Mat(),
                           rng, x, y);
                }
            std::fprintf(stderr, "stage %d: %d samples\n", stage + 1, x.rows);
            forests.push_back(train(x, y, trees, depth));
        }
        const std::vector<std::uint8_t> bytes = lumora::service::serializeForests(forests);
        std::ofstream out(outPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + outPath);
        std::fprintf(stderr, "wrote %s (%zu bytes)\n", outPath.c_str(), bytes.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "train_damage_forest: %s\n", e.what());
        return 1;
    }
    return 0;
}
