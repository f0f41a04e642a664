// Costs of the processing request and reply on the device: building the request body from
// the largest photo the dispatch sends, decoding a reply, and the damage repair at 2048 x 1536.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "imaging/codec.hpp"
#include "remote/damage_repair.hpp"
#include "remote/protocol.hpp"

namespace {

// A smooth photo with some texture: closer to real JPEG sizes than noise.
lumora::Image photo(int w, int h) {
    lumora::Image img;
    img.bitmap.create(h, w, CV_8UC4);
    cv::Mat noise(h, w, CV_8UC4);
    cv::randu(noise, 0, 32);
    for (int y = 0; y < h; ++y)
        img.bitmap.row(y).setTo(cv::Scalar(40 + y * 150 / h, 90, 200 - y * 100 / h, 255));
    img.bitmap += noise;
    return img;
}

void BM_imageRequestBody(benchmark::State& state) {
    const lumora::Image img = photo(2048, 1536);  // "Enhance Photo" sends up to 2048
    for (auto _ : state) {
        const std::string body = lumora::imageRequestBody(lumora::encodeToBase64String(img));
        benchmark::DoNotOptimize(body.data());
    }
}
BENCHMARK(BM_imageRequestBody)->Unit(benchmark::kMillisecond);

void BM_base64Encode(benchmark::State& state) {
    const std::vector<std::uint8_t> jpeg = lumora::encodeJpeg(photo(2048, 1536), 1.0);
    for (auto _ : state) benchmark::DoNotOptimize(lumora::base64Encode(jpeg, true).data());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * jpeg.size()));
}
BENCHMARK(BM_base64Encode)->Unit(benchmark::kMillisecond);

void BM_decodeBase64ToImage(benchmark::State& state) {
    const std::string text = lumora::base64Encode(lumora::encodePng(photo(1024, 768)), true);
    for (auto _ : state) benchmark::DoNotOptimize(lumora::decodeBase64ToImage(text)->bitmap.data);
}
BENCHMARK(BM_decodeBase64ToImage)->Unit(benchmark::kMillisecond);

void BM_repairDamage(benchmark::State& state) {
    const lumora::Image picked = photo(2048, 1536);
    lumora::Image mask;
    mask.bitmap = cv::Mat::zeros(768, 1024, CV_8UC1);
    mask.colorModel = lumora::ColorModel::Gray;
    // A few scratches: about 1 % of the photo marked.
    for (int i = 0; i < 8; ++i)
        cv::line(mask.bitmap, {50 + i * 110, 40}, {200 + i * 90, 720}, cv::Scalar(255), 2);
    for (auto _ : state) benchmark::DoNotOptimize(lumora::repairDamage(mask, picked).bitmap.data);
}
BENCHMARK(BM_repairDamage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
