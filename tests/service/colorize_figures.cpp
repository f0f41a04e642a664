// Prints the classical colorization's figures, to choose its settings without the report photos:
//   colorize_figures [--examples N] [--strength S] LIBRARY_PHOTO... [--report PHOTO...]
// Each library photo is turned grey and colorized from the other library photos (leave one
// out); each --report photo is colorized from the whole library. Per photo and on average:
// colourfulness of the result, and the mean (a, b) distance to the truth beside grey's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "service/colorize.hpp"
#include "tests/service/image_quality.hpp"

namespace {

struct Sum {
    double colourfulness = 0, error = 0, greyError = 0;
    int count = 0;
};

void report(const std::string& name, const cv::Mat& truth, const std::vector<cv::Mat>& library,
            const lumora::service::ColorizeOptions& options, Sum& sum) {
    cv::Mat grey, grey3;
    cv::cvtColor(truth, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, grey3, cv::COLOR_GRAY2BGR);
    const cv::Mat out = lumora::service::colorizeByExample(grey3, library, options);
    const double c = lumora::test::colourfulness(out);
    const double e = lumora::test::chromaError(truth, out);
    const double g = lumora::test::chromaError(truth, grey3);
    std::printf("| %s | %.1f | %.2f | %.2f |\n", name.c_str(), c, e, g);
    sum.colourfulness += c;
    sum.error += e;
    sum.greyError += g;
    ++sum.count;
}

void mean(const char* what, const Sum& s) {
    if (s.count == 0) return;
    std::printf("| mean, %s | %.1f | %.2f | %.2f |\n", what, s.colourfulness / s.count,
                s.error / s.count, s.greyError / s.count);
}

}  // namespace

int main(int argc, char** argv) {
    lumora::service::ColorizeOptions options;
    std::vector<std::string> library, reported;
    bool reporting = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--examples") == 0 && i + 1 < argc)
            options.examples = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--strength") == 0 && i + 1 < argc)
            options.strength = static_cast<float>(std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--report") == 0)
            reporting = true;
        else
            (reporting ? reported : library).emplace_back(argv[i]);
    }
    if (library.size() < 2 || options.examples < 1) {
        std::fprintf(stderr,
                     "usage: %s [--examples N] [--strength S] LIBRARY_PHOTO... "
                     "[--report PHOTO...]\n",
                     argv[0]);
        return 2;
    }
    std::vector<cv::Mat> photos;
    for (const std::string& path : library) {
        photos.push_back(cv::imread(path, cv::IMREAD_COLOR));
        if (photos.back().empty()) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("| photo | colourfulness | (a, b) error | grey's error |\n|---|---|---|---|\n");
    Sum left;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        std::vector<cv::Mat> others = photos;
        others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
        report(library[i].substr(library[i].find_last_of('/') + 1), photos[i], others, options,
               left);
    }
    mean("each library photo from the others", left);
    Sum rep;
    for (const std::string& path : reported) {
        const cv::Mat truth = cv::imread(path, cv::IMREAD_COLOR);
        if (truth.empty()) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        report(path.substr(path.find_last_of('/') + 1), truth, photos, options, rep);
    }
    mean("reported photos", rep);
    return 0;
}
