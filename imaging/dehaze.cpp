#include "imaging/dehaze.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/internal/dehaze_pipeline.hpp"
#include "platform/dispatch.hpp"
#include "platform/log.hpp"

namespace lumora {
namespace {

// The filter's process-wide working maps. `run` is held for a whole run: the maps are shared,
// so runs take turns.
struct SharedState {
    std::mutex run;
    cv::Mat minChannel;
    cv::Mat darkChannel;
    cv::Mat probeTransmission;
    // Working maps, kept to reuse their memory from run to run (the statistics reuse the
    // first two once the refined map is made).
    cv::Mat coarse, boxedOnce, refined;
    std::atomic<float> atmosphericLight{kAtmosphericLight};
};

SharedState& shared() {
    static SharedState* s = new SharedState();  // never destroyed: jobs may outlive main()
    return *s;
}

// One recovery table per value of A: entry [t8 * 256 + value] is recoveredByte(value, t8, A).
using RecoveryTable = std::array<std::uint8_t, 256 * 256>;

std::shared_ptr<const RecoveryTable> recoveryTable(float a) {
    static std::mutex mutex;
    static std::shared_ptr<const RecoveryTable> cached;
    static float cachedFor = 0.0f;
    std::lock_guard lock(mutex);
    if (!cached || cachedFor != a) {
        auto table = std::make_shared<RecoveryTable>();
        for (int t8 = 0; t8 < 256; ++t8)
            for (int v = 0; v < 256; ++v)
                (*table)[static_cast<std::size_t>(t8) * 256 + static_cast<std::size_t>(v)] =
                    recoveredByte(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(t8), a);
        cached = std::move(table);
        cachedFor = a;
    }
    return cached;
}

void checkRegion(const cv::Mat& m, int rowsStart, int rowsEnd, int colsStart, int colsEnd,
                 const char* who) {
    if (rowsStart >= rowsEnd || colsStart >= colsEnd) return;
    if (rowsStart < 0 || colsStart < 0 || rowsEnd > m.rows || colsEnd > m.cols)
        throw std::out_of_range(std::string(who) + ": region outside the " +
                                std::to_string(m.cols) + "x" + std::to_string(m.rows) + " map");
}

void checkTransmissionMaps(const cv::Mat& src, const cv::Mat& transmission, const char* who) {
    if (src.type() != CV_8UC1 || transmission.type() != CV_8UC1 ||
        src.size() != transmission.size())
        throw std::invalid_argument(std::string(who) + ": needs two CV_8UC1 maps of the same size");
}

void checkRecoveryMaps(const cv::Mat& image, const cv::Mat& transmission, const char* who) {
    if (image.type() != CV_8UC3 || transmission.type() != CV_8UC1 ||
        image.size() != transmission.size())
        throw std::invalid_argument(
            std::string(who) + ": needs a CV_8UC3 BGR image and a CV_8UC1 map of the same size");
}

void fastTransmission(const cv::Mat& src, cv::Mat& transmission, double w, int rowsStart,
                      int rowsEnd, int colsStart, int colsEnd) {
    if (rowsStart >= rowsEnd || colsStart >= colsEnd) return;
    const float a = detail::atmosphericLight();
    cv::Mat lut(1, 256, CV_8U);
    for (int d = 0; d < 256; ++d)
        lut.at<std::uint8_t>(d) = transmissionByte(static_cast<std::uint8_t>(d), w, a);
    // A plain loop rather than cv::LUT, which would start OpenCV's own worker threads inside
    // each of the four jobs.
    const std::uint8_t* table = lut.ptr<std::uint8_t>();
    for (int i = rowsStart; i < rowsEnd; ++i) {
        const std::uint8_t* in = src.ptr<std::uint8_t>(i);
        std::uint8_t* out = transmission.ptr<std::uint8_t>(i);
        for (int x = colsStart; x < colsEnd; ++x) out[x] = table[in[x]];
    }
}

void fastRecovery(const cv::Mat& src, cv::Mat& dst, const cv::Mat& transmission, int rowsStart,
                  int rowsEnd, int colsStart, int colsEnd) {
    if (rowsStart >= rowsEnd || colsStart >= colsEnd) return;
    const auto table = recoveryTable(detail::atmosphericLight());
    const std::uint8_t* tab = table->data();
    const int cn = src.channels();
    for (int i = rowsStart; i < rowsEnd; ++i) {
        const std::uint8_t* s = src.ptr<std::uint8_t>(i) + cn * colsStart;
        std::uint8_t* d = dst.ptr<std::uint8_t>(i) + cn * colsStart;
        const std::uint8_t* t = transmission.ptr<std::uint8_t>(i);
        if (cn == 4 && std::endian::native == std::endian::little) {
            // Whole pixels as words: channels 0 to 2 in the low bytes, the opaque filler on top.
            for (int x = colsStart; x < colsEnd; ++x, s += 4, d += 4) {
                const std::uint8_t* row = tab + (static_cast<std::size_t>(t[x]) << 8);
                std::uint32_t px;
                std::memcpy(&px, s, 4);
                const std::uint32_t out = std::uint32_t{row[px & 0xff]} |
                                          std::uint32_t{row[(px >> 8) & 0xff]} << 8 |
                                          std::uint32_t{row[(px >> 16) & 0xff]} << 16 | 0xff000000u;
                std::memcpy(d, &out, 4);
            }
        } else {
            for (int x = colsStart; x < colsEnd; ++x, s += cn, d += cn) {
                const std::uint8_t* row = tab + (static_cast<std::size_t>(t[x]) << 8);
                const std::uint8_t c0 = s[0], c1 = s[1], c2 = s[2];
                d[0] = row[c0];
                d[1] = row[c1];
                d[2] = row[c2];
                if (cn == 4) d[3] = 255;
            }
        }
    }
}

struct Region {
    int rowsStart, rowsEnd, colsStart, colsEnd;
};

// Four quarter jobs of `body(region, job)` on the global queue, joined.
template <class Body>
void forQuarters(int rows, int cols, const Body& body) {
    const Region regions[4] = {{0, rows / 2, 0, cols / 2},
                               {rows / 2, rows, 0, cols / 2},
                               {0, rows / 2, cols / 2, cols},
                               {rows / 2, rows, cols / 2, cols}};
    const auto queue = DispatchQueue::global();
    DispatchGroup group;
    for (int job = 0; job < 4; ++job)
        group.async(*queue, [&body, region = regions[job], job] { body(region, job); });
    group.wait();
}

// The minimum of R, G and B of an RGBX matrix (the filler is not a colour).
// Also counts the minimum channel's histogram: the pass waits on memory anyway, so the counts
// come almost free and spare the statistics a pass over the probe map.
void minimumChannel(const cv::Mat& rgbx, cv::Mat& minChannel, detail::Histogram& counts);

detail::Histogram sum(const std::array<detail::Histogram, 4>& parts) {
    detail::Histogram total{};
    for (const auto& part : parts)
        for (std::size_t v = 0; v < 256; ++v) total[v] += part[v];
    return total;
}

void minimumChannel(const cv::Mat& rgbx, cv::Mat& minChannel, detail::Histogram& counts) {
    minChannel.create(rgbx.size(), CV_8UC1);
    std::array<detail::Histogram, 4> parts{};
    forQuarters(rgbx.rows, rgbx.cols, [&](const Region& g, int job) {
        std::array<detail::Histogram, 4> lanes{};
        for (int i = g.rowsStart; i < g.rowsEnd; ++i) {
            const std::uint8_t* s = rgbx.ptr<std::uint8_t>(i);
            std::uint8_t* m = minChannel.ptr<std::uint8_t>(i);
            int x = g.colsStart;
#if CV_SIMD128
            for (; x + 16 <= g.colsEnd; x += 16) {
                cv::v_uint8x16 r, gr, b, filler;
                cv::v_load_deinterleave(s + 4 * x, r, gr, b, filler);
                cv::v_store(m + x, cv::v_min(cv::v_min(r, gr), b));
            }
#endif
            for (; x < g.colsEnd; ++x) {
                const std::uint8_t* p = s + 4 * x;
                m[x] = std::min(std::min(p[0], p[1]), p[2]);
            }
            for (x = g.colsStart; x < g.colsEnd; ++x)
                ++lanes[static_cast<std::size_t>(x & 3)][m[x]];
        }
        parts[static_cast<std::size_t>(job)] = sum(lanes);
    });
    counts = sum(parts);
}

// An OpenCV filter run as four row stripes side by side. A stripe is a view into the whole
// map, and OpenCV reads the rows around a view as its neighbourhood (only the map's own edges
// take the border rule), so the result is the whole-map call's, byte for byte. Small maps
// take one call: OpenCV treats a view of one row or column as one-dimensional, so every
// stripe must be well taller than the kernel.
template <class Filter>
void inStripes(const cv::Mat& src, cv::Mat& dst, int kernelSide, const Filter& filter) {
    dst.create(src.size(), CV_8UC1);
    if (src.rows < 4 * (kernelSide + 2) || src.cols < 2) {
        filter(src, dst);
        return;
    }
    const auto queue = DispatchQueue::global();
    DispatchGroup group;
    for (int stripe = 0; stripe < 4; ++stripe) {
        const int begin = src.rows * stripe / 4, end = src.rows * (stripe + 1) / 4;
        if (begin == end) continue;
        group.async(*queue, [&src, &dst, &filter, begin, end] {
            cv::Mat out = dst.rowRange(begin, end);
            filter(src.rowRange(begin, end), out);
        });
    }
    group.wait();
}

std::uint8_t saturatedDouble(int v) {
    return static_cast<std::uint8_t>(std::min(2 * v, 255));
}

// Step 9: statistics of the probe transmission for the log; only the probe map changes (it
// becomes P, lowered). The step-by-step form runs a dozen whole-map operations; here the
// Otsu levels come from histograms (S is a per-byte function of the probe: twice its value
// capped at the first level, kept where above its own level), so S is a look-up, P two
// saturating subtractions, and avg, the count and the norm come from P's histogram.
// `sMap` and `p` are working storage.
// `h0` is the probe map's histogram.
void logProbeStatistics(cv::Mat& probe, const cv::Mat& refined, const detail::Histogram& h0) {
    const int level1 = detail::otsuLevel(h0);
    std::array<std::uint8_t, 256> doubled{};
    detail::Histogram h1{};
    for (int v = 0; v < 256; ++v) {
        doubled[static_cast<std::size_t>(v)] = saturatedDouble(std::min(v, level1));
        h1[doubled[static_cast<std::size_t>(v)]] += h0[static_cast<std::size_t>(v)];
    }
    const int level2 = detail::otsuLevel(h1);
    std::array<std::uint8_t, 256> s{};
    for (int v = 0; v < 256; ++v) {
        const std::uint8_t d = doubled[static_cast<std::size_t>(v)];
        s[static_cast<std::size_t>(v)] = d > level2 ? d : 0;
    }
    // One fused pass: P = (refined - probe) - S(probe), both subtractions saturating at 0 as
    // OpenCV's are, written over the probe map, with P's histogram counted on the way.
    std::array<detail::Histogram, 4> parts{};
    forQuarters(probe.rows, probe.cols, [&](const Region& g, int job) {
        // Four interleaved counters: P is mostly one value, and a single counter would stall.
        std::array<detail::Histogram, 4> lanes{};
        for (int i = g.rowsStart; i < g.rowsEnd; ++i) {
            std::uint8_t* pr = probe.ptr<std::uint8_t>(i);
            const std::uint8_t* rf = refined.ptr<std::uint8_t>(i);
            int x = g.colsStart;
#if CV_SIMD128
            // S as arithmetic: d = saturated 2 * min(v, level1), kept only where above level2.
            const cv::v_uint8x16 l1 = cv::v_setall_u8(static_cast<std::uint8_t>(level1));
            const cv::v_uint8x16 l2 = cv::v_setall_u8(static_cast<std::uint8_t>(level2));
            for (; x + 16 <= g.colsEnd; x += 16) {
                const cv::v_uint8x16 pv = cv::v_load(pr + x), rv = cv::v_load(rf + x);
                const cv::v_uint8x16 m = cv::v_min(pv, l1);
                const cv::v_uint8x16 d = m + m;  // saturating
                const cv::v_uint8x16 sv = d & (d > l2);
                cv::v_store(pr + x, (rv - pv) - sv);  // both saturating at 0
            }
#endif
            for (; x < g.colsEnd; ++x) {
                const int probeValue = pr[x];
                const int diff = std::max(rf[x] - probeValue, 0);
                pr[x] = static_cast<std::uint8_t>(
                    std::max(diff - s[static_cast<std::size_t>(probeValue)], 0));
            }
            for (x = g.colsStart; x < g.colsEnd; ++x)
                ++lanes[static_cast<std::size_t>(x & 3)][pr[x]];
        }
        parts[static_cast<std::size_t>(job)] = sum(lanes);
    });
    const detail::Histogram hp = sum(parts);
    int lo = 0, hi = 255;
    while (lo < 255 && hp[static_cast<std::size_t>(lo)] == 0) ++lo;
    while (hi > 0 && hp[static_cast<std::size_t>(hi)] == 0) --hi;
    const double avg = (lo + hi) / 2.0;
    const int level3 = detail::otsuLevel(hp);
    std::uint64_t count = 0;
    for (int v = level3 + 1; v < 256; ++v) count += hp[static_cast<std::size_t>(v)];

    // P keeps only values below avg; C is P before that. P - C saturates at 0 everywhere.
    std::array<std::uint8_t, 256> belowAvg{};
    double squares = 0;
    for (int v = 0; v < 256; ++v) {
        const int lowered = v >= avg ? 0 : v;
        belowAvg[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(lowered);
        const double diff = std::max(lowered - v, 0);
        squares += static_cast<double>(hp[static_cast<std::size_t>(v)]) * diff * diff;
    }
    // P, lowered, replaces the probe transmission.
    forQuarters(probe.rows, probe.cols, [&](const Region& g, int) {
        for (int i = g.rowsStart; i < g.rowsEnd; ++i) {
            std::uint8_t* pr = probe.ptr<std::uint8_t>(i);
            for (int x = g.colsStart; x < g.colsEnd; ++x) pr[x] = belowAvg[pr[x]];
        }
    });
    const double pixels = static_cast<double>(probe.rows) * probe.cols;
    const double similarity =
        probe.rows > 0 && probe.cols > 0 ? std::sqrt(squares) / pixels * 1000 : 1e11;
    log("avg %f and similarity %f", avg, similarity);
    const float perc =
        static_cast<float>(count) / static_cast<float>(probe.rows * probe.cols) * 100.0f;
    log("perc before %f", static_cast<double>(perc));
}

}  // namespace

std::uint8_t transmissionByte(std::uint8_t d, double w, float a) {
    const double t = std::trunc((1.0 - w * d / static_cast<double>(a)) * 255.0);
    if (!(t > 0.0)) return 0;  // also NaN
    if (t >= 255.0) return 255;
    return static_cast<std::uint8_t>(t);
}

std::uint8_t recoveredByte(std::uint8_t value, std::uint8_t t8, float a) {
    double tt = t8 / 255.0;
    if (tt < kTransmissionFloor) tt = kTransmissionFloor;
    const float diff = static_cast<float>(value) - a;
    double v = std::fabs(static_cast<double>(diff) / tt + static_cast<double>(a));
    if (v >= 255.0) v = 255.0;
    return static_cast<std::uint8_t>(v);
}

void makeTransmission(const cv::Mat& src, cv::Mat& transmission, double w, int rowsStart,
                      int rowsEnd, int colsStart, int colsEnd) {
    checkTransmissionMaps(src, transmission, "makeTransmission");
    checkRegion(src, rowsStart, rowsEnd, colsStart, colsEnd, "makeTransmission");
    fastTransmission(src, transmission, w, rowsStart, rowsEnd, colsStart, colsEnd);
}

void performDehaze(cv::Mat& image, const cv::Mat& transmission, int rowsStart, int rowsEnd,
                   int colsStart, int colsEnd) {
    checkRecoveryMaps(image, transmission, "performDehaze");
    checkRegion(image, rowsStart, rowsEnd, colsStart, colsEnd, "performDehaze");
    fastRecovery(image, image, transmission, rowsStart, rowsEnd, colsStart, colsEnd);
}

void concurrentTransmission(cv::Mat* transmission, cv::Mat src, double w) {
    detail::concurrentTransmissionWith(detail::fastDehazeKernels().transmission, transmission,
                                       std::move(src), w);
}

void concurrentDehaze(cv::Mat* image, cv::Mat transmission) {
    if (image == nullptr) throw std::invalid_argument("concurrentDehaze: no image");
    checkRecoveryMaps(*image, transmission, "concurrentDehaze");
    detail::concurrentDehazeWith(detail::fastDehazeKernels().recovery, *image, image,
                                 std::move(transmission));
}

DehazeMaps dehazeMaps() {
    SharedState& s = shared();
    std::lock_guard lock(s.run);
    return {s.minChannel.clone(), s.darkChannel.clone(), s.probeTransmission.clone(),
            s.atmosphericLight.load()};
}

Image hazeRemovalFilter(cv::Mat image, double w, int r, int k, double /*ignored*/) {
    return detail::hazeRemovalFilterWith(std::move(image), w, r, k, detail::fastDehazeKernels());
}

namespace detail {

DehazeKernels fastDehazeKernels() {
    return {fastTransmission, fastRecovery};
}

float atmosphericLight() {
    return shared().atmosphericLight.load();
}

// As cv::threshold computes it for THRESH_OTSU on 8-bit data, term by term, so that the
// level matches to the last bit of the comparison.
int otsuLevel(const Histogram& hist) {
    std::uint64_t total = 0;
    for (const std::uint64_t n : hist) total += n;
    if (total == 0) return 0;
    const double scale = 1.0 / static_cast<double>(total);
    double mu = 0;
    for (int i = 0; i < 256; ++i) mu += i * static_cast<double>(hist[static_cast<std::size_t>(i)]);
    mu *= scale;
    double mu1 = 0, q1 = 0, maxSigma = 0;
    int level = 0;
    for (int i = 0; i < 256; ++i) {
        const double p = static_cast<double>(hist[static_cast<std::size_t>(i)]) * scale;
        mu1 *= q1;
        q1 += p;
        const double q2 = 1.0 - q1;
        if (std::min(q1, q2) < FLT_EPSILON || std::max(q1, q2) > 1.0 - FLT_EPSILON) continue;
        mu1 = (mu1 + i * p) / q1;
        const double mu2 = (mu - q1 * mu1) / q2;
        const double sigma = q1 * q2 * (mu1 - mu2) * (mu1 - mu2);
        if (sigma > maxSigma) {
            maxSigma = sigma;
            level = i;
        }
    }
    return level;
}

void concurrentTransmissionWith(TransmissionKernel kernel, cv::Mat* transmission, cv::Mat src,
                                double w) {
    if (transmission == nullptr)
        throw std::invalid_argument("concurrentTransmission: no destination map");
    if (transmission->type() != CV_8UC1 || transmission->size() != src.size())
        *transmission = cv::Mat::zeros(src.size(), CV_8UC1);
    checkTransmissionMaps(src, *transmission, "concurrentTransmission");
    const int rows = src.rows, cols = src.cols;
    const Region regions[4] = {{0, rows / 2, 0, cols / 2},
                               {rows / 2, rows, 0, cols / 2},
                               {0, rows / 2, cols / 2, cols},
                               {rows / 2, rows, cols / 2, cols}};
    const auto queue = DispatchQueue::global();
    DispatchGroup group;
    for (int job = 0; job < 4; ++job) {
        group.async(*queue,
                    [kernel, transmission, src, w, region = regions[job], number = job + 1] {
                        kernel(src, *transmission, w, region.rowsStart, region.rowsEnd,
                               region.colsStart, region.colsEnd);
                        log("TH %d", number);
                    });
    }
    group.wait();
}

void concurrentDehazeWith(RecoveryKernel kernel, cv::Mat src, cv::Mat* dst, cv::Mat transmission) {
    const int rows = src.rows, cols = src.cols;
    const Region regions[4] = {{rows / 2, rows, 0, cols / 2},
                               {rows / 2, rows, cols / 2, cols},
                               {0, rows / 2, cols / 2, cols},
                               {0, rows / 2, 0, cols / 2}};
    // Concurrent rather than serial: the quarters are disjoint, so the order cannot show.
    const auto queue = DispatchQueue::concurrent("DISPATCH_QUEUE_CONCURRENT");
    DispatchGroup group;
    for (const Region& region : regions) {
        group.async(*queue, [kernel, src, dst, transmission, region] {
            kernel(src, *dst, transmission, region.rowsStart, region.rowsEnd, region.colsStart,
                   region.colsEnd);
        });
    }
    group.wait();
}

Image hazeRemovalFilterWith(cv::Mat image, double w, int r, int k, const DehazeKernels& kernels) {
    if (image.empty() || image.depth() != CV_8U ||
        (image.channels() != 1 && image.channels() != 3 && image.channels() != 4))
        throw std::invalid_argument(
            "hazeRemovalFilter: needs a non-empty 8-bit RGBX (CV_8UC4), RGB (CV_8UC3) or grey "
            "(CV_8UC1) image");
    if (r < 1 || k < 1)
        throw std::invalid_argument("hazeRemovalFilter: box and erosion sides must be at least 1");

    SharedState& state = shared();
    std::lock_guard lock(state.run);

    log("### Dehaze filter with w=%f size %dx%d", w, image.cols, image.rows);
    // Everything runs on RGBX; grey and RGB photos are first turned into it.
    if (image.channels() == 1)
        cv::cvtColor(image, image, cv::COLOR_GRAY2RGBA);
    else if (image.channels() == 3)
        cv::cvtColor(image, image, cv::COLOR_RGB2RGBA);
    detail::Histogram minCounts{};
    minimumChannel(image, state.minChannel, minCounts);

    state.atmosphericLight = kAtmosphericLight;
    log("### ATMOSPHERIC LIGHT %f", static_cast<double>(state.atmosphericLight.load()));

    // Every pixel of a transmission map is written by exactly one job: no zero fill needed.
    state.probeTransmission.create(image.size(), CV_8UC1);
    concurrentTransmissionWith(kernels.transmission, &state.probeTransmission, state.minChannel, w);
    log("TH AFTER");

    const cv::Mat element =
        cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k), cv::Point(-1, -1));
    inStripes(state.minChannel, state.darkChannel, k, [&element](const cv::Mat& in, cv::Mat& out) {
        cv::erode(in, out, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                  cv::morphologyDefaultBorderValue());
    });

