#include "service/damage_detector.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>
#ifdef DMG_DEBUG
#include <opencv2/imgcodecs.hpp>
#include <opencv2/core/persistence.hpp>
#include <string>
#endif

namespace lumora::service {
namespace {

constexpr double kPi = 3.14159265358979323846;

cv::Mat toGrey(const cv::Mat& photo) {
    cv::Mat grey;
    if (photo.channels() == 3)
        cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    else
        grey = photo;
    return grey;
}

// A quantile of `values` (CV_8U) over the cells within `radius` cells of each cell, spread
// smoothly over the map (CV_32F).
cv::Mat localQuantile8u(const cv::Mat& values, int block, int radius, double quantile) {
    const int cellsX = (values.cols + block - 1) / block;
    const int cellsY = (values.rows + block - 1) / block;
    std::vector<int> hist(static_cast<std::size_t>(cellsX) * cellsY * 256, 0);
    for (int y = 0; y < values.rows; ++y) {
        const auto* row = values.ptr<std::uint8_t>(y);
        int* cellRow = hist.data() + static_cast<std::size_t>(y / block) * cellsX * 256;
        for (int x = 0; x < values.cols; ++x) ++cellRow[(x / block) * 256 + row[x]];
    }
    cv::Mat grid(cellsY, cellsX, CV_32FC1);
    std::vector<int> sum(256);
    for (int cy = 0; cy < cellsY; ++cy) {
        for (int cx = 0; cx < cellsX; ++cx) {
            std::fill(sum.begin(), sum.end(), 0);
            for (int ny = std::max(0, cy - radius); ny <= std::min(cellsY - 1, cy + radius); ++ny) {
                for (int nx = std::max(0, cx - radius); nx <= std::min(cellsX - 1, cx + radius);
                     ++nx) {
                    const int* h = hist.data() + (static_cast<std::size_t>(ny) * cellsX + nx) * 256;
                    for (int v = 0; v < 256; ++v) sum[v] += h[v];
                }
            }
            int total = 0;
            for (int v = 0; v < 256; ++v) total += sum[v];
            const double want = quantile * total;
            int v = 0;
            for (int seen = 0; v < 255; ++v) {
                seen += sum[v];
                if (seen >= want) break;
            }
            grid.at<float>(cy, cx) = static_cast<float>(v);
        }
    }
    cv::Mat level;
    cv::resize(grid, level, values.size(), 0, 0, cv::INTER_LINEAR);
    return level;
}

// The same for a float map, measured in steps of 1/scale.
cv::Mat localQuantile(const cv::Mat& values, double scale, int block, int radius,
                      double quantile) {
    cv::Mat bytes;
    values.convertTo(bytes, CV_8U, scale);
    cv::Mat level = localQuantile8u(bytes, block, radius, quantile);
    return level * (1.0 / scale);
}

// Half-size map keeping the largest of each 2x2 block, so one-pixel lines survive.
cv::Mat maxPool2(const cv::Mat& src) {
    cv::Mat half((src.rows + 1) / 2, (src.cols + 1) / 2, src.type());
    for (int y = 0; y < half.rows; ++y) {
        const float* r0 = src.ptr<float>(2 * y);
        const float* r1 = src.ptr<float>(std::min(src.rows - 1, 2 * y + 1));
        auto* dst = half.ptr<float>(y);
        for (int x = 0; x < half.cols; ++x) {
            const int x1 = std::min(src.cols - 1, 2 * x + 1);
            dst[x] = std::max(std::max(r0[2 * x], r0[x1]), std::max(r1[2 * x], r1[x1]));
        }
    }
    return half;
}

// Line evidence on a half-size map, per place: the best direction's mean clearance along a
// segment, the mean over all directions, the best direction and the best clearance across.
struct LineEvidence {
    cv::Mat best;       // CV_32F, 0..1
    cv::Mat average;    // CV_32F, 0..1
    cv::Mat direction;  // CV_8U, index into the directions
    cv::Mat clear;      // CV_32F, 0..1
};

// Offsets of a digital segment of 2 * half + 1 pixels through the origin at `angle`.
std::vector<cv::Point> segment(double angle, int half) {
    std::vector<cv::Point> pts;
    for (int j = -half; j <= half; ++j)
        pts.emplace_back(static_cast<int>(std::lround(j * std::cos(angle))),
                         static_cast<int>(std::lround(j * std::sin(angle))));
    return pts;
}

// How much brighter each place is than both sides across `angle` (CV_32F, may be negative).
// Two distances cover lines up to about twice the nearer one wide. `padded` carries `pad`
// extra pixels on every side.
void ridge(const cv::Mat& padded, int pad, double angle, cv::Mat& out) {
    const cv::Point n2(static_cast<int>(std::lround(-2.0 * std::sin(angle))),
                       static_cast<int>(std::lround(2.0 * std::cos(angle))));
    const cv::Point n3(static_cast<int>(std::lround(-3.0 * std::sin(angle))),
                       static_cast<int>(std::lround(3.0 * std::cos(angle))));
    cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float* c = padded.ptr<float>(y + pad) + pad;
            const float* a2 = padded.ptr<float>(y + pad + n2.y) + pad + n2.x;
            const float* b2 = padded.ptr<float>(y + pad - n2.y) + pad - n2.x;
            const float* a3 = padded.ptr<float>(y + pad + n3.y) + pad + n3.x;
            const float* b3 = padded.ptr<float>(y + pad - n3.y) + pad - n3.x;
            auto* dst = out.ptr<float>(y);
            for (int x = 0; x < out.cols; ++x)
                dst[x] = c[x] - std::min(std::max(a2[x], b2[x]), std::max(a3[x], b3[x]));
        }
    });
}

