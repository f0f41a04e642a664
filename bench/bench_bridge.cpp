// Intake and conversion costs on a 12-megapixel photo.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "effects/dispatch.hpp"
#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"

namespace {

// Times photo intake, two matrix conversions and JPEG encoding on synthetic four-channel images.
// Pixels are uniform noise from 0 to 255, since the upper bound of randu is exclusive, and each
// image is built before the timed loop so its cost is left out.
lumora::Image photo(int w, int h) {
    lumora::Image img;
    img.bitmap.create(h, w, CV_8UC4);
    cv::randu(img.bitmap, 0, 256);
    return img;
}

void BM_intakePhoto(benchmark::State& state) {
    // 4000 by 3000 is 12 megapixels; the other cases use 2048 by 1536, about 3.1.
    const lumora::Image img = photo(4000, 3000);
    for (auto _ : state) benchmark::DoNotOptimize(lumora::intakePhoto(img).bitmap.data);
}
BENCHMARK(BM_intakePhoto)->Unit(benchmark::kMillisecond);

void BM_cvMatWithImage(benchmark::State& state) {
    const lumora::Image img = photo(2048, 1536);
    for (auto _ : state) benchmark::DoNotOptimize(lumora::cvMatWithImage(img).data);
}
BENCHMARK(BM_cvMatWithImage)->Unit(benchmark::kMillisecond);

void BM_UIImageToMat(benchmark::State& state) {
    const lumora::Image img = photo(2048, 1536);
    // Declared outside the loop, so the same matrix is the target of every run.
    cv::Mat m;
    for (auto _ : state) {
        lumora::UIImageToMat(img, m, false);
        benchmark::DoNotOptimize(m.data);
    }
}
BENCHMARK(BM_UIImageToMat)->Unit(benchmark::kMillisecond);

void BM_encodeJpeg(benchmark::State& state) {
    const lumora::Image img = photo(2048, 1536);
    for (auto _ : state) benchmark::DoNotOptimize(lumora::encodeJpeg(img).size());
}
BENCHMARK(BM_encodeJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
