// The dehaze filter and its per-pixel passes, table-driven against the plain per-pixel rules,
// with OpenCV's two box filters plus the erosion as the floor: no dehaze can be faster than
// the whole-matrix work it must do anyway. Each case runs at 2048x1536 and 1024x768.
//
// After the table the program prints the ratios that matter (fast filter against the plain
// one and against the floor), from the best repetition of each case, in wall time and in CPU
// time of all threads. For steadier figures: --benchmark_repetitions=5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "imaging/dehaze.hpp"
#include "platform/log.hpp"
#include "tests/reference/dehaze_reference.hpp"

namespace {

// A hazy-looking photo: random texture lifted towards the atmospheric light.
cv::Mat hazyRgbx(int w, int h) {
    cv::Mat m(h, w, CV_8UC4);
    cv::RNG rng(7);
    rng.fill(m, cv::RNG::UNIFORM, 90, 250);
    cv::GaussianBlur(m, m, {0, 0}, 2.0);
    return m;
}

struct QuietLog {
    QuietLog() { previous = lumora::setLogSink({}); }
    ~QuietLog() { lumora::setLogSink(previous); }
    lumora::LogSink previous;
};

// CPU time of every thread of the process (the passes run on pool workers, OpenCV on its
// own threads), per iteration: steadier than wall time on a machine shared with others.
double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct AllThreadsCpu {
    explicit AllThreadsCpu(benchmark::State& s) : state(s), start(processCpuMs()) {}
    ~AllThreadsCpu() {
        state.counters["all_cpu_ms"] =
            benchmark::Counter(processCpuMs() - start, benchmark::Counter::kAvgIterations);
    }
    benchmark::State& state;
    double start;
};

void args(benchmark::internal::Benchmark* b) {
    b->Args({2048, 1536})->Args({1024, 768})->Unit(benchmark::kMillisecond)->UseRealTime();
}

template <class Filter>
void runFilter(benchmark::State& state, Filter filter) {
    QuietLog quiet;
    const cv::Mat img =
        hazyRgbx(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    AllThreadsCpu cpu(state);
    cv::Mat input;
    for (auto _ : state) {
        // The filter rewrites its input: each run gets a fresh copy, made outside the timing.
        state.PauseTiming();
        img.copyTo(input);
        state.ResumeTiming();
        const lumora::Image out = filter(input, 0.78, 10, 3, 255.0);
        benchmark::DoNotOptimize(out.bitmap.data);
    }
}

void BM_hazeRemovalFilter(benchmark::State& state) {
    runFilter(state, [](cv::Mat m, double w, int r, int k, double ignored) {
        return lumora::hazeRemovalFilter(std::move(m), w, r, k, ignored);
    });
}
BENCHMARK(BM_hazeRemovalFilter)->Apply(args);

// The same pipeline with the plain per-pixel passes: the baseline for the speed-up.
void BM_hazeRemovalFilter_plain(benchmark::State& state) {
    runFilter(state, lumora::oracle::hazeRemovalFilter);
}
BENCHMARK(BM_hazeRemovalFilter_plain)->Apply(args);

// The step-by-step form (BGR round trip, whole-map statistics) with the plain passes.
void BM_hazeRemovalFilter_stepByStep(benchmark::State& state) {
    runFilter(state, [](cv::Mat img, double w, int r, int k, double) {
        return lumora::oracle::stepByStepHazeRemovalFilter(img, w, r, k);
    });
}
BENCHMARK(BM_hazeRemovalFilter_stepByStep)->Apply(args);

// One transmission pass over the whole map, as four quarter jobs.
template <class Kernel>
void runTransmission(benchmark::State& state, Kernel kernel) {
    QuietLog quiet;
    cv::Mat dark(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)), CV_8UC1);
    cv::randu(dark, 0, 256);
    cv::Mat t = cv::Mat::zeros(dark.size(), CV_8UC1);
    AllThreadsCpu cpu(state);
    for (auto _ : state) {
        lumora::detail::concurrentTransmissionWith(kernel, &t, dark, 0.78);
        benchmark::DoNotOptimize(t.data);
    }
}

void BM_concurrentTransmission(benchmark::State& state) {
    runTransmission(state, lumora::detail::fastDehazeKernels().transmission);
}
BENCHMARK(BM_concurrentTransmission)->Apply(args);

