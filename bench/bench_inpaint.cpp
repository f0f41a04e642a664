// Exemplar repair on a real photo: the engine beside the plain single-threaded algorithm, and
// OpenCV's inpainting methods as peers, with the PSNR of the filled area against the photo.
//
//   bench_inpaint --benchmark_counters_tabular=true
//
// Photo: resources/samples/retina.jpg (1411 x 1411), loaded as the editor loads it (longer side
// = the working resolution). Holes are given in photo pixels and painted on a photo-size canvas
// that is redrawn to the working size, as the editor does with a stroke.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <opencv2/xphoto/inpainting.hpp>
#include <string>

#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"
#include "inpaint/repair.hpp"
#include "platform/log.hpp"
#include "tests/reference/inpaint_reference.hpp"

namespace {

using namespace lumora;

// The photo sits in the source tree beside this file's folder.
const std::filesystem::path kPhoto =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "resources/samples/retina.jpg";

struct Hole {
    const char* name;
    int kind;  // 0 rectangle, 1 disc
    cv::Size size;
};
const Hole kHoles[] = {{"24x24", 0, {24, 24}},
                       {"64x64", 0, {64, 64}},
                       {"40x160", 0, {40, 160}},
                       {"round200", 1, {200, 200}}};

struct Setup {
    cv::Mat work;  // BGRX working image
    cv::Mat mask;  // painted canvas at working size
};

const Image& photo() {
    static const Image img = readImageFile(kPhoto);
    return img;
}

Setup makeSetup(int resolution, const Hole& hole) {
    const Image& p = photo();
    const float w = static_cast<float>(p.width()), h = static_cast<float>(p.height());
    const float s = std::max(w, h) / static_cast<float>(resolution);
    Setup out;
    out.work = cvMatWithImage(imageWithImage(p, cv::Size2d(w / s, h / s)));
    cv::cvtColor(out.work, out.work, cv::COLOR_RGB2BGRA);
    // Centred on a vessel-rich part of the fundus.
    cv::Mat canvas = cv::Mat::zeros(p.pixelHeight(), p.pixelWidth(), CV_8UC4);
    const cv::Point c(760, 560);
    if (hole.kind == 0)
        cv::rectangle(canvas,
                      cv::Rect(c.x - hole.size.width / 2, c.y - hole.size.height / 2,
                               hole.size.width, hole.size.height),
                      cv::Scalar::all(255), cv::FILLED);
    else
        cv::circle(canvas, c, hole.size.width / 2, cv::Scalar::all(255), cv::FILLED, cv::LINE_AA);
    Image painted;
    painted.bitmap = canvas;
    out.mask =
        cvMatGrayFromUIImage(imageWithImage(painted, cv::Size2d(out.work.cols, out.work.rows)));
    return out;
}

const Setup& setupFor(int resolution, int holeIndex) {
    static std::map<std::pair<int, int>, Setup> cache;
    auto it = cache.find({resolution, holeIndex});
    if (it == cache.end())
        it = cache
                 .emplace(std::make_pair(resolution, holeIndex),
                          makeSetup(resolution, kHoles[holeIndex]))
                 .first;
    return it->second;
}

// PSNR over the pixels that were to be filled (mask 255), three channels.
double filledPsnr(const cv::Mat& resultBgr, const cv::Mat& workBgrx, const cv::Mat& mask) {
    cv::Mat original;
    cv::cvtColor(workBgrx, original, cv::COLOR_BGRA2BGR);
    cv::Mat a, b;
    resultBgr.convertTo(a, CV_64F);
    original.convertTo(b, CV_64F);
    cv::Mat d = a - b;
    d = d.mul(d);
    const cv::Scalar sum = cv::sum(d.setTo(cv::Scalar::all(0), mask != 255));
    const double n = 3.0 * cv::countNonZero(mask == 255);
    const double mse = (sum[0] + sum[1] + sum[2]) / n;
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

PrecisionSettings settingsFor(int resolution, bool coarse) {
    PrecisionSettings s;
    s.radius = resolution / 128;
    s.margin = resolution / 32;
    s.coarse = coarse;
    s.speed = false;
    return s;
}

// The repair with either engine; `plain` selects the single-threaded oracle.
cv::Mat repairWith(const Setup& st, const PrecisionSettings& s, int resolution, bool plain) {
    const std::optional<RepairJob> job = prepareRepair(st.work, st.mask, s);
    cv::Mat filled;
    if (plain) {
        filled = oracle::inpaint(job->image, job->mask, s.radius, s.coarse, resolution);
    } else {
        InpaintOptions o;
        o.radius = s.radius;
        o.coarse = s.coarse;
        o.resolution = resolution;
        filled = inpaintNew(job->image, job->mask, o);
    }
    return finishRepair(filled, st.work, *job);
}

std::map<std::string, cv::Mat>& outputs() {
    static std::map<std::string, cv::Mat> m;
    return m;
}

void BM_repairImage(benchmark::State& state, int resolution, int holeIndex, bool coarse,
                    bool plain) {
    setLogSink(LogSink());
    const Setup& st = setupFor(resolution, holeIndex);
    const PrecisionSettings s = settingsFor(resolution, coarse);
    cv::Mat out;
    const double cpu0 = processCpuSeconds();
    for (auto _ : state) out = repairWith(st, s, resolution, plain);
    // CPU of every thread: a fairer comparison than wall time on a busy machine.
    state.counters["cpu_all_ms"] =
        1000.0 * (processCpuSeconds() - cpu0) / static_cast<double>(state.iterations());
    cv::Mat bgr;
    cv::cvtColor(out, bgr, cv::COLOR_BGRA2BGR);
    state.counters["psnr_dB"] = filledPsnr(bgr, st.work, st.mask);
    // Fast and plain must agree byte for byte; whichever runs second checks.
    const std::string key =
        std::to_string(resolution) + kHoles[holeIndex].name + (coarse ? "c" : "f");
    auto& seen = outputs();
    if (seen.count(key))
        state.counters["identical"] = cv::norm(seen[key], out, cv::NORM_INF) == 0 ? 1 : 0;
    else
        seen[key] = out;
}

// Peers on the same working image and hole (pixels at 255), three channels.
void BM_peer(benchmark::State& state, int resolution, int holeIndex, int method) {
    const Setup& st = setupFor(resolution, holeIndex);
    cv::Mat bgr;
    cv::cvtColor(st.work, bgr, cv::COLOR_BGRA2BGR);
    const cv::Mat hole = st.mask == 255;
    cv::Mat out;
    for (auto _ : state) {
        if (method == 0) {
            cv::inpaint(bgr, hole, out, 3, cv::INPAINT_TELEA);
        } else if (method == 1) {
            cv::inpaint(bgr, hole, out, 3, cv::INPAINT_NS);
        } else {
            cv::Mat valid = hole == 0;  // xphoto wants non-zero where pixels are valid
            cv::xphoto::inpaint(bgr, valid, out, cv::xphoto::INPAINT_FSR_FAST);
        }
    }
    state.counters["psnr_dB"] = filledPsnr(out, st.work, st.mask);
}

void registerAll() {
    const char* peers[] = {"telea", "ns", "fsr_fast"};
    for (int resolution : {512, 2048}) {
        for (int h = 0; h < 4; ++h) {
            const std::string base = std::to_string(resolution) + "/" + kHoles[h].name;
            for (bool coarse : {false, true}) {
                const std::string mode = coarse ? "/coarse" : "/full";
                benchmark::RegisterBenchmark(("BM_repairImage/" + base + mode).c_str(),
                                             BM_repairImage, resolution, h, coarse, false)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1);
                benchmark::RegisterBenchmark(("BM_repairImage_oracle/" + base + mode).c_str(),
                                             BM_repairImage, resolution, h, coarse, true)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1);
            }
            for (int m = 0; m < 3; ++m)
                benchmark::RegisterBenchmark(("BM_" + std::string(peers[m]) + "/" + base).c_str(),
                                             BM_peer, resolution, h, m)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
