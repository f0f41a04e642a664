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

// Offset of `distance` pixels across `angle`, rounded to a pixel.
cv::Point across(double angle, double distance) {
    return {static_cast<int>(std::lround(-distance * std::sin(angle))),
            static_cast<int>(std::lround(distance * std::cos(angle)))};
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

// Per pixel, the best line through it: the share of a long segment along which the short
// segments stand above (or below) both of their sides, each counted up to the texture level.
struct LineMaps {
    cv::Mat score;      // CV_32F, -1..1: mean clipped contrast over the texture level
    cv::Mat local;      // CV_32F, short-segment contrast in that direction, grey levels
    cv::Mat direction;  // CV_8U, index into the directions
    cv::Mat level;      // CV_32F, texture level of the short-segment contrast
};

// Scratch maps for shortContrast, kept between directions.
struct ContrastWork {
    SegmentWork segments;
    cv::Mat mean, padded;
};

// Short-segment contrast of `image` along `angle` for both polarities: how far the mean of
// a short segment stands above (below) the means of the parallel segments on both sides,
// at the side distance that fits best.

void shortContrast(const cv::Mat& image, double angle, const DamageDetectorParams& p,
                   ContrastWork& work, cv::Mat& light, cv::Mat& dark) {
    const double sides[] = {p.sideNear, p.sideMid, p.sideFar};
    const int pad = static_cast<int>(std::ceil(std::max({p.sideNear, p.sideMid, p.sideFar}))) + 1;
    segmentMeans(image, angle, p.shortReach, work.segments, work.mean);
    cv::copyMakeBorder(work.mean, work.padded, pad, pad, pad, pad, cv::BORDER_REPLICATE);
    light.create(image.size(), CV_32FC1);
    dark.create(image.size(), CV_32FC1);
    light.setTo(-1e9f);
    dark.setTo(-1e9f);
    for (const double distance : sides) {
        const cv::Point n = across(angle, distance);
        for (int y = 0; y < image.rows; ++y) {
            const float* c = work.padded.ptr<float>(y + pad) + pad;
            const float* a = work.padded.ptr<float>(y + pad + n.y) + pad + n.x;
            const float* b = work.padded.ptr<float>(y + pad - n.y) + pad - n.x;
            auto* li = light.ptr<float>(y);
            auto* da = dark.ptr<float>(y);
            for (int x = 0; x < image.cols; ++x) {
                li[x] = std::max(li[x], c[x] - std::max(a[x], b[x]));
                da[x] = std::max(da[x], std::min(a[x], b[x]) - c[x]);
            }
        }
    }
}

// Runs `body(k, group)` for every direction k, the directions split into a fixed number of
// groups; results kept per group and merged in order do not depend on the scheduling.
constexpr int kGroups = 8;
template <typename Body>
void forDirections(int directions, Body body) {
    cv::parallel_for_(cv::Range(0, kGroups), [&](const cv::Range& range) {
        for (int g = range.start; g < range.end; ++g)
            for (int k = g; k < directions; k += kGroups) body(k, g);
    });
}

// Light and dark lines of `image` (CV_32F).
void lineMaps(const cv::Mat& image, const DamageDetectorParams& p, LineMaps& light,
              LineMaps& dark) {
    const int directions = p.lineDirections;
    const cv::Size size = image.size();
    // First the texture level: the best short-segment contrast in any direction, a local
    // quantile of it.
    std::vector<cv::Mat> bestLight(kGroups), bestDark(kGroups);
    for (int g = 0; g < kGroups; ++g) {
        bestLight[g] = cv::Mat(size, CV_32FC1, cv::Scalar(0.0f));
        bestDark[g] = cv::Mat(size, CV_32FC1, cv::Scalar(0.0f));
    }
    std::vector<ContrastWork> firstWorks(kGroups);
    forDirections(directions, [&](int k, int g) {
        cv::Mat li, da;
        shortContrast(image, kPi * k / directions, p, firstWorks[g], li, da);
        cv::max(bestLight[g], li, bestLight[g]);
        cv::max(bestDark[g], da, bestDark[g]);
    });
    for (int g = 1; g < kGroups; ++g) {
        cv::max(bestLight[0], bestLight[g], bestLight[0]);
        cv::max(bestDark[0], bestDark[g], bestDark[0]);
    }
    light.level = cv::max(
        localQuantile(bestLight[0], 4.0, p.lineBlock, p.lineRadius, p.lineQuantile) * p.lineWeight,
        p.levelFloor);
    dark.level = cv::max(
        localQuantile(bestDark[0], 4.0, p.lineBlock, p.lineRadius, p.lineQuantile) * p.lineWeight,
        p.levelFloor);

    // Then each direction's contrast over the level, clipped to [-1, 1], averaged along the
    // long segment: strong texture counts no more than a steady line, and a line must hold
    // along most of the segment.
    struct Best {
        cv::Mat score, local, direction;
    };
    std::vector<Best> groupLight(kGroups), groupDark(kGroups);
    for (int g = 0; g < kGroups; ++g) {
        for (Best* b : {&groupLight[g], &groupDark[g]}) {
            b->score = cv::Mat(size, CV_32FC1, cv::Scalar(-2.0f));
            b->local = cv::Mat::zeros(size, CV_32FC1);
            b->direction = cv::Mat::zeros(size, CV_8UC1);
        }
    }
    std::vector<ContrastWork> works(kGroups);
    forDirections(directions, [&](int k, int g) {
        const double angle = kPi * k / directions;
        ContrastWork& work = works[g];
        cv::Mat contrast[2], clipped, mean;
        shortContrast(image, angle, p, work, contrast[0], contrast[1]);
        for (int side = 0; side < 2; ++side) {
            const cv::Mat& level = side == 0 ? light.level : dark.level;
            Best& best = side == 0 ? groupLight[g] : groupDark[g];
            cv::divide(contrast[side], level, clipped);
            clipped = cv::min(cv::max(clipped, -1.0), 1.0);
            segmentMeans(clipped, angle, p.lineReach, work.segments, mean);
            for (int y = 0; y < size.height; ++y) {
                const auto* m = mean.ptr<float>(y);
                const auto* c = contrast[side].ptr<float>(y);
                auto* s = best.score.ptr<float>(y);
                auto* l = best.local.ptr<float>(y);
                auto* d = best.direction.ptr<std::uint8_t>(y);
                for (int x = 0; x < size.width; ++x) {
                    if (m[x] > s[x]) {
                        s[x] = m[x];
                        l[x] = c[x];
                        d[x] = static_cast<std::uint8_t>(k);
                    }
                }
            }
        }
    });
    for (int side = 0; side < 2; ++side) {
        LineMaps& into = side == 0 ? light : dark;
        const std::vector<Best>& groups = side == 0 ? groupLight : groupDark;
        into.score = groups[0].score.clone();
        into.local = groups[0].local.clone();
        into.direction = groups[0].direction.clone();
        for (int g = 1; g < kGroups; ++g) {
            for (int y = 0; y < size.height; ++y) {
                const auto* os = groups[g].score.ptr<float>(y);
                const auto* ol = groups[g].local.ptr<float>(y);
                const auto* od = groups[g].direction.ptr<std::uint8_t>(y);
                auto* s = into.score.ptr<float>(y);
                auto* l = into.local.ptr<float>(y);
                auto* d = into.direction.ptr<std::uint8_t>(y);
                for (int x = 0; x < size.width; ++x) {
                    if (os[x] > s[x] || (os[x] == s[x] && od[x] < d[x])) {
                        s[x] = os[x];
                        l[x] = ol[x];
                        d[x] = od[x];
                    }
                }
            }
        }
    }
}

// Median of a list (which it reorders); 0 for none.
float median(std::vector<float>& v) {
    if (v.empty()) return 0.0f;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The line score less the mean score of lines running alongside in a band beside each
// candidate: hair, fur, grain and brickwork come as many lines side by side, a scratch alone.
cv::Mat lonelyScore(const LineMaps& m, const DamageDetectorParams& p) {
    const int k = p.lineDirections;
    const float low = static_cast<float>(p.lineScore * p.lineHysteresis);
    const float alongside = static_cast<float>(p.crowdShare);
    cv::Mat out = m.score.clone();
    const int rows = out.rows, cols = out.cols;
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const auto* s = m.score.ptr<float>(y);
            const auto* d = m.direction.ptr<std::uint8_t>(y);
            auto* o = out.ptr<float>(y);
            for (int x = 0; x < cols; ++x) {
                if (s[x] <= low) continue;
                const double angle = kPi * d[x] / k;
                const double nx = -std::sin(angle), ny = std::cos(angle);
                // Each side on its own: grain has lines on both, while a scratch may well run
                // beside one edge or rim.
                double sum[2] = {0.0, 0.0};
                int taps[2] = {0, 0};
                for (int e = p.crowdInner; e <= p.crowdOuter; ++e) {
                    for (int side = 0; side < 2; ++side) {
                        const int sign = side == 0 ? -1 : 1;
                        const int xx = x + static_cast<int>(std::lround(sign * e * nx));
                        const int yy = y + static_cast<int>(std::lround(sign * e * ny));
                        if (xx < 0 || yy < 0 || xx >= cols || yy >= rows) continue;
                        ++taps[side];
                        const int turn = std::abs(m.direction.at<std::uint8_t>(yy, xx) - d[x]);
                        if (std::min(turn, k - turn) > p.crowdTurn) continue;
                        const float there = m.score.at<float>(yy, xx);
                        if (there > alongside * s[x]) sum[side] += there;
                    }
                }
                const double both = (sum[0] + sum[1]) / std::max(1, taps[0] + taps[1]);
                // At the photo's border only the side inside counts.
                const double fewer = taps[0] > 0 && taps[1] > 0
                                         ? std::min(sum[0] / taps[0], sum[1] / taps[1])
                                         : both;
                const double crowd = p.crowdBothSides * fewer + (1.0 - p.crowdBothSides) * both;
                o[x] = s[x] - static_cast<float>(p.crowdWeight * crowd);
            }
        }
    });
    return out;
}

