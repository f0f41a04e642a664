/*
 * Turns touches into mask pixels: the fitted rectangle of the image gives the mapping from view
 * points to image pixels, and a stroke segment is then blended into a four-channel bitmap around a
 * short polyline. The functions hold no state; the caller keeps the points and passes the bitmap
 * from one move to the next. Coordinates given to the painter must already be image pixels.
 */
#include "editor/brush.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"

namespace lumora {

// An image without area gives an empty rectangle at the centre of `bounds` and avoids a division
// by zero. Otherwise the tighter side decides: 200 x 100 in 300 x 300 scales by 1.5 to 300 x 150,
// placed 75 down.
Rect aspectFitRect(Size image, Rect bounds) {
    if (image.width <= 0 || image.height <= 0)
        return {bounds.x + bounds.width / 2, bounds.y + bounds.height / 2, 0, 0};
    const double scale = std::min(bounds.width / image.width, bounds.height / image.height);
    const double w = image.width * scale, h = image.height * scale;
    return {bounds.x + (bounds.width - w) * 0.5, bounds.y + (bounds.height - h) * 0.5, w, h};
}

// `q` is relative to the view's own corner, so the margins come from the sizes and `fit.x` and
// `fit.y` are not read. With a 200 x 100 image fitted as 300 x 150 in a 300 x 300 frame, (150,
// 150) maps to (100, 50). `fit` must have an area, since its sides are divisors.
Point mapToImagePixels(Point q, Size frame, Rect fit, Size image) {
    const float mx = static_cast<float>((frame.width - fit.width) * 0.5);
    const float my = static_cast<float>((frame.height - fit.height) * 0.5);
    const float sx = static_cast<float>(image.width / fit.width);
    const float sy = static_cast<float>(image.height / fit.height);
    return {(q.x - mx) * sx, (q.y - my) * sy};
}

bool strictlyInside(Point p, Rect f) {
    return p.x > f.x && p.x < f.x + f.width && p.y > f.y && p.y < f.y + f.height;
}

// With the tool05 panel showing, segment 1 paints black and any other value, -1 included, paints
// white. With it hidden the segment still counts: 0 paints white if tool04 shows and black if not,
// and other values paint white.
double strokeColour(bool tool05Visible, int segment, bool tool04Visible) {
    if (tool05Visible) return segment == 1 ? 0.0 : 1.0;
    if (segment == 0) return tool04Visible ? 1.0 : 0.0;
    return 1.0;
}

cv::Mat opaqueBitmap(const Image& image) {
    cv::Mat m = cvMatWithImage(image);
    // paintStrokeSegment() addresses pixels as four bytes, so a one-channel mask has to be widened
    // first.
    if (m.channels() == 1) cv::cvtColor(m, m, cv::COLOR_GRAY2RGBA);
    return m;
}

Image imageFromOpaqueBitmap(const cv::Mat& rgbx) {
    Image out;
    out.bitmap = rgbx;
    out.hasAlpha = false;
    out.colorModel = ColorModel::Rgb;
    return out;
}

namespace {

// Clamping `t` measures from the nearer end point beyond the segment's ends, which is what makes
// the caps round. A segment of no length keeps t = 0 and becomes a round dot.
double distanceToSegment(double px, double py, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}

}  // namespace

void paintStrokeSegment(cv::Mat& rgbx, Point prev2, Point prev, Point cur, int brushSize,
                        double colour) {
    const Point p0{(prev.x + prev2.x) * 0.5, (prev.y + prev2.y) * 0.5};
    const Point p2{(prev.x + cur.x) * 0.5, (prev.y + cur.y) * 0.5};
    const Point c = prev;
    // The quadratic path as a polyline; a straight path (control on the chord) is one segment.
    std::vector<Point> pts{p0};
    // Zero cross product means the control point lies on the chord, so one segment is enough. A
    // curve gets one step per 8 pixels of control polygon, up to 32: a length of 100 gives 13.
    const double cross = (c.x - p0.x) * (p2.y - p0.y) - (c.y - p0.y) * (p2.x - p0.x);
    const double length = std::hypot(c.x - p0.x, c.y - p0.y) + std::hypot(p2.x - c.x, p2.y - c.y);
    const int steps =
        std::abs(cross) < 1e-9 ? 1 : std::clamp(static_cast<int>(std::ceil(length / 8.0)), 1, 32);
    for (int s = 1; s <= steps; ++s) {
        const double t = static_cast<double>(s) / steps, u = 1 - t;
        if (steps == 1) {
            pts.push_back(p2);
            break;
        }
        pts.push_back({u * u * p0.x + 2 * u * t * c.x + t * t * p2.x,
                       u * u * p0.y + 2 * u * t * c.y + t * t * p2.y});
    }
    // Round caps and joins: every pixel within half the width of the path, with one pixel of
    // coverage ramp at the edge (pixel k's centre is at k + 0.5).
    const double half = std::max(1, 2 * brushSize) * 0.5;
    double minX = pts[0].x, maxX = pts[0].x, minY = pts[0].y, maxY = pts[0].y;
    for (const Point& p : pts) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // The path's box, widened by the brush and its soft edge, is clipped to the bitmap. A stroke
    // wholly outside leaves an empty range, so no pixel is touched.
    const int x0 = std::max(0, static_cast<int>(std::floor(minX - half - 1)));
    const int x1 = std::min(rgbx.cols - 1, static_cast<int>(std::ceil(maxX + half + 1)));
    const int y0 = std::max(0, static_cast<int>(std::floor(minY - half - 1)));
    const int y1 = std::min(rgbx.rows - 1, static_cast<int>(std::ceil(maxY + half + 1)));
    const double v = std::clamp(colour, 0.0, 1.0) * 255.0;
    for (int y = y0; y <= y1; ++y) {
        cv::Vec4b* row = rgbx.ptr<cv::Vec4b>(y);
        for (int x = x0; x <= x1; ++x) {
            // Taking the nearest segment first and blending once keeps the joints of the polyline
            // from being blended twice.
            double d = std::numeric_limits<double>::max();
            for (std::size_t k = 1; k < pts.size(); ++k)
                d = std::min(d, distanceToSegment(x + 0.5, y + 0.5, pts[k - 1], pts[k]));
            // With brushSize 10, `half` is 10: a pixel centre 9.5 from the path is fully covered,
            // one at 10 gets half the colour and one at 10.5 none.
            const double a = std::clamp(half + 0.5 - d, 0.0, 1.0);
            if (a <= 0) continue;
            for (int ch = 0; ch < 3; ++ch)
                row[x][ch] = cv::saturate_cast<std::uint8_t>(row[x][ch] * (1 - a) + v * a);
            row[x][3] = 255;
        }
    }
}

// `res` is a divisor and must not be 0. At zoom 1, view width 400, `varial` 2, brush 10 and `res`
// 1024, the steps give 20, then 10, then 10 points.
float previewBrushDiameter(double zoomScale, double viewWidth, float varial, int brushSize,
                           int res) {
    const float inner = varial * static_cast<float>(brushSize);
    const float scaled = static_cast<float>((viewWidth / 800) * inner);
    const float perRes = scaled / static_cast<float>(res) * 1024.0f;
    return static_cast<float>(zoomScale * perRes);
}

bool imageIsEqualTo(const Image& a, const Image& b) {
    // Empty images follow the same inverted sense: two empty ones give false, one empty and one
    // filled give true.
    if (a.empty() || b.empty()) return a.empty() != b.empty();
    return encodePng(a) != encodePng(b);
}

}  // namespace lumora
