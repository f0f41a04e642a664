/*
 * Simulates loading progress from a repeating timer. Each tick reads the bar's own value, picks a
 * stage from it and writes back a slightly larger one, so the bar itself is the state.
 * startLoader() and stopLoader() both reset that state.
 */
#include "remote/progress_display.hpp"

namespace lumora {
namespace {

struct Stage {
    double upTo;  // p <= upTo
    double increment;
    const char* text;
};
// Searched in order with the first match winning, so the limits must ascend.
constexpr Stage kStages[] = {
    {0.1, 0.001, "Connecting"},
    {0.2, 0.02, "Loading photo"},
    {0.9, 0.01, "Processing"},
};
constexpr Stage kFinal{0.0, 0.001, "Final steps"};

// The bar stores single precision, like the platform's progress view.
void setBar(ProgressBar& bar, double v) {
    bar.setValue(static_cast<float>(v));
}

}  // namespace

ProgressDisplay::ProgressDisplay(ProgressBar& loadingBar, Label& loadingtxt2,
                                 std::function<bool()> takeDestChecked)
    : bar_(loadingBar), text_(loadingtxt2), takeDestChecked_(std::move(takeDestChecked)) {}

ProgressDisplay::~ProgressDisplay() {
    // The timer's callback holds this, so it must not outlive the object.
    if (timer_ != 0 && queue_) queue_->cancelTimer(timer_);
}

void ProgressDisplay::startLoader() {
    stopLoader();
    queue_ = &mainQueue();
    timer_ = queue_->scheduleRepeating(1.0, [this] { tick(); });
}

void ProgressDisplay::stopLoader() {
    if (timer_ != 0 && queue_) queue_->cancelTimer(timer_);
    timer_ = 0;
    setBar(bar_, 0.0);
    text_.text = "Connecting";
}

void ProgressDisplay::tick() {
    // Past 1.0 a tick neither takes the flag nor calls the observer, though the timer runs on
    // until stopLoader().
    if (bar_.value() > 1.0) return;
    if (takeDestChecked_ && takeDestChecked_()) {
        // The normal step still follows in this tick: 0.11 falls in the second stage, so about
        // 0.13 is stored.
        setBar(bar_, 0.11f);
        text_.text = "Loading photo";
    }
    // Widening a float shifts the limits slightly: 0.1f becomes about 0.1000000015, already above
    // 0.1 and so in the second stage.
    const double p = static_cast<double>(static_cast<float>(bar_.value()));
    const Stage* stage = &kFinal;
    for (const Stage& s : kStages) {
        if (p <= s.upTo) {
            stage = &s;
            break;
        }
    }
    setBar(bar_, p + stage->increment);
    text_.text = stage->text;
    if (observer_) observer_();
}

}  // namespace lumora
