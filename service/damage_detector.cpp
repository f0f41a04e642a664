#include "service/damage_detector.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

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
// smoothly over the map (CV_32F). Histograms are summed over cells as an integral image, so
// the window's size costs nothing.
cv::Mat localQuantile8u(const cv::Mat& values, int block, int radius, double quantile) {
    const int cellsX = (values.cols + block - 1) / block;
    const int cellsY = (values.rows + block - 1) / block;
    const std::size_t stride = static_cast<std::size_t>(cellsX + 1) * 256;
    // integral[(cy * (cellsX + 1) + cx) * 256 + v]: count of v in the cells above and left.
    std::vector<int> integral(static_cast<std::size_t>(cellsY + 1) * stride, 0);
    for (int y = 0; y < values.rows; ++y) {
        const auto* row = values.ptr<std::uint8_t>(y);
        int* cells = integral.data() + static_cast<std::size_t>(y / block + 1) * stride;
        for (int x = 0; x < values.cols; ++x) ++cells[(x / block + 1) * 256 + row[x]];
    }
    for (int cy = 1; cy <= cellsY; ++cy) {
        int* here = integral.data() + static_cast<std::size_t>(cy) * stride;
        const int* above = here - stride;
        for (int cx = 1; cx <= cellsX; ++cx)
            for (int v = 0; v < 256; ++v)
                here[cx * 256 + v] +=
                    here[(cx - 1) * 256 + v] + above[cx * 256 + v] - above[(cx - 1) * 256 + v];
    }
    cv::Mat grid(cellsY, cellsX, CV_32FC1);
    for (int cy = 0; cy < cellsY; ++cy) {
        const int top = std::max(0, cy - radius), bottom = std::min(cellsY, cy + radius + 1);
        for (int cx = 0; cx < cellsX; ++cx) {
            const int left = std::max(0, cx - radius), right = std::min(cellsX, cx + radius + 1);
            const int* a =
                integral.data() + static_cast<std::size_t>(bottom) * stride + right * 256;
            const int* b = integral.data() + static_cast<std::size_t>(bottom) * stride + left * 256;
            const int* c = integral.data() + static_cast<std::size_t>(top) * stride + right * 256;
            const int* d = integral.data() + static_cast<std::size_t>(top) * stride + left * 256;
            int total = 0;
            for (int v = 0; v < 256; ++v) total += a[v] - b[v] - c[v] + d[v];
            const double want = quantile * total;
            int v = 0;
            for (int seen = 0; v < 255; ++v) {
                seen += a[v] - b[v] - c[v] + d[v];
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
cv::Mat localQuantile(const cv::Mat& values, double scale, int block, int radius, double quantile) {
    cv::Mat bytes;
    values.convertTo(bytes, CV_8U, scale);
    cv::Mat level = localQuantile8u(bytes, block, radius, quantile);
    return level * (1.0 / scale);
}

// Half-size map (of a CV_32F one) keeping the largest of each 2x2 block, so one-pixel lines
// survive.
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

// Offset of `distance` pixels across `angle`, rounded to a pixel.
cv::Point across(double angle, double distance) {
    return {static_cast<int>(std::lround(-distance * std::sin(angle))),
            static_cast<int>(std::lround(distance * std::cos(angle)))};
}

// How much brighter each pixel is than both sides across `angle`, at the nearer or the farther
// distance, whichever fits the line's width better (CV_32F, may be negative). `padded` carries
// `pad` extra pixels on every side, at least the farther distance.
void ridgeAcross(const cv::Mat& padded, int pad, double angle, double nearSide, double farSide,
                 cv::Mat& out) {
    const cv::Point n = across(angle, nearSide), f = across(angle, farSide);
    for (int y = 0; y < out.rows; ++y) {
        const float* c = padded.ptr<float>(y + pad) + pad;
        const float* nearA = padded.ptr<float>(y + pad + n.y) + pad + n.x;
        const float* nearB = padded.ptr<float>(y + pad - n.y) + pad - n.x;
        const float* farA = padded.ptr<float>(y + pad + f.y) + pad + f.x;
        const float* farB = padded.ptr<float>(y + pad - f.y) + pad - f.x;
        auto* dst = out.ptr<float>(y);
        for (int x = 0; x < out.cols; ++x)
            dst[x] = c[x] - std::min(std::max(nearA[x], nearB[x]), std::max(farA[x], farB[x]));
    }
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

// How much brighter each pixel is than both sides, in the best of eight directions and two
// widths (CV_32F). Edges give about nothing: one side is as bright as the pixel.
cv::Mat ridgeStrength(const cv::Mat& image) {
    constexpr int kPad = 5;
    cv::Mat padded;
    cv::copyMakeBorder(image, padded, kPad, kPad, kPad, kPad, cv::BORDER_REPLICATE);
    cv::Mat best(image.size(), CV_32FC1, cv::Scalar(-255.0f));
    for (int k = 0; k < 8; ++k) {
        for (const double distance : {2.5, 4.5}) {
            const cv::Point n = across(kPi * k / 8.0, distance);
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

// Line evidence on a half-size map: for each place, the mean over a long segment of how much
// the segment's pixels stand above both sides across it, in the best direction.
struct LineEvidence {
    cv::Mat strength;   // CV_32F, grey levels
    cv::Mat direction;  // CV_8U, index into the directions
};

// Scratch maps for segmentMeans, kept between directions to spare the allocations.
struct SegmentWork {
    cv::Mat turned, sheared, shearedSum;
};

// Mean of `src` (CV_32F) over the digital segment through each pixel along `angle`, reaching
// `reach` pixels each way; only the taps inside the map count. The map is sheared so that the
// segments become rows, where a box filter sums them in one pass.
void segmentMeans(const cv::Mat& src, double angle, int reach, SegmentWork& work, cv::Mat& out) {
    const double c = std::cos(angle), s = std::sin(angle);
    if (std::abs(s) > std::abs(c)) {
        // Steep: the same on the transposed map, where the segment runs the other way.
        cv::transpose(src, work.turned);
        const cv::Mat turned = work.turned;
        cv::Mat turnedOut;
        segmentMeans(turned, std::atan2(c, s), reach, work, turnedOut);
        cv::transpose(turnedOut, out);
        return;
    }
    const double slope = s / c;
    const int rows = src.rows, cols = src.cols;
    std::vector<int> shift(cols);
    for (int x = 0; x < cols; ++x) shift[x] = static_cast<int>(std::lround(x * slope));
    const int highest = std::max(shift.front(), shift.back());
    const int lowest = std::min(shift.front(), shift.back());
    work.sheared.create(rows + highest - lowest, cols, CV_32FC1);
    work.sheared.setTo(0);
    for (int y = 0; y < rows; ++y) {
        const auto* in = src.ptr<float>(y);
        for (int x = 0; x < cols; ++x) work.sheared.ptr<float>(y - shift[x] + highest)[x] = in[x];
    }
    const int half = static_cast<int>(std::lround(reach * std::abs(c)));
    cv::boxFilter(work.sheared, work.shearedSum, CV_32F, {2 * half + 1, 1}, {-1, -1}, false,
                  cv::BORDER_CONSTANT);
    out.create(rows, cols, CV_32FC1);
    const float full = 1.0f / static_cast<float>(2 * half + 1);
    for (int y = 0; y < rows; ++y) {
        auto* dst = out.ptr<float>(y);
        for (int x = 0; x < cols; ++x) {
            const float sum = work.shearedSum.ptr<float>(y - shift[x] + highest)[x];
            // The shift is monotonic, so the segment's ends decide whether it stays inside.
            const int first = x - half, last = x + half;
            if (first >= 0 && last < cols) {
                const int a = y + shift[first] - shift[x], b = y + shift[last] - shift[x];
                if (std::min(a, b) >= 0 && std::max(a, b) < rows) {
                    dst[x] = sum * full;
                    continue;
                }
            }
            int taps = 0;
            for (int xx = std::max(0, first); xx <= std::min(cols - 1, last); ++xx) {
                const int yy = y + shift[xx] - shift[x];
                taps += (yy >= 0 && yy < rows);
            }
            dst[x] = sum / static_cast<float>(std::max(taps, 1));
        }
    }
}

// Where `mean` beats the best so far, it becomes the best, from direction `k`.
void keepBest(LineEvidence& ev, const cv::Mat& mean, int k) {
    for (int y = 0; y < mean.rows; ++y) {
        const auto* m = mean.ptr<float>(y);
        auto* best = ev.strength.ptr<float>(y);
        auto* dir = ev.direction.ptr<std::uint8_t>(y);
        for (int x = 0; x < mean.cols; ++x) {
            if (m[x] > best[x]) {
                best[x] = m[x];
                dir[x] = static_cast<std::uint8_t>(k);
            }
        }
    }
}

// Merges another group's best into `ev`; ties go to the lower direction, as in keepBest.
void mergeBest(LineEvidence& ev, const LineEvidence& other) {
    for (int y = 0; y < ev.strength.rows; ++y) {
        const auto* m = other.strength.ptr<float>(y);
        const auto* md = other.direction.ptr<std::uint8_t>(y);
        auto* best = ev.strength.ptr<float>(y);
        auto* dir = ev.direction.ptr<std::uint8_t>(y);
        for (int x = 0; x < ev.strength.cols; ++x) {
            if (m[x] > best[x] || (m[x] == best[x] && md[x] < dir[x])) {
                best[x] = m[x];
                dir[x] = md[x];
            }
        }
    }
}

// The evidence of `half` (the half-size photo, CV_32F) in every direction.
LineEvidence lineEvidence(const cv::Mat& half, const DamageDetectorParams& p) {
    const int directions = p.lineDirections;
    const int reach = p.lineLength / 2;
    const int pad = static_cast<int>(std::ceil(std::max({p.sideNear, p.sideFar, 1.0})));
    cv::Mat padded;
    cv::copyMakeBorder(half, padded, pad, pad, pad, pad, cv::BORDER_REPLICATE);
    LineEvidence ev{cv::Mat(half.size(), CV_32FC1, cv::Scalar(-1e9f)),
                    cv::Mat::zeros(half.size(), CV_8UC1)};
    // Directions go to a fixed number of groups; each group keeps its own best, and the
    // groups are merged in order, so the result does not depend on the scheduling.
    constexpr int kGroups = 8;
    std::vector<LineEvidence> groups(kGroups);
    cv::parallel_for_(cv::Range(0, kGroups), [&](const cv::Range& range) {
        cv::Mat r(half.size(), CV_32FC1), mean;
        SegmentWork work;
        for (int g = range.start; g < range.end; ++g) {
            LineEvidence& mine = groups[g];
            mine.strength.create(half.size(), CV_32FC1);
            mine.strength.setTo(-1e9f);
            mine.direction = cv::Mat::zeros(half.size(), CV_8UC1);
            for (int k = g; k < directions; k += kGroups) {
                const double angle = kPi * k / directions;
                ridgeAcross(padded, pad, angle, p.sideNear, p.sideFar, r);
                // Clipped both ways: one bright blob must not make a line, and a line must
                // not be made of texture that stands out only here and there.
                r = cv::min(cv::max(r, -p.lineClipBelow), p.lineClipAbove);
                segmentMeans(r, angle, reach, work, mean);
                keepBest(mine, mean, k);
            }
        }
    });
    for (const LineEvidence& group : groups) mergeBest(ev, group);
    return ev;
}

// Median of a list (which it reorders); 0 for none.
float median(std::vector<float>& v) {
    if (v.empty()) return 0.0f;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Keeps the candidate lines (half-size `zone`) that are long and stand alone: hair,
// brickwork and lattices come as many lines side by side, a scratch comes alone.
cv::Mat keepLonelyLines(const cv::Mat& half, const cv::Mat& zone, const LineEvidence& ev,
                        const cv::Mat& bar, const DamageDetectorParams& p) {
    // Pieces: connected places whose direction turns gently, so that lines crossing each
    // other (brickwork, a lattice) come apart.
    const int k = p.lineDirections;
    cv::Mat labels(zone.size(), CV_32SC1, cv::Scalar(0));
    std::vector<cv::Rect> boxes{cv::Rect()};
    std::vector<cv::Point> stack;
    for (int y = 0; y < zone.rows; ++y) {
        for (int x = 0; x < zone.cols; ++x) {
            if (!zone.at<std::uint8_t>(y, x) || labels.at<int>(y, x)) continue;
            const int label = static_cast<int>(boxes.size());
            cv::Rect box(x, y, 1, 1);
            labels.at<int>(y, x) = label;
            stack.assign(1, {x, y});
            while (!stack.empty()) {
                const cv::Point c = stack.back();
                stack.pop_back();
                box |= cv::Rect(c.x, c.y, 1, 1);
                const int dc = ev.direction.at<std::uint8_t>(c);
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const cv::Point nb(c.x + dx, c.y + dy);
                        if (nb.x < 0 || nb.y < 0 || nb.x >= zone.cols || nb.y >= zone.rows)
                            continue;
                        if (!zone.at<std::uint8_t>(nb) || labels.at<int>(nb)) continue;
                        const int turn = std::abs(ev.direction.at<std::uint8_t>(nb) - dc);
                        if (std::min(turn, k - turn) > p.lineTurn) continue;
                        labels.at<int>(nb) = label;
                        stack.push_back(nb);
                    }
                }
            }
            boxes.push_back(box);
        }
    }
    cv::Mat out = cv::Mat::zeros(zone.size(), CV_8UC1);
    const cv::Rect whole(0, 0, zone.cols, zone.rows);
    const int outer = p.crowdOuter, inner = p.crowdInner;
    const cv::Mat nearKernel =
        cv::getStructuringElement(cv::MORPH_RECT, {2 * inner + 1, 2 * inner + 1});
    const cv::Mat farKernel =
        cv::getStructuringElement(cv::MORPH_RECT, {2 * outer + 1, 2 * outer + 1});
    for (int i = 1; i < static_cast<int>(boxes.size()); ++i) {
        const cv::Rect box = boxes[i];
        if (2.0 * std::hypot(box.width, box.height) < p.lineMinLength) continue;
        const cv::Rect roi =
            cv::Rect(box.x - outer, box.y - outer, box.width + 2 * outer, box.height + 2 * outer) &
            whole;
        const cv::Mat own = labels(roi) == i;
        double sumCos = 0.0, sumSin = 0.0;
        for (int y = 0; y < roi.height; ++y) {
            const auto* o = own.ptr<std::uint8_t>(y);
            const auto* d = ev.direction.ptr<std::uint8_t>(y + roi.y) + roi.x;
            for (int x = 0; x < roi.width; ++x) {
                if (!o[x]) continue;
                sumCos += std::cos(2.0 * kPi * d[x] / k);
                sumSin += std::sin(2.0 * kPi * d[x] / k);
            }
        }
        const double mainDir = std::atan2(sumSin, sumCos) * k / (2.0 * kPi);
        cv::Mat nearby, around;
        cv::dilate(own, nearby, nearKernel);
        cv::dilate(own, around, farKernel);
        const cv::Mat band = around & ~nearby;
        int bandCount = 0, grained = 0, alongside = 0;
        for (int y = 0; y < roi.height; ++y) {
            const auto* b = band.ptr<std::uint8_t>(y);
            const auto* st = ev.strength.ptr<float>(y + roi.y) + roi.x;
            const auto* br = bar.ptr<float>(y + roi.y) + roi.x;
            const auto* d = ev.direction.ptr<std::uint8_t>(y + roi.y) + roi.x;
            for (int x = 0; x < roi.width; ++x) {
                if (!b[x]) continue;
                ++bandCount;
                if (st[x] < p.crowdShare * br[x]) continue;
                ++grained;
                double turn = std::fmod(std::abs(d[x] - mainDir), static_cast<double>(k));
                turn = std::min(turn, k - turn);
                if (turn <= p.crowdTurn) ++alongside;
            }
        }
        const double crowd = static_cast<double>(alongside) / std::max(1, bandCount);
        const double aligned = static_cast<double>(alongside) / std::max(1, grained);
        // Grain runs mostly one way; busy texture without a grain (grass, gravel) does not.
        if (crowd > p.crowdMax && aligned > p.crowdAlign) continue;
        // Damage lies on top of the picture, which goes on alike on both sides of it; a line
        // between two different regions (a rim, a seam, a highlight on an edge) does not.
        // The sides are compared as wholes along the piece, so texture beside a scratch
        // averages out while the two regions beside an edge do not.
        std::vector<float> centre, sideA, sideB;
        const double angle = kPi * mainDir / k;
        const int dx = static_cast<int>(std::lround(-p.sideDistance * std::sin(angle)));
        const int dy = static_cast<int>(std::lround(p.sideDistance * std::cos(angle)));
        for (int y = 0; y < roi.height; ++y) {
            const auto* o = own.ptr<std::uint8_t>(y);
            for (int x = 0; x < roi.width; ++x) {
                if (!o[x]) continue;
                const cv::Point c(x + roi.x, y + roi.y);
                centre.push_back(half.at<float>(c));
                sideA.push_back(half.at<float>(std::clamp(c.y + dy, 0, half.rows - 1),
                                               std::clamp(c.x + dx, 0, half.cols - 1)));
                sideB.push_back(half.at<float>(std::clamp(c.y - dy, 0, half.rows - 1),
                                               std::clamp(c.x - dx, 0, half.cols - 1)));
            }
        }
        const float a = median(sideA), b = median(sideB);
        const float height = median(centre) - std::max(a, b), step = std::abs(a - b);
        if (step > p.sideStepMax * std::max(1.0f, height)) continue;
        out(roi).setTo(255, own);
    }
    return out;
}

// Lines brighter than both sides in `image` (CV_32F); `ridge` is its ridge strength.
cv::Mat detectLines(const cv::Mat& image, const cv::Mat& ridge, const DamageDetectorParams& p) {
    const cv::Mat half = maxPool2(image);
    const LineEvidence ev = lineEvidence(half, p);
    const cv::Mat level =
        localQuantile(cv::max(ev.strength, 0.0), 4.0, p.lineBlock, p.lineRadius, p.lineQuantile);
    const cv::Mat bar = cv::max(level * p.lineWeight, p.lineFloor);
    // Hysteresis: strong evidence anywhere on a line carries the weaker stretches with it.
    const cv::Mat strong = ev.strength > bar;
    const cv::Mat weak = ev.strength > bar * p.lineHysteresis;
    cv::Mat labels;
    const int n = cv::connectedComponents(weak, labels, 8, CV_32S);
    std::vector<std::uint8_t> seeded(n, 0);
    for (int y = 0; y < strong.rows; ++y) {
        const auto* st = strong.ptr<std::uint8_t>(y);
        const int* l = labels.ptr<int>(y);
        for (int x = 0; x < strong.cols; ++x)
            if (st[x]) seeded[l[x]] = 255;
    }
    seeded[0] = 0;
    cv::Mat zone(weak.size(), CV_8UC1);
    for (int y = 0; y < zone.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        auto* z = zone.ptr<std::uint8_t>(y);
        for (int x = 0; x < zone.cols; ++x) z[x] = seeded[l[x]];
    }
    zone = keepLonelyLines(half, zone, ev, bar, p);
    cv::Mat zoneFull, strengthFull;
    cv::resize(zone, zoneFull, image.size(), 0, 0, cv::INTER_NEAREST);
    cv::dilate(zoneFull, zoneFull, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
    cv::resize(ev.strength, strengthFull, image.size(), 0, 0, cv::INTER_LINEAR);
    const cv::Mat markBar = cv::max(strengthFull * p.lineMark, p.lineMarkFloor);
    const cv::Mat marked = zoneFull & (ridge > markBar);
    return grow(marked, zoneFull & (ridge > markBar * 0.5), p.lineGrowSteps);
}

// Specks brighter than everything around them in `image` (CV_32F). Candidates are peaks of
// the residual `q`; each must be small and compact, its peak must clear the ring around it by
// the bar the local texture sets, and it must not sit among other compact blobs (clutter such
// as highlights on metal or foliage).
cv::Mat detectSpecks(const cv::Mat& image, const cv::Mat& q, const cv::Mat& level,
                     const DamageDetectorParams& p) {
    cv::Mat smooth, smoothImage;
    cv::GaussianBlur(q, smooth, {0, 0}, 0.8);
    cv::GaussianBlur(image, smoothImage, {0, 0}, 0.8);
    const cv::Mat bar = cv::max(level * p.speckWeight, p.speckFloor);
    cv::Mat localMax;
    cv::dilate(smooth, localMax, cv::getStructuringElement(cv::MORPH_RECT, {5, 5}));
    std::vector<cv::Point> peaks;
    cv::findNonZero((smooth >= localMax) & (smooth > bar * p.speckCandidate), peaks);

    struct Blob {
        cv::Point peak;
        float strength;
        cv::Rect box;
        std::vector<cv::Point> pixels;
        bool clears;
    };
    std::vector<Blob> blobs;
    const int reach = p.speckMaxDiameter / 2 + 1;
    std::vector<cv::Point> stack, region;
    cv::Mat visited = cv::Mat::zeros(q.size(), CV_8UC1);
    // The pixels above `cut` connected to the peak, unless they reach too far.
    auto blobAt = [&](cv::Point peak, float cut) {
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
                    if (visited.at<std::uint8_t>(nb) || smooth.at<float>(nb) < cut) continue;
                    visited.at<std::uint8_t>(nb) = 1;
                    stack.push_back(nb);
                }
            }
        }
        for (const cv::Point& c : region) visited.at<std::uint8_t>(c) = 0;
        for (const cv::Point& c : stack) visited.at<std::uint8_t>(c) = 0;
        return !tooBig;
    };
    std::vector<float> ring;
    for (const cv::Point& peak : peaks) {
        const float best = smooth.at<float>(peak);
        // Half height first; a blob touching something else gets a second look higher up.
        if (!blobAt(peak, 0.5f * best) && !blobAt(peak, 0.75f * best)) continue;
        const cv::Rect rb = cv::boundingRect(region);
        if (static_cast<double>(region.size()) / rb.area() < p.speckFill) continue;
        if (std::max(rb.width, rb.height) > 3 * std::min(rb.width, rb.height) + 2) continue;
        // Two-sided: the peak against most of a ring just outside the blob, so an edge or a
        // corner (bright on one side only) does not count.
        const double radius = std::sqrt(region.size() / kPi) + p.speckRingGap;
        ring.clear();
        for (int j = 0; j < 16; ++j) {
            const double angle = 2.0 * kPi * j / 16.0;
            const int x = static_cast<int>(std::lround(peak.x + radius * std::cos(angle)));
            const int y = static_cast<int>(std::lround(peak.y + radius * std::sin(angle)));
            ring.push_back(
                smoothImage.at<float>(std::clamp(y, 0, q.rows - 1), std::clamp(x, 0, q.cols - 1)));
        }
        std::sort(ring.begin(), ring.end());
        const float around = ring[static_cast<std::size_t>(p.speckRingRank * (ring.size() - 1))];
        const float height = smoothImage.at<float>(peak) - around;
        const float need = bar.at<float>(peak);
        blobs.push_back(
            {peak, best, rb, region, height >= p.speckRingShare * need && best >= need});
    }

    cv::Mat out = cv::Mat::zeros(q.size(), CV_8UC1);
    // Blobs bucketed by cells as wide as the crowd radius: neighbours are in the 3x3 cells.
    const int reachOfCrowd = p.speckCrowdRadius;
    const int cellsX = q.cols / reachOfCrowd + 1, cellsY = q.rows / reachOfCrowd + 1;
    std::vector<std::vector<int>> cells(static_cast<std::size_t>(cellsX) * cellsY);
    for (int i = 0; i < static_cast<int>(blobs.size()); ++i) {
        const cv::Point at = blobs[i].peak;
        cells[(at.y / reachOfCrowd) * cellsX + at.x / reachOfCrowd].push_back(i);
    }
    for (const Blob& blob : blobs) {
        if (!blob.clears) continue;
        const cv::Rect own(blob.box.x - 2, blob.box.y - 2, blob.box.width + 4, blob.box.height + 4);
        const int cx = blob.peak.x / reachOfCrowd, cy = blob.peak.y / reachOfCrowd;
        int company = 0;
        for (int ny = std::max(0, cy - 1); ny <= std::min(cellsY - 1, cy + 1); ++ny) {
            for (int nx = std::max(0, cx - 1); nx <= std::min(cellsX - 1, cx + 1); ++nx) {
                for (const int j : cells[ny * cellsX + nx]) {
                    const Blob& other = blobs[j];
                    if (std::abs(other.peak.x - blob.peak.x) > reachOfCrowd ||
                        std::abs(other.peak.y - blob.peak.y) > reachOfCrowd ||
                        own.contains(other.peak))
                        continue;
                    if (other.strength >= p.speckCrowdShare * blob.strength) ++company;
                }
            }
        }
        if (company > p.speckCrowdMax) continue;
        for (const cv::Point& c : blob.pixels) out.at<std::uint8_t>(c) = 255;
    }
    return grow(out, q > 0.5 * p.speckFloor, 2);
}

// The mask of `grey` (CV_8U), before the margin.
// The mask of `grey` (CV_8U).
cv::Mat detectOnGrey(const cv::Mat& grey, const DamageDetectorParams& p) {
    const int window = std::max(3, p.medianWindow | 1);
    cv::Mat median;
    cv::medianBlur(grey, median, window);
    cv::Mat residual;
    cv::subtract(grey, median, residual, cv::noArray(), CV_32F);
    cv::Mat bright, dark;
    grey.convertTo(bright, CV_32F);
    dark = 255.0 - bright;
    cv::Mat mask = cv::Mat::zeros(grey.size(), CV_8UC1);
    for (const bool light : {true, false}) {
        const cv::Mat& image = light ? bright : dark;
        const cv::Mat q = cv::max(light ? residual : -residual, 0.0);
        const cv::Mat ridge = ridgeStrength(image);
        const cv::Mat speckLevel =
            localQuantile(cv::max(ridge, 0.0), 1.0, p.levelBlock, p.speckRadius, p.speckQuantile);
        mask |= detectLines(image, ridge, p);
        mask |= detectSpecks(image, q, speckLevel, p);
    }
    if (p.margin > 0) {
        const int side = 2 * p.margin + 1;
        cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_ELLIPSE, {side, side}));
    }
    return mask;
}

}  // namespace

cv::Mat detectDamage(const cv::Mat& photo) {
    return detectDamage(photo, {});
}

cv::Mat detectDamage(const cv::Mat& photo, const DamageDetectorParams& params) {
    if (photo.empty()) throw std::invalid_argument("detectDamage: empty photo");
    if (photo.type() != CV_8UC3 && photo.type() != CV_8UC1)
        throw std::invalid_argument("detectDamage: photo must be CV_8UC3 or CV_8UC1");
    // Settings the maps cannot hold are brought into range.
    DamageDetectorParams p = params;
    p.lineDirections = std::clamp(p.lineDirections, 4, 255);
    p.lineLength = std::max(p.lineLength, 3);
    p.levelBlock = std::max(p.levelBlock, 2);
    p.lineBlock = std::max(p.lineBlock, 2);
    p.speckMaxDiameter = std::max(p.speckMaxDiameter, 3);
    p.speckCrowdRadius = std::max(p.speckCrowdRadius, 1);
    cv::Mat grey = toGrey(photo);
    // Tiny photos are padded so every window fits; the mask is cut back afterwards.
    const int minSide = std::max(p.medianWindow, 2 * p.lineLength) + 2;
    const int padX = std::max(0, minSide - grey.cols);
    const int padY = std::max(0, minSide - grey.rows);
    if (padX > 0 || padY > 0)
        cv::copyMakeBorder(grey, grey, 0, padY, 0, padX, cv::BORDER_REPLICATE);
    const cv::Mat mask = detectOnGrey(grey, p);
    return mask(cv::Rect(0, 0, photo.cols, photo.rows)).clone();
}

}  // namespace lumora::service
