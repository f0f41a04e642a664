// Background removal on a 1024 x 768 photo (the size effect 4 receives from a 4:3 camera photo),
// and its parts: the model's forward pass, the mask refinement and the blend.
// Needs resources/models/u2netp.onnx (bash scripts/setup.sh); the model benchmarks report an
// error without it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <opencv2/imgproc.hpp>

#include "imaging/background_removal.hpp"
#include "imaging/codec.hpp"
#include "imaging/u2net_foreground.hpp"

namespace {

namespace fs = std::filesystem;

// The cat photo of the tests, enlarged to 1024 x 768.
lumora::Image photo1024() {
    const fs::path file =
        fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures/bgremoval/cat.jpg";
    lumora::Image img = lumora::readImageFile(file);
    cv::resize(img.bitmap, img.bitmap, {1024, 768}, 0, 0, cv::INTER_LINEAR);
    return img;
}

bool modelPresent(benchmark::State& state) {
    if (fs::is_regular_file(lumora::foregroundModelPath())) return true;
    state.SkipWithError("model missing: run bash scripts/setup.sh");
    return false;
}

void BM_removeBackgroundWithImage(benchmark::State& state) {
    if (!modelPresent(state)) return;
    const lumora::Image img = photo1024();
    const lumora::BackgroundRemoval removal;
    removal.removeBackgroundWithImage(img, [](std::optional<lumora::Image>) {});  // loads the model
    for (auto _ : state) {
        bool ok = false;
        removal.removeBackgroundWithImage(
            img, [&](std::optional<lumora::Image> r) { ok = r.has_value(); });
        if (!ok) state.SkipWithError("no result");
    }
}
BENCHMARK(BM_removeBackgroundWithImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The forward pass alone: the input is already 320 x 320, so only the 320 x 320 normalisation
// (well under a millisecond) comes on top of the network.
void BM_saliency(benchmark::State& state) {
    if (!modelPresent(state)) return;
    lumora::U2NetForegroundService service;
    cv::Mat input;
    cv::resize(photo1024().bitmap, input,
               {lumora::kForegroundModelSide, lumora::kForegroundModelSide});
    benchmark::DoNotOptimize(service.saliency(input).data);  // loads the model
    for (auto _ : state) benchmark::DoNotOptimize(service.saliency(input).data);
}
BENCHMARK(BM_saliency)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_generateScaledMask(benchmark::State& state) {
    if (!modelPresent(state)) return;
    const lumora::Image img = photo1024();
    lumora::U2NetForegroundService service;
    lumora::ForegroundObservation obs;
    obs.saliency = service.saliency(img.bitmap);
    cv::Mat mask;
    std::string error;
    for (auto _ : state) {
        service.generateScaledMask(obs, img.bitmap, mask, error);
        benchmark::DoNotOptimize(mask.data);
    }
}
BENCHMARK(BM_generateScaledMask)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_blendWithMaskOverEmpty(benchmark::State& state) {
    const lumora::Image img = photo1024();
    cv::Mat mask(img.bitmap.size(), CV_32F);
    cv::randu(mask, 0.0, 1.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(lumora::blendWithMaskOverEmpty(img.bitmap, mask).data);
}
BENCHMARK(BM_blendWithMaskOverEmpty)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
