/*
 * Gives a grey photo colour by borrowing it from example photos with a similar structure. The
 * request is shrunk and described by a key for each pixel and a descriptor for the whole photo;
 * the descriptor picks the closest examples, and the keys look up a typical colour in them. That
 * colour is smoothed along the photo's edges, enlarged and joined to the photo's own full-size
 * lightness. The bundled examples are loaded and described once per process, on first use, and
 * shared by later calls.
 */
#include "service/colorize.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>
#include <stdexcept>

#include "platform/system_info.hpp"

namespace fs = std::filesystem;

namespace lumora::service {
namespace {

// Library photos are matched at this long side; the request's colour is computed at most at
// kWorkSide and enlarged (colour varies slowly; lightness keeps its full resolution).
constexpr int kLibrarySide = 384;
constexpr int kWorkSide = 512;

// Lightness 0..255, local contrast (std. dev. over 7 x 7) and neighbourhood lightness (over
// 21 x 21), each quantised: the key a pixel's colour is looked up by.
constexpr int kLBins = 32, kSBins = 8, kNBins = 8;

// key has the same size as lightness, so the two can be read at the same pixel position.
struct Features {
    cv::Mat lightness;   // CV_8U
    cv::Mat key;         // CV_32S, one bin index a pixel
    cv::Mat descriptor;  // 1 x N CV_32F: what "resembles" is measured on
};

cv::Mat resizeLongSide(const cv::Mat& m, int side) {
    // Only shrinks: 2000 x 1000 with side 512 gives f = 0.256 and 512 x 256, while a smaller photo
    // is copied unchanged.
    const double f = static_cast<double>(side) / std::max(m.cols, m.rows);
    if (f >= 1.0) return m.clone();
    cv::Mat out;
    cv::resize(m, out, {}, f, f, cv::INTER_AREA);
    return out;
}

Features featuresOf(const cv::Mat& lightness) {
    Features f;
    f.lightness = lightness;
    cv::Mat l32, mean7, sq7, mean21;
    // The squares below reach 65025, which 8 bits cannot hold, so the sums are done in floating
    // point.
    lightness.convertTo(l32, CV_32F);
    cv::blur(l32, mean7, {7, 7});
    cv::blur(l32.mul(l32), sq7, {7, 7});
    cv::Mat var = sq7 - mean7.mul(mean7), sd;
    // Rounding can leave a flat area's variance slightly below zero, which would make the square
    // root NaN.
    cv::max(var, 0, var);
    cv::sqrt(var, sd);
    cv::blur(l32, mean21, {21, 21});
    f.key.create(lightness.size(), CV_32S);
    for (int y = 0; y < lightness.rows; ++y) {
        const uchar* l = lightness.ptr<uchar>(y);
        const float* s = sd.ptr<float>(y);
        const float* n = mean21.ptr<float>(y);
        int* k = f.key.ptr<int>(y);
        for (int x = 0; x < lightness.cols; ++x) {
            const int lb = l[x] * kLBins / 256;
            // The square root gives low contrast finer bins: a deviation of 9 gives 3 * 1.6 = 4.8,
            // bin 4, and anything from about 19.2 up lands in the last bin, 7.
            const int sb = std::min(kSBins - 1, static_cast<int>(std::sqrt(s[x]) * 1.6f));
            const int nb = std::clamp(static_cast<int>(n[x]) * kNBins / 256, 0, kNBins - 1);
            // Packs the three bins into one index from 0 to 2047. Lightness bin 25, contrast bin 4
            // and neighbourhood bin 6 give (25 * 8 + 4) * 8 + 6 = 1638. Code that unpacks a key
            // relies on this order.
            k[x] = (lb * kSBins + sb) * kNBins + nb;
        }
    }
    // Structure: histograms of lightness, local contrast and edge direction (weighted by edge
    // strength), each normalised to sum 1.
    cv::Mat gx, gy, mag, angle;
    cv::Sobel(l32, gx, CV_32F, 1, 0);
    cv::Sobel(l32, gy, CV_32F, 0, 1);
    cv::cartToPolar(gx, gy, mag, angle);
    std::vector<float> hl(16, 0), hs(kSBins, 0), ho(8, 0);
    float magSum = 0;
    for (int y = 0; y < lightness.rows; ++y)
        for (int x = 0; x < lightness.cols; ++x) {
            hl[lightness.at<uchar>(y, x) / 16] += 1;
            // Unpacks the contrast bin: 1638 / 8 = 204, and 204 % 8 = 4.
            hs[(f.key.at<int>(y, x) / kNBins) % kSBins] += 1;
            const float m = mag.at<float>(y, x);
            // Folding the angle at pi counts an edge the same whether it goes from dark to light
            // or back. The final % 8 keeps an angle that rounds up to pi inside the eight bins.
            ho[static_cast<int>(std::fmod(angle.at<float>(y, x), static_cast<float>(CV_PI)) /
                                CV_PI * 8) %
               8] += m;
            magSum += m;
        }
    const float count = static_cast<float>(lightness.total());
    f.descriptor.create(1, static_cast<int>(hl.size() + hs.size() + ho.size()), CV_32F);
    int i = 0;
    for (float v : hl) f.descriptor.at<float>(i++) = v / count;
    for (float v : hs) f.descriptor.at<float>(i++) = v / count;
    // A photo without edges has magSum 0; the lower bound of 1 avoids dividing by it.
    for (float v : ho) f.descriptor.at<float>(i++) = v / std::max(magSum, 1.0f);
    return f;
}

struct Example {
    cv::Mat lab;  // CV_8UC3 (OpenCV's 8-bit Lab: a and b offset by 128)
    Features features;
};

// Lightness here is the L of Lab, while the request is described by its grey value; the histogram
// matching in colorizeWith brings the two scales together.
Example exampleOf(const cv::Mat& bgr) {
    Example e;
    cv::cvtColor(resizeLongSide(bgr, kLibrarySide), e.lab, cv::COLOR_BGR2Lab);
    cv::Mat l;
    cv::extractChannel(e.lab, l, 0);
    e.features = featuresOf(l);
    return e;
}

// Remaps `source` so that its histogram follows `target`'s.
cv::Mat matchHistogram(const cv::Mat& source, const cv::Mat& target) {
    const auto cdf = [](const cv::Mat& m) {
        std::vector<double> h(256, 0);
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x) h[m.at<uchar>(y, x)] += 1;
        for (int i = 1; i < 256; ++i) h[i] += h[i - 1];
        // The last entry holds the pixel count and is itself divided last, so the entries before
        // it are all divided by the full count.
        for (double& v : h) v /= h.back();
        return h;
    };
    const auto cs = cdf(source), ct = cdf(target);
    cv::Mat lut(1, 256, CV_8U);
    int j = 0;
    // Both curves only rise, so j never has to go back. If half the source lies at or below level
    // i and the target first reaches one half at 90, level i becomes 90.
    for (int i = 0; i < 256; ++i) {
        while (j < 255 && ct[j] < cs[i]) ++j;
        lut.at<uchar>(i) = static_cast<uchar>(j);
    }
    cv::Mat out;
    cv::LUT(source, lut, out);
    return out;
}

const std::vector<Example>& bundledLibrary() {
    static std::once_flag once;
    static std::vector<Example> library;
    // Concurrent first callers wait here until the list is complete. After that it is only read,
    // so photos added to the folder later are not seen by this process.
    std::call_once(once, [] {
        std::error_code ec;
        std::vector<fs::path> files;
        // With ec, a folder that cannot be opened gives no files instead of an exception;
        // colorizeWith then throws for the empty library.
        for (const auto& entry : fs::directory_iterator(colorizeLibraryDir(), ec)) {
            const auto ext = entry.path().extension();
            if (ext == ".png" || ext == ".jpg") files.push_back(entry.path());
        }
        // Directory order is unspecified; sorting keeps each photo's index, and with it the choice
        // between equal distances, the same from run to run.
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            const cv::Mat bgr = cv::imread(f.string(), cv::IMREAD_COLOR);
            if (!bgr.empty()) library.push_back(exampleOf(bgr));
        }
    });
    return library;
}

