// Photo intake and effect dispatch: from a picked photo to the effect's processing route.
//
// intakePhoto() makes the photo upright and side-fits it to 2048 when a side reaches 2048.
// prepareForEffect() applies an effect's row (limit and keep rule, effects/catalogue.hpp) to the taken-in
// photo. EffectDispatcher is the main screen's part of the pass: grid choice, picker,
// intake, handover (editor, or progress display plus status check) and dispatch to a route.
// The routes are reached through MainScreenPorts, so the same code drives the window, the
// command-line tool and the tests.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "effects/catalogue.hpp"
#include "imaging/image.hpp"
#include "platform/alert.hpp"
#include "platform/photo_services.hpp"

namespace lumora {

inline constexpr float kIntakeLimit = 2048.0f;

// Upright, then side-fit to 2048 when the width or the height is at least 2048; with
// `fullResolution` only upright, at the photo's own size.
Image intakePhoto(const Image& original, bool fullResolution = false);

// The effects that can work at the photo's own resolution on this machine: dehaze (all of
// it) and background removal (mask found as usual, cut-out refined at full size). The remote
// effects are bounded by the service's sizes, and the editor by its working resolution.
bool honoursFullResolution(EffectId fx);

// The image the dispatch hands to `fx`'s route, by its row's limit and keep rule (a row that
// keeps nothing hands over `picked` itself). Writes the row's log line ("Small img ...",
// "Global improve").
Image prepareForEffect(EffectId fx, const Image& picked);

// Keep rule decision, widths and heights in points compared as doubles.
bool keepsNewBitmap(KeepRule rule, cv::Size2d fitted, cv::Size2d picked);

// What the dispatch calls outward. Implemented by the main screen (window or headless).
class MainScreenPorts {
  public:
    virtual ~MainScreenPorts() = default;
    // The navigation controller dismisses whatever it presents (animated, no completion).
    virtual void dismissPresentedController() = 0;
    // "avc": the editor, given the photo with setToEditImg, presented full screen, animated.
    virtual void presentEditor(const Image& picked) = 0;
    virtual void startLoader() = 0;
    virtual void setLoadingIndicatorVisible(bool visible) = 0;
    virtual void setLoadingText2(const std::string& text) = 0;
    // Fetches the service-status list; `completion` always runs, on the main queue.
    virtual void runDestCheck(const std::string& unused, std::function<void()> completion) = 0;
    // The endpoint address for a remote effect under the current status list.
    virtual std::string endpointForEffect(EffectId fx) = 0;
    virtual void requestImageProcessing(const std::string& url, EffectId fx,
                                        const Image& image) = 0;
    virtual void methodHazeWithCompletion(std::function<void(bool)> completion) = 0;
};

class EffectDispatcher {
  public:
    EffectDispatcher(MainScreenPorts& ports, PhotoPicker& picker, AlertPresenter& alerts);

    // Grid choice: records the effect and opens the photo-library picker.
    void collectionViewDidSelectItem(int row);
    // Records the effect without opening the picker (a photo dropped or pasted on it).
    void chooseEffect(int row) { currentFx_ = row; }
    // Intake at the photo's own size for the effects that honour it.
    void setFullResolution(bool on) { fullResolution_ = on; }
    bool fullResolution() const { return fullResolution_; }
    void showPick();
    // The picker's callback: intake (upright, side-fit), then the handover once it closes.
    void imagePickerDidFinishPicking(const PickedMedia& info);
    // Intake of an already decoded photo (the picker callback after decoding).
    void takeIn(const Image& original);

    EffectId currentFx() const { return currentFx_; }
    const Image& pickedImg() const { return pickedImg_; }
    bool destChecked() const { return destChecked_; }
    // The progress display reads and clears the flag.
    void setDestChecked(bool v) { destChecked_ = v; }

  private:
    void handover();
    void dispatch(const Image& held);

    MainScreenPorts& ports_;
    PhotoPicker& picker_;
    AlertPresenter& alerts_;
    EffectId currentFx_ = 0;
    Image pickedImg_;
    bool destChecked_ = false;
    bool fullResolution_ = false;
};

}  // namespace lumora
