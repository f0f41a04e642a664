/*
 * Draws creases, scratches and specks onto a float copy of a photo and derives the truth mask from
 * the pixels that differ in the 8-bit result. addSyntheticDamage seeds one Random and passes it by
 * reference through the generators, whose layers are clipped to the photo and mixed in by blend.
 * Creases and scratches sample a Path into points for strokeLayer, while specks compute their own
 * alpha. Adding, removing or reordering a draw changes the damage that follows it for the same
 * seed.
 */
#include "tests/service/synthetic_damage.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace lumora::service {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The standard fixes mt19937's raw output but not the distributions, so these are our own.
class Random {
  public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}
    // [0, 1) with 53 random bits.
    double unit() {
        // Separate statements fix which draw becomes the high part. The 53-bit integer fits a
        // double exactly, and dividing by 2^53 keeps the result below 1.
        const std::uint64_t hi = engine_() >> 5;  // 27 bits
        const std::uint64_t lo = engine_() >> 6;  // 26 bits
        return static_cast<double>((hi << 26) | lo) / 9007199254740992.0;
    }
    double uniform(double a, double b) { return a + (b - a) * unit(); }
    bool chance(double p) { return unit() < p; }
    // Rounds at random so that the mean equals `expected`: 4.15 gives 4, or 5 with probability
    // 0.15. A whole number still uses up a draw.
    int count(double expected) {
        const double whole = std::floor(expected);
        return static_cast<int>(whole) + (chance(expected - whole) ? 1 : 0);
    }

  private:
    std::mt19937 engine_;
};

// One layer of damage: how strongly each pixel of `box` is pulled toward the layer's tone.
struct Layer {
    // In photo coordinates; alpha's first element belongs to the box's top left pixel.
    cv::Rect box;
    cv::Mat alpha;  // CV_32FC1, box size
    cv::Vec3f tone;
};

// Point of a path: position, half width and opacity there.
struct PathPoint {
    cv::Point2d p;
    double halfWidth;
    double opacity;
};

// A layer drawn by stamping discs along the points, keeping the strongest pull per pixel.
// `softness` is the width of the edge ramp; 1 gives a plain anti-aliased edge.
Layer strokeLayer(cv::Size size, const std::vector<PathPoint>& points, double softness,
                  cv::Vec3f tone) {
    double left = 1e18, top = 1e18, right = -1e18, bottom = -1e18;
    for (const PathPoint& pt : points) {
        const double reach = pt.halfWidth + softness;
        left = std::min(left, pt.p.x - reach);
        right = std::max(right, pt.p.x + reach);
        top = std::min(top, pt.p.y - reach);
        bottom = std::max(bottom, pt.p.y + reach);
    }
    Layer layer;
    layer.tone = tone;
    const cv::Rect whole(0, 0, size.width, size.height);
    // Paths may leave the photo, so the bounds are limited before the casts to int. The second
    // corner of a cv::Rect is exclusive, hence the + 1: a right edge at 10.2 rounds up to 11, and
    // 12 keeps column 11 inside.
    layer.box = cv::Rect(cv::Point(static_cast<int>(std::floor(std::max(-1.0, left))),
                                   static_cast<int>(std::floor(std::max(-1.0, top)))),
                         cv::Point(static_cast<int>(std::ceil(std::min(1e7, right))) + 1,
                                   static_cast<int>(std::ceil(std::min(1e7, bottom))) + 1)) &
                whole;
    layer.alpha = cv::Mat::zeros(layer.box.size(), CV_32FC1);
    for (const PathPoint& pt : points) {
        const double reach = pt.halfWidth + softness;
        const int x0 = std::max(layer.box.x, static_cast<int>(std::floor(pt.p.x - reach)));
        const int x1 = std::min(layer.box.br().x - 1, static_cast<int>(std::ceil(pt.p.x + reach)));
        const int y0 = std::max(layer.box.y, static_cast<int>(std::floor(pt.p.y - reach)));
        const int y1 = std::min(layer.box.br().y - 1, static_cast<int>(std::ceil(pt.p.y + reach)));
        for (int y = y0; y <= y1; ++y) {
            auto* row = layer.alpha.ptr<float>(y - layer.box.y);
            for (int x = x0; x <= x1; ++x) {
                const double d = std::hypot(x - pt.p.x, y - pt.p.y);
                // Linear ramp centred on the disc's edge: with half width 2 and softness 1 the
                // cover is 1 up to distance 1.5, 0.5 at 2 and 0 from 2.5. softness is the divisor
                // and must be above 0.
                const double cover =
                    std::clamp((pt.halfWidth + 0.5 * softness - d) / softness, 0.0, 1.0);
                float& a = row[x - layer.box.x];
                // Neighbouring discs overlap heavily, so adding their pulls would drive a faint
                // stroke to full opacity; the maximum keeps it at the points' own opacity.
                a = std::max(a, static_cast<float>(cover * pt.opacity));
            }
        }
    }
    return layer;
}

