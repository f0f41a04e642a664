// The learned effects at the sizes the client sends, on this machine's cores: "Fix Low
// Resolution" on 768 x 512, "Sharpen Faces" on 1024 x 768 with four faces, colorize on
// 1024 x 768, and one forward pass of the super-resolution network per tile.
// Needs the models (bash scripts/setup.sh); a benchmark without them reports the missing file.
#include <benchmark/benchmark.h>

#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "service/colorize.hpp"
#include "service/faces.hpp"
#include "service/models.hpp"
#include "service/super_resolution.hpp"

namespace {

using lumora::service::ModelStore;

// Built on the first call and then shared by the benchmarks here, so whatever the store keeps
// carries over from one benchmark to the next.
ModelStore& store() {
    static ModelStore s;
    return s;
}

// Stretches the fixture to exactly the given size without keeping its proportions. A missing file
// throws, because imread itself only returns an empty matrix.
cv::Mat photo(const char* name, cv::Size size) {
    cv::Mat p = cv::imread(std::string(LUMORA_BENCH_FIXTURES) + "/service/" + name, cv::IMREAD_COLOR);
    if (p.empty()) throw std::runtime_error(std::string("missing fixture ") + name);
    cv::resize(p, p, size, 0, 0, cv::INTER_AREA);
    return p;
}

// An empty path from firstMissing means that all the files were found. On false the benchmark is
// already marked as skipped, so the caller has to return before it enters its timing loop.
bool modelsThere(benchmark::State& state, const std::vector<std::filesystem::path>& files) {
    const auto missing = store().firstMissing(files);
    if (missing.empty()) return true;
    state.SkipWithError((missing.string() + " is missing: run bash scripts/setup.sh").c_str());
    return false;
}

void BM_improveResolution(benchmark::State& state) {
    if (!modelsThere(state, {lumora::service::superResolutionX2().file})) return;
    const cv::Mat in = photo("tuning/coffee.png", {768, 512});
    // The result is a temporary, so releasing its pixels is part of each measured pass.
    for (auto _ : state) benchmark::DoNotOptimize(lumora::service::improveResolution(in, store()).data);
    state.counters["tiles"] = lumora::service::tileCount(in.size(), lumora::service::superResolutionX2());
    state.SetLabel("768x512 -> 1536x1024");
}
// One pass per run, and the run is done twice, so two separate timings are reported instead of one
// average.
BENCHMARK(BM_improveResolution)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(2);

void BM_superResolutionTile(benchmark::State& state) {
    // The argument picks the network: 2 gives the X2 model, and any other value gives X4.
    const auto& m = state.range(0) == 2 ? lumora::service::superResolutionX2() : lumora::service::superResolutionX4();
    if (!modelsThere(state, {m.file})) return;
    const cv::Mat tile = photo("tuning/coffee.png", {m.tile, m.tile});
    // Built once outside the loop so that only the forward pass is timed. The scale of 1.0 with no
    // mean keeps the values in 0..255; the swap flag turns OpenCV's BGR into RGB.
    const cv::Mat blob = cv::dnn::blobFromImage(tile, 1.0, {}, {}, true, false, CV_32F);
    // Fetched before the loop, which keeps the cost of obtaining the network out of the timing.
    auto& net = store().network(m.file);
    for (auto _ : state) benchmark::DoNotOptimize(net.forward(blob).data);
    state.SetLabel("x" + std::to_string(m.scale) + ", " + std::to_string(m.tile) + "-pixel tile");
}
BENCHMARK(BM_superResolutionTile)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_improveFaces(benchmark::State& state) {
    if (!modelsThere(state, {lumora::service::kFaceModelFront, lumora::service::kFaceModelBack,
                             lumora::service::superResolutionX2().file, lumora::service::superResolutionX4().file}))
        return;
    // Four faces: the astronaut at four sizes, blurred and enlarged as a small photo would be.
    const cv::Mat a = photo("report/astronaut.png", {512, 512});
    cv::Mat group(768, 1024, CV_8UC3, cv::Scalar(60, 70, 80));
    // Top-left corner and side of each copy. The squares stay inside 1024 x 768 and do not
    // overlap: the third, for example, covers x 560..860 and y 400..700, just below the second,
    // which ends at y 384.
    const std::pair<cv::Point, int> places[] = {{{0, 0}, 512}, {{512, 0}, 384}, {{560, 400}, 300}, {{60, 520}, 240}};
    for (const auto& [at, side] : places) {
        cv::Mat s;
        cv::resize(a, s, {side, side}, 0, 0, cv::INTER_AREA);
        // The rectangle is a view into group with the same size and type as s, so copyTo writes
        // into the group picture rather than allocating a new matrix.
        s.copyTo(group(cv::Rect(at, s.size())));
    }
    cv::Mat small;
    // Halving and then doubling throws away fine detail while the size stays the same: the
    // 240-pixel copy keeps only what fits in 120 pixels.
    cv::resize(group, small, {512, 384}, 0, 0, cv::INTER_AREA);
    cv::resize(small, group, {1024, 768}, 0, 0, cv::INTER_CUBIC);
    std::size_t faces = 0;
    for (auto _ : state) {
        // This separate detection supplies the face count, and its time is included in each pass
        // on top of improveFaces.
        faces = lumora::service::detectFaces(group, store()).size();
        benchmark::DoNotOptimize(lumora::service::improveFaces(group, store()).data);
    }
    state.counters["faces"] = static_cast<double>(faces);
    state.SetLabel("1024x768, detection + restoration");
}
BENCHMARK(BM_improveFaces)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(2);

void BM_detectFaces(benchmark::State& state) {
    if (!modelsThere(state, {lumora::service::kFaceModelFront, lumora::service::kFaceModelBack})) return;
    const cv::Mat in = photo("report/astronaut.png", {1024, 768});
    for (auto _ : state) benchmark::DoNotOptimize(lumora::service::detectFaces(in, store()).size());
    state.SetLabel("1024x768");
}
BENCHMARK(BM_detectFaces)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_colorize(benchmark::State& state) {
    cv::Mat grey = photo("report/rocket.jpg", {1024, 768});
    // Going to one channel and back leaves three equal channels, so the input has the BGR layout
    // but no colour.
    cv::cvtColor(grey, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, grey, cv::COLOR_GRAY2BGR);
    for (auto _ : state) benchmark::DoNotOptimize(lumora::service::colorize(grey).data);
    state.SetLabel("1024x768 grey");
}
BENCHMARK(BM_colorize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