    state.coarse.create(state.darkChannel.size(), CV_8UC1);
    concurrentTransmissionWith(kernels.transmission, &state.coarse, state.darkChannel, w);

    const auto box = [r](const cv::Mat& in, cv::Mat& out) {
        cv::boxFilter(in, out, CV_8U, cv::Size(r, r), cv::Point(-1, -1), true, cv::BORDER_DEFAULT);
    };
    inStripes(state.coarse, state.boxedOnce, r, box);
    inStripes(state.boxedOnce, state.refined, r, box);

    // The probe map is the transmission rule applied to the minimum channel, byte by byte, so its
    // histogram is the minimum channel's carried through the rule's table.
    detail::Histogram probeCounts{};
    for (int v = 0; v < 256; ++v)
        probeCounts[transmissionByte(static_cast<std::uint8_t>(v), w,
                                     state.atmosphericLight.load())] +=
            minCounts[static_cast<std::size_t>(v)];
    logProbeStatistics(state.probeTransmission, state.refined, probeCounts);

    // Recovery rewrites the caller's RGBX pixels in place as the opaque RGBA result: the BGR
    // round trip of the step-by-step form only reorders channels that the rule treats alike,
    // and the caller's buffer is the filter's to overwrite.
    concurrentDehazeWith(kernels.recovery, image, &image, state.refined);
    Image out;
    out.bitmap = image;
    return out;
}

}  // namespace detail
}  // namespace lumora