// The damage along lines of one polarity: pieces of strong line evidence whose direction
// turns gently, kept when long, marked where the short-segment contrast confirms them.
cv::Mat findLines(const LineMaps& m, const cv::Mat& image, bool light,
                  const DamageDetectorParams& p) {
    const double minLength = p.lineMinShare * std::min(image.rows, image.cols);
    const int k = p.lineDirections;
    const float bar = static_cast<float>(p.lineScore);
    const cv::Mat score = lonelyScore(m, p);
    const cv::Mat weak = score > bar * p.lineHysteresis;
    cv::Mat labels(weak.size(), CV_32SC1, cv::Scalar(0));
    cv::Mat out = cv::Mat::zeros(weak.size(), CV_8UC1);
    std::vector<cv::Point> stack, piece;
    std::vector<float> strengths;
    int label = 0;
    for (int y0 = 0; y0 < weak.rows; ++y0) {
        for (int x0 = 0; x0 < weak.cols; ++x0) {
            if (!weak.at<std::uint8_t>(y0, x0) || labels.at<int>(y0, x0)) continue;
            ++label;
            piece.clear();
            stack.assign(1, {x0, y0});
            labels.at<int>(y0, x0) = label;
            bool strong = false;
            while (!stack.empty()) {
                const cv::Point c = stack.back();
                stack.pop_back();
                piece.push_back(c);
                strong = strong || score.at<float>(c) > bar;
                const int dc = m.direction.at<std::uint8_t>(c);
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const cv::Point nb(c.x + dx, c.y + dy);
                        if (nb.x < 0 || nb.y < 0 || nb.x >= weak.cols || nb.y >= weak.rows)
                            continue;
                        if (!weak.at<std::uint8_t>(nb) || labels.at<int>(nb)) continue;
                        const int turn = std::abs(m.direction.at<std::uint8_t>(nb) - dc);
                        if (std::min(turn, k - turn) > p.lineTurn) continue;
                        labels.at<int>(nb) = label;
                        stack.push_back(nb);
                    }
                }
            }
            if (!strong || static_cast<double>(piece.size()) < minLength) continue;
            double sumCos = 0.0, sumSin = 0.0;
            strengths.clear();
            for (const cv::Point& c : piece) {
                const double a = 2.0 * kPi * m.direction.at<std::uint8_t>(c) / k;
                sumCos += std::cos(a);
                sumSin += std::sin(a);
                strengths.push_back(m.local.at<float>(c));
            }
            const double angle = 0.5 * std::atan2(sumSin, sumCos);
            const double ca = std::cos(angle), sa = std::sin(angle);
            double lo = 1e18, hi = -1e18;
            for (const cv::Point& c : piece) {
                const double t = c.x * ca + c.y * sa;
                lo = std::min(lo, t);
                hi = std::max(hi, t);
            }
            const double length = hi - lo;
            if (length < minLength) continue;
            // Nearly straight: a scratch bows a little, a crease waves a little; hair and the
            // outlines of things curve.
            cv::Mat normal = cv::Mat::zeros(3, 3, CV_64F), rhs = cv::Mat::zeros(3, 1, CV_64F);
            const double mid = 0.5 * (lo + hi);
            for (const cv::Point& c : piece) {
                const double t = (c.x * ca + c.y * sa - mid) / length;
                const double u = -c.x * sa + c.y * ca;
                const double f[3] = {1.0, t, t * t};
                for (int i = 0; i < 3; ++i) {
                    rhs.at<double>(i) += f[i] * u;
                    for (int j = 0; j < 3; ++j) normal.at<double>(i, j) += f[i] * f[j];
                }
            }
            cv::Mat coef;
            if (!cv::solve(normal, rhs, coef, cv::DECOMP_SVD)) continue;
            const double sagitta = std::abs(coef.at<double>(2)) * 0.25;
            if (sagitta > p.lineBend * length) continue;
            // Damage lies on top of the picture, which goes on alike on both sides of it; a
            // line between two different regions (a rim, a seam, an outline) does not.
            // The sides are compared as wholes along the piece, where texture beside a scratch
            // averages out, and pixel by pixel, where a scratch that crosses from one region
            // into another still has the same picture on both sides; an outline fails both.
            std::vector<float> heights, steps, sideA, sideB;
            const int dx = static_cast<int>(std::lround(-p.sideDistance * sa));
            const int dy = static_cast<int>(std::lround(p.sideDistance * ca));
            for (const cv::Point& c : piece) {
                const float a = image.at<float>(std::clamp(c.y + dy, 0, image.rows - 1),
                                                std::clamp(c.x + dx, 0, image.cols - 1));
                const float b = image.at<float>(std::clamp(c.y - dy, 0, image.rows - 1),
                                                std::clamp(c.x - dx, 0, image.cols - 1));
                const float centre = image.at<float>(c);
                heights.push_back(light ? centre - std::max(a, b) : std::min(a, b) - centre);
                steps.push_back(std::abs(a - b));
                sideA.push_back(a);
                sideB.push_back(b);
            }
            const float height = std::max(1.0f, median(heights));
            const float wholeStep = std::abs(median(sideA) - median(sideB));
            if (wholeStep > p.sideStepMax * height && median(steps) > p.sideStepMax * height)
                continue;
            const float typical = median(strengths);
            const float need = static_cast<float>(p.lineMark) * typical;
            for (const cv::Point& c : piece)
                if (m.local.at<float>(c) >= need) out.at<std::uint8_t>(c) = 255;
        }
    }
    return out;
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

