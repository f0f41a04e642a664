#include "effects/dispatch.hpp"

#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"
#include "platform/log.hpp"

namespace lumora {

std::optional<DispatchRow> dispatchRow(EffectId fx) {
    switch (fx) {
        case 0:
            return DispatchRow{0, 1024.0f, KeepRule::ShrinkOnly, 0};
        case 1:
            return DispatchRow{1, 1024.0f, KeepRule::SmallPhotosEnlarged, 1};
        case 2:
            return DispatchRow{2, 768.0f, KeepRule::SmallPhotosEnlarged, 1};
        case 4:
            return DispatchRow{4, 1024.0f, KeepRule::ShrinkOnly, -1};
        case 5:
            return DispatchRow{5, 1024.0f, KeepRule::ShrinkOnly, 1};
        case 6:
            return DispatchRow{6, 2048.0f, KeepRule::ShrinkOnly, 1};
        case 7:
            return DispatchRow{7, 0.0f, KeepRule::None, -1};
        default:
            return std::nullopt;
    }
}

Image intakePhoto(const Image& original) {
    Image upright = normalizedImage(original);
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
            return smaller || picked.width < 512.0 || picked.height < 512.0;
        case KeepRule::None:
            return false;
    }
    return false;
}

Image prepareForEffect(EffectId fx, const Image& picked) {
    const auto row = dispatchRow(fx);
    if (!row || row->keep == KeepRule::None) return picked;
    if (fx == 6) log("Global improve");
    const cv::Size2f s = sideFitSize(static_cast<float>(picked.width()),
                                     static_cast<float>(picked.height()), row->limit);
    const Image fitted = imageWithImage(picked, {s.width, s.height});
    if (fx == 2)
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
        picker_.dismiss(true, [this, message = std::string(e.what())] {
            alerts_.present(Alert{"Error",
                                  "The photo could not be opened.\n" + message,
                                  Alert::Style::Alert,
                                  {AlertAction{"Ok", AlertAction::Style::Default, {}}}});
        });
        return;
    }
    pickedImg_ = intakePhoto(original);
    picker_.dismiss(true, [this] { handover(); });
}

void EffectDispatcher::takeIn(const Image& original) {
    pickedImg_ = intakePhoto(original);
    handover();
}

void EffectDispatcher::handover() {
    if (currentFx_ == 3) {
        ports_.presentEditor(pickedImg_);
        return;
    }
    ports_.startLoader();
    ports_.setLoadingIndicatorVisible(true);
    destChecked_ = false;
    ports_.runDestCheck("", [this, held = pickedImg_] { dispatch(held); });
}

void EffectDispatcher::dispatch(const Image& held) {
    destChecked_ = true;
    const EffectId fx = currentFx_;
    if (fx == 7) {
        ports_.startLoader();
        ports_.setLoadingIndicatorVisible(true);
        ports_.setLoadingText2("");
        ports_.methodHazeWithCompletion([](bool) {});
        return;
    }
    if (!dispatchRow(fx)) return;  // the editor never gets here; other ids have no route
    const Image prepared = prepareForEffect(fx, held);
    // Effect 4 is handed to background removal by the request operation; the address is unused.
    const std::string url = fx == 4 ? std::string() : ports_.endpointForEffect(fx);
    ports_.requestImageProcessing(url, fx, prepared);
}

}  // namespace lumora