// A smooth factor in [1 - depth, 1] that wanders along a path (two sines, random phases).
struct Wander {
    double f1, f2, p1, p2, depth;
    static Wander make(Random& rng, double depth, double cyclesMin, double cyclesMax) {
        // A braced list is evaluated left to right, so these four draws have a fixed order, unlike
        // function arguments.
        return {rng.uniform(cyclesMin, cyclesMax), rng.uniform(cyclesMin, cyclesMax),
                rng.uniform(0.0, 2.0 * kPi), rng.uniform(0.0, 2.0 * kPi), depth};
    }
    double at(double t) const {
        const double s = 0.6 * std::sin(2.0 * kPi * f1 * t + p1) +
                         0.4 * std::sin(2.0 * kPi * f2 * t + p2);  // in [-1, 1]
        // With depth 0.3, s = 1 gives 1, s = 0 gives 0.85 and s = -1 gives 0.7.
        return 1.0 - depth * 0.5 * (1.0 - s);
    }
};

// A straight, bowed or wavy path from a random centre at a random angle.
struct Path {
    cv::Point2d a, b, normal;
    double length, bow, waveAmp, waveCycles, wavePhase;
    cv::Point2d at(double t) const {
        // The bow is a parabola, 0 at both ends and `bow` at t = 0.5; a bow of 10 gives 7.5 at t =
        // 0.25. The wave is added on top and can shift the ends too.
        const double off =
            bow * 4.0 * t * (1.0 - t) + waveAmp * std::sin(2.0 * kPi * waveCycles * t + wavePhase);
        return a + (b - a) * t + normal * off;
    }
};

Path randomPath(Random& rng, cv::Size size, double lengthMin, double lengthMax) {
    // Separate statements: the order of the draws must not depend on the compiler.
    const double cx = rng.uniform(0.0, size.width);
    const double cy = rng.uniform(0.0, size.height);
    const cv::Point2d centre(cx, cy);
    const double angle = rng.uniform(0.0, kPi);
    const double length = rng.uniform(lengthMin, lengthMax);
    const cv::Point2d dir(std::cos(angle), std::sin(angle));
    // Value-initialised, so bow and wave are 0 and the path stays straight until the caller sets
    // them.
    Path path{};
    path.a = centre - dir * (0.5 * length);
    path.b = centre + dir * (0.5 * length);
    path.normal = {-dir.y, dir.x};
    path.length = length;
    return path;
}

cv::Vec3f tintedTone(Random& rng, double level, double maxCast) {
    // Old prints are rarely neutral: a small warm or cool cast on the defect's tone.
    const double cast = rng.uniform(-maxCast, maxCast);
    return {static_cast<float>(std::clamp(level - cast, 0.0, 255.0)), static_cast<float>(level),
            static_cast<float>(std::clamp(level + cast, 0.0, 255.0))};
}

cv::Vec3f lightTone(Random& rng, const DamageStyle& s) {
    return tintedTone(rng, rng.uniform(205.0, 255.0), s.toneCastMax);
}
cv::Vec3f darkTone(Random& rng, const DamageStyle& s) {
    return tintedTone(rng, rng.uniform(0.0, 50.0), s.toneCastMax);
}

