// The loading overlay's clock: a bar and a stage text that creep forward once a second.
//
// The service reports no progress, so a repeating one-second timer on the main queue moves
// the bar through four stages; when the status check has answered (destChecked) the bar jumps
// to 0.11. The bar holds single-precision values; each step is added in double precision.
//
//   p <= 0.1        +0.001  "Connecting"
//   0.1 < p <= 0.2  +0.02   "Loading photo"
//   0.2 < p <= 0.9  +0.01   "Processing"
//   p > 0.9         +0.001  "Final steps"
#pragma once

#include <functional>

#include "platform/controls.hpp"
#include "platform/main_queue.hpp"

namespace lumora {

class ProgressDisplay {
  public:
    // `takeDestChecked` returns the main screen's destChecked flag and clears it.
    ProgressDisplay(ProgressBar& loadingBar, Label& loadingtxt2,
                    std::function<bool()> takeDestChecked);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // stopLoader, then a repeating 1.0 s timer on the main queue running tick().
    void startLoader();
    // Cancels the timer, sets the bar to 0 and the text to "Connecting".
    void stopLoader();
    void tick();

    bool running() const { return timer_ != 0; }
    // Called after every tick (the command-line tool redraws its progress line).
    void setTickObserver(std::function<void()> observer) { observer_ = std::move(observer); }

  private:
    ProgressBar& bar_;
    Label& text_;
    std::function<bool()> takeDestChecked_;
    std::function<void()> observer_;
    TimerId timer_ = 0;
    MainQueue* queue_ = nullptr;  // the queue the timer was scheduled on
};

}  // namespace lumora