cv::Mat colorizeWith(const cv::Mat& bgr, const std::vector<Example>& library,
                     const ColorizeOptions& options) {
    if (library.empty()) throw std::runtime_error("the colorization library is empty");
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    const cv::Mat work = resizeLongSide(grey, kWorkSide);
    const Features target = featuresOf(work);

    // The library photos whose structure is closest lend their colour.
    std::vector<std::pair<double, std::size_t>> ranked;
    for (std::size_t i = 0; i < library.size(); ++i)
        ranked.emplace_back(cv::compareHist(target.descriptor, library[i].features.descriptor,
                                            cv::HISTCMP_CHISQR_ALT),
                            i);
    // The smallest distance comes first, and equal distances are ordered by library index.
    std::sort(ranked.begin(), ranked.end());

    // The (a, b) per key over the chosen photos (their lightness remapped to the request's) that
    // is closest to all of them: the geometric median, which the mean (a, b) distance rewards.
    const int bins = kLBins * kSBins * kNBins;
    struct Sample {
        int key;
        float a, b;
    };
    std::vector<Sample> samples;
    std::vector<double> sa1(kLBins, 0), sb1(kLBins, 0), n1(kLBins, 0);  // by lightness alone
    for (int r = 0; r < std::min<int>(options.examples, static_cast<int>(ranked.size())); ++r) {
        const Example& e = library[ranked[static_cast<std::size_t>(r)].second];
        // The stored keys cannot be used here, because remapping the lightness changes all three
        // parts of a key.
        const Features f = featuresOf(matchHistogram(e.features.lightness, work));
        for (int y = 0; y < e.lab.rows; ++y)
            for (int x = 0; x < e.lab.cols; ++x) {
                const cv::Vec3b p = e.lab.at<cv::Vec3b>(y, x);
                const int k = f.key.at<int>(y, x);
                // Removes the 8-bit offset of 128, so that 0 means no colour and the values can be
                // averaged and scaled.
                samples.push_back({k, p[1] - 128.0f, p[2] - 128.0f});
                // Dividing by 64 leaves the lightness bin: 1638 / 64 = 25.
                const int lb = k / (kSBins * kNBins);
                sa1[lb] += p[1] - 128.0;
                sb1[lb] += p[2] - 128.0;
                n1[lb] += 1;
            }
    }
    // Brings equal keys together in one run, which the loop below depends on; being stable, it
    // also keeps the order of the sums fixed.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const Sample& l, const Sample& r) { return l.key < r.key; });
    std::vector<cv::Vec2f> byKey(static_cast<std::size_t>(bins));
    std::vector<int> n(static_cast<std::size_t>(bins), 0);
    for (std::size_t i = 0; i < samples.size();) {
        std::size_t j = i;
        double ma = 0, mb = 0;
        for (; j < samples.size() && samples[j].key == samples[i].key; ++j) {
            ma += samples[j].a;
            mb += samples[j].b;
        }
        const double count = static_cast<double>(j - i);
        ma /= count;
        mb /= count;
        // Each round averages the samples again, weighted by one over their distance, so outliers
        // pull less. For a values 0, 0 and 10 with equal b, the mean 3.33 moves to 2 and then to
        // 1.11, towards the pair.
        for (int iteration = 0; iteration < 10; ++iteration) {  // Weiszfeld, from the mean
            double wa = 0, wb = 0, w = 0;
            for (std::size_t t = i; t < j; ++t) {
                // The floor of 0.5 prevents a division by zero when a sample lies on the current
                // estimate.
                const double d = std::max(0.5, std::hypot(samples[t].a - ma, samples[t].b - mb));
                wa += samples[t].a / d;
                wb += samples[t].b / d;
                w += 1.0 / d;
            }
            ma = wa / w;
            mb = wb / w;
        }
        const auto k = static_cast<std::size_t>(samples[i].key);
        byKey[k] = {static_cast<float>(ma), static_cast<float>(mb)};
        n[k] = static_cast<int>(j - i);
        i = j;
    }
    cv::Mat ab(work.size(), CV_32FC2);
    for (int y = 0; y < work.rows; ++y)
        for (int x = 0; x < work.cols; ++x) {
            const int k = target.key.at<int>(y, x);
            const int lb = k / (kSBins * kNBins);
            cv::Vec2f v(0, 0);
            // Fewer than four samples are too few for a key's own colour, so the mean of its
            // lightness bin is used; if that bin is empty too, the pixel stays neutral at (0, 0).
            if (n[static_cast<std::size_t>(k)] >= 4)
                v = byKey[static_cast<std::size_t>(k)];
            else if (n1[lb] > 0)
                v = {static_cast<float>(sa1[lb] / n1[lb]), static_cast<float>(sb1[lb] / n1[lb])};
            ab.at<cv::Vec2f>(y, x) = v * options.strength;
        }

    // Spread along the photo's own edges: colour fills regions and stops at their borders.
    cv::Mat spread;
    // The radius is max(4, 512 / 48) = 10 pixels. The last value is in squared grey levels: where
    // the lightness deviates by much less than 12 the colour is evened out, and stronger edges are
    // kept.
    cv::ximgproc::guidedFilter(work, ab, spread, std::max(4, kWorkSide / 48), 12.0 * 12.0);
    cv::Mat abFull;
    cv::resize(spread, abFull, grey.size(), 0, 0, cv::INTER_LINEAR);
    // Lab's lightness of the photo as it is (it is not the grey value), so the result's luma
    // stays the photo's.
    cv::Mat labIn;
    cv::cvtColor(bgr, labIn, cv::COLOR_BGR2Lab);
    std::vector<cv::Mat> planes(3);
    // Taken from the full-size input and not from the shrunk copy, so fine detail survives the
    // enlarged colour.
    cv::extractChannel(labIn, planes[0], 0);
    std::vector<cv::Mat> abPlanes;
    cv::split(abFull, abPlanes);
    // Puts the offset of 128 back; convertTo clamps to 0..255, so a large strength saturates
    // instead of wrapping around.
    abPlanes[0].convertTo(planes[1], CV_8U, 1.0, 128.0);
    abPlanes[1].convertTo(planes[2], CV_8U, 1.0, 128.0);
    cv::Mat lab, out;
    cv::merge(planes, lab);
    cv::cvtColor(lab, out, cv::COLOR_Lab2BGR);
    return out;
}

}  // namespace

