// make_app_art: draws the desktop window's artwork from the photos kept in the repository.
//   make_app_art sparkle OUTDIR                      14 RGBA frames of the header badge
//   make_app_art icon OUT.png SIZE                   the application icon
//   make_app_art pair BEFORE AFTER THUMB LARGE [--mode split|after]
//                                                    the two catalogue images of one effect
//   make_app_art grey IN OUT                         the photo in grey
//   make_app_art soften IN OUT FACTOR [--nearest]    shrunk by FACTOR and enlarged back
//   make_app_art crop IN OUT X Y W H                 a part of a photo
//   make_app_art disc-mask W H CX CY R OUT           a white disc on black
// Usage mistakes exit with 2, unreadable or unwritable files with 1.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

// OpenCV's headers trip C++20's enum arithmetic warning; they are not ours to fix.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Not derived from std::exception, so main needs a separate handler for it; that handler prints
// the text and exits with 2.
struct UsageError {
    std::string usage;
};
// Holds the whole message; main only puts the program name before it and exits with 1.
struct FileError {
    std::string message;
};

const char* const kUsageAll =
    "make_app_art sparkle OUTDIR | icon OUT.png SIZE | pair BEFORE AFTER THUMB LARGE "
    "[--mode split|after] | grey IN OUT | soften IN OUT FACTOR [--nearest] | "
    "crop IN OUT X Y W H | disc-mask W H CX CY R OUT";

// ---------------------------------------------------------------------------------------------
// Arguments and files

long wholeNumber(const std::string& text, long lo, long hi, const char* usage) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "12px" leaves end on the 'p' and is
    // refused. Empty text needs its own test because end is then already at the terminator. A
    // number too big for long comes back as the largest long and fails the range test.
    if (text.empty() || *end != '\0' || v < lo || v > hi) throw UsageError{usage};
    return v;
}

// Same whole-text rule as wholeNumber. strtod also accepts "nan", which would slip through both
// range comparisons, hence the isfinite test.
double realNumber(const std::string& text, double lo, double hi, const char* usage) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < lo || v > hi)
        throw UsageError{usage};
    return v;
}