// The mask of `grey` (CV_8U).
cv::Mat detectOnGrey(const cv::Mat& grey, const DamageDetectorParams& p) {
    cv::Mat image;
    grey.convertTo(image, CV_32F);
    if (p.preBlur > 0.0) cv::GaussianBlur(image, image, {0, 0}, p.preBlur);
    LineMaps light, dark;
    lineMaps(image, p, light, dark);
    cv::Mat mask = findLines(light, image, true, p) | findLines(dark, image, false, p);

    const int window = std::max(3, p.medianWindow | 1);
    cv::Mat median;
    cv::medianBlur(grey, median, window);
    cv::Mat residual;
    cv::subtract(grey, median, residual, cv::noArray(), CV_32F);
    cv::Mat bright, darkImage;
    grey.convertTo(bright, CV_32F);
    darkImage = 255.0 - bright;
    if (p.specks) {
        for (const bool lightSide : {true, false}) {
            const cv::Mat& im = lightSide ? bright : darkImage;
            const cv::Mat q = cv::max(lightSide ? residual : -residual, 0.0);
            const cv::Mat ridge = ridgeStrength(im);
            const cv::Mat speckLevel = localQuantile(cv::max(ridge, 0.0), 1.0, p.levelBlock,
                                                     p.speckRadius, p.speckQuantile);
            mask |= detectSpecks(im, q, speckLevel, p);
        }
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
    p.lineReach = std::max(p.lineReach, 1);
    // Segments no longer than a small share of the photo, so short damage on a small photo
    // still fills them.
    p.lineReach = std::clamp(
        static_cast<int>(std::lround(p.lineReachShare * std::min(photo.rows, photo.cols))), 8,
        p.lineReach);
    p.shortReach = std::max(p.shortReach, 1);
    p.levelBlock = std::max(p.levelBlock, 2);
    p.lineBlock = std::max(p.lineBlock, 2);
    p.speckMaxDiameter = std::max(p.speckMaxDiameter, 3);
    p.speckCrowdRadius = std::max(p.speckCrowdRadius, 1);
    cv::Mat grey = toGrey(photo);
    // Tiny photos are padded so every window fits; the mask is cut back afterwards.
    const int minSide = std::max(p.medianWindow, 2 * p.lineReach + 1) + 2;
    const int padX = std::max(0, minSide - grey.cols);
    const int padY = std::max(0, minSide - grey.rows);
    if (padX > 0 || padY > 0)
        cv::copyMakeBorder(grey, grey, 0, padY, 0, padX, cv::BORDER_REPLICATE);
    const cv::Mat mask = detectOnGrey(grey, p);
    return mask(cv::Rect(0, 0, photo.cols, photo.rows)).clone();
}

}  // namespace lumora::service