void BM_concurrentTransmission_plain(benchmark::State& state) {
    runTransmission(state, lumora::oracle::makeTransmission);
}
BENCHMARK(BM_concurrentTransmission_plain)->Apply(args);

// One recovery pass as the filter runs it: RGBX in, a new RGBA image out.
template <class Kernel>
void runRecovery(benchmark::State& state, Kernel kernel) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    cv::Mat src(h, w, CV_8UC4), t(h, w, CV_8UC1);
    cv::randu(src, 0, 256);
    // A refined map is smooth: two box filters of a transmission map.
    cv::randu(t, 52, 256);
    cv::boxFilter(t, t, CV_8U, {10, 10});
    cv::boxFilter(t, t, CV_8U, {10, 10});
    AllThreadsCpu cpu(state);
    for (auto _ : state) {
        cv::Mat out(h, w, CV_8UC4);
        lumora::detail::concurrentDehazeWith(kernel, src, &out, t);
        benchmark::DoNotOptimize(out.data);
    }
}

void BM_concurrentDehaze(benchmark::State& state) {
    runRecovery(state, lumora::detail::fastDehazeKernels().recovery);
}
BENCHMARK(BM_concurrentDehaze)->Apply(args);

void BM_concurrentDehaze_plain(benchmark::State& state) {
    runRecovery(state, lumora::oracle::recover);
}
BENCHMARK(BM_concurrentDehaze_plain)->Apply(args);

// The floor: the erosion and the two 8-bit box filters the filter runs on its maps.
void BM_opencvBoxFiltersAndErosion(benchmark::State& state) {
    cv::Mat minChannel(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)), CV_8UC1);
    cv::randu(minChannel, 0, 256);
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
    cv::Mat dark, once, twice;
    AllThreadsCpu cpu(state);
    for (auto _ : state) {
        cv::erode(minChannel, dark, element, {-1, -1}, 1, cv::BORDER_CONSTANT,
                  cv::morphologyDefaultBorderValue());
        cv::boxFilter(dark, once, CV_8U, {10, 10});
        cv::boxFilter(once, twice, CV_8U, {10, 10});
        benchmark::DoNotOptimize(twice.data);
    }
}
BENCHMARK(BM_opencvBoxFiltersAndErosion)->Apply(args);

// The console table, plus the best wall and CPU time of each case for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name != "median") continue;
                // With repetitions the medians stand for each case (steadier than the best).
                Best& m = medians_[run.run_name.str()];
                m.wall = run.GetAdjustedRealTime();
                if (const auto it = run.counters.find("all_cpu_ms"); it != run.counters.end())
                    m.cpu = it->second.value;
                continue;
            }
            Best& b = best_[run.benchmark_name()];
            b.wall = std::min(b.wall, run.GetAdjustedRealTime());
            if (const auto it = run.counters.find("all_cpu_ms"); it != run.counters.end())
                b.cpu = std::min(b.cpu, it->second.value);
        }
    }

    void printRatios() const {
        for (const char* size : {"2048/1536", "1024/768"}) {
            const Best* fast = find("BM_hazeRemovalFilter", size);
            const Best* plain = find("BM_hazeRemovalFilter_plain", size);
            const Best* steps = find("BM_hazeRemovalFilter_stepByStep", size);
            const Best* floor = find("BM_opencvBoxFiltersAndErosion", size);
            if (!fast) continue;
            std::printf("\n%s (%s; wall time | CPU time of all threads)\n", size,
                        medians_.empty() ? "best run" : "medians of the repetitions");
            auto line = [](const char* what, const Best* num, const Best* den) {
                if (num && den)
                    std::printf("  %-52s %6.2fx | %6.2fx\n", what, num->wall / den->wall,
                                num->cpu / den->cpu);
            };
            line("step-by-step plain filter / fast filter (want >= 5)", steps, fast);
            line("plain passes in the fast pipeline / fast filter", plain, fast);
            line("fast filter / box filters + erosion (want <= 4)", fast, floor);
        }
    }

  private:
    struct Best {
        double wall = std::numeric_limits<double>::infinity();
        double cpu = std::numeric_limits<double>::infinity();
    };
    const Best* find(const std::string& name, const std::string& size) const {
        const auto& from = medians_.empty() ? best_ : medians_;
        const auto it = from.find(name + "/" + size + "/real_time");
        return it == from.end() ? nullptr : &it->second;
    }
    std::map<std::string, Best> best_, medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
