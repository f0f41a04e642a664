#include "remote/service_client.hpp"

#include <exception>

#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"
#include "platform/dispatch.hpp"
#include "platform/log.hpp"
#include "platform/main_queue.hpp"
#include "remote/damage_repair.hpp"

namespace lumora {

Alert connectionErrorAlert() {
    return Alert{"Error",
                 "There was a problem with the connection. Please try again.",
                 Alert::Style::Alert,
                 {AlertAction{"Ok", AlertAction::Style::Default, {}}}};
}

ServiceClient::ServiceClient(RemoteSettings settings, UrlSession& session, RemoteScreen& screen)
    : settings_(std::move(settings)), session_(session), screen_(screen) {}

void ServiceClient::runDestCheck(const std::string&,
                                 std::function<void(bool, const std::string&)> completion) {
    session_.dataTask(statusRequest(settings_),
                      [this, completion = std::move(completion)](UrlResponse r) {
                          mainQueue().async([this, completion, r = std::move(r)] {
                              if (!r.hasError()) destStatus_ = parseDestStatus(r.body);
                              if (completion) completion(true, r.error);
                          });
                      });
}

std::string ServiceClient::endpointForEffect(EffectId fx) const {
    return endpointURL(fx, settings_.hosts, destStatus_);
}

void ServiceClient::requestImageProcessing(const std::string& url, EffectId fx,
                                           const Image& image) {
    const EffectInfo* row = effectInfo(fx);
    if (row && row->route == EffectRoute::BackgroundRemoval) {
        if (bgRemoval_) {
            bgRemoval_->removeBackgroundWithImage(image, [this](const Image& result) {
                screen_.presentResultScreen(screen_.pickedImg(), result);
            });
        } else {
            log("Background removal is not available in this build");
        }
        mainQueue().async([this] { screen_.hideLoadingIndicator(); });
        return;
    }
    std::string body;
    try {
        body = imageRequestBody(encodeToBase64String(image));
    } catch (const std::exception& e) {
        log("The photo could not be encoded: %s", e.what());
        failRequest();
        return;
    }
    // Each request's reply is handled on a serial queue of its own.
    auto replyQueue = DispatchQueue::serial("lumora.remote.request");
    request_ = CancelToken();
    session_.dataTask(processingRequest(url, std::move(body), settings_),
                      [this, fx, replyQueue, request = request_](UrlResponse r) {
                          replyQueue->async([this, fx, request, r = std::move(r)]() mutable {
                              handleReplyOf(std::move(r), fx, request);
                          });
                      });
}

void ServiceClient::cancelRequest() {
    if (request_.cancelled()) return;
    request_.cancel();
    log("Request cancelled");
    screen_.hideLoadingIndicator();
}

void ServiceClient::failRequest() {
    mainQueue().async([this] { screen_.presentAlert(connectionErrorAlert()); });
    mainQueue().async([this] { screen_.hideLoadingIndicator(); });
}

void ServiceClient::handleReply(UrlResponse r, EffectId fx) {
    handleReplyOf(std::move(r), fx, CancelToken());
}

// Every step that reaches the screen checks the request's token on the main queue, where a
// cancel happens, so a cancelled request shows nothing however far its reply had come.
void ServiceClient::handleReplyOf(UrlResponse r, EffectId fx, const CancelToken& request) {
    if (request.cancelled()) return;
    log("%s", r.describeHeaders().c_str());
    if (r.statusCode == 200) {
        log("print str %s", r.body.c_str());
        if (!r.body.empty())
            mainQueue().async([this, fx, request, text = std::move(r.body)] {
                if (!request.cancelled()) resultStep(text, fx);
            });
    } else {
        if (r.hasError()) log("Connection error: %s", r.error.c_str());
        mainQueue().async([this, request] {
            if (!request.cancelled()) screen_.presentAlert(connectionErrorAlert());
        });
        log("There was an error connecting with the server, the status code returned was %i",
            r.statusCode);
    }
    mainQueue().async([this, request] {
        if (!request.cancelled()) screen_.hideLoadingIndicator();
    });
}

void ServiceClient::resultStep(const std::string& text, EffectId fx) {
    std::optional<Image> image = decodeBase64ToImage(text);
    if (!image) {
        // Nothing to show: say so instead of opening an empty result screen.
        log("The reply is not an image");
        screen_.presentAlert(connectionErrorAlert());
        return;
    }
    const Image picked = screen_.pickedImg();
    const EffectInfo* row = effectInfo(fx);
    if (row && row->reply == ServiceReply::DamageMask) {
        try {
            image = repairDamage(*image, picked);
        } catch (const std::exception& e) {
            log("The damage mask could not be applied: %s", e.what());
            screen_.presentAlert(connectionErrorAlert());
            return;
        }
    }
    const Image result = dupImg(*image);
    screen_.presentResultScreen(picked, result);
}

}  // namespace lumora
