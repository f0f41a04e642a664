// The editor's removal on a 2048 x 1536 photo with a mask covering 2 % of it: the four channel
// jobs through the shared fill plan (removeObjects) against four whole-image cv::inpaint calls
// run as four concurrent jobs (removeObjectsPlain). Both give the same bytes (checked once).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "inpaint/removal.hpp"

namespace {

struct Scene {
    cv::Mat bgrx;
    cv::Mat mask;
};

// A textured photo (smooth gradients plus fine noise, filler 255) and five hand-like strokes.
const Scene& scene() {
    static const Scene s = [] {
        Scene out;
        cv::Mat bgr(1536, 2048, CV_8UC3);
        cv::RNG rng(42);
        rng.fill(bgr, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(bgr, bgr, cv::Size(0, 0), 6);
        cv::Mat fine(bgr.size(), CV_8UC3);
        rng.fill(fine, cv::RNG::NORMAL, 0, 6);
        bgr += fine;
        cv::cvtColor(bgr, out.bgrx, cv::COLOR_BGR2BGRA);
        out.mask = cv::Mat::zeros(bgr.size(), CV_8UC1);
        for (int i = 0; i < 5; ++i)
            cv::line(out.mask, {250 + 380 * i, 250 + 60 * i}, {330 + 380 * i, 1150 - 40 * i}, 255,
                     13, cv::LINE_AA);
        return out;
    }();
    return s;
}

void checkSameBytesOnce() {
    static const bool checked = [] {
        const Scene& s = scene();
        const double coverage =
            100.0 * cv::countNonZero(s.mask) / static_cast<double>(s.mask.total());
        const cv::Mat a = lumora::removeObjects(s.bgrx, s.mask);
        const cv::Mat b = lumora::removeObjectsPlain(s.bgrx, s.mask);
        const bool same = cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
        std::fprintf(stderr, "mask coverage %.2f %%, identical output: %s\n", coverage,
                     same ? "yes" : "NO");
        if (!same) std::abort();
        return true;
    }();
    (void)checked;
}

void BM_removeObjects(benchmark::State& state) {
    checkSameBytesOnce();
    const Scene& s = scene();
    for (auto _ : state) benchmark::DoNotOptimize(lumora::removeObjects(s.bgrx, s.mask));
}
BENCHMARK(BM_removeObjects)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_removeObjectsPlain(benchmark::State& state) {
    checkSameBytesOnce();
    const Scene& s = scene();
    for (auto _ : state) benchmark::DoNotOptimize(lumora::removeObjectsPlain(s.bgrx, s.mask));
}
BENCHMARK(BM_removeObjectsPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