// 8-bit BGR, or BGRA when the file has alpha.
cv::Mat readPhoto(const std::string& path) {
    // Checked first so that a missing file gives our one line and not OpenCV's warning too.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw FileError{"cannot read " + path};
    cv::Mat m;
    try {
        m = cv::imread(path, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        // Dropping any partial image lets a decoding exception and a plain failed read share the
        // empty test below.
        m.release();
    }
    if (m.empty()) throw FileError{"cannot read " + path};
    // Each depth is scaled so that full white becomes 255: 65535 / 257 = 255 exactly, and
    // floating-point files are taken to run from 0 to 1.
    if (m.depth() == CV_16U)
        m.convertTo(m, CV_8U, 1.0 / 257.0);
    else if (m.depth() == CV_32F || m.depth() == CV_64F)
        m.convertTo(m, CV_8U, 255.0);
    else if (m.depth() != CV_8U)
        m.convertTo(m, CV_8U);
    if (m.channels() == 1) {
        cv::cvtColor(m, m, cv::COLOR_GRAY2BGR);
    } else if (m.channels() == 2) {
        // Two channels are taken as grey and alpha: the grey is repeated for blue, green and red,
        // and alpha goes last.
        std::vector<cv::Mat> ch;
        cv::split(m, ch);
        cv::merge(std::vector<cv::Mat>{ch[0], ch[0], ch[0], ch[1]}, m);
    }
    return m;
}

// imwrite can fail by returning false or by throwing, for example when no encoder matches the
// extension; callers see a FileError in both cases.
void writeImage(const std::string& path, const cv::Mat& image,
                const std::vector<int>& params = {}) {
    bool ok = false;
    try {
        ok = cv::imwrite(path, image, params);
    } catch (const cv::Exception&) {
        ok = false;
    }
    if (!ok) throw FileError{"cannot write " + path};
}

const std::vector<int> kJpeg90 = {cv::IMWRITE_JPEG_QUALITY, 90};
// Level 9 trades time for the smallest file; the pixels are the same at any level.
const std::vector<int> kPng = {cv::IMWRITE_PNG_COMPRESSION, 9};

// Intermediate photos: PNG stays lossless, JPEG gets the catalogue's quality.
const std::vector<int>& paramsFor(const std::string& path) {
    // Lower-casing makes "OUT.PNG" count as PNG. The unsigned char cast is needed because tolower
    // is undefined for negative values. Every other extension, or none, gets the JPEG settings.
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png" ? kPng : kJpeg90;
}

// ---------------------------------------------------------------------------------------------
// Premultiplied float BGRA: resampling and layering without dark fringes at soft edges.

cv::Mat premultiplied(const cv::Mat& photo) {
    // With four channels this shares the caller's pixels, which is harmless because convertTo
    // writes into a new matrix before anything is changed.
    cv::Mat bgra;
    if (photo.channels() == 4)
        bgra = photo;
    else
        cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
    cv::Mat f;
    bgra.convertTo(f, CV_32FC4, 1.0 / 255.0);
    // Half-transparent white (1, 1, 1, 0.5) becomes (0.5, 0.5, 0.5, 0.5), so a fully transparent
    // pixel carries no colour into its neighbours when averaged.
    f.forEach<cv::Vec4f>([](cv::Vec4f& p, const int*) {
        p[0] *= p[3];
        p[1] *= p[3];
        p[2] *= p[3];
    });
    return f;
}

// Straight-alpha 8-bit BGRA, as PNG stores it.
cv::Mat straightBgra(const cv::Mat& premul) {
    // Copying a cv::Mat shares its pixels even through a const reference, so the in-place division
    // below needs a real clone.
    cv::Mat f = premul.clone();
    f.forEach<cv::Vec4f>([](cv::Vec4f& p, const int*) {
        const float a = std::clamp(p[3], 0.0f, 1.0f);
        // Undoes the premultiplication: 0.5 at alpha 0.5 returns to 1. Where alpha is practically
        // zero the quotient would be meaningless, so the colour is set to black.
        for (int c = 0; c < 3; ++c) p[c] = a > 1e-6f ? std::clamp(p[c] / a, 0.0f, 1.0f) : 0.0f;
        p[3] = a;
    });
    cv::Mat out;
    f.convertTo(out, CV_8UC4, 255.0);
    return out;
}

// Cubic enlarging can overshoot; keep colour within [0, alpha].
void clampPremultiplied(cv::Mat& premul) {
    premul.forEach<cv::Vec4f>([](cv::Vec4f& p, const int*) {
        p[3] = std::clamp(p[3], 0.0f, 1.0f);
        for (int c = 0; c < 3; ++c) p[c] = std::clamp(p[c], 0.0f, p[3]);
    });
}

// Area averaging is used only when neither side grows; narrower but taller still counts as
// enlarging and takes the cubic, clamped branch. An equal size returns a clone, so the result
// never shares pixels with the input.
cv::Mat resized(const cv::Mat& premul, cv::Size size) {
    if (premul.size() == size) return premul.clone();
    const bool shrinking = size.width <= premul.cols && size.height <= premul.rows;
    cv::Mat out;
    cv::resize(premul, out, size, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_CUBIC);
    if (!shrinking) clampPremultiplied(out);
    return out;
}

// src over dst, both premultiplied, src scaled by coverage (CV_32F, 0..1).
void layer(cv::Mat& dst, const cv::Mat& src, const cv::Mat& coverage) {
    // The loop looks up src and coverage at dst's positions, so all three must have the same size.
    CV_Assert(dst.size() == src.size() && dst.size() == coverage.size());
    dst.forEach<cv::Vec4f>([&](cv::Vec4f& d, const int* pos) {
        const float k = coverage.at<float>(pos[0], pos[1]);
        if (k <= 0.0f) return;
        // Coverage scales colour and alpha together. Opaque white at coverage 0.25 over opaque
        // black gives s = 0.25 in all four channels, then colour 0.25 and alpha 0.25 + 0.75 = 1.
        const cv::Vec4f s = src.at<cv::Vec4f>(pos[0], pos[1]) * k;
        d = s + d * (1.0f - s[3]);
    });
}

// A flat premultiplied colour; bgr in 0..255.
cv::Mat flat(cv::Size size, cv::Scalar bgr, float alpha = 1.0f) {
    return cv::Mat(
        size, CV_32FC4,
        cv::Scalar(bgr[0] / 255.0 * alpha, bgr[1] / 255.0 * alpha, bgr[2] / 255.0 * alpha, alpha));
}

// Turns a 0..255 mask into the 0..1 floats that layer expects.
cv::Mat coverageOf(const cv::Mat& mask8) {
    cv::Mat f;
    mask8.convertTo(f, CV_32F, 1.0 / 255.0);
    return f;
}

// ---------------------------------------------------------------------------------------------
// Sparkles: a four-pointed star whose sides curve inwards, |x/rx|^p + |y/ry|^p <= 1, with a
// soft gold glow. Drawn on a supersampled canvas and averaged down, which anti-aliases it.

struct Sparkle {
    // In pixels of the canvas being drawn on; makeSparkles multiplies its frame positions by
    // kSuper before drawing.
    cv::Point2f centre;
    float radius;      // of the vertical points; the horizontal ones are a bit shorter
    float rotation;    // radians
    float brightness;  // 0..1
};

const cv::Vec3f kCoreBgr(0.90f, 0.98f, 1.00f);  // warm white
const cv::Vec3f kTipBgr(0.38f, 0.80f, 1.00f);   // gold
const cv::Vec3f kGlowBgr(0.30f, 0.72f, 1.00f);

// Gives 0 at the centre, 1 on the outline and more outside. The exponent 0.5 bends the sides
// inwards: with radius 10 the points are at (0, 10) and (7.8, 0), while (1.95, 2.5) already lies
// on the outline, since 0.5 + 0.5 = 1.
float starField(float x, float y, float radius) {
    constexpr float p = 0.5f;
    const float u = std::abs(x) / (radius * 0.78f);
    const float v = std::abs(y) / radius;
    return std::pow(u, p) + std::pow(v, p);
}

void drawSparkle(cv::Mat& canvas, const Sparkle& s, float glowStrength = 0.45f) {
    // Besides skipping invisible stars, this keeps sigma and the divisors in starField above zero.
    if (s.radius <= 0.5f || s.brightness <= 0.0f) return;
    // The box is a little larger than the longest point and is cut to the canvas; a star wholly
    // outside gives an empty range and draws nothing.
    const float reach = s.radius * 1.1f;
    const int x0 = std::max(0, static_cast<int>(std::floor(s.centre.x - reach)));
    const int x1 = std::min(canvas.cols - 1, static_cast<int>(std::ceil(s.centre.x + reach)));
    const int y0 = std::max(0, static_cast<int>(std::floor(s.centre.y - reach)));
    const int y1 = std::min(canvas.rows - 1, static_cast<int>(std::ceil(s.centre.y + reach)));
    const float cs = std::cos(s.rotation), sn = std::sin(s.rotation);
    // At the reach, 1.1 / 0.30 = 3.67 sigma, a strength of 0.45 leaves about 0.0005, less than
    // half an 8-bit step.
    const float sigma = s.radius * 0.30f;
    for (int y = y0; y <= y1; ++y) {
        auto* row = canvas.ptr<cv::Vec4f>(y);
        for (int x = x0; x <= x1; ++x) {
            // Distances are measured from the pixel's middle, hence the 0.5, and then turned back
            // by the star's rotation so that starField can work on upright axes.
            const float dx = static_cast<float>(x) + 0.5f - s.centre.x;
            const float dy = static_cast<float>(y) + 0.5f - s.centre.y;
            const float lx = cs * dx + sn * dy;
            const float ly = -sn * dx + cs * dy;
            cv::Vec4f& d = row[x];
            // The glow fades to nothing well inside the reach, so the box edge never shows.
            const float g = glowStrength * s.brightness *
                            std::exp(-(lx * lx + ly * ly) / (2.0f * sigma * sigma));
            if (g > 1e-4f) {
                const cv::Vec4f src(kGlowBgr[0] * g, kGlowBgr[1] * g, kGlowBgr[2] * g, g);
                d = src + d * (1.0f - g);
            }
            const float f = starField(lx, ly, s.radius);
            // The body goes over the glow just laid. Up to f = 0.30 it is pure core colour; from
            // there a smoothstep leads to the tip colour at the outline. For f = 0.65, t is 0.5
            // and the two are mixed equally.
            if (f <= 1.0f) {
                const float t = std::clamp((f - 0.30f) / 0.70f, 0.0f, 1.0f);
                const float tip = t * t * (3.0f - 2.0f * t);
                const cv::Vec3f c = kCoreBgr * (1.0f - tip) + kTipBgr * tip;
                // Brightness serves as opacity, so a dim star lets the glow and the background
                // through. The edge is hard here and softens only when the canvas is reduced.
                const float a = s.brightness;
                const cv::Vec4f src(c[0] * a, c[1] * a, c[2] * a, a);
                d = src + d * (1.0f - a);
            }
        }
    }
}

// Canvases are four times as wide and high as the output, so each final pixel averages 16 samples.
// Memory grows with the square: a 2048 icon needs an 8192 x 8192 float canvas, 1 GiB for each
// four-channel layer.
constexpr int kSuper = 4;

void makeSparkles(const std::string& outDir) {
    constexpr int frames = 14;
    constexpr int size = 96;
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    // The error code from create_directories is not looked at; what counts is whether a directory
    // is there afterwards, which also covers one that already existed.
    if (!std::filesystem::is_directory(outDir)) throw FileError{"cannot create " + outDir};
    for (int k = 0; k < frames; ++k) {
        // Every wave below has a whole number of periods in the 14 frames: the loop is seamless.
        const float th = 2.0f * kPi * static_cast<float>(k) / frames;
        // Swings between 0 and 1. The cycle count is an int so that a fractional number of
        // periods, which would make the loop jump, cannot be passed.
        auto wave = [&](int cycles, float phase) {
            return 0.5f + 0.5f * std::sin(static_cast<float>(cycles) * th + phase);
        };
        // Different phases keep the three stars from peaking together. In frame 0, big is 0.5, so
        // the large star's radius is 28 * (0.74 + 0.13) = 24.36.
        const float big = wave(1, 0.0f);
        const float mid = wave(2, 2.2f);
        const float small = wave(1, 3.6f);
        // Positions and radii are in pixels of the 96-pixel frame. The constant part of each
        // factor keeps a star from vanishing: the smallest radius is 10 * 0.20 = 2, or 8 on the
        // canvas.
        const std::vector<Sparkle> stars = {
            {{44.0f, 52.0f},
             28.0f * (0.74f + 0.26f * big),
             0.10f * std::sin(th),
             0.80f + 0.20f * big},
            {{75.0f, 21.0f}, 15.0f * (0.30f + 0.70f * mid), 0.0f, 0.45f + 0.55f * mid},
            {{19.0f, 79.0f}, 10.0f * (0.20f + 0.80f * small), 0.0f, 0.35f + 0.65f * small},
        };
        // A new transparent canvas for each frame, since drawing only adds to what is there.
        cv::Mat canvas(size * kSuper, size * kSuper, CV_32FC4, cv::Scalar::all(0));
        for (const Sparkle& s : stars)
            drawSparkle(canvas, {s.centre * static_cast<float>(kSuper), s.radius * kSuper,
                                 s.rotation, s.brightness});
        cv::Mat frame;
        cv::resize(canvas, frame, {size, size}, 0, 0, cv::INTER_AREA);
        char name[32];
        // Two digits keep the names, frame00.png to frame13.png, in playing order when sorted.
        std::snprintf(name, sizeof name, "frame%02d.png", k);
        writeImage((std::filesystem::path(outDir) / name).string(), straightBgra(frame), kPng);
    }
}

// ---------------------------------------------------------------------------------------------
// The icon: a rounded square in a purple-to-blue gradient, a small instant print with a
// mountain view, and a sparkle by the print's corner.

std::vector<cv::Point> roundedRectPolygon(cv::Point2f centre, cv::Size2f size, float radius,
                                          float angle) {
    std::vector<cv::Point2f> local;
    // The arc centres sit one radius in from each side, so the radius must not exceed half the
    // shorter side.
    const float hx = size.width / 2 - radius, hy = size.height / 2 - radius;
    const cv::Point2f corners[4] = {{hx, -hy}, {hx, hy}, {-hx, hy}, {-hx, -hy}};
    // Corners go clockwise from the top right, and each start angle must match its corner: the
    // first arc runs from straight up to straight right. Each arc has 17 points; the straight
    // sides appear when the last point of one arc is joined to the first of the next.
    for (int c = 0; c < 4; ++c) {
        const float start = -kPi / 2 + static_cast<float>(c) * kPi / 2;
        for (int i = 0; i <= 16; ++i) {
            const float a = start + kPi / 2 * static_cast<float>(i) / 16;
            local.push_back(corners[c] + radius * cv::Point2f(std::cos(a), std::sin(a)));
        }
    }
    // Turns about the shape's own centre before moving it into place. With y pointing down, a
    // positive angle is clockwise on screen. Points are rounded to whole pixels, a quarter of a
    // final pixel at this scale.
    const float cs = std::cos(angle), sn = std::sin(angle);
    std::vector<cv::Point> out;
    for (const auto& p : local)
        out.emplace_back(cvRound(centre.x + cs * p.x - sn * p.y),
                         cvRound(centre.y + sn * p.x + cs * p.y));
    return out;
}

// LINE_8 leaves a hard edge of 0 or 255; smoothing comes from the later reduction.
cv::Mat polygonMask(cv::Size size, const std::vector<cv::Point>& poly) {
    cv::Mat m(size, CV_8U, cv::Scalar(0));
    cv::fillPoly(m, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(255), cv::LINE_8);
    return m;
}

// Two-colour gradient (bgr 0..255), premultiplied, opaque; t runs along `direction`.
cv::Mat gradient(cv::Size size, cv::Scalar from, cv::Scalar to, cv::Point2f direction) {
    cv::Mat g(size, CV_32FC4);
    // len is how far the dot product with direction ranges over the image and offset is its lowest
    // value, so t runs from 0 in one corner to 1 in the opposite one. For (0.55, 1) on a square,
    // the bottom left gets 1 / 1.55 = 0.65. The direction need not have length 1 but must not be
    // zero.
    const float len = std::abs(direction.x) * static_cast<float>(size.width) +
                      std::abs(direction.y) * static_cast<float>(size.height);
    const float offset = std::min(0.0f, direction.x) * static_cast<float>(size.width) +
                         std::min(0.0f, direction.y) * static_cast<float>(size.height);
    g.forEach<cv::Vec4f>([&](cv::Vec4f& p, const int* pos) {
        const float t = std::clamp((direction.x * static_cast<float>(pos[1]) +
                                    direction.y * static_cast<float>(pos[0]) - offset) /
                                       len,
                                   0.0f, 1.0f);
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<float>((from[c] * (1.0f - t) + to[c] * t) / 255.0);
        p[3] = 1.0f;
    });
    return g;
}

// Paints back to front: square shadow, square, sheen, print shadow, print, window, scene, sparkle.
// Lengths are fractions of u, so the proportions hold at every size, and changing the order of the
// layer calls changes what hides what.
void makeIcon(const std::string& out, int size) {
    const int n = size * kSuper;
    const cv::Size area(n, n);
    const float u = static_cast<float>(n);  // one icon width
    cv::Mat canvas(area, CV_32FC4, cv::Scalar::all(0));

    // Base: soft shadow, then the gradient square with a faint sheen at the top.
    const auto square =
        roundedRectPolygon({0.5f * u, 0.5f * u}, {0.88f * u, 0.88f * u}, 0.2f * u, 0.0f);
    const cv::Mat squareMask = polygonMask(area, square);
    {
        cv::Mat shadow;
        cv::Mat shifted = cv::Mat::zeros(area, CV_8U);
        const int dy = cvRound(0.018f * u);
        // Copies all but the last dy rows to dy rows lower, which moves the shape down without
        // reading or writing outside the mask.
        squareMask(cv::Rect(0, 0, n, n - dy)).copyTo(shifted(cv::Rect(0, dy, n, n - dy)));
        // A zero kernel size makes OpenCV derive it from sigma, so the blur grows with the icon.
        cv::GaussianBlur(coverageOf(shifted), shadow, {0, 0}, 0.014 * u);
        layer(canvas, flat(area, {30, 10, 20}, 0.45f), shadow);
    }
    const cv::Mat squareCov = coverageOf(squareMask);
    layer(canvas, gradient(area, {150, 32, 84}, {232, 120, 44}, {0.55f, 1.0f}), squareCov);
    {
        const cv::Mat sheen = flat(area, {255, 255, 255});
        cv::Mat fade(area, CV_32F);
        fade.forEach<float>([&](float& v, const int* pos) {
            // White at 10% in the top row, falling to nothing at 55% of the height; halfway there,
            // at 0.275u, it is 5%.
            v = 0.10f * std::clamp(1.0f - static_cast<float>(pos[0]) / (0.55f * u), 0.0f, 1.0f);
        });
        // Multiplying by the square's coverage keeps the sheen off the transparent corners.
        cv::multiply(fade, squareCov, fade);
        layer(canvas, sheen, fade);
    }

    // The print, tilted a little, with its wider bottom margin.
    const cv::Point2f printCentre(0.445f * u, 0.58f * u);
    // Negative, so the print leans to the left.
    const float tilt = -7.0f * kPi / 180.0f;
    const cv::Size2f printSize(0.50f * u, 0.52f * u);
    const float cs = std::cos(tilt), sn = std::sin(tilt);
    // Uses the same rotation as roundedRectPolygon, so points placed through it stay in line with
    // the tilted print and window.
    auto onPrint = [&](float x, float y) {  // print-local (centre origin) to canvas
        return cv::Point(cvRound(printCentre.x + cs * x - sn * y),
                         cvRound(printCentre.y + sn * x + cs * y));
    };
    cv::Mat printMask =
        polygonMask(area, roundedRectPolygon(printCentre, printSize, 0.035f * u, tilt));
    // The border is equal on three sides and 0.12u at the bottom, leaving a window of 0.50 - 0.09
    // = 0.41u by 0.52 - 0.045 - 0.12 = 0.355u.
    const float border = 0.045f * u;
    const float winW = printSize.width - 2 * border;
    const float winH = printSize.height - border - 0.12f * u;
    // The wide bottom margin pushes the window's middle above the print's: -0.26 + 0.045 + 0.1775
    // = -0.0375u.
    const cv::Point2f winLocal(0.0f, -printSize.height / 2 + border + winH / 2);
    const cv::Point winCentre = onPrint(winLocal.x, winLocal.y);
    const cv::Mat windowMask = polygonMask(
        area, roundedRectPolygon(cv::Point2f(winCentre), {winW, winH}, 0.012f * u, tilt));

    // The sparkle sits clear of the print's corner so both still read at 48 px.
    const Sparkle spark{{0.75f * u, 0.26f * u}, 0.165f * u, 0.0f, 1.0f};
    const cv::Mat printCov = coverageOf(printMask);
    {
        cv::Mat drop;
        // Must be laid before the print, which then covers all of it but the soft rim that sticks
        // out.
        cv::GaussianBlur(printCov, drop, {0, 0}, 0.012 * u);
        cv::Mat shifted = cv::Mat::zeros(area, CV_32F);
        const int dy = cvRound(0.012f * u);
        drop(cv::Rect(0, 0, n, n - dy)).copyTo(shifted(cv::Rect(0, dy, n, n - dy)));
        layer(canvas, flat(area, {60, 10, 30}, 0.35f), shifted);
    }
    layer(canvas, flat(area, {252, 246, 246}), printCov);

    // Kept for the rest of the scene, because clipped multiplies by it.
    const cv::Mat windowCov = coverageOf(windowMask);
    layer(canvas, gradient(area, {255, 196, 150}, {250, 226, 214}, {0.0f, 1.0f}), windowCov);

    // Sun and two hills, clipped to the window.
    const float left = -winW / 2, right = winW / 2;
    const float top = winLocal.y - winH / 2, bottom = winLocal.y + winH / 2;
    auto clipped = [&](const cv::Mat& mask) {
        cv::Mat c = coverageOf(mask);
        // The product is zero wherever either mask is. The cv::Mat around it makes the lambda
        // return finished pixels instead of a lazy OpenCV expression.
        return cv::Mat(c.mul(windowCov));
    };
    {
        cv::Mat sun(area, CV_8U, cv::Scalar(0));
        cv::circle(sun, onPrint(left + 0.30f * winW, top + 0.30f * winH), cvRound(0.045f * u),
                   cv::Scalar(255), cv::FILLED, cv::LINE_8);
        layer(canvas, flat(area, {70, 190, 255}), clipped(sun));
    }
    // The outer corners run 0.02u past the window so that tilt and rounding leave no gap at its
    // edge; the clipping removes the excess.
    const std::vector<cv::Point> farHill = {onPrint(left - 0.02f * u, bottom + 0.02f * u),
                                            onPrint(left - 0.02f * u, bottom - 0.10f * u),
                                            onPrint(left + 0.18f * winW, bottom - 0.42f * winH),
                                            onPrint(left + 0.45f * winW, bottom - 0.05f * winH),
                                            onPrint(right + 0.02f * u, bottom + 0.02f * u)};
    layer(canvas, flat(area, {210, 120, 140}), clipped(polygonMask(area, farHill)));
    // Laid after the far hill so that it overlaps it.
    const std::vector<cv::Point> nearHill = {onPrint(left - 0.02f * u, bottom + 0.02f * u),
                                             onPrint(left + 0.30f * winW, bottom - 0.10f * winH),
                                             onPrint(left + 0.68f * winW, bottom - 0.62f * winH),
                                             onPrint(right + 0.02f * u, bottom - 0.30f * winH),
                                             onPrint(right + 0.02f * u, bottom + 0.02f * u)};
    layer(canvas, flat(area, {150, 50, 100}), clipped(polygonMask(area, nearHill)));

    // Drawn last and not clipped, so its glow may spill over print and square alike.
    drawSparkle(canvas, spark, 0.55f);

    cv::Mat icon;
    // The reduction happens while colours are still premultiplied; only the small result is turned
    // into straight alpha for PNG.
    cv::resize(canvas, icon, {size, size}, 0, 0, cv::INTER_AREA);
    writeImage(out, straightBgra(icon), kPng);
}

// ---------------------------------------------------------------------------------------------
// Catalogue pairs

cv::Rect centreCrop(cv::Size s, double aspect) {
    // Too wide a photo loses its sides, any other its top and bottom. A 1000 x 1000 photo at
    // aspect 1.5 keeps 1000 x 667 starting at y = 166. The minimum of 1 keeps an extremely narrow
    // photo from giving an empty crop.
    if (s.width > s.height * aspect) {
        const int w = std::max(1, static_cast<int>(std::lround(s.height * aspect)));
        return {(s.width - w) / 2, 0, w, s.height};
    }
    const int h = std::max(1, static_cast<int>(std::lround(s.width / aspect)));
    return {0, (s.height - h) / 2, s.width, h};
}

// Light checkerboard so that a cut-out's transparency shows in a JPEG.
cv::Mat checkerboard(cv::Size size) {
    // Squares follow the image height: 13 pixels at 400 and 30 at 900, never under 8.
    const int cell = std::max(8, size.height / 30);
    cv::Mat board(size, CV_32FC4);
    board.forEach<cv::Vec4f>([&](cv::Vec4f& p, const int* pos) {
        const bool odd = ((pos[0] / cell) + (pos[1] / cell)) % 2 != 0;
        const float v = odd ? 0.84f : 1.0f;
        p = cv::Vec4f(v, v, v, 1.0f);
    });
    return board;
}

// The board is opaque, so the result's alpha is s + (1 - s) = 1 everywhere, as toBgr8 requires.
cv::Mat overCheckerboard(const cv::Mat& premul) {
    cv::Mat out = checkerboard(premul.size());
    out.forEach<cv::Vec4f>([&](cv::Vec4f& d, const int* pos) {
        const cv::Vec4f s = premul.at<cv::Vec4f>(pos[0], pos[1]);
        d = s + d * (1.0f - s[3]);
    });
    return out;
}

// Drops alpha without dividing by it, which gives the right colour only for opaque input.
cv::Mat toBgr8(const cv::Mat& opaquePremul) {
    cv::Mat bgra, bgr;
    opaquePremul.convertTo(bgra, CV_8UC4, 255.0);
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// A dark translucent pill with white text, in the corner given by `right`.
void drawLabel(cv::Mat& bgr, const std::string& text, bool right) {
    // Text and pill are tied to the image height so that labels look alike at both sizes: a height
    // of 400 gives scale 0.71 and thickness 2, 900 gives 1.61 and 3.
    const double scale = bgr.rows / 560.0;
    const int thickness = std::max(1, static_cast<int>(std::lround(bgr.rows / 260.0)));
    int baseline = 0;
    const cv::Size ts =
        cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
    const int padY = std::max(4, static_cast<int>(std::lround(ts.height * 0.55)));
    const int h = ts.height + 2 * padY;
    // More than half the height, so the text starts beyond the rounded end.
    const int padX = h / 2 + std::max(2, ts.height / 8);
    const int w = ts.width + 2 * padX;
    const int margin = std::max(6, bgr.rows / 30);
    const int x = right ? bgr.cols - margin - w : margin;
    const int y = margin;

    cv::Mat pill(bgr.size(), CV_8U, cv::Scalar(0));
    const int r = h / 2;
    // The bar spans the two circle centres and the circles form the ends. The extra -1 puts the
    // right circle's last pixel at x + w - 1, inside the pill's width.
    cv::rectangle(pill, cv::Rect(x + r, y, w - 2 * r, h), cv::Scalar(255), cv::FILLED);
    cv::circle(pill, {x + r, y + r}, r, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
    cv::circle(pill, {x + w - r - 1, y + r}, r, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
    constexpr float shade = 0.55f;
    // Two extra pixels on each side take in the circles' smoothed edges, and the limits keep the
    // box inside the image.
    for (int yy = std::max(0, y - 2); yy < std::min(bgr.rows, y + h + 2); ++yy) {
        const uchar* m = pill.ptr<uchar>(yy);
        auto* p = bgr.ptr<cv::Vec3b>(yy);
        for (int xx = std::max(0, x - 2); xx < std::min(bgr.cols, x + w + 2); ++xx) {
            // Under the full mask 45% of the brightness remains, so 200 becomes 90; partly covered
            // edge pixels are darkened in proportion.
            const float k = 1.0f - shade * static_cast<float>(m[xx]) / 255.0f;
            for (int c = 0; c < 3; ++c) p[xx][c] = cv::saturate_cast<uchar>(p[xx][c] * k);
        }
    }
    // Hershey glyphs sit on the baseline; centre the cap height in the pill.
    const cv::Point origin(x + padX, y + padY + ts.height);
    cv::putText(bgr, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(255, 255, 255),
                thickness, cv::LINE_AA);
}

// Left half `before`, right half `after`, split by a thin white line with a faint shadow.
cv::Mat splitView(const cv::Mat& before, const cv::Mat& after) {
    // Both images must be 8-bit BGR of one size: after is cut with the dimensions of before, and
    // rows are accessed as three-byte pixels.
    cv::Mat out = before.clone();
    const int mid = out.cols / 2;
    after(cv::Rect(mid, 0, out.cols - mid, out.rows))
        .copyTo(out(cv::Rect(mid, 0, out.cols - mid, out.rows)));
    // At 600 wide the line takes columns 299 and 300; columns 298 and 301 are dimmed to 70%, 297
    // and 302 to 85%.
    const int line = std::max(2, out.cols / 400);
    const int x0 = mid - line / 2;
    for (int y = 0; y < out.rows; ++y) {
        auto* p = out.ptr<cv::Vec3b>(y);
        for (int s = 1; s <= 2; ++s) {
            const float k = s == 1 ? 0.70f : 0.85f;
            for (const int x : {x0 - s, x0 + line - 1 + s})
                if (x >= 0 && x < out.cols)
                    for (int c = 0; c < 3; ++c) p[x][c] = cv::saturate_cast<uchar>(p[x][c] * k);
        }
        for (int x = x0; x < x0 + line; ++x) p[x] = cv::Vec3b(255, 255, 255);
    }
    // Labels come after the line and its shadow so that nothing is drawn over them.
    drawLabel(out, "Before", false);
    drawLabel(out, "After", true);
    return out;
}

// One crop, computed from before, is applied to both photos so that the halves meet exactly; after
// must therefore have the same size. Without split, before does nothing but set that crop.
cv::Mat catalogueImage(const cv::Mat& before, const cv::Mat& after, cv::Size size, bool split) {
    const cv::Rect crop = centreCrop(before.size(), static_cast<double>(size.width) / size.height);
    const cv::Mat a = toBgr8(overCheckerboard(resized(after(crop), size)));
    if (!split) return a;
    const cv::Mat b = toBgr8(overCheckerboard(resized(before(crop), size)));
    return splitView(b, a);
}

void makePair(const std::string& beforePath, const std::string& afterPath,
              const std::string& thumbPath, const std::string& largePath, bool split) {
    const cv::Mat before = premultiplied(readPhoto(beforePath));
    cv::Mat after = premultiplied(readPhoto(afterPath));
    // Brings after to the size that catalogueImage relies on; if its proportions differ, it is
    // stretched.
    if (after.size() != before.size()) after = resized(after, before.size());
    // Both images start from the full photos because their shapes differ: of a 4000 x 3000 photo
    // the 3:2 thumbnail keeps 4000 x 2667, the 4:3 large image everything.
    writeImage(thumbPath, catalogueImage(before, after, {600, 400}, split), kJpeg90);
    writeImage(largePath, catalogueImage(before, after, {1200, 900}, split), kJpeg90);
}

// ---------------------------------------------------------------------------------------------
// Small helpers that make the illustrated "before" photos and masks

void makeGrey(const std::string& in, const std::string& out) {
    const cv::Mat photo = readPhoto(in);
    cv::Mat bgr = photo;
    // Grey conversion ignores alpha, so transparent areas are first filled with the checkerboard,
    // as in the catalogue images.
    if (photo.channels() == 4) bgr = toBgr8(overCheckerboard(premultiplied(photo)));
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    writeImage(out, grey, paramsFor(out));
}

void makeSoft(const std::string& in, const std::string& out, double factor, bool nearest) {
    const cv::Mat photo = readPhoto(in);
    // A factor of 3 turns 1000 pixels into 333; the minimum of 1 keeps a small photo with a large
    // factor from reaching zero size.
    const cv::Size small(std::max(1, static_cast<int>(std::lround(photo.cols / factor))),
                         std::max(1, static_cast<int>(std::lround(photo.rows / factor))));
    cv::Mat low, back;
    cv::resize(photo, low, small, 0, 0, cv::INTER_AREA);
    // Returning to the exact original size keeps the result aligned with its source. Nearest gives
    // visible blocks, linear a smooth blur.
    cv::resize(low, back, photo.size(), 0, 0, nearest ? cv::INTER_NEAREST : cv::INTER_LINEAR);
    writeImage(out, back, paramsFor(out));
}

void makeCrop(const std::string& in, const std::string& out, cv::Rect r) {
    const cv::Mat photo = readPhoto(in);
    // A crop reaching past the photo comes back smaller from the intersection and is refused, not
    // trimmed, so the output always has the requested size.
    const cv::Rect inside = r & cv::Rect(0, 0, photo.cols, photo.rows);
    if (inside != r)
        throw FileError{in + " is " + std::to_string(photo.cols) + "x" +
                        std::to_string(photo.rows) + ": the crop does not fit"};
    writeImage(out, photo(r).clone(), paramsFor(out));
}

void makeDiscMask(cv::Size size, cv::Point centre, int radius, const std::string& out) {
    cv::Mat mask(size, CV_8U, cv::Scalar(0));
    // The centre may lie outside the image, since OpenCV clips the circle. LINE_8 keeps the mask
    // to pure black and white.
    cv::circle(mask, centre, radius, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    writeImage(out, mask, kPng);
}

// ---------------------------------------------------------------------------------------------

int run(const std::vector<std::string>& a) {
    // Each command checks its arguments before touching files and throws its own usage line; the
    // size tests count the command word too.
    if (a.empty()) throw UsageError{kUsageAll};
    const std::string& cmd = a[0];
    if (cmd == "sparkle") {
        static const char u[] = "make_app_art sparkle OUTDIR";
        if (a.size() != 2) throw UsageError{u};
        makeSparkles(a[1]);
    } else if (cmd == "icon") {
        static const char u[] = "make_app_art icon OUT.png SIZE (16..2048)";
        if (a.size() != 3) throw UsageError{u};
        makeIcon(a[1], static_cast<int>(wholeNumber(a[2], 16, 2048, u)));
    } else if (cmd == "pair") {
        static const char u[] =
            "make_app_art pair BEFORE AFTER THUMB_OUT LARGE_OUT [--mode split|after]";
        std::vector<std::string> files;
        bool split = true;
        for (size_t i = 1; i < a.size(); ++i) {
            // Takes "--mode after" and "--mode=after" anywhere among the files; if repeated, the
            // last one wins. rfind from position 0 is a prefix test, and 7 is the length of
            // "--mode=".
            if (a[i] == "--mode" || a[i].rfind("--mode=", 0) == 0) {
                std::string mode;
                if (a[i] == "--mode") {
                    if (i + 1 >= a.size()) throw UsageError{u};
                    mode = a[++i];
                } else {
                    mode = a[i].substr(7);
                }
                if (mode != "split" && mode != "after") throw UsageError{u};
                // Anything but the two known words has been refused above, so false here means
                // "after".
                split = mode == "split";
            } else if (a[i].size() > 1 && a[i][0] == '-') {
                // A lone "-" is too short for this test and counts as a file name.
                throw UsageError{u};
            } else {
                files.push_back(a[i]);
            }
        }
        if (files.size() != 4) throw UsageError{u};
        makePair(files[0], files[1], files[2], files[3], split);
    } else if (cmd == "grey") {
        static const char u[] = "make_app_art grey IN OUT";
        if (a.size() != 3) throw UsageError{u};
        makeGrey(a[1], a[2]);
    } else if (cmd == "soften") {
        static const char u[] = "make_app_art soften IN OUT FACTOR [--nearest]";
        std::vector<std::string> rest;
        bool nearest = false;
        for (size_t i = 1; i < a.size(); ++i) {
            // The switch may stand anywhere; all other words are positional and must come to
            // exactly three.
            if (a[i] == "--nearest")
                nearest = true;
            else
                rest.push_back(a[i]);
        }
        if (rest.size() != 3) throw UsageError{u};
        makeSoft(rest[0], rest[1], realNumber(rest[2], 1.0, 256.0, u), nearest);
    } else if (cmd == "crop") {
        static const char u[] = "make_app_art crop IN OUT X Y W H";
        if (a.size() != 7) throw UsageError{u};
        // The limit of 1 << 20 keeps x + width within an int, at most 2097152. Width and height
        // start at 1, so the crop is never empty.
        const cv::Rect r(static_cast<int>(wholeNumber(a[3], 0, 1 << 20, u)),
                         static_cast<int>(wholeNumber(a[4], 0, 1 << 20, u)),
                         static_cast<int>(wholeNumber(a[5], 1, 1 << 20, u)),
                         static_cast<int>(wholeNumber(a[6], 1, 1 << 20, u)));
        makeCrop(a[1], a[2], r);
    } else if (cmd == "disc-mask") {
        static const char u[] = "make_app_art disc-mask W H CX CY R OUT.png";
        if (a.size() != 7) throw UsageError{u};
        const int w = static_cast<int>(wholeNumber(a[1], 1, 1 << 15, u));
        const int h = static_cast<int>(wholeNumber(a[2], 1, 1 << 15, u));
        // The centre may be negative, unlike the size, so that a disc can be cut off by the left
        // or top edge.
        makeDiscMask({w, h},
                     {static_cast<int>(wholeNumber(a[3], -(1 << 15), 1 << 15, u)),
                      static_cast<int>(wholeNumber(a[4], -(1 << 15), 1 << 15, u))},
                     static_cast<int>(wholeNumber(a[5], 0, 1 << 15, u)), a[6]);
    } else {
        throw UsageError{kUsageAll};
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "usage: %s\n", e.usage.c_str());
        return 2;
    } catch (const FileError& e) {
        std::fprintf(stderr, "make_app_art: %s\n", e.message.c_str());
        return 1;
    } catch (const std::exception& e) {
        // OpenCV's exceptions derive from std::exception, so a failure in processing rather than
        // in reading or writing ends here, also with 1.
        std::fprintf(stderr, "make_app_art: %s\n", e.what());
        return 1;
    }
}
