/*
 * Passes a remote effect between the dispatcher, which calls in to start it, and the service
 * client, which calls back with the outcome. The picked photo and the status-check flag stay in
 * the dispatcher, so it must be attached before a pass. Results and overlay changes go out through
 * optional handlers.
 */
#include "remote/remote_main_screen.hpp"

#include "platform/log.hpp"

namespace lumora {

RemoteMainScreen::RemoteMainScreen(RemoteSettings settings, UrlSession& session,
                                   AlertPresenter& alerts)
    : alerts_(alerts),
      client_(std::move(settings), session, *this),
      progress_(loadingBar, loadingtxt2, [this] {
          // Taking the flag also clears it, so one finished status check is reported to the
          // progress display once.
          if (!dispatcher_ || !dispatcher_->destChecked()) return false;
          dispatcher_->setDestChecked(false);
          return true;
      }) {
    loadingInd.hidden = true;
    client_.setBackgroundRemover(&bgRemoval_);
}

void RemoteMainScreen::presentEditor(const Image&) {
    log("The editor is not available on this screen");
}

void RemoteMainScreen::setLoadingIndicatorVisible(bool visible) {
    loadingInd.hidden = !visible;
    if (!visible && onHidden_) onHidden_();
}

void RemoteMainScreen::runDestCheck(const std::string& unused, std::function<void()> completion) {
    client_.runDestCheck(unused, [completion = std::move(completion)](bool, const std::string&) {
        if (completion) completion();
    });
}

void RemoteMainScreen::methodHazeWithCompletion(std::function<void(bool)>) {
    log("Dehaze is not available on this screen");
    hideLoadingIndicator();
}

Image RemoteMainScreen::pickedImg() const {
    return dispatcher_ ? dispatcher_->pickedImg() : Image{};
}

void RemoteMainScreen::presentResultScreen(const Image& original, const Image& result) {
    if (onResult_) onResult_(original, result);
}

}  // namespace lumora
