// The blur brush and the replicator on a 2048 x 1536 working image with hand-like strokes:
// the tools (editor/retouch.hpp) against their plain single-threaded forms (the test
// reference). Both give the same colour bytes.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "editor/retouch.hpp"
#include "tests/reference/retouch_reference.hpp"

namespace {

struct Scene {
    cv::Mat bgrx;
    cv::Mat mask;
};

const Scene& scene() {
    static const Scene s = [] {
        Scene out;
        cv::Mat bgr(1536, 2048, CV_8UC3);
        cv::RNG rng(7);
        rng.fill(bgr, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(bgr, bgr, cv::Size(0, 0), 5);
        cv::cvtColor(bgr, out.bgrx, cv::COLOR_BGR2BGRA);
        out.mask = cv::Mat::zeros(bgr.size(), CV_8UC1);
        for (int i = 0; i < 4; ++i)
            cv::line(out.mask, {300 + 400 * i, 300}, {380 + 400 * i, 1200}, 255, 40, cv::LINE_AA);
        return out;
    }();
    return s;
}

// Brush size 31 (the blur's kernel side), feather 15.
void BM_BlurBrush(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        cv::Mat mask = s.mask.clone();
        benchmark::DoNotOptimize(lumora::blurThroughMask(mask, s.bgrx, 31, 15));
    }
}
BENCHMARK(BM_BlurBrush)->Unit(benchmark::kMillisecond);

void BM_BlurBrushPlain(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        cv::Mat mask = s.mask.clone();
        benchmark::DoNotOptimize(lumora::oracle::blurBrush(mask, s.bgrx, 31, 15));
    }
}
BENCHMARK(BM_BlurBrushPlain)->Unit(benchmark::kMillisecond);

// Lift with feather 9, a 30.7 degree turn, a commit moved by (150, -80) at opacity 0.8.
void BM_Replicate(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        cv::Mat mask = s.mask.clone();
        const cv::Mat lifted = lumora::liftCopy(mask, s.bgrx, 9);
        const cv::Mat shown = lumora::turnCopy(lifted, lumora::paintedCentroid(mask), 30.7f);
        benchmark::DoNotOptimize(lumora::pasteCopy(s.bgrx, shown, 150, -80, 0.8));
    }
}
BENCHMARK(BM_Replicate)->Unit(benchmark::kMillisecond);

void BM_ReplicatePlain(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            lumora::oracle::replicate(s.mask.clone(), s.bgrx, 9, true, 30.7, -1, 150, -80, 0.8));
}
BENCHMARK(BM_ReplicatePlain)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
