// The processing service client: the status check, the request, the reply handling, the
// result step (with the damage repair for effect 5) and the hand-over of effect 4.
//
// Threads: runDestCheck's completion and everything that touches the screen run on the main
// queue. A request's reply is handled on a serial background queue of its own, which only
// queues work onto the main queue, in order: the result screen or the "Error" alert first,
// then hiding the overlay. The client must outlive its running requests.
#pragma once

#include <functional>
#include <string>

#include "effects/catalogue.hpp"
#include "imaging/image.hpp"
#include "platform/alert.hpp"
#include "platform/url_session.hpp"
#include "platform/job.hpp"
#include "remote/protocol.hpp"
#include "remote/remote_settings.hpp"

namespace lumora {

// What the client needs of the main screen. Called on the main queue only.
class RemoteScreen {
  public:
    virtual ~RemoteScreen() = default;
    virtual Image pickedImg() const = 0;
    // "resultFinal": the original with setOimg, the result with setResultImg, presented full
    // screen and animated.
    virtual void presentResultScreen(const Image& original, const Image& result) = 0;
    virtual void presentAlert(Alert alert) = 0;
    virtual void hideLoadingIndicator() = 0;
};

// Background removal (effect 4), built elsewhere and plugged in here. The completion runs on
// the main queue with the cut-out photo.
class BackgroundRemover {
  public:
    virtual ~BackgroundRemover() = default;
    virtual void removeBackgroundWithImage(const Image& image,
                                           std::function<void(const Image& result)> completion) = 0;
    // The mask found on `image` as usual, the cut-out made at `full`'s resolution. Removers
    // that cannot do it cut out `image`.
    virtual void removeBackgroundAtFullSize(const Image& image, const Image& full,
                                            std::function<void(const Image& result)> completion) {
        (void)full;
        removeBackgroundWithImage(image, std::move(completion));
    }
};

// "Error" / "There was a problem with the connection. Please try again." / "Ok". A non-empty
// `detail` becomes a second line of the message (the host and the cause).
Alert connectionErrorAlert(const std::string& detail = {});

// The second line for a failed exchange with `host`: "host: cause", the cause being the
// transport failure ("name not found", "connection refused", "certificate not trusted",
// "timed out"...) or "HTTP status N" with the service's own error text. Build-time
// placeholder hosts (*.example) add how to point Lumora at a real service.
std::string failureDetail(const std::string& host, const UrlResponse& response);
std::string failureDetail(const std::string& host, const std::string& cause);
// The host part of an http(s) address.
std::string hostOfUrl(const std::string& url);

class ServiceClient {
  public:
    ServiceClient(RemoteSettings settings, UrlSession& session, RemoteScreen& screen);

    const RemoteSettings& settings() const { return settings_; }
    // The service-status list; main queue only.
    const DestStatus& destStatus() const { return destStatus_; }

    // Fetches the status list. The completion always runs, on the main queue, with true and
    // the transport error (empty when the fetch succeeded); the list changes only on success.
    void runDestCheck(const std::string& unused,
                      std::function<void(bool, const std::string& error)> completion);
    // The endpoint address of a remote effect under the current list.
    std::string endpointForEffect(EffectId fx) const;
    // Effect 4 goes to background removal; the others are sent to `url`.
    void requestImageProcessing(const std::string& url, EffectId fx, const Image& image);
    void setBackgroundRemover(BackgroundRemover* remover) { bgRemoval_ = remover; }
    // Background removal cuts out the picked photo at its own resolution (the mask is still
    // found on the prepared photo).
    void setFullResolution(bool on) { fullResolution_ = on; }
    // Stops the request in flight (main queue only): the overlay is hidden now and its reply,
    // whenever it comes, is dropped without a result screen or an alert. Later requests are
    // not affected.
    void cancelRequest();

    // The reply handling and the result step, exposed for the tests of their rules.
    void handleReply(UrlResponse response, EffectId fx);
    void resultStep(const std::string& text, EffectId fx, const std::string& host = {});

  private:
    void failRequest(const std::string& detail);
    void handleReplyOf(UrlResponse response, EffectId fx, const CancelToken& request,
                       const std::string& host);

    RemoteSettings settings_;
    UrlSession& session_;
    RemoteScreen& screen_;
    BackgroundRemover* bgRemoval_ = nullptr;
    bool fullResolution_ = false;
    DestStatus destStatus_ = initialDestStatus();
    CancelToken request_;  // of the request in flight
};

}  // namespace lumora