// Combines the spread and the mean of two opponent channels, red-green and yellow-blue, from
// planes in B, G, R order. A grey photo gives 0; an even pure red has no spread and gives 0.3 *
// hypot(255, 127.5), about 85.5.
double colourfulnessOf(const cv::Mat& bgr) {
    cv::Mat f;
    bgr.convertTo(f, CV_32FC3);
    std::vector<cv::Mat> c;
    cv::split(f, c);
    const cv::Mat rg = c[2] - c[1];
    const cv::Mat yb = 0.5 * (c[2] + c[1]) - c[0];
    cv::Scalar mrg, srg, myb, syb;
    cv::meanStdDev(rg, mrg, srg);
    cv::meanStdDev(yb, myb, syb);
    return std::hypot(srg[0], syb[0]) + 0.3 * std::hypot(mrg[0], myb[0]);
}

fs::path colorizeLibraryDir() {
    // A variable that is set wins without a check that the folder exists; an empty one counts as
    // unset.
    if (const char* env = std::getenv("LUMORA_COLORIZE_LIBRARY"); env != nullptr && *env != '\0')
        return fs::path(env);
    std::error_code ec;
    // The empty test comes first because an empty path joined with "colorize" would be looked up
    // in the working directory. With ec, a missing folder gives false instead of throwing.
    if (const fs::path data = installedDataDir();
        !data.empty() && fs::is_directory(data / "colorize", ec))
        return data / "colorize";
    return fs::path(LUMORA_SERVICE_COLORIZE_LIBRARY_DIR);
}

cv::Mat colorizeByExample(const cv::Mat& bgr, const std::vector<cv::Mat>& library,
                          const ColorizeOptions& options) {
    std::vector<Example> examples;
    // Describes the caller's photos again on each call; nothing is kept as it is for the bundled
    // library.
    for (const cv::Mat& m : library) examples.push_back(exampleOf(m));
    return colorizeWith(bgr, examples, options);
}

cv::Mat colorize(const cv::Mat& bgr) {
    if (bgr.empty() || bgr.type() != CV_8UC3)
        throw std::invalid_argument("colorize: needs a non-empty 8-bit BGR photo");
    // A photo that already has enough colour comes back as a copy, so the caller can change the
    // result without touching the input.
    if (colourfulnessOf(bgr) >= kColourfulAlready) return bgr.clone();
    return colorizeWith(bgr, bundledLibrary(), {});
}

}  // namespace lumora::service
