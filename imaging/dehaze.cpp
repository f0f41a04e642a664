#include "imaging/dehaze.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "imaging/internal/box_filter.hpp"
#include "imaging/internal/dehaze_kernels.hpp"
#include "imaging/internal/dehaze_pipeline.hpp"
#include "platform/dispatch.hpp"
#include "platform/log.hpp"

namespace lumora {
namespace {

namespace kernels = detail::dehaze;

// The filter's process-wide working maps. `run` is held for a whole run: the maps are shared,
// so runs take turns.
// What turns the probe map into P once the statistics are logged (see logProbeStatistics).
struct ProbeLowering {
    bool pending = false;
    std::array<std::uint8_t, 256> s{};
    std::array<std::uint8_t, 256> belowAvg{};
};

struct SharedState {
    std::mutex run;
    cv::Mat minChannel;
    cv::Mat darkChannel;
    cv::Mat probeTransmission;
    // Working maps, kept to reuse their memory from run to run (the statistics reuse the
    // first two once the refined map is made).
    cv::Mat coarse, boxedOnce, refined;
    ProbeLowering lowering;
    std::atomic<float> atmosphericLight{kAtmosphericLight};
};

SharedState& shared() {
    static SharedState* s = new SharedState();  // never destroyed: jobs may outlive main()
    return *s;
}

using kernels::RecoveryTable;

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

using kernels::AffineTransmission;
using kernels::kAffineShift;

// The m and k of AffineTransmission nearest the rule's own slope that give every entry of
// `table`; not exact when none within reach do.
AffineTransmission affineFor(const std::array<std::uint8_t, 256>& table, double w, float a) {
    AffineTransmission best;
    const double slope = 255.0 * w / static_cast<double>(a) * (1 << kAffineShift);
    if (!(slope >= 0) || slope > 8.0e6) return best;  // keeps d * m and k inside 32 bits
    const auto centre = static_cast<std::int64_t>(std::llround(slope));
    for (std::int64_t delta = 0; delta <= 512 && !best.exact; ++delta) {
        for (const std::int64_t m : {centre - delta, centre + delta}) {
            if (m < 0) continue;
            std::int64_t lo = INT64_MIN, hi = INT64_MAX;
            for (int d = 0; d < 256 && lo <= hi; ++d) {
                const std::int64_t t = table[static_cast<std::size_t>(d)];
                lo = std::max(lo, (t << kAffineShift) + d * m);
                hi = std::min(hi, ((t + 1) << kAffineShift) - 1 + d * m);
            }
            if (lo <= hi && lo <= INT32_MAX) {
                best = {true, static_cast<std::int32_t>(m), static_cast<std::int32_t>(lo)};
                break;
            }
        }
    }
    return best;
}

struct TransmissionTable {
    std::array<std::uint8_t, 256> bytes{};
    AffineTransmission affine;
};

// Built once per (w, A): runs use the same two values again and again.
std::shared_ptr<const TransmissionTable> transmissionTable(double w, float a) {
    static std::mutex mutex;
    static std::shared_ptr<const TransmissionTable> cached;
    static double cachedW = 0;
    static float cachedA = 0;
    std::lock_guard lock(mutex);
    if (!cached || cachedW != w || cachedA != a) {
        auto table = std::make_shared<TransmissionTable>();
        for (int d = 0; d < 256; ++d)
            table->bytes[static_cast<std::size_t>(d)] =
                transmissionByte(static_cast<std::uint8_t>(d), w, a);
        table->affine = affineFor(table->bytes, w, a);
        cached = std::move(table);
        cachedW = w;
        cachedA = a;
    }
    return cached;
}

void fastTransmission(const cv::Mat& src, cv::Mat& transmission, double w, int rowsStart,
                      int rowsEnd, int colsStart, int colsEnd) {
    if (rowsStart >= rowsEnd || colsStart >= colsEnd) return;
    const auto lut = transmissionTable(w, detail::atmosphericLight());
    const int count = colsEnd - colsStart;
    for (int i = rowsStart; i < rowsEnd; ++i) {
        const std::uint8_t* in = src.ptr<std::uint8_t>(i) + colsStart;
        std::uint8_t* out = transmission.ptr<std::uint8_t>(i) + colsStart;
        int done = 0;
#if defined(__SSE4_1__)
        if (lut->affine.exact) {
            // The next row's piece, asked for early (see RecoveryRow).
            const std::uint8_t* next =
                i + 1 < rowsEnd ? src.ptr<std::uint8_t>(i + 1) + colsStart : nullptr;
            done = kernels::transmissionAffineSse41(in, out, count, next, lut->affine);
        }
#endif
        kernels::transmissionByTable(in + done, out + done, count - done, lut->bytes.data());
    }
}

#if defined(__x86_64__)
std::atomic<bool> gatherAllowed{true};

// The processor has AVX2 and the tests have not turned the gathers off.
bool gathersUsable() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have && gatherAllowed.load(std::memory_order_relaxed);
}
#endif

void fastRecovery(const cv::Mat& src, cv::Mat& dst, const cv::Mat& transmission, int rowsStart,
                  int rowsEnd, int colsStart, int colsEnd) {
    if (rowsStart >= rowsEnd || colsStart >= colsEnd) return;
    const auto table = recoveryTable(detail::atmosphericLight());
    const std::uint8_t* tab = table->data();
    const int cn = src.channels();
    const int count = colsEnd - colsStart;
    // Whole RGBX pixels as little-endian words where that holds; byte by byte otherwise.
    if (cn != 4 || std::endian::native != std::endian::little) {
        for (int i = rowsStart; i < rowsEnd; ++i)
            kernels::recoverPixels(src.ptr<std::uint8_t>(i) + cn * colsStart,
                                   dst.ptr<std::uint8_t>(i) + cn * colsStart,
                                   transmission.ptr<std::uint8_t>(i) + colsStart, count, cn, tab);
        return;
    }
    auto recoverRow = kernels::recoverRgbxRow;
#if defined(__x86_64__)
    if (gathersUsable()) recoverRow = kernels::recoverRgbxRowAvx2;
#endif
    for (int i = rowsStart; i < rowsEnd; ++i) {
        // The next row's piece to ask for early; none on the region's last row.
        const bool last = i + 1 >= rowsEnd;
        const kernels::RecoveryRow row{
            src.ptr<std::uint8_t>(i) + 4 * colsStart,
            dst.ptr<std::uint8_t>(i) + 4 * colsStart,
            transmission.ptr<std::uint8_t>(i) + colsStart,
            count,
            last ? nullptr : src.ptr<std::uint8_t>(i + 1) + 4 * colsStart,
            last ? nullptr : transmission.ptr<std::uint8_t>(i + 1) + colsStart,
        };
        recoverRow(row, tab);
    }
}

struct Region {
    int rowsStart, rowsEnd, colsStart, colsEnd;
};

using kernels::ByteCounter;

detail::Histogram sum(const std::array<detail::Histogram, 4>& parts) {
    detail::Histogram total{};
    for (const auto& part : parts)
        for (std::size_t v = 0; v < 256; ++v) total[v] += part[v];
    return total;
}

// Four stripes of whole rows side by side. Whole rows keep each job's reads one contiguous
// run (a quarter's half rows of a 2048-pixel RGBX photo are page-sized pieces, which the
// hardware prefetcher takes one at a time).
template <class Body>
void forStripes(int rows, const Body& body) {
    const auto queue = DispatchQueue::global();
    DispatchGroup group;
    for (int job = 0; job < 4; ++job) {
        const int begin = rows * job / 4, end = rows * (job + 1) / 4;
        group.async(*queue, [&body, begin, end, job] { body(begin, end, job); });
    }
    group.wait();
}

// The minimum of R, G and B of an RGBX matrix (the filler is not a colour).
// Also counts the minimum channel's histogram: the pass waits on memory anyway, so the counts
// come almost free and spare the statistics a pass over the probe map.
void minimumChannel(const cv::Mat& rgbx, cv::Mat& minChannel, detail::Histogram& counts) {
    minChannel.create(rgbx.size(), CV_8UC1);
    std::array<detail::Histogram, 4> parts{};
    const int cols = rgbx.cols;
    forStripes(rgbx.rows, [&](int rowBegin, int rowEnd, int job) {
        ByteCounter counter;
        for (int i = rowBegin; i < rowEnd; ++i) {
            const std::uint8_t* s = rgbx.ptr<std::uint8_t>(i);
            std::uint8_t* m = minChannel.ptr<std::uint8_t>(i);
            const int done = kernels::minimumOfRgbUniversal(s, m, cols);
            kernels::minimumOfRgb(s + 4 * done, m + done, cols - done);
            counter.add(m, cols);
        }
        parts[static_cast<std::size_t>(job)] = counter.total();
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
    forStripes(src.rows, [&src, &dst, &filter](int begin, int end, int) {
        cv::Mat out = dst.rowRange(begin, end);
        filter(src.rowRange(begin, end), out);
    });
}

// cv::boxFilter(src, dst, CV_8U, Size(r, r), Point(-1, -1), true, BORDER_DEFAULT), byte for
// byte; in four row stripes side by side where our own filter applies.
void boxFilterInStripes(const cv::Mat& src, cv::Mat& dst, int r) {
    dst.create(src.size(), CV_8UC1);
    if (!detail::fastBoxFilterApplies(src.size(), r)) {
        cv::boxFilter(src, dst, CV_8U, cv::Size(r, r), cv::Point(-1, -1), true,
                      cv::BORDER_DEFAULT);
        return;
    }
    forStripes(src.rows, [&src, &dst, r](int begin, int end, int) {
        detail::boxFilterRows(src, dst, r, begin, end);
    });
}

std::uint8_t saturatedDouble(int v) {
    return static_cast<std::uint8_t>(std::min(2 * v, 255));
}

// Statistics of the probe transmission for the log. The step-by-step form runs a
// dozen whole-map operations; here the Otsu levels come from histograms (S is a per-byte
// function of the probe: twice its value capped at the first level, kept where above its own
// level), P = (refined - probe) - S(probe) is counted in one read-only pass, and avg, the count
// and the norm come from P's histogram. P, lowered below avg, replaces the probe map; only
// dehazeMaps() can see that map, so the rewrite waits there (`lowering`) instead of costing
// every run two more passes. `h0` is the probe map's histogram.
void logProbeStatistics(const cv::Mat& probe, const cv::Mat& refined, const detail::Histogram& h0,
                        ProbeLowering& lowering) {
    const int level1 = detail::otsuLevel(h0);
    std::array<std::uint8_t, 256> doubled{};
    detail::Histogram h1{};
    for (int v = 0; v < 256; ++v) {
        doubled[static_cast<std::size_t>(v)] = saturatedDouble(std::min(v, level1));
        h1[doubled[static_cast<std::size_t>(v)]] += h0[static_cast<std::size_t>(v)];
    }
    const int level2 = detail::otsuLevel(h1);
    for (int v = 0; v < 256; ++v) {
        const std::uint8_t d = doubled[static_cast<std::size_t>(v)];
        lowering.s[static_cast<std::size_t>(v)] = d > level2 ? d : 0;
    }
    // P's histogram: both subtractions saturate at 0, as OpenCV's do.
    std::array<detail::Histogram, 4> parts{};
    const int cols = probe.cols;
    forStripes(probe.rows, [&](int rowBegin, int rowEnd, int job) {
        ByteCounter counter;
        for (int i = rowBegin; i < rowEnd; ++i) {
            const std::uint8_t* pr = probe.ptr<std::uint8_t>(i);
            const std::uint8_t* rf = refined.ptr<std::uint8_t>(i);
            const int done = kernels::countProbeResidualUniversal(
                pr, rf, cols, static_cast<std::uint8_t>(level1), static_cast<std::uint8_t>(level2),
                counter);
            kernels::countProbeResidual(pr + done, rf + done, cols - done, lowering.s.data(),
                                        counter);
        }
        parts[static_cast<std::size_t>(job)] = counter.total();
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
    double squares = 0;
    for (int v = 0; v < 256; ++v) {
        const int lowered = v >= avg ? 0 : v;
        lowering.belowAvg[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(lowered);
        const double diff = std::max(lowered - v, 0);
        squares += static_cast<double>(hp[static_cast<std::size_t>(v)]) * diff * diff;
    }
    lowering.pending = true;
    const double pixels = static_cast<double>(probe.rows) * probe.cols;
    const double similarity =
        probe.rows > 0 && probe.cols > 0 ? std::sqrt(squares) / pixels * 1000 : 1e11;
    log("avg %f and similarity %f", avg, similarity);
    const float perc =
        static_cast<float>(count) / static_cast<float>(probe.rows * probe.cols) * 100.0f;
    log("perc before %f", static_cast<double>(perc));
}

// Writes the pending P over the probe map.
void lowerProbe(cv::Mat& probe, const cv::Mat& refined, ProbeLowering& lowering) {
    if (!lowering.pending) return;
    for (int i = 0; i < probe.rows; ++i)
        kernels::lowerProbeRow(probe.ptr<std::uint8_t>(i), refined.ptr<std::uint8_t>(i),
                               probe.cols, lowering.s.data(), lowering.belowAvg.data());
    lowering.pending = false;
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
    lowerProbe(s.probeTransmission, s.refined, s.lowering);
    return {s.minChannel.clone(), s.darkChannel.clone(), s.probeTransmission.clone(),
            s.atmosphericLight.load()};
}

Image hazeRemovalFilter(cv::Mat image, double w, int r, int k, double /*ignored*/,
                        const JobControl& job) {
    return detail::hazeRemovalFilterWith(std::move(image), w, r, k, detail::fastDehazeKernels(),
                                         job);
}

namespace detail {

void allowRecoveryGathers(bool allowed) {
#if defined(__x86_64__)
    gatherAllowed = allowed;
#else
    (void)allowed;
#endif
}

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

Image hazeRemovalFilterWith(cv::Mat image, double w, int r, int k, const DehazeKernels& kernels,
                            const JobControl& job) {
    if (image.empty() || image.depth() != CV_8U ||
        (image.channels() != 1 && image.channels() != 3 && image.channels() != 4))
        throw std::invalid_argument(
            "hazeRemovalFilter: needs a non-empty 8-bit RGBX (CV_8UC4), RGB (CV_8UC3) or grey "
            "(CV_8UC1) image");
    if (r < 1 || k < 1)
        throw std::invalid_argument("hazeRemovalFilter: box and erosion sides must be at least 1");

    job.checkCancelled();
    SharedState& state = shared();
    std::lock_guard lock(state.run);
    state.lowering.pending = false;

    log("### Dehaze filter with w=%f size %dx%d", w, image.cols, image.rows);
    // Everything runs on RGBX; grey and RGB photos are first turned into it.
    if (image.channels() == 1)
        cv::cvtColor(image, image, cv::COLOR_GRAY2RGBA);
    else if (image.channels() == 3)
        cv::cvtColor(image, image, cv::COLOR_RGB2RGBA);
    detail::Histogram minCounts{};
    minimumChannel(image, state.minChannel, minCounts);
    job.progress(0.15);
    job.checkCancelled();

    state.atmosphericLight = kAtmosphericLight;
    log("### ATMOSPHERIC LIGHT %f", static_cast<double>(state.atmosphericLight.load()));

    // Every pixel of a transmission map is written by exactly one job: no zero fill needed.
    state.probeTransmission.create(image.size(), CV_8UC1);
    concurrentTransmissionWith(kernels.transmission, &state.probeTransmission, state.minChannel, w);
    log("TH AFTER");
    job.progress(0.3);
    job.checkCancelled();

    const cv::Mat element =
        cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k), cv::Point(-1, -1));
    inStripes(state.minChannel, state.darkChannel, k, [&element](const cv::Mat& in, cv::Mat& out) {
        cv::erode(in, out, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                  cv::morphologyDefaultBorderValue());
    });

    state.coarse.create(state.darkChannel.size(), CV_8UC1);
    concurrentTransmissionWith(kernels.transmission, &state.coarse, state.darkChannel, w);
    job.progress(0.45);
    job.checkCancelled();

    boxFilterInStripes(state.coarse, state.boxedOnce, r);
    boxFilterInStripes(state.boxedOnce, state.refined, r);
    job.progress(0.6);
    job.checkCancelled();

    // The probe map is the transmission rule applied to the minimum channel, byte by byte, so its
    // histogram is the minimum channel's carried through the rule's table.
    detail::Histogram probeCounts{};
    for (int v = 0; v < 256; ++v)
        probeCounts[transmissionByte(static_cast<std::uint8_t>(v), w,
                                     state.atmosphericLight.load())] +=
            minCounts[static_cast<std::size_t>(v)];
    logProbeStatistics(state.probeTransmission, state.refined, probeCounts, state.lowering);
    job.progress(0.7);
    // The last point to stop: recovery writes the caller's pixels.
    job.checkCancelled();

    // Recovery rewrites the caller's RGBX pixels in place as the opaque RGBA result: the BGR
    // round trip of the step-by-step form only reorders channels that the rule treats alike,
    // and the caller's buffer is the filter's to overwrite.
    concurrentDehazeWith(kernels.recovery, image, &image, state.refined);
    job.progress(1.0);
    Image out;
    out.bitmap = image;
    return out;
}

}  // namespace detail
}  // namespace lumora