LineEvidence lineEvidence(const cv::Mat& half, const cv::Mat& qHalf, const cv::Mat& levelHalf,
                          const DamageDetectorParams& p) {
    const int directions = p.lineDirections;
    const int reach = p.lineLength / 2;
    constexpr int kSide = 3;
    cv::Mat padded;
    cv::copyMakeBorder(half, padded, kSide, kSide, kSide, kSide, cv::BORDER_REPLICATE);
    const cv::Mat low = cv::max(levelHalf * p.clearLowWeight, p.clearLowFloor);
    const cv::Mat span = cv::max(levelHalf * p.clearHighWeight, p.clearHighFloor) - low + 1e-3;

    LineEvidence ev{cv::Mat(half.size(), CV_32FC1, cv::Scalar(-1.0)),
                    cv::Mat::zeros(half.size(), CV_32FC1), cv::Mat::zeros(half.size(), CV_8UC1),
                    cv::Mat::zeros(half.size(), CV_32FC1)};
    cv::Mat r(half.size(), CV_32FC1), clearance, paddedClear;
    const float norm = 1.0f / static_cast<float>(2 * reach + 1);
    for (int k = 0; k < directions; ++k) {
        const double angle = kPi * k / directions;
        if (p.lineResidual)
            qHalf.copyTo(r);
        else
            ridge(padded, kSide, angle, r);
        cv::divide(r - low, span, clearance);
        clearance = cv::min(cv::max(clearance, 0.0), 1.0);
        ev.clear = cv::max(ev.clear, clearance);
        cv::copyMakeBorder(clearance, paddedClear, reach, reach, reach, reach, cv::BORDER_CONSTANT,
                           cv::Scalar(0));
        const std::vector<cv::Point> offsets = segment(angle, reach);
        cv::parallel_for_(cv::Range(0, half.rows), [&](const cv::Range& rows) {
            std::vector<float> acc(half.cols);
            for (int y = rows.start; y < rows.end; ++y) {
                std::fill(acc.begin(), acc.end(), 0.0f);
                for (const cv::Point& o : offsets) {
                    const float* src = paddedClear.ptr<float>(y + reach + o.y) + reach + o.x;
                    for (int x = 0; x < half.cols; ++x) acc[x] += src[x];
                }
                auto* best = ev.best.ptr<float>(y);
                auto* avg = ev.average.ptr<float>(y);
                auto* dir = ev.direction.ptr<std::uint8_t>(y);
                for (int x = 0; x < half.cols; ++x) {
                    const float m = acc[x] * norm;
                    if (m > best[x]) {
                        best[x] = m;
                        dir[x] = static_cast<std::uint8_t>(k);
                    }
                    avg[x] += m / static_cast<float>(directions);
                }
            }
        });
    }
    return ev;
}

// Grows `seeds` into the connected pixels of `allowed`, at most `steps` pixels far.
cv::Mat grow(const cv::Mat& seeds, const cv::Mat& allowed, int steps) {
    cv::Mat cur = seeds.clone();
    const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
    for (int i = 0; i < steps; ++i) {
        cv::dilate(cur, cur, square);
        cur &= allowed;
        cur |= seeds;
    }
    return cur;
}

