// The editor's image area, its spinner and the animation tracks the window replays.
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "app/qt/editor_window.hpp"
#include "editor/brush.hpp"
#include "imaging/matrix_bridge.hpp"

namespace lumora {

namespace {

// Spring of the start hint's arrow: damping ratio as recorded, stiffness chosen so that it
// settles within the recorded duration.
double springProgress(double t, double damping) {
    // Damping stays strictly between 0 and 1 because the formula is the underdamped one: at
    // exactly 1 the square root below becomes zero and the later division by it would fail.
    const double zeta = std::clamp(damping, 0.01, 0.99), omega = 20.0;
    const double wd = omega * std::sqrt(1 - zeta * zeta);
    const double s = t;  // seconds, for a one-second spring
    // Starts at 0 and passes 1 before settling, so callers get real overshoot. With damping 0.5
    // the first peak is about 1.16, and at t = 1 the remaining error has shrunk by exp(-10).
    return 1 - std::exp(-zeta * omega * s) *
                   (std::cos(wd * s) + zeta / std::sqrt(1 - zeta * zeta) * std::sin(wd * s));
}

// Two parabolas that meet at 0.5: progress 0.25 gives 0.125 and progress 0.75 gives 0.875, so a
// move speeds up and slows down symmetrically.
double easeInOut(double t) {
    return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
}

// Turns the orientation into actual pixel order and brings grey, RGB or RGBA input to four
// channels. Without `keepAlpha` the fourth byte is ignored and the picture draws opaque. An empty
// image gives a null QImage.
QImage qimageOf(const Image& image, bool keepAlpha) {
    if (image.empty()) return {};
    cv::Mat upright = applyOrientation(image.bitmap, image.orientation);
    cv::Mat rgba;
    if (upright.channels() == 1)
        cv::cvtColor(upright, rgba, cv::COLOR_GRAY2RGBA);
    else if (upright.channels() == 3)
        cv::cvtColor(upright, rgba, cv::COLOR_RGB2RGBA);
    else
        rgba = upright;
    // This wrapper only borrows the matrix's pixels; the row step is passed because rows may be
    // padded.
    const QImage wrapped(rgba.data, rgba.cols, rgba.rows, static_cast<qsizetype>(rgba.step),
                         keepAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    // The deep copy is required: the matrices above are released on return, and the borrowed
    // pixels may go with them.
    return wrapped.copy();
}

QRectF toQ(const Rect& r) {
    return {r.x, r.y, r.width, r.height};
}

}  // namespace

// ---- AnimationTracks -------------------------------------------------------------------------

void AnimationTracks::start(const std::string& key, double from, Segment s) {
    if (!clock_.isValid()) clock_.start();
    // Replaces whatever was running or queued under this key; the delay and duration of `s` count
    // from now.
    tracks_[key] = Track{from, nowMs(), {s}};
}

void AnimationTracks::queue(const std::string& key, Segment s) {
    auto it = tracks_.find(key);
    if (it == tracks_.end()) {
        // With no track to follow there is no earlier value to start from, so the segment runs
        // from its own target to that target: the value simply holds there for the segment's time.
        start(key, s.to, s);
        return;
    }
    it->second.segments.push_back(s);
}

// Drops finished segments. Each one hands its target on as the next start value, and the next
// starts at the scheduled end instead of at `now`, so late repaints add no drift. A 0.25 s segment
// begun at 1000 ms and polled at 1300 leaves its successor begun at 1250, already 50 ms in.
void AnimationTracks::advance(Track& t, double now) {
    while (!t.segments.empty()) {
        const Segment& s = t.segments.front();
        const double end = t.startMs + (s.delay + s.duration) * 1000.0;
        if (now < end) return;
        t.from = s.to;
        t.startMs = end;
        // `s` refers to the element erased here, so its target and end time must be taken before
        // this line.
        t.segments.erase(t.segments.begin());
    }
}

// The value to draw now: the animated one while a track lasts, `model` otherwise. The model should
// already hold the final target, or the view jumps when the track ends.
double AnimationTracks::value(const std::string& key, double model) {
    auto it = tracks_.find(key);
    if (it == tracks_.end()) return model;
    Track& t = it->second;
    const double now = nowMs();
    advance(t, now);
    if (t.segments.empty()) {
        // Erasing ends the life of `t`, so nothing may read it afterwards.
        tracks_.erase(it);
        return model;
    }
    const Segment& s = t.segments.front();
    const double local = now - t.startMs - s.delay * 1000.0;
    // Still inside the delay: hold the start value.
    if (local <= 0) return t.from;
    const double p = s.duration > 0 ? std::min(1.0, local / (s.duration * 1000.0)) : 1.0;
    const double eased = s.damping > 0 ? springProgress(p, s.damping) : easeInOut(p);
    return t.from + (s.to - t.from) * eased;
}

bool AnimationTracks::running(const std::string& key) {
    auto it = tracks_.find(key);
    if (it == tracks_.end()) return false;
    advance(it->second, nowMs());
    if (it->second.segments.empty()) {
        tracks_.erase(it);
        return false;
    }
    return true;
}

bool AnimationTracks::anyRunning() {
    // running() erases finished tracks, which would invalidate an iterator over the map, hence the
    // copied keys.
    std::vector<std::string> keys;
    for (const auto& [k, t] : tracks_) keys.push_back(k);
    bool any = false;
    // running() stands left of the `||` so that it is called for each key, even after one was
    // found running; otherwise finished tracks would linger.
    for (const std::string& k : keys) any = running(k) || any;
    return any;
}

// Sums the segments still held, the current one in full even if partly played. Being const, it
// doesn't drop finished segments first.
double AnimationTracks::scheduledSeconds(const std::string& key) const {
    auto it = tracks_.find(key);
    if (it == tracks_.end()) return 0;
    double total = 0;
    for (const Segment& s : it->second.segments) total += s.delay + s.duration;
    return total;
}

void AnimationTracks::stop(const std::string& key) {
    tracks_.erase(key);
}

// ---- Spinner ---------------------------------------------------------------------------------

Spinner::Spinner(QWidget* parent, int side) : QWidget(parent) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    tick_.setInterval(40);
    // 24 degrees every 40 ms makes 15 steps, one turn in 0.6 s.
    connect(&tick_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 24) % 360;
        update();
    });
}

