// The effects that work at a photo's own size, on a 24-megapixel photo (6000 x 4000): the
// dehaze route's whole computation, and background removal with the mask found on the
// prepared 1024-pixel photo and the cut-out refined at full size. Each benchmark reports the
// process's peak resident memory; run one at a time for its own peak:
//   bench_full_resolution --benchmark_filter=Dehaze
//   bench_full_resolution --benchmark_filter=BackgroundRemoval
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <opencv2/imgproc.hpp>

#include "effects/dehaze_route.hpp"
#include "effects/dispatch.hpp"
#include "imaging/background_removal.hpp"
#include "imaging/codec.hpp"
#include "imaging/u2net_foreground.hpp"
#include "platform/log.hpp"

namespace {

// The sample portrait enlarged to 6000 x 4000, with fine noise so it is not flat.
const lumora::Image& photo24() {
    static const lumora::Image p = [] {
        const lumora::Image sample =
            lumora::readImageFile(LUMORA_BENCH_SOURCE_DIR "/resources/samples/astronaut.jpg");
        cv::Mat m;
        cv::resize(sample.bitmap, m, {6000, 4000}, 0, 0, cv::INTER_CUBIC);
        cv::Mat noise(m.size(), CV_8UC4);
        cv::RNG rng(11);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 6);
        m += noise;
        m.forEach<cv::Vec4b>([](cv::Vec4b& px, const int*) { px[3] = 255; });
        lumora::Image image;
        image.bitmap = m;
        return image;
    }();
    return p;
}

double peakResidentMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_Dehaze24MP(benchmark::State& state) {
    lumora::setLogSink([](std::string_view) {});
    const lumora::Image& p = photo24();
    for (auto _ : state) benchmark::DoNotOptimize(lumora::dehazePickedImage(p));
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_Dehaze24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BackgroundRemoval24MP(benchmark::State& state) {
    lumora::setLogSink([](std::string_view) {});
    const lumora::Image& full = photo24();
    const lumora::Image prepared = lumora::prepareForEffect(4, lumora::intakePhoto(full));
    lumora::BackgroundRemoval removal;
    for (auto _ : state) {
        bool done = false;
        try {
            removal.removeBackgroundAtFullSize(prepared, full, [&](std::optional<lumora::Image> r) {
                done = r.has_value();
                benchmark::DoNotOptimize(r);
            });
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        if (!done) {
            state.SkipWithError("no cut-out (is the model fetched? bash scripts/setup.sh)");
            break;
        }
    }
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_BackgroundRemoval24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
