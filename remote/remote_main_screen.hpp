// A headless main screen for the remote effects: the dispatch's ports over the service client
// and the progress display, with the overlay and its controls as plain models.
//
// The command-line tool and the tests drive a whole pass with it: EffectDispatcher does the
// grid choice, intake and dispatch; this screen starts the progress display, runs the status
// check, sends the request and hands the result screen's two images to a handler.
#pragma once

#include <functional>
#include <string>

#include "effects/dispatch.hpp"
#include "platform/alert.hpp"
#include "platform/controls.hpp"
#include "remote/on_device_background_remover.hpp"
#include "remote/progress_display.hpp"
#include "remote/service_client.hpp"

namespace lumora {

class RemoteMainScreen : public MainScreenPorts, public RemoteScreen {
  public:
    using ResultHandler = std::function<void(const Image& original, const Image& result)>;

    RemoteMainScreen(RemoteSettings settings, UrlSession& session, AlertPresenter& alerts);
    // The dispatcher that holds pickedImg and destChecked (it takes this screen as its ports).
    void attach(EffectDispatcher& dispatcher) { dispatcher_ = &dispatcher; }
    // "resultFinal" stands for this handler.
    void setResultHandler(ResultHandler handler) { onResult_ = std::move(handler); }
    // Runs after the overlay has been hidden (the end of a remote pass).
    void setOverlayHiddenHandler(std::function<void()> handler) { onHidden_ = std::move(handler); }

    ServiceClient& client() { return client_; }
    ProgressDisplay& progress() { return progress_; }

    View loadingInd{"loadingInd"};
    ProgressBar loadingBar{"loadingBar"};
    Label loadingtxt2{"loadingtxt2"};

    // MainScreenPorts
    void dismissPresentedController() override {}
    void presentEditor(const Image& picked) override;
    void startLoader() override { progress_.startLoader(); }
    void setLoadingIndicatorVisible(bool visible) override;
    void setLoadingText2(const std::string& text) override { loadingtxt2.text = text; }
    void runDestCheck(const std::string& unused, std::function<void()> completion) override;
    std::string endpointForEffect(EffectId fx) override { return client_.endpointForEffect(fx); }
    void requestImageProcessing(const std::string& url, EffectId fx, const Image& image) override {
        client_.requestImageProcessing(url, fx, image);
    }
    void methodHazeWithCompletion(std::function<void(bool)> completion) override;

    // RemoteScreen
    Image pickedImg() const override;
    void presentResultScreen(const Image& original, const Image& result) override;
    void presentAlert(Alert alert) override { alerts_.present(std::move(alert)); }
    void hideLoadingIndicator() override { setLoadingIndicatorVisible(false); }

  private:
    AlertPresenter& alerts_;
    OnDeviceBackgroundRemover bgRemoval_;
    ServiceClient client_;
    ProgressDisplay progress_;
    EffectDispatcher* dispatcher_ = nullptr;
    ResultHandler onResult_;
    std::function<void()> onHidden_;
};

}  // namespace lumora