Layer scratch(Random& rng, cv::Size size, const DamageStyle& s) {
    const double side = std::min(size.width, size.height);
    Path path = randomPath(rng, size, 0.2 * side, 0.8 * side);
    if (rng.chance(0.5)) path.bow = rng.uniform(-0.06, 0.06) * path.length;
    const double halfWidth = 0.5 * rng.uniform(s.scratchWidthMin, s.scratchWidthMax);
    const double opacity = rng.uniform(s.scratchOpacityMin, s.scratchOpacityMax);
    const Wander fade = Wander::make(rng, 0.3, 0.5, 3.0);
    const Wander thin = Wander::make(rng, 0.3, 0.5, 2.0);
    const cv::Vec3f tone = rng.chance(0.6) ? lightTone(rng, s) : darkTone(rng, s);
    std::vector<PathPoint> points;
    // About four points per pixel of length, so the discs merge into a line. The minimum of 2
    // keeps the division by `steps` valid for very short paths.
    const int steps = std::max(2, static_cast<int>(path.length * 4.0));
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        // Below half width 0.5 the one-pixel ramp would not reach full cover even at the centre:
        // 0.35 would peak at 0.85.
        points.push_back({path.at(t), std::max(0.5, halfWidth * thin.at(t)), opacity * fade.at(t)});
    }
    return strokeLayer(size, points, 1.0, tone);
}

Layer speck(Random& rng, cv::Size size, const DamageStyle& s) {
    const double cx = rng.uniform(0.0, size.width);
    const double cy = rng.uniform(0.0, size.height);
    const cv::Point2d centre(cx, cy);
    const double radius = rng.uniform(s.speckRadiusMin, s.speckRadiusMax);
    const double opacity = rng.uniform(s.speckOpacityMin, s.speckOpacityMax);
    const double softness = rng.uniform(1.0, 2.0);
    // A lumpy outline: the radius swings with the angle.
    const double lobes = std::floor(rng.uniform(2.0, 5.0));
    const double lobePhase = rng.uniform(0.0, 2.0 * kPi);
    const double lobeDepth = rng.uniform(0.0, 0.25);
    Layer layer;
    layer.tone = rng.chance(0.5) ? lightTone(rng, s) : darkTone(rng, s);
    const int reach = static_cast<int>(std::ceil(radius * (1.0 + lobeDepth) + softness));
    const cv::Point c(static_cast<int>(std::floor(centre.x)),
                      static_cast<int>(std::floor(centre.y)));
    // The centre may lie almost a pixel right of or below c, so the box runs from c - reach to c +
    // reach + 1, which takes 2 * reach + 2 pixels.
    layer.box = cv::Rect(c.x - reach, c.y - reach, 2 * reach + 2, 2 * reach + 2) &
                cv::Rect(0, 0, size.width, size.height);
    layer.alpha = cv::Mat::zeros(layer.box.size(), CV_32FC1);
    for (int y = layer.box.y; y < layer.box.br().y; ++y) {
        for (int x = layer.box.x; x < layer.box.br().x; ++x) {
            const double dx = x - centre.x, dy = y - centre.y;
            const double r =
                radius * (1.0 + lobeDepth * std::sin(lobes * std::atan2(dy, dx) + lobePhase));
            const double cover =
                std::clamp((r + 0.5 * softness - std::hypot(dx, dy)) / softness, 0.0, 1.0);
            layer.alpha.at<float>(y - layer.box.y, x - layer.box.x) =
                static_cast<float>(cover * opacity);
        }
    }
    return layer;
}

