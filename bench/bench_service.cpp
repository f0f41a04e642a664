// The processing service's computations at the sizes the client sends: "Enhance Photo" at
// 2048 x 1536 (noisy and clean), the damage detector at 1024 x 768, and reading a request.
// Photos are the committed test photos, enlarged, with seeded noise where the case says so.
#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "service/damage_detector.hpp"
#include "service/effects.hpp"
#include "service/enhancer.hpp"
#include "service/request_reader.hpp"

namespace {

// A noiseSigma of 0 returns the enlarged photo unchanged. The resize goes to exactly w x h,
// whatever the fixture's proportions.
cv::Mat photo(const char* name, int w, int h, double noiseSigma) {
    cv::Mat p = cv::imread(std::string(LUMORA_BENCH_FIXTURES) + "/service/" + name, cv::IMREAD_COLOR);
    if (p.empty()) throw std::runtime_error(std::string("missing fixture ") + name);
    cv::resize(p, p, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    if (noiseSigma > 0) {
        cv::Mat noise(p.size(), CV_32FC3);
        // Resetting the generator's state before each fill gives the same noise on every call, so
        // runs work on identical pixels.
        cv::theRNG().state = 12345;
        // The noise is added in floating point because half of it is negative. Converting back to
        // 8 bits rounds and clamps, so a sum of 262 becomes 255.
        cv::randn(noise, 0, noiseSigma);
        cv::Mat f;
        p.convertTo(f, CV_32FC3);
        f += noise;
        f.convertTo(p, CV_8UC3);
    }
    return p;
}

void BM_enhancePhoto(benchmark::State& state) {
    const double sigma = static_cast<double>(state.range(0));
    const cv::Mat in = photo("tuning/coffee.png", 2048, 1536, sigma);
    for (auto _ : state) benchmark::DoNotOptimize(lumora::service::enhancePhoto(in).data);
    state.SetLabel(sigma > 0 ? "2048x1536, noise sigma " + std::to_string(int(sigma)) : "2048x1536, clean");
}
BENCHMARK(BM_enhancePhoto)->Arg(0)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_detectDamage(benchmark::State& state) {
    cv::Mat in = photo("tuning/chelsea.png", 1024, 768, 0);
    // A light line drawn across the photo gives the detector a scratch-like mark to work on.
    cv::line(in, {10, 10}, {1000, 700}, {240, 240, 240}, 2, cv::LINE_AA);
    for (auto _ : state) benchmark::DoNotOptimize(lumora::service::detectDamage(in).data);
    state.SetLabel("1024x768");
}
BENCHMARK(BM_detectDamage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_readRequest(benchmark::State& state) {
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", photo("tuning/coffee.png", 2048, 1536, 4), jpeg, {cv::IMWRITE_JPEG_QUALITY, 100});
    // The request is assembled once, outside the loop; only reading the member and decoding the
    // photo are timed.
    const std::string body = "{\"image_val\":\"" + lumora::service::encodeBase64(jpeg) + "\"}";
    for (auto _ : state) {
        const auto bytes = lumora::service::readImageMember(body);
        benchmark::DoNotOptimize(lumora::service::decodePhoto(bytes).data);
    }
    // Throughput counts the whole request text. Base64 spends 4 characters on every 3 bytes, so
    // this is about a third more than the JPEG itself.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.SetLabel("2048x1536 JPEG q100, JSON + base64 + decode");
}
BENCHMARK(BM_readRequest)->Unit(benchmark::kMillisecond);

void BM_encodePhotoReply(benchmark::State& state) {
    const cv::Mat in = photo("tuning/coffee.png", 2048, 1536, 0);
    std::size_t bytes = 0;
    for (auto _ : state) bytes = lumora::service::encodePhotoReply(in).file.size();
    // The size comes from the last pass; the input is the same in each one.
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_encodePhotoReply)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
