/*
 * Carries a photo from the picker to the route of the chosen effect. The choice is stored first,
 * because intake already depends on it; the photo is then decoded, made upright and limited in
 * size, and handed either to the editor or to a status check whose completion picks the route.
 * Effect and photo live in the dispatcher between these steps, and the callbacks capture this, so
 * the dispatcher must outlive any that are pending.
 */
#include "effects/dispatch.hpp"

#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"
#include "platform/log.hpp"

namespace lumora {

bool honoursFullResolution(EffectId fx) {
    const EffectInfo* row = effectInfo(fx);
    return row && (row->route == EffectRoute::Dehaze || row->route == EffectRoute::BackgroundRemoval);
}

Image intakePhoto(const Image& original, bool fullResolution) {
    Image upright = normalizedImage(original);
    if (fullResolution) return upright;
    // Either side is enough: 2047x1000 passes unchanged, 2048x1000 goes through the fit.
    if (static_cast<double>(upright.width()) >= 2048.0 ||
        static_cast<double>(upright.height()) >= 2048.0) {
        const cv::Size2f s = sideFitSize(static_cast<float>(upright.width()),
                                         static_cast<float>(upright.height()), kIntakeLimit);
        return imageWithImage(upright, {s.width, s.height});
    }
    return upright;
}

bool keepsNewBitmap(KeepRule rule, cv::Size2d fitted, cv::Size2d picked) {
    const bool smaller = fitted.width < picked.width || fitted.height < picked.height;
    switch (rule) {
        case KeepRule::ShrinkOnly:
            return smaller;
        case KeepRule::SmallPhotosEnlarged:
            // A 400x600 photo takes the fitted bitmap even when that is larger, as 400 is below
            // 512; a 600x800 one takes it only if fitting made a side smaller.
            return smaller || picked.width < 512.0 || picked.height < 512.0;
        case KeepRule::None:
            return false;
    }
    return false;
}

Image prepareForEffect(EffectId fx, const Image& picked) {
    const EffectInfo* row = effectInfo(fx);
    // Rows with KeepRule::None carry a limit of 0, so leaving here keeps that 0 out of the size
    // calculation.
    if (!row || row->keep == KeepRule::None) return picked;
    if (row->preparationLog == PreparationLog::GlobalImprove) log("Global improve");
    const cv::Size2f s = sideFitSize(static_cast<float>(picked.width()),
                                     static_cast<float>(picked.height()), row->limit);
    const Image fitted = imageWithImage(picked, {s.width, s.height});
    if (row->preparationLog == PreparationLog::SmallImage)
        log("Small img %fx%f %fx%f", fitted.width(), fitted.height(), picked.width(),
            picked.height());
    return keepsNewBitmap(row->keep, fitted.size(), picked.size()) ? fitted : picked;
}

EffectDispatcher::EffectDispatcher(MainScreenPorts& ports, PhotoPicker& picker,
                                   AlertPresenter& alerts)
    : ports_(ports), picker_(picker), alerts_(alerts) {}

void EffectDispatcher::collectionViewDidSelectItem(int row) {
    currentFx_ = row;
    showPick();
}

void EffectDispatcher::showPick() {
    picker_.present(PickerSource::PhotoLibrary, false,
                    [this](const PickedMedia& info) { imagePickerDidFinishPicking(info); });
}

void EffectDispatcher::imagePickerDidFinishPicking(const PickedMedia& info) {
    ports_.dismissPresentedController();
    Image original;
    try {
        original = readImageFile(info.originalImagePath);
    } catch (const ImageError& e) {
        // A file that is not a photo: close the picker, say why, keep the previous state.
        log("Intake failed: %s", e.what());
        // The message is copied into the callback because e ends with this catch block. pickedImg_
        // has not been assigned yet, so the earlier photo stays.
        picker_.dismiss(true, [this, message = std::string(e.what())] {
            alerts_.present(Alert{"Error",
                                  "The photo could not be opened.\n" + message,
                                  Alert::Style::Alert,
                                  {AlertAction{"Ok", AlertAction::Style::Default, {}}}});
        });
        return;
    }
    // Setting and effect must both agree: with full resolution on, effect 7 keeps the photo's own
    // size while effect 0 is still held to the intake limit.
    pickedImg_ = intakePhoto(original, fullResolution_ && honoursFullResolution(currentFx_));
    picker_.dismiss(true, [this] { handover(); });
}

void EffectDispatcher::takeIn(const Image& original) {
    pickedImg_ = intakePhoto(original, fullResolution_ && honoursFullResolution(currentFx_));
    handover();
}

void EffectDispatcher::handover() {
    const EffectInfo* row = effectInfo(currentFx_);
    if (row && row->route == EffectRoute::Editor) {
        ports_.presentEditor(pickedImg_);
        return;
    }
    ports_.startLoader();
    ports_.setLoadingIndicatorVisible(true);
    destChecked_ = false;
    // The copy in held keeps this photo for the dispatch even if pickedImg_ is replaced while the
    // check runs.
    ports_.runDestCheck("", [this, held = pickedImg_] { dispatch(held); });
}

void EffectDispatcher::dispatch(const Image& held) {
    destChecked_ = true;
    const EffectId fx = currentFx_;
    const EffectInfo* row = effectInfo(fx);
    if (!row) return;  // ids outside the table have no route
    switch (row->route) {
        case EffectRoute::Dehaze:
            ports_.startLoader();
            ports_.setLoadingIndicatorVisible(true);
            ports_.setLoadingText2("");
            // The dehaze route hands over its result only when a completion is present, so an
            // empty lambda is passed instead of a null function.
            ports_.methodHazeWithCompletion([](bool) {});
            return;
        case EffectRoute::Editor:
            return;  // the editor never gets here
        case EffectRoute::BackgroundRemoval:
            // Handed to background removal by the request operation; the address is unused.
            ports_.requestImageProcessing(std::string(), fx, prepareForEffect(fx, held));
            return;
        case EffectRoute::RemoteService: {
            const Image prepared = prepareForEffect(fx, held);
            // The endpoint is asked for only now, after the status check has completed, because it
            // depends on the current status list.
            ports_.requestImageProcessing(ports_.endpointForEffect(fx), fx, prepared);
            return;
        }
    }
}

}  // namespace lumora
