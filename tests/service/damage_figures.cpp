// Prints the damage detector's figures per photo, as the quality test measures them:
//   damage_figures [--truth | --truth-margin N] [--seeds N] [--only scratches|specks|creases]
//                  [--resize W H] [--damage-scale S] [--grey] [--untinted]
//                  [--set FIELD=VALUE]... [--dump PREFIX] PHOTO...
// recall, precision (mask pixels within 3 px of damage), PSNR of the damaged photo and of the
// client's repair against the clean photo, share of the clean photo marked, and the time of
// one detection (of the clean photo). --truth repairs with the true damage instead, for the
// best any mask can do, and --truth-margin N with it widened by N pixels, as the detector
// widens its mask; --grey turns the photo grey first and --untinted draws damage without a
// cast (together: a grey print scanned grey); --damage-scale S draws every defect S times as
// wide and S squared times fewer per megapixel (a print scanned S times finer); --set changes a
// field of DamageDetectorParams; --dump writes seed 1's damaged photo, its likelihood, its
// overlay (truth only red, mask only blue, both green) and the clean photo's mask.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "service/damage_detector.hpp"
#include "tests/service/damage_measure.hpp"
#include "tests/service/synthetic_damage.hpp"

namespace {

// Sets one field of the detector's settings by name, for trying settings from the command line.
bool setParam(lumora::service::DamageDetectorParams& p, const std::string& name, double v) {
    using P = lumora::service::DamageDetectorParams;
    static const std::map<std::string, double P::*> doubles{
        {"seedLikelihood", &P::seedLikelihood},   {"growLikelihood", &P::growLikelihood},
        {"speckLikelihood", &P::speckLikelihood}, {"speckContrast", &P::speckContrast},
        {"speckStandOut", &P::speckStandOut},     {"speckAlikeNearby", &P::speckAlikeNearby}};
    static const std::map<std::string, int P::*> ints{{"margin", &P::margin},
                                                      {"speckMaxSide", &P::speckMaxSide},
                                                      {"speckMinArea", &P::speckMinArea}};
    if (name == "mirrored") {
        p.mirrored = v != 0.0;
        return true;
    }
    if (const auto it = doubles.find(name); it != doubles.end()) {
        p.*(it->second) = v;
        return true;
    }
    if (const auto it = ints.find(name); it != ints.end()) {
        p.*(it->second) = static_cast<int>(v);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumora::service;
    bool truthOnly = false;
    int truthMargin = 0;
    int seeds = 3;
    DamageStyle style;
    DamageDetectorParams params;
    std::string dump;
    cv::Size resize;
    bool grey = false;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--truth") == 0)
            truthOnly = true;
        else if (std::strcmp(argv[i], "--truth-margin") == 0 && i + 1 < argc) {
            // The true damage widened as the detector widens its mask: what a margin costs.
            truthOnly = true;
            truthMargin = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc) {
            const std::string kv = argv[++i];
            const auto eq = kv.find('=');
            if (eq == std::string::npos ||
                !setParam(params, kv.substr(0, eq), std::atof(kv.c_str() + eq + 1))) {
                std::fprintf(stderr, "bad --set %s\n", kv.c_str());
                return 2;
            }
        } else if (std::strcmp(argv[i], "--resize") == 0 && i + 2 < argc) {
            resize = cv::Size(std::atoi(argv[i + 1]), std::atoi(argv[i + 2]));
            i += 2;
        } else if (std::strcmp(argv[i], "--grey") == 0) {
            grey = true;
        } else if (std::strcmp(argv[i], "--untinted") == 0) {
            style.toneCastMax = 0.0;
        } else if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
            dump = argv[++i];
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            // One kind of damage alone: scratches, specks or creases.
            const std::string kind = argv[++i];
            style.scratchesPerMegapixel *= kind == "scratches";
            style.specksPerMegapixel *= kind == "specks";
            style.creasesPerMegapixel *= kind == "creases";
        } else if (std::strcmp(argv[i], "--damage-scale") == 0 && i + 1 < argc) {
            // Damage of a finer scan: every width and radius times S; on the photo enlarged S
            // times (--resize), as many defects as before.
            const double s = std::atof(argv[++i]);
            style.scratchWidthMin *= s;
            style.scratchWidthMax *= s;
            style.speckRadiusMin *= s;
            style.speckRadiusMax *= s;
            style.creaseWidthMin *= s;
            style.creaseWidthMax *= s;
            style.scratchesPerMegapixel /= s * s;
            style.specksPerMegapixel /= s * s;
            style.creasesPerMegapixel /= s * s;
        } else if (std::strcmp(argv[i], "--seeds") == 0 && i + 1 < argc)
            seeds = std::atoi(argv[++i]);
        else
            photos.emplace_back(argv[i]);
    }
    if (photos.empty() || seeds < 1 || truthMargin < 0) {
        std::fprintf(
            stderr,
            "usage: %s [--truth | --truth-margin N] [--seeds N] [--only scratches|specks|creases] "
            "[--resize W H] [--damage-scale S] [--grey] [--untinted] [--set FIELD=VALUE]... "
            "[--dump PREFIX] PHOTO...\n",
            argv[0]);
        return 2;
    }
    std::printf(
        "| photo | recall | precision (3 px) | PSNR damaged -> repaired (gain) | "
        "clean photo marked | detection |\n|---|---|---|---|---|---|\n");
    for (const std::string& path : photos) {
        cv::Mat clean = cv::imread(path, cv::IMREAD_COLOR);
        if (clean.empty()) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        if (resize.area() > 0) cv::resize(clean, clean, resize, 0, 0, cv::INTER_CUBIC);
        if (grey) {
            cv::cvtColor(clean, clean, cv::COLOR_BGR2GRAY);
            cv::cvtColor(clean, clean, cv::COLOR_GRAY2BGR);
        }
        const auto started = std::chrono::steady_clock::now();
        const cv::Mat cleanMask = detectDamage(clean, params);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        std::function<cv::Mat(const DamagedPhoto&)> detect = [&params](const DamagedPhoto& d) {
            return detectDamage(d.photo, params);
        };
        if (truthOnly) {
            detect = [truthMargin](const DamagedPhoto& d) {
                return widenedByMargin(d.truth, truthMargin).clone();
            };
        }
        const DamageQuality q = measureDamageQuality(clean, seeds, detect, style);
        const std::string name = path.substr(path.find_last_of('/') + 1);
        if (!dump.empty()) {
            const DamagedPhoto d = addSyntheticDamage(clean, 1, style);
            const cv::Mat mask = detectDamage(d.photo, params);
            cv::Mat overlay = d.photo.clone();
            overlay.setTo(cv::Scalar(0, 0, 255), d.truth & ~mask);
            overlay.setTo(cv::Scalar(255, 0, 0), mask & ~d.truth);
            overlay.setTo(cv::Scalar(0, 255, 0), mask & d.truth);
            cv::imwrite(dump + name + "_overlay.png", overlay);
            cv::imwrite(dump + name + "_damaged.png", d.photo);
            cv::Mat likelihood;
            damageLikelihood(d.photo, params.mirrored).convertTo(likelihood, CV_8U, 255.0);
            cv::imwrite(dump + name + "_likelihood.png", likelihood);
            cv::Mat cleanOverlay = clean.clone();
            cleanOverlay.setTo(cv::Scalar(255, 0, 0), cleanMask);
            cv::imwrite(dump + name + "_clean.png", cleanOverlay);
        }
        std::printf("| %s | %.2f | %.2f | %.2f -> %.2f (%+.2f dB) | %.2f %% | %.0f ms |\n",
                    name.c_str(), q.recall, q.precision, q.damagedPsnr, q.repairedPsnr,
                    q.repairedPsnr - q.damagedPsnr, 100.0 * markedShare(cleanMask), ms);
        std::fflush(stdout);
    }
    return 0;
}
