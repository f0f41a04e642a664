// Headless control models: what a screen controller's outlets hold.
//
// A controller sets these plain values; the Qt layer mirrors them onto widgets and forwards
// user actions back to the controller's action methods. Nothing here draws or knows Qt, so
// every rule about what is shown, enabled or animated is testable without a window.
//
// Animations are recorded, not played: an animated change sets the final value at once and
// appends an AnimationRecord (target name, property, final value, duration, delay) to an
// AnimationLog, which a window may replay as a real animation.
// The image view model lives in imaging/image_view.hpp (it holds an Image).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace lumora {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
    Point origin() const { return {x, y}; }
    Size size() const { return {width, height}; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    Point center() const { return {x + width * 0.5, y + height * 0.5}; }
};

// A scale, a rotation (radians) and a translation, applied about the view's centre.
struct Transform {
    double scaleX = 1;
    double scaleY = 1;
    double rotation = 0;
    double tx = 0;
    double ty = 0;
    bool operator==(const Transform&) const = default;
    static Transform identity() { return {}; }
};

// One recorded animated change: `property` of `target` goes to `value` over `duration`.
// Frame changes use `rect`; other properties use `value`.
struct AnimationRecord {
    std::string target;
    std::string property;
    double value = 0;
    Rect rect{};
    double duration = 0;
    double delay = 0;
    // Spring parameters; damping 0 means a plain (non-spring) animation.
    double damping = 0;
    double velocity = 0;
    unsigned options = 0;
};

class AnimationLog {
  public:
    void record(AnimationRecord r) { records_.push_back(std::move(r)); }
    const std::vector<AnimationRecord>& records() const { return records_; }
    // The last record for `target`/`property`, or nullptr.
    const AnimationRecord* last(const std::string& target, const std::string& property) const {
        for (auto it = records_.rbegin(); it != records_.rend(); ++it)
            if (it->target == target && it->property == property) return &*it;
        return nullptr;
    }
    void clear() { records_.clear(); }

  private:
    std::vector<AnimationRecord> records_;
};

// Any on-screen element. `alpha` is the layer opacity (0..1).
class View {
  public:
    explicit View(std::string name = {}) : name(std::move(name)) {}
    virtual ~View() = default;

    std::string name;
    bool hidden = false;
    double alpha = 1.0;
    Rect frame{};
    Transform transform{};
    bool userInteractionEnabled = true;
    bool multipleTouchEnabled = false;
    bool exclusiveTouch = false;
    double cornerRadius = 0;
    bool clipsToBounds = false;
    // False once removed from its superview (overlays built and torn down by a controller).
    bool inSuperview = true;

    Rect bounds() const { return {0, 0, frame.width, frame.height}; }
    void setAlpha(double a) { alpha = std::clamp(a, 0.0, 1.0); }

    // Sets the final value and records the change.
    void animateAlpha(AnimationLog& log, double target, double duration, double delay = 0) {
        setAlpha(target);
        log.record({name, "alpha", alpha, {}, duration, delay});
    }
    void animateFrame(AnimationLog& log, Rect target, double duration, double delay = 0,
                      double damping = 0, double velocity = 0, unsigned options = 0) {
        frame = target;
        log.record({name, "frame", 0, target, duration, delay, damping, velocity, options});
    }
};

class Label : public View {
  public:
    using View::View;
    std::string text;
};

class Button : public View {
  public:
    using View::View;
    bool enabled = true;
    std::string title;

    // The house look: enabled at opacity 1.0, disabled at 0.7.
    void setEnabledLook(bool on) {
        enabled = on;
        alpha = on ? 1.0 : 0.7;
    }
};

// A value clamped to 0..1.
class ProgressBar : public View {
  public:
    using View::View;
    void setValue(double v) { value_ = v != v ? 0.0 : std::clamp(v, 0.0, 1.0); }
    double value() const { return value_; }

  private:
    double value_ = 0;
};

// A value kept within [minimum, maximum].
class Slider : public View {
  public:
    explicit Slider(std::string name = {}, double minimum = 0, double maximum = 1, double value = 0)
        : View(std::move(name)), minimum_(minimum), maximum_(std::max(minimum, maximum)) {
        setValue(value);
    }
    void setRange(double minimum, double maximum) {
        minimum_ = minimum;
        maximum_ = std::max(minimum, maximum);
        setValue(value_);
    }
    void setValue(double v) { value_ = v != v ? minimum_ : std::clamp(v, minimum_, maximum_); }
    double value() const { return value_; }
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    bool enabled = true;

  private:
    double minimum_;
    double maximum_;
    double value_ = 0;
};

// Segments 0..count-1; -1 means none selected.
class SegmentedControl : public View {
  public:
    explicit SegmentedControl(std::string name = {}, int count = 2)
        : View(std::move(name)), count_(std::max(0, count)) {}
    void setSelectedIndex(int i) { selected_ = (i >= 0 && i < count_) ? i : -1; }
    int selectedIndex() const { return selected_; }
    int count() const { return count_; }
    bool enabled = true;

  private:
    int count_;
    int selected_ = 0;
};

class ScrollView : public View {
  public:
    using View::View;
    double minimumZoomScale = 1.0;
    double maximumZoomScale = 1.0;
    Size contentSize{};
    Point contentOffset{};
    bool scrollsToTop = true;

    void setZoomScale(double z) {
        zoomScale_ = std::clamp(z, minimumZoomScale, std::max(minimumZoomScale, maximumZoomScale));
    }
    void setZoomScale(AnimationLog& log, double z, bool animated) {
        setZoomScale(z);
        if (animated) log.record({name, "zoomScale", zoomScale_, {}, 0.3, 0});
    }
    double zoomScale() const { return zoomScale_; }

  private:
    double zoomScale_ = 1.0;
};

class LayoutConstraint {
  public:
    explicit LayoutConstraint(std::string name = {}, double constant = 0)
        : name(std::move(name)), constant(constant) {}
    std::string name;
    double constant = 0;

    void animateConstant(AnimationLog& log, double target, double duration, double delay = 0) {
        constant = target;
        log.record({name, "constant", target, {}, duration, delay});
    }
};

}  // namespace lumora