// Keeps the components of `mask` that `keep(stats row)` accepts.
template <typename Keep>
cv::Mat filterComponents(const cv::Mat& mask, Keep keep) {
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    std::vector<std::uint8_t> kept(n, 0);
    for (int i = 1; i < n; ++i) kept[i] = keep(stats.ptr<int>(i)) ? 255 : 0;
    cv::Mat out(mask.size(), CV_8UC1);
    for (int y = 0; y < mask.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        auto* o = out.ptr<std::uint8_t>(y);
        for (int x = 0; x < mask.cols; ++x) o[x] = kept[l[x]];
    }
    return out;
}

// How many places across the line at `at`, on either side, carry a line of about the same
// strength and direction: grain in the texture rather than a single scratch.
int parallelHits(const LineEvidence& ev, cv::Point at, const DamageDetectorParams& p) {
    const int dir = ev.direction.at<std::uint8_t>(at);
    const double angle = kPi * dir / p.lineDirections;
    const double nx = -std::sin(angle), ny = std::cos(angle);
    const float bar = static_cast<float>(p.parallelRatio) * ev.best.at<float>(at);
    int hits = 0;
    for (int side = -1; side <= 1; side += 2) {
        for (int d = p.parallelFrom; d <= p.parallelTo; ++d) {
            const int x = at.x + static_cast<int>(std::lround(side * d * nx));
            const int y = at.y + static_cast<int>(std::lround(side * d * ny));
            if (x < 0 || y < 0 || x >= ev.best.cols || y >= ev.best.rows) continue;
            if (ev.best.at<float>(y, x) < bar) continue;
            const int turn = std::abs(ev.direction.at<std::uint8_t>(y, x) - dir);
            if (std::min(turn, p.lineDirections - turn) <= 1) ++hits;
        }
    }
    return hits;
}

// Lines on the half-size map `b` (how far each place clears the bar, 0..1): seeds where a long
// segment in one direction mostly clears it and other directions do not, grown along the line
// while the direction turns only gently.
cv::Mat traceLines(const LineEvidence& ev, const DamageDetectorParams& p) {
    const cv::Mat& b = ev.clear;
    const int k = p.lineDirections;
    // Texture with a grain (brickwork, hair, grass) has many lines: a line must beat most of
    // the evidence around it.
    const cv::Mat crowd =
        localQuantile(ev.best, 100.0, p.crowdBlock, p.crowdRadius, p.crowdQuantile);
    const cv::Mat seedBar = cv::max(crowd + p.crowdMargin, p.lineSeed);
    // 255: part of an accepted line; 1: looked at and turned down.
    cv::Mat traced = cv::Mat::zeros(b.size(), CV_8UC1);
    std::vector<cv::Point> stack, region;
    for (int y = 0; y < b.rows; ++y) {
        for (int x = 0; x < b.cols; ++x) {
            const float best = ev.best.at<float>(y, x);
            if (!(best > seedBar.at<float>(y, x)) ||
                best - ev.average.at<float>(y, x) < p.lineSelect || b.at<float>(y, x) < 0.5f ||
                traced.at<std::uint8_t>(y, x))
                continue;
            traced.at<std::uint8_t>(y, x) = 1;
            stack.assign(1, {x, y});
            region.clear();
            while (!stack.empty()) {
                const cv::Point c = stack.back();
                stack.pop_back();
                region.push_back(c);
                const int dc = ev.direction.at<std::uint8_t>(c);
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const cv::Point nb(c.x + dx, c.y + dy);
                        if (nb.x < 0 || nb.y < 0 || nb.x >= b.cols || nb.y >= b.rows) continue;
                        if (traced.at<std::uint8_t>(nb)) continue;
                        if (ev.best.at<float>(nb) < std::max<float>(p.lineGrowEvidence,
                                                                    crowd.at<float>(nb)))
                            continue;
                        if (b.at<float>(nb) < p.lineGrowClear) continue;
                        const int turn = std::abs(ev.direction.at<std::uint8_t>(nb) - dc);
                        if (std::min(turn, k - turn) > p.lineTurn) continue;
                        traced.at<std::uint8_t>(nb) = 1;
                        stack.push_back(nb);
                    }
                }
            }
            const cv::Rect box = cv::boundingRect(region);
            const double extent = std::hypot(box.width, box.height);
            if (2.0 * extent < p.lineMinLength || region.size() > 6.0 * extent) continue;
            int grained = 0;
            for (const cv::Point& c : region)
                if (parallelHits(ev, c, p) >= p.parallelMaxHits) ++grained;
            if (grained > p.parallelShare * static_cast<double>(region.size())) continue;
            for (const cv::Point& c : region) traced.at<std::uint8_t>(c) = 255;
        }
    }
    traced = traced == 255;
