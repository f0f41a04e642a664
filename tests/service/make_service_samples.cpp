// Writes the sample photos that scripts/run.sh sends to the remote effects, from the committed
// CC0 / public-domain test photos (see resources/samples/LICENSE.txt):
//   make_service_samples FIXTURES_DIR OUT_DIR
// camera.jpg (grey, for colorize), astronaut.jpg (a face), damaged.jpg (the grey camera photo
// with scratches, specks and creases) and noisy.jpg (the grey coins photo with a warm cast and
// ISO-like noise, as an old print scanned badly).
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "tests/service/synthetic_damage.hpp"
#include "tests/service/synthetic_degradation.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FIXTURES_DIR OUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string in = std::string(argv[1]) + "/service/";
    const std::string out = std::string(argv[2]) + "/";
    const std::vector<int> jpeg = {cv::IMWRITE_JPEG_QUALITY, 92};
    const cv::Mat camera = cv::imread(in + "tuning/camera.png", cv::IMREAD_COLOR);
    const cv::Mat coins = cv::imread(in + "report/coins.png", cv::IMREAD_COLOR);
    const cv::Mat astronaut = cv::imread(in + "report/astronaut.png", cv::IMREAD_COLOR);
    if (camera.empty() || coins.empty() || astronaut.empty()) {
        std::fprintf(stderr, "the test photos are missing under %s\n", in.c_str());
        return 1;
    }
    cv::Mat grey;
    cv::imread(in + "tuning/camera.png", cv::IMREAD_GRAYSCALE).copyTo(grey);
    bool ok = cv::imwrite(out + "camera.jpg", grey, jpeg);
    ok &= cv::imwrite(out + "astronaut.jpg", astronaut, jpeg);
    ok &= cv::imwrite(out + "damaged.jpg", lumora::service::addSyntheticDamage(camera, 7).photo, jpeg);
    lumora::service::test::Degradation warmNoisy;
    warmNoisy.name = "warm, noisy";
    warmNoisy.gains = lumora::service::test::kWarmTungsten;
    warmNoisy.noise.sigma = 18;
    warmNoisy.noisy = true;
    ok &= cv::imwrite(out + "noisy.jpg", lumora::service::test::degrade(coins, warmNoisy, 11), jpeg);
    if (!ok) {
        std::fprintf(stderr, "cannot write into %s\n", out.c_str());
        return 1;
    }
    std::printf("wrote camera.jpg, astronaut.jpg, damaged.jpg, noisy.jpg into %s\n", out.c_str());
    return 0;
}