// A fold: a long wavy band of light with a softer shadow along one side.
std::vector<Layer> crease(Random& rng, cv::Size size, const DamageStyle& s) {
    const double side = std::min(size.width, size.height);
    Path path = randomPath(rng, size, 0.4 * side, 1.0 * side);
    path.bow = rng.uniform(-0.04, 0.04) * path.length;
    path.waveAmp = rng.uniform(0.5, 2.0);
    // One wave takes 100 to 300 pixels whatever the length: a 600 pixel crease that draws 200 has
    // 3 waves.
    path.waveCycles = path.length / rng.uniform(100.0, 300.0);
    path.wavePhase = rng.uniform(0.0, 2.0 * kPi);
    const double halfWidth = 0.5 * rng.uniform(s.creaseWidthMin, s.creaseWidthMax);
    const double opacity = rng.uniform(s.creaseOpacityMin, s.creaseOpacityMax);
    const double shadowHalf = halfWidth * rng.uniform(0.4, 0.8);
    const double shadowOpacity = opacity * rng.uniform(0.5, 0.9);
    const double shadowSide = rng.chance(0.5) ? 1.0 : -1.0;
    const Wander fade = Wander::make(rng, 0.3, 0.5, 2.5);
    const cv::Vec3f light = lightTone(rng, s);
    const cv::Vec3f dark = darkTone(rng, s);
    std::vector<PathPoint> band, shadow;
    const int steps = std::max(2, static_cast<int>(path.length * 4.0));
    const double dt = 1.0 / steps;
    for (int i = 0; i <= steps; ++i) {
        const double t = i * dt;
        const cv::Point2d p = path.at(t);
        // Central difference, one-sided at the ends where t is clamped. path.normal belongs to the
        // straight chord, so the shadow needs this local normal to follow the bends.
        cv::Point2d tangent = path.at(std::min(1.0, t + dt)) - path.at(std::max(0.0, t - dt));
        tangent *= 1.0 / std::max(1e-9, std::hypot(tangent.x, tangent.y));
        const cv::Point2d normal(-tangent.y, tangent.x);
        band.push_back({p, halfWidth, opacity * fade.at(t)});
        // Half a pixel separates the nominal edges: halfWidth 2 and shadowHalf 1 put the shadow's
        // centre 3.5 from the crease line, so it spans 2.5 to 4.5.
        shadow.push_back({p + normal * (shadowSide * (halfWidth + shadowHalf + 0.5)), shadowHalf,
                          shadowOpacity * fade.at(t)});
    }
    return {strokeLayer(size, band, 1.5, light), strokeLayer(size, shadow, 2.0, dark)};
}

// Works in place, so layer order matters: w = 0.5 over a pixel at 100 with tone 230 gives 165, and
// a later layer starts from there. The box must lie inside `image`, so layers have to be made for
// its size.
void blend(cv::Mat& image, const Layer& layer) {
    for (int y = layer.box.y; y < layer.box.br().y; ++y) {
        auto* px = image.ptr<cv::Vec3f>(y);
        const auto* a = layer.alpha.ptr<float>(y - layer.box.y);
        for (int x = layer.box.x; x < layer.box.br().x; ++x) {
            const float w = a[x - layer.box.x];
            if (w > 0.0f) px[x] += w * (layer.tone - px[x]);
        }
    }
}

}  // namespace

DamagedPhoto addSyntheticDamage(const cv::Mat& clean, std::uint32_t seed,
                                const DamageStyle& style) {
    if (clean.empty() || clean.type() != CV_8UC3)
        throw std::invalid_argument("addSyntheticDamage: needs a non-empty CV_8UC3 photo");
    Random rng(seed);
    const cv::Size size = clean.size();
    // A 480 x 360 photo has 0.1728 megapixels, so the default 24 scratches per megapixel become
    // 4.15 expected ones.
    const double megapixels = static_cast<double>(clean.total()) / 1.0e6;
    cv::Mat work;
    clean.convertTo(work, CV_32FC3);

    // Creases first: scratches and dust of later years lie on top of a fold.
    const int creases = rng.count(style.creasesPerMegapixel * megapixels);
    for (int i = 0; i < creases; ++i)
        for (const Layer& layer : crease(rng, size, style)) blend(work, layer);
    const int scratches = rng.count(style.scratchesPerMegapixel * megapixels);
    for (int i = 0; i < scratches; ++i) blend(work, scratch(rng, size, style));
    const int specks = rng.count(style.specksPerMegapixel * megapixels);
    for (int i = 0; i < specks; ++i) blend(work, speck(rng, size, style));

    DamagedPhoto out;
    work.convertTo(out.photo, CV_8UC3);
    cv::Mat diff;
    // Compares the rounded result instead of using alpha, so damage close to the ground's tone is
    // left out: 200 pulled to 205 differs by 5, below the default threshold.
    cv::absdiff(out.photo, clean, diff);
    std::vector<cv::Mat> planes;
    cv::split(diff, planes);
    cv::Mat most = cv::max(cv::max(planes[0], planes[1]), planes[2]);
    out.truth = most > style.truthThreshold;
    return out;
}

}  // namespace lumora::service
