// The "Dehaze Photo" route: the filter on a background job, the result handed back on the
// main queue.
//
// methodHazeWithCompletion() returns at once. A job on the global queue converts the picked
// photo (UIImageToMat, no alpha) and runs hazeRemovalFilter with the effect's parameters
// (0.78, 10, 3, 255.0); then a main-queue job hands the original and the result to
// `presentResult`, which shows the result screen. The completion is only tested for
// presence, as the dispatch expects: without one, nothing is handed over.
#pragma once

#include <functional>
#include <string>

#include "imaging/image.hpp"
#include "platform/job.hpp"

namespace lumora {

// Runs on the main queue: leave the progress views as the result screen expects them and
// present it with `original` and `dehazed`.
using DehazePresenter = std::function<void(const Image& original, const Image& dehazed)>;
// Runs on the main queue when the filter could not run (for instance an empty photo).
using DehazeFailureHandler = std::function<void(const std::string& message)>;

// `pickedImg` is copied when the call is made; later changes to the caller's photo do not
// reach the running job. Cancelling `cancel` stops the filter between its passes; then
// neither handler runs.
void methodHazeWithCompletion(const Image& pickedImg, std::function<void(bool)> completion,
                              DehazePresenter presentResult, DehazeFailureHandler failed = {},
                              CancelToken cancel = {});

// What the background job computes: UIImageToMat (no alpha), then the filter.
Image dehazePickedImage(const Image& pickedImg, const JobControl& job = {});

}  // namespace lumora