#ifdef DMG_DEBUG
    {
        static int n = 0;
        ++n;
        cv::Mat a;
        b.convertTo(a, CV_8U, 255);
        cv::imwrite("/tmp/dmg/dbg_b" + std::to_string(n) + ".png", a);
        ev.best.convertTo(a, CV_8U, 255);
        cv::imwrite("/tmp/dmg/dbg_best" + std::to_string(n) + ".png", a);
        cv::Mat sel = ev.best - ev.average;
        sel.convertTo(a, CV_8U, 255);
        cv::imwrite("/tmp/dmg/dbg_sel" + std::to_string(n) + ".png", a);
        cv::imwrite("/tmp/dmg/dbg_traced" + std::to_string(n) + ".png", traced);
        seedBar.convertTo(a, CV_8U, 255);
        cv::imwrite("/tmp/dmg/dbg_seedbar" + std::to_string(n) + ".png", a);
    }
#endif
    return traced;
}

// Longest path of member pixels ending at each pixel, built in raster order from the
// predecessors `preds` (offsets to earlier pixels), with runs of up to `maxGap` non-members
// allowed inside a path. `reverseX` walks each row right to left. CV_16S, 0 off the members.
cv::Mat directedPaths(const cv::Mat& member, const std::vector<cv::Point>& preds, bool reverseX,
                      int maxGap) {
    const int rows = member.rows, cols = member.cols, states = maxGap + 1;
    // Per row and gap run, the best member count of a path ending there (-1: none).
    std::vector<std::int16_t> prev(static_cast<std::size_t>(cols) * states, -1),
        cur(static_cast<std::size_t>(cols) * states, -1);
    cv::Mat out(member.size(), CV_16SC1);
    for (int y = 0; y < rows; ++y) {
        const auto* m = member.ptr<std::uint8_t>(y);
        auto* o = out.ptr<std::int16_t>(y);
        for (int i = 0; i < cols; ++i) {
            const int x = reverseX ? cols - 1 - i : i;
            std::int16_t* here = &cur[static_cast<std::size_t>(x) * states];
            for (int g = 0; g < states; ++g) here[g] = -1;
            for (const cv::Point& d : preds) {
                const int px = x - d.x, py = y - d.y;
                if (px < 0 || px >= cols || py < 0) continue;
                const std::int16_t* from =
                    (py == y ? &cur[0] : &prev[0]) + static_cast<std::size_t>(px) * states;
                if (m[x]) {
                    for (int g = 0; g < states; ++g) here[0] = std::max(here[0], from[g]);
                } else {
                    for (int g = 1; g < states; ++g) here[g] = std::max(here[g], from[g - 1]);
                }
            }
            if (m[x]) here[0] = static_cast<std::int16_t>(std::max<int>(here[0], 0) + 1);
            o[x] = m[x] ? here[0] : 0;
        }
        std::swap(prev, cur);
    }
    return out;
}

// Path opening: for each member pixel, the number of members on the longest path through it
// that keeps within one of four 90-degree cones of direction (so it may bend, but not turn
// back), bridging gaps of up to `maxGap` pixels. CV_16S.
cv::Mat pathOpening(const cv::Mat& member, int maxGap) {
    auto through = [&](const cv::Mat& m, const std::vector<cv::Point>& preds, bool reverseX) {
        const cv::Mat forward = directedPaths(m, preds, reverseX, maxGap);
        cv::Mat flipped;
        cv::flip(m, flipped, -1);  // walking backwards = walking the turned image forwards
        cv::Mat backward = directedPaths(flipped, preds, reverseX, maxGap);
        cv::flip(backward, backward, -1);
        cv::Mat total = forward + backward - 1;
        total.setTo(0, m == 0);
        return total;
    };
    const std::vector<cv::Point> down{{-1, 1}, {0, 1}, {1, 1}};
    const std::vector<cv::Point> downRight{{1, 0}, {0, 1}, {1, 1}};
    const std::vector<cv::Point> downLeft{{-1, 0}, {0, 1}, {-1, 1}};
    cv::Mat best = through(member, down, false);
    best = cv::max(best, through(member, downRight, false));
    best = cv::max(best, through(member, downLeft, true));
    cv::Mat turned;
    cv::transpose(member, turned);
    cv::Mat across = through(turned, down, false);
    cv::transpose(across, across);
    return cv::max(best, across);
}