void Spinner::showEvent(QShowEvent*) {
    // The timer runs only while the spinner is visible, so a hidden one causes no wakeups.
    tick_.start();
}
void Spinner::hideEvent(QHideEvent*) {
    tick_.stop();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    const double w = std::max(3.0, width() / 12.0);
    // The stroke extends half its width on either side of the ellipse, so an inset of a full width
    // keeps it within the widget.
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    g.setPen(QPen(QColor(255, 255, 255, 50), w));
    g.drawEllipse(r);
    g.setPen(QPen(Qt::white, w, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, counter-clockwise; the minus sign makes the 100
    // degree arc turn clockwise.
    g.drawArc(r, -angle_ * 16, 100 * 16);
}

// ---- EditorCanvas ----------------------------------------------------------------------------

EditorCanvas::EditorCanvas(EditorWindow& window, aViewController& controller, QWidget* parent)
    : QWidget(parent), window_(window), c_(controller) {
    setObjectName(QStringLiteral("scrollV"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Qt may skip clearing the background, so paintEvent() has to fill the whole rectangle before
    // drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves must arrive with no button held too, since the brush outline follows the bare pointer.
    setMouseTracking(true);
    setTabletTracking(true);
    setFocusPolicy(Qt::NoFocus);
    maskSpinner_ = new Spinner(this, 56);
    maskSpinner_->hide();
}

// Converting is costly, so each slot keeps its last QImage until the bitmap's address or size
// changes. Slots 0 to 2 are the back, main and floating images, 3 is the comparison photo; slot 4,
// the overlay blur, is filled in drawLayers().
const QImage& EditorCanvas::imageFor(int slot, const Image& image) {
    Cached& c = cache_[slot];
    if (c.data != image.bitmap.data || c.size != image.bitmap.size()) {
        c.data = image.bitmap.data;
        c.size = image.bitmap.size();
        // The floating copy's transparent outside must stay transparent.
        c.image = qimageOf(image, slot == 2 || image.hasAlpha);
    }
    return c.image;
}

void EditorCanvas::drawLayers(QPainter& g, bool withOverlays) {
    g.save();
    // Translation comes before scaling, so `offset_` is in widget pixels: content x = 100 at zoom
    // 2 with offset 50 lands at 150. Swapping the two calls would scale the offset as well.
    g.translate(-offset_);
    g.scale(zoom_, zoom_);
    g.setRenderHint(QPainter::SmoothPixmapTransform);
    auto draw = [&](int slot, const ImageView& v, const Image& shown) {
        if (v.hidden || v.alpha <= 0 || shown.empty()) return;
        const QImage& img = imageFor(slot, shown);
        const Rect fit = aspectFitRect({shown.width(), shown.height()}, v.frame);
        g.save();
        if (v.clipsToBounds || slot == 2) g.setClipRect(toQ(v.frame));
        // Tracks are looked up by the view's name plus ".alpha"; without a running track the
        // view's own alpha applies.
        g.setOpacity(window_.tracks_.value(v.name + ".alpha", v.alpha));
        g.drawImage(toQ(fit), img);
        g.restore();
    };
    if (comparing_ && !c_.model().editing.srcImg.empty()) {
        ImageView original("compare");
        original.frame = c_.mainImgV.frame;
        draw(3, original, c_.model().editing.srcImg);
    } else {
        draw(0, c_.backimg, c_.backimg.image);
        draw(1, c_.mainImgV, c_.mainImgV.image);
        draw(2, c_.tmp3, c_.tmp3.image);
    }
    if (withOverlays && c_.maskOverlay) {
        // The mask overlay lives in mainImgV: a blur of what it shows, the dark square.
        const QPointF o(c_.mainImgV.frame.x, c_.mainImgV.frame.y);
        const Image& shown = c_.mainImgV.image;
        if (!shown.empty()) {
            Cached& b = cache_[4];
            if (b.data != shown.bitmap.data || b.size != shown.bitmap.size()) {
                const QImage& full = imageFor(1, shown);
                b.data = shown.bitmap.data;
                b.size = shown.bitmap.size();
                // A cheap blur: shrink to a twelfth, then let the painter stretch it smoothly. A
                // 1200 pixel wide image becomes 100 wide, and the minimum of 1 keeps tiny images
                // from vanishing.
                b.image = full.scaled(std::max(1, full.width() / 12), std::max(1, full.height() / 12),
                                      Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
            g.drawImage(toQ(c_.maskOverlay->blurFrame).translated(o), b.image);
        }
        QPainterPath square;
        square.addRoundedRect(toQ(c_.maskOverlay->squareFrame).translated(o), 10, 10);
        g.fillPath(square, QColor(0, 0, 0, 128));
    }
    g.restore();
}

void EditorCanvas::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    g.fillRect(rect(), QColor(14, 11, 24));
    drawLayers(g, true);
    const EditorState& s = c_.model().editing;
    if (hover_ && !rendering_ && s.canvasActive && !s.zoomMode && !s.placementMode && !comparing_ &&
        !window_.spaceHeld_ && c_.mainImgV.hasImage()) {
        // The brush outline: strokes are 2 x brushSize image pixels wide.
        const Image& shown = c_.mainImgV.image;
        const Rect fit = aspectFitRect({shown.width(), shown.height()}, c_.mainImgV.bounds());
        // The outline is drawn outside the zoom transform, so the radius is converted by hand.
        // Brush size 20 on a 1000 pixel wide image shown 500 wide at zoom 2 gives 20 * 500 / 1000
        // * 2 = 20 widget pixels.
        const double r = std::max(1.0, s.brushSize * fit.width / shown.width() * zoom_);
        g.setBrush(Qt::NoBrush);
        // A wide dark ring under a thin white one keeps the outline visible on both bright and
        // dark photos.
        g.setPen(QPen(QColor(0, 0, 0, 160), 3));
        g.drawEllipse(*hover_, r, r);
        g.setPen(QPen(Qt::white, 1.2));
        g.drawEllipse(*hover_, r, r);
    }
}

// Draws part of the canvas into an image of its own, without the brush outline. `area` is in
// widget coordinates; whatever of it lies outside the widget stays black because of the clip.
QImage EditorCanvas::renderArea(QRectF area) {
    const QSize size(std::max(1, static_cast<int>(std::lround(area.width()))),
                     std::max(1, static_cast<int>(std::lround(area.height()))));
    QImage out(size, QImage::Format_RGBA8888);
    out.fill(Qt::black);
    QPainter g(&out);
    g.setRenderHint(QPainter::Antialiasing);
    g.translate(-area.topLeft());
    g.setClipRect(rect());
    g.fillRect(rect(), QColor(14, 11, 24));
    drawLayers(g, true);
    return out;
}

void EditorCanvas::setComparing(bool on) {
    comparing_ = on;
    update();
}

// Keeps the view inside the zoomed content. At width 800 and zoom 2.5 the offset may run from 0 to
// 1200; at zoom 1 or below it is pinned to 0.
void EditorCanvas::clampOffset() {
    const double maxX = std::max(0.0, width() * zoom_ - width());
    const double maxY = std::max(0.0, height() * zoom_ - height());
    offset_.setX(std::clamp(offset_.x(), 0.0, maxX));
    offset_.setY(std::clamp(offset_.y(), 0.0, maxY));
}

// The one place that changes zoom and offset together and mirrors them into `scrollV`. The running
// zoom animation is stopped first so that it can't compete with the new scale.
void EditorCanvas::setView(double z, QPointF offset) {
    zoom_ = z;
    offset_ = offset;
    clampOffset();
    window_.tracks_.stop("scrollV.zoomScale");
    c_.scrollV.setZoomScale(zoom_);
    // Adopts the scale `scrollV` reports after being set, which may alter the permitted offset, so
    // the clamp runs again before the offset is published.
    zoom_ = c_.scrollV.zoomScale();
    clampOffset();
    c_.scrollV.contentOffset = {offset_.x(), offset_.y()};
    update();
    window_.syncStatus();
}

void EditorCanvas::zoomAbout(double z, QPointF anchor) {
    // The inner maximum keeps the upper bound from dropping below the lower one, which std::clamp
    // doesn't allow.
    z = std::clamp(z, c_.scrollV.minimumZoomScale,
                   std::max(c_.scrollV.minimumZoomScale, c_.scrollV.maximumZoomScale));
    const QPointF content = toContent(anchor);
    // Solves for the offset that keeps the same content under the anchor: content 100 at zoom 2
    // with the anchor at 150 needs offset 50. At the edges the clamp in setView() wins.
    setView(z, content * z - anchor);
}

void EditorCanvas::panBy(QPointF delta) {
    setView(zoom_, offset_ + delta);
}

// Gives the controller one touch in two systems: current and previous position relative to the
// main image's frame, unscaled, and the current position in the parent widget. The previous point
// is already in content coordinates, so a view change between events doesn't distort it.
TouchPoint EditorCanvas::touchPoint(QPointF w, QPointF previousContent) const {
    const QPointF origin(c_.mainImgV.frame.x, c_.mainImgV.frame.y);
    const QPointF inImage = toContent(w) - origin;
    const QPointF previous = previousContent - origin;
    const QPointF inView = w + QPointF(pos());
    return {{inImage.x(), inImage.y()}, {previous.x(), previous.y()}, {inView.x(), inView.y()}};
}

void EditorCanvas::pointerDown(QPointF p) {
    hover_ = p;
    if (window_.ignoring()) return;
    if (window_.spaceHeld_) {
        // With space held the drag only pans: no stroke begins and the controller isn't told.
        panning_ = true;
        panLast_ = p;
        return;
    }
    const EditorState& s = c_.model().editing;
    // The snapshot must be taken before touchBegan(), since cancelStroke() uses it to put back the
    // state from before the touch.
    Stroke st;
    st.lastContent = toContent(p);
    st.mainImage = c_.mainImgV.image;
    st.canvasImage = s.canvasImg;
    st.maskMat = s.maskMat;
    st.maskEdited = s.maskEdited;
    stroke_ = st;
    tmp3Origin_ = {c_.tmp3.frame.x, c_.tmp3.frame.y};
    c_.touchBegan(touchPoint(p, st.lastContent));
    // In zoom mode the drag pans; the controller still hears the touch (it closes the menu).
    if (s.zoomMode) {
        panning_ = true;
        panLast_ = p;
    }
    window_.sync();
}

void EditorCanvas::pointerMove(QPointF p) {
    hover_ = p;
    if (panning_) {
        // Last minus current: dragging right lowers the offset, so the photo follows the pointer.
        panBy(panLast_ - p);
        panLast_ = p;
    }
    if (stroke_ && !window_.ignoring()) {
        c_.touchMoved(touchPoint(p, stroke_->lastContent));
        stroke_->lastContent = toContent(p);
        window_.sync();
    }
    update();
}

void EditorCanvas::pointerUp(QPointF p) {
    panning_ = false;
    if (!stroke_) return;
    const QPointF previous = stroke_->lastContent;
    // The stroke is closed before the controller hears of the end; the previous point is copied
    // out first because the reset destroys it.
    stroke_.reset();
    if (!window_.ignoring()) c_.touchEnded(touchPoint(p, previous));
    window_.sync();
}

// Abandons a stroke, for instance when a second finger lands. The controller is told first, then
// the snapshot overwrites what the stroke changed, and the before and after images are cleared.
void EditorCanvas::cancelStroke() {
    if (!stroke_) return;
    Stroke st = std::move(*stroke_);
    stroke_.reset();
    panning_ = false;
    c_.touchCancelled(touchPoint(toWidget(st.lastContent), st.lastContent));
    EditorState& s = c_.model().editing;
    if (s.placementMode) {
        c_.tmp3.frame.x = tmp3Origin_.x();
        c_.tmp3.frame.y = tmp3Origin_.y();
        // A different mask buffer than at the touch's start tells the two restore paths apart.
        c_.model().touch.dragActive = false;
    } else if (s.maskMat.data != st.maskMat.data) {
        // The stroke's first move set a fresh canvas up: back to that blank canvas.
        c_.mainImgV.image = UIImageFromCVMat(s.maskMat);
        s.canvasImg = c_.mainImgV.image;
        s.maskEdited = false;
    } else {
        c_.mainImgV.image = st.mainImage;
        s.canvasImg = st.canvasImage;
        s.maskEdited = st.maskEdited;
    }
    c_.model().touch.strokeBeforeImg = Image();
    c_.model().touch.strokeAfterImg = Image();
    window_.sync();
}

void EditorCanvas::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::MiddleButton) {
        panning_ = true;
        panLast_ = e->position();
        return;
    }
    // A second device or button can't begin a stroke while one, or a pan, is under way.
    if (e->button() != Qt::LeftButton || stroke_ || panning_) return;
    pointerDown(e->position());
}

void EditorCanvas::mouseMoveEvent(QMouseEvent* e) {
    pointerMove(e->position());
}

void EditorCanvas::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::MiddleButton || e->button() == Qt::LeftButton) pointerUp(e->position());
}

void EditorCanvas::tabletEvent(QTabletEvent* e) {
    // The pen draws like a finger; its pressure changes nothing.
    switch (e->type()) {
        case QEvent::TabletPress:
            if (!stroke_ && !panning_) pointerDown(e->position());
            break;
        case QEvent::TabletMove:
            pointerMove(e->position());
            break;
        case QEvent::TabletRelease:
            pointerUp(e->position());
            break;
        default:
            break;
    }
    // An accepted tablet event isn't repeated by Qt as a mouse event, which would feed the same
    // stroke twice.
    e->accept();
}

void EditorCanvas::touchEvent(QTouchEvent* e) {
    e->accept();
    if (e->type() == QEvent::TouchCancel) {
        cancelStroke();
        // cancelStroke() returns early when there is no stroke, so the flags are cleared here as
        // well.
        pinching_ = panning_ = false;
        return;
    }
    if (window_.ignoring()) return;
    std::vector<QPointF> down;
    for (const QEventPoint& p : e->points())
        if (p.state() != QEventPoint::Released) down.push_back(p.position());
    // `pinching_` lasts until the last finger lifts; otherwise the finger left over from a pinch
    // would start painting.
    if (down.size() >= 2 || pinching_) {
        if (stroke_) cancelStroke();
        if (down.size() < 2) {
            if (down.empty()) pinching_ = false;
            return;
        }
        const QPointF centre = (down[0] + down[1]) / 2;
        const QPointF d = down[0] - down[1];
        // At least 1, as this value becomes a divisor in the following moves.
        const double distance = std::max(1.0, std::hypot(d.x(), d.y()));
        if (!pinching_) {
            pinching_ = true;
            panning_ = false;
            pinchStartZoom_ = zoom_;
            pinchStartDistance_ = distance;
            pinchLastCentre_ = centre;
            return;
        }
        // Measured against the pinch's start and not the last event, so rounding doesn't build up:
        // starting at zoom 2, a spread from 100 to 150 gives zoom 3.
        zoomAbout(pinchStartZoom_ * distance / pinchStartDistance_, centre);
        panBy(pinchLastCentre_ - centre);
        pinchLastCentre_ = centre;
        return;
    }
    if (e->points().isEmpty()) return;
    const QEventPoint& p = e->points().first();
    switch (p.state()) {
        case QEventPoint::Pressed:
            pointerDown(p.position());
            break;
        case QEventPoint::Released:
            pointerUp(p.position());
            // A lifted finger leaves no pointer behind, so the brush outline goes too.
            hover_.reset();
            break;
        default:
            pointerMove(p.position());
            break;
    }
}

bool EditorCanvas::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            touchEvent(static_cast<QTouchEvent*>(e));
            return true;
        default:
            return QWidget::event(e);
    }
}

void EditorCanvas::wheelEvent(QWheelEvent* e) {
    e->accept();
    if (window_.ignoring()) return;
    if (e->modifiers() & Qt::ControlModifier) {
        const double steps = e->angleDelta().y() / 120.0;
        // One wheel notch reports 120 units and multiplies the zoom by 1.25; two notches give
        // 1.5625, and scrolling back divides by the same factor.
        if (steps != 0) zoomAbout(zoom_ * std::pow(1.25, steps), e->position());
        return;
    }
    // Exact pixel distances are preferred where the device reports them; otherwise one notch
    // counts as 48 pixels.
    QPointF d = !e->pixelDelta().isNull() ? QPointF(e->pixelDelta())
                                          : QPointF(e->angleDelta()) / 120.0 * 48.0;
    if (e->modifiers() & Qt::ShiftModifier) d = QPointF(d.y(), d.x());
    panBy(-d);
}

void EditorCanvas::leaveEvent(QEvent*) {
    hover_.reset();
    update();
}

void EditorCanvas::resizeEvent(QResizeEvent*) {
    // A larger widget can change how far the view may scroll, so the old offset is brought back
    // into range.
    clampOffset();
}

}  // namespace lumora
