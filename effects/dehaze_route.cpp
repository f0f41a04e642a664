/*
 * Moves the filter to a pool job and returns its outcome through the main queue. The job works on
 * captured values and turns an exception into text; the final main-queue step chooses between
 * presenter and failure handler by whether that text is empty.
 */
#include "effects/dehaze_route.hpp"

#include <exception>
#include <utility>

#include "imaging/dehaze.hpp"
#include "imaging/matrix_bridge.hpp"
#include "platform/dispatch.hpp"
#include "platform/log.hpp"
#include "platform/main_queue.hpp"

namespace lumora {

Image dehazePickedImage(const Image& pickedImg, const JobControl& job) {
    cv::Mat rgbx;
    UIImageToMat(pickedImg, rgbx, false);
    return hazeRemovalFilter(rgbx, kDehazeWeight, kDehazeBoxSide, kDehazeErosionSide,
                             kDehazeIgnored, job);
}

void methodHazeWithCompletion(const Image& pickedImg, std::function<void(bool)> completion,
                              DehazePresenter presentResult, DehazeFailureHandler failed,
                              CancelToken cancel) {
    // Only this flag enters the job; the completion itself is neither stored nor called.
    const bool show = static_cast<bool>(completion);
    DispatchQueue::global()->async(
        [pickedImg, show, cancel, presentResult = std::move(presentResult),
         failed = std::move(failed)] {
            Image dehazed;
            std::string error;
            try {
                dehazed = dehazePickedImage(pickedImg, JobControl(cancel));
            } catch (const JobCancelled&) {
                // Caught ahead of the general handler so that a cancel is not reported as a
                // failure.
                log("Dehaze cancelled");
                return;  // nothing to show
            } catch (const std::exception& e) {
                // An exception must not escape a pool job; the main screen hears of it instead.
                error = e.what();
                log("Dehaze failed: %s", e.what());
            }
            // Everything is captured by value, since the pool job may have ended before this runs.
            mainQueue().async([pickedImg, show, dehazed, error, presentResult, failed] {
                if (!show) return;
                if (error.empty()) {
                    if (presentResult) presentResult(pickedImg, dehazed);
                } else if (failed) {
                    failed(error);
                }
            });
        });
}

}  // namespace lumora