// How much brighter each pixel is than both sides, in the best of eight directions and two
// widths (CV_32F). Edges give about nothing: one side is as bright as the pixel.
cv::Mat ridgeStrength(const cv::Mat& image) {
    constexpr int kPad = 5;
    cv::Mat padded;
    cv::copyMakeBorder(image, padded, kPad, kPad, kPad, kPad, cv::BORDER_REPLICATE);
    cv::Mat best(image.size(), CV_32FC1, cv::Scalar(-255.0f));
    for (int k = 0; k < 8; ++k) {
        const double angle = kPi * k / 8.0;
        for (const double dist : {2.5, 4.5}) {
            const cv::Point n(static_cast<int>(std::lround(-dist * std::sin(angle))),
                              static_cast<int>(std::lround(dist * std::cos(angle))));
            cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
                for (int y = rows.start; y < rows.end; ++y) {
                    const float* c = padded.ptr<float>(y + kPad) + kPad;
                    const float* a = padded.ptr<float>(y + kPad + n.y) + kPad + n.x;
                    const float* b = padded.ptr<float>(y + kPad - n.y) + kPad - n.x;
                    auto* dst = best.ptr<float>(y);
                    for (int x = 0; x < image.cols; ++x)
                        dst[x] = std::max(dst[x], c[x] - std::max(a[x], b[x]));
                }
            });
        }
    }
    return best;
}

// Lines brighter than their surroundings in `image` (CV_32F); `q` is the residual against
// the median and `level` the local texture level.
cv::Mat detectLines(const cv::Mat& image, const cv::Mat& q, const cv::Mat& level,
                    const DamageDetectorParams& p) {
    const cv::Mat high = cv::max(level * p.clearHighWeight, p.clearHighFloor);
    const cv::Mat low = cv::max(level * p.clearLowWeight, p.clearLowFloor);
    const cv::Mat ridge = ridgeStrength(image);
    const cv::Mat member = (q > high) & (ridge > high * p.ridgeShare);
    const cv::Mat length = pathOpening(member / 255, p.pathGap);
    const cv::Mat lines = member & (length >= p.lineMinLength);
#ifdef DMG_DEBUG
    {
        static int n = 0;
        ++n;
        cv::imwrite("/tmp/dmg/dbg_member" + std::to_string(n) + ".png", member);
        cv::imwrite("/tmp/dmg/dbg_lines" + std::to_string(n) + ".png", lines);
        cv::Mat a;
        length.convertTo(a, CV_8U, 2);
        cv::imwrite("/tmp/dmg/dbg_len" + std::to_string(n) + ".png", a);
    }
#endif
    return grow(lines, q > low, p.lineGrowSteps);
}

cv::Mat detectSpecks(const cv::Mat& q, const DamageDetectorParams& p) {
    cv::Mat smooth;
    cv::GaussianBlur(q, smooth, {0, 0}, 0.8);
    const cv::Mat level =
        localQuantile(cv::min(smooth, 127.0), 2.0, p.speckBlock, 1, p.speckQuantile);
    const cv::Mat bar = cv::max(level * p.speckWeight, p.speckFloor);
    const cv::Mat candidates = smooth > bar;

    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(candidates, labels, stats, centroids, 8);
    cv::Mat out = cv::Mat::zeros(q.size(), CV_8UC1);
    const int reach = p.speckMaxDiameter / 2 + 1;
    std::vector<cv::Point> stack, region;
    cv::Mat visited = cv::Mat::zeros(q.size(), CV_8UC1);
    for (int i = 1; i < n; ++i) {
        const int* s = stats.ptr<int>(i);
        if (std::max(s[cv::CC_STAT_WIDTH], s[cv::CC_STAT_HEIGHT]) > p.speckMaxDiameter) continue;
        const cv::Rect box(s[cv::CC_STAT_LEFT], s[cv::CC_STAT_TOP], s[cv::CC_STAT_WIDTH],
                           s[cv::CC_STAT_HEIGHT]);
        cv::Point peak = box.tl();
        float best = -1.0f;
        for (int y = box.y; y < box.br().y; ++y)
            for (int x = box.x; x < box.br().x; ++x)
                if (labels.at<int>(y, x) == i && smooth.at<float>(y, x) > best) {
                    best = smooth.at<float>(y, x);
                    peak = {x, y};
                }
        // The blob at half its height must be small, round and alone.
        const float cut = 0.5f * q.at<float>(peak);
        const float cutSmooth = 0.5f * best;
        region.clear();
        stack.assign(1, peak);
        visited.at<std::uint8_t>(peak) = 1;
        bool tooBig = false;
        while (!stack.empty()) {
            const cv::Point c = stack.back();
            stack.pop_back();
            region.push_back(c);
            if (std::abs(c.x - peak.x) > reach || std::abs(c.y - peak.y) > reach) {
                tooBig = true;
                break;
            }
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const cv::Point nb(c.x + dx, c.y + dy);
                    if (nb.x < 0 || nb.y < 0 || nb.x >= q.cols || nb.y >= q.rows) continue;
                    if (visited.at<std::uint8_t>(nb)) continue;
                    if (q.at<float>(nb) < cut && smooth.at<float>(nb) < cutSmooth) continue;
                    visited.at<std::uint8_t>(nb) = 1;
                    stack.push_back(nb);
                }
            }
        }
        for (const cv::Point& c : region) visited.at<std::uint8_t>(c) = 0;
        for (const cv::Point& c : stack) visited.at<std::uint8_t>(c) = 0;
        if (tooBig) continue;
        cv::Rect rb = cv::boundingRect(region);
        const double fill = static_cast<double>(region.size()) / rb.area();
        if (fill < p.speckFill) continue;
        // Alone: the ring around the blob holds nothing nearly as strong.
        const int ringIn = std::max(rb.width, rb.height) / 2 + 3;
        const int ringOut = ringIn + p.speckRing;
        float ringMax = 0.0f;
        for (int y = std::max(0, peak.y - ringOut); y <= std::min(q.rows - 1, peak.y + ringOut);
             ++y) {
            for (int x = std::max(0, peak.x - ringOut);
                 x <= std::min(q.cols - 1, peak.x + ringOut); ++x) {
                const int d = std::max(std::abs(x - peak.x), std::abs(y - peak.y));
                if (d >= ringIn) ringMax = std::max(ringMax, smooth.at<float>(y, x));
            }
        }
        if (ringMax > p.speckAlone * best) continue;
        for (const cv::Point& c : region) out.at<std::uint8_t>(c) = 255;
    }
    return grow(out, q > 0.5 * p.speckFloor, 2);
}

cv::Mat detectOnGrey(const cv::Mat& grey, const DamageDetectorParams& p) {
    const int window = std::max(3, p.medianWindow | 1);
    cv::Mat median;
    cv::medianBlur(grey, median, window);
    cv::Mat residual;
    cv::subtract(grey, median, residual, cv::noArray(), CV_32F);
    const cv::Mat positive = cv::max(residual, 0.0);
    const cv::Mat negative = cv::max(-residual, 0.0);
    cv::Mat absResidual;
    cv::convertScaleAbs(residual, absResidual);
    const cv::Mat level = localQuantile8u(absResidual, p.levelBlock, 1, p.levelQuantile);
    cv::Mat bright, dark;
    grey.convertTo(bright, CV_32F);
    dark = 255.0 - bright;
    cv::Mat mask = detectLines(bright, positive, level, p);
    mask |= detectLines(dark, negative, level, p);
    mask |= detectSpecks(positive, p);
    mask |= detectSpecks(negative, p);
    if (p.margin > 0) {
        const int side = 2 * p.margin + 1;
        cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_ELLIPSE, {side, side}));
    }
    return mask;
}

}  // namespace

cv::Mat detectDamage(const cv::Mat& photo) { return detectDamage(photo, {}); }

cv::Mat detectDamage(const cv::Mat& photo, const DamageDetectorParams& params) {
    if (photo.empty()) throw std::invalid_argument("detectDamage: empty photo");
    if (photo.type() != CV_8UC3 && photo.type() != CV_8UC1)
        throw std::invalid_argument("detectDamage: photo must be CV_8UC3 or CV_8UC1");
    cv::Mat grey = toGrey(photo);
    // Tiny photos are padded so every window fits; the mask is cut back afterwards.
    const int minSide = std::max(params.medianWindow, 2 * params.lineLength) + 2;
    const int padX = std::max(0, minSide - grey.cols);
    const int padY = std::max(0, minSide - grey.rows);
    if (padX > 0 || padY > 0)
        cv::copyMakeBorder(grey, grey, 0, padY, 0, padX, cv::BORDER_REPLICATE);
    const cv::Mat mask = detectOnGrey(grey, params);
    return mask(cv::Rect(0, 0, photo.cols, photo.rows)).clone();
}

}  // namespace lumora::service
