/*
 * Sends a photo to the processing service and turns the reply into a result screen or an error
 * alert. A pass runs the status check, asks for the endpoint, which depends on the list that check
 * stored, and then sends the request. The reply goes from the session's callback to a serial queue
 * and on to the main queue, where the result step decodes it and, for a damage mask, repairs the
 * picked photo. A cancel token copied into the request's callbacks lets a late reply be dropped.
 */
#include "remote/service_client.hpp"

#include <exception>

#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"
#include "platform/dispatch.hpp"
#include "platform/log.hpp"
#include "platform/main_queue.hpp"
#include "remote/damage_repair.hpp"

namespace lumora {

Alert connectionErrorAlert(const std::string& detail) {
    std::string message = "There was a problem with the connection. Please try again.";
    if (!detail.empty()) message += "\n" + detail;
    return Alert{"Error", message, Alert::Style::Alert,
                 {AlertAction{"Ok", AlertAction::Style::Default, {}}}};
}

namespace {

// The service's JSON error text ({"error": "..."}), on one line and short; empty if none.
std::string serviceErrorText(const std::string& body) {
    // A plain text search, not a JSON parse, so a body that is not valid JSON gives an empty or
    // partial text instead of an error.
    const std::size_t key = body.find("\"error\"");
    if (key == std::string::npos) return {};
    // With no colon after the key the inner find gives npos, the outer search then finds nothing,
    // and the result is empty.
    std::size_t at = body.find('"', body.find(':', key));
    if (at == std::string::npos) return {};
    std::string text;
    for (++at; at < body.size() && body[at] != '"' && text.size() < 160; ++at) {
        char c = body[at];
        // An escape keeps the character after the backslash, so an escaped quote does not end the
        // text; escaped line breaks and tabs become spaces.
        if (c == '\\' && at + 1 < body.size()) {
            c = body[++at];
            if (c == 'n' || c == 'r' || c == 't') c = ' ';
        }
        text += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    }
    return text;
}

bool placeholderHost(const std::string& host) {
    const std::string suffix = ".example";
    // The size test comes first because the subtraction below would wrap around for a host shorter
    // than the suffix.
    return host.size() >= suffix.size() &&
           host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Cuts the address down step by step: "me@box:5001/run" loses its path, then "me@", then ":5001",
// and gives "box".
std::string hostOfUrl(const std::string& url) {
    std::size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // An IPv6 host has colons of its own, so it is taken from between its brackets before the cut
    // at the port's colon.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        return authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

std::string failureDetail(const std::string& host, const std::string& cause) {
    std::string line = host.empty() ? cause : host + ": " + cause;
    if (placeholderHost(host))
        line += " (no processing service is configured: set LUMORA_PRIMARY_HOST, "
                "LUMORA_BACKUP_HOST and LUMORA_COLORIZE_BACKUP_HOST to your service's host, or "
                "start a local one with `bash scripts/service.sh` as the README shows)";
    return line;
}

std::string failureDetail(const std::string& host, const UrlResponse& r) {
    // Status 0 is taken to mean that no HTTP reply came, so the cause is then the transport
    // failure.
    if (r.statusCode != 0) {
        std::string cause = "HTTP status " + std::to_string(r.statusCode);
        if (const std::string text = serviceErrorText(r.body); !text.empty()) cause += " (" + text + ")";
        return failureDetail(host, cause);
    }
    // A response with neither a status nor a failure kind is still described as a failure.
    const UrlFailure kind = r.failure == UrlFailure::None ? UrlFailure::Other : r.failure;
    return failureDetail(host, describeFailure(kind));
}

ServiceClient::ServiceClient(RemoteSettings settings, UrlSession& session, RemoteScreen& screen)
    : settings_(std::move(settings)), session_(session), screen_(screen) {}

void ServiceClient::runDestCheck(const std::string&,
                                 std::function<void(bool, const std::string&)> completion) {
    session_.dataTask(statusRequest(settings_),
                      [this, completion = std::move(completion)](UrlResponse r) {
                          // destStatus_ belongs to the main queue, so the list is parsed and
                          // stored there, before the completion can ask for an endpoint.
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
            // The original shown is the photo picked when the cut-out arrives, read again from the
            // screen.
            auto show = [this](const Image& result) {
                screen_.presentResultScreen(screen_.pickedImg(), result);
            };
            const Image picked = screen_.pickedImg();
            // Full size is worth asking for only if the prepared photo was shrunk in at least one
            // dimension.
            if (fullResolution_ && (picked.width() > image.width() || picked.height() > image.height()))
                bgRemoval_->removeBackgroundAtFullSize(image, picked, show);
            else
                bgRemoval_->removeBackgroundWithImage(image, show);
        } else {
            log("Background removal is not available in this build");
        }
        // Queued whether or not a remover is plugged in, so the overlay also goes away when
        // nothing was started.
        mainQueue().async([this] { screen_.hideLoadingIndicator(); });
        return;
    }
    std::string body;
    try {
        // Encoding comes before the new token, so a photo that cannot be encoded leaves request_
        // as it was.
        body = imageRequestBody(encodeToBase64String(image));
    } catch (const std::exception& e) {
        log("The photo could not be encoded: %s", e.what());
        failRequest("the photo could not be encoded");
        return;
    }
    // Each request's reply is handled on a serial queue of its own.
    auto replyQueue = DispatchQueue::serial("lumora.remote.request");
    // A fresh token replaces the last one: an earlier cancel does not affect this request, and
    // cancelRequest reaches the newest request.
    request_ = CancelToken();
    session_.dataTask(processingRequest(url, std::move(body), settings_),
                      [this, fx, replyQueue, request = request_, host = hostOfUrl(url)](UrlResponse r) {
                          replyQueue->async([this, fx, request, host, r = std::move(r)]() mutable {
                              handleReplyOf(std::move(r), fx, request, host);
                          });
                      });
}

void ServiceClient::cancelRequest() {
    // A token that is already cancelled has had its overlay hidden, so a second cancel does
    // nothing.
    if (request_.cancelled()) return;
    request_.cancel();
    log("Request cancelled");
    screen_.hideLoadingIndicator();
}

void ServiceClient::failRequest(const std::string& detail) {
    mainQueue().async([this, detail] { screen_.presentAlert(connectionErrorAlert(detail)); });
    mainQueue().async([this] { screen_.hideLoadingIndicator(); });
}

// The new token is not cancelled and the host is empty, so an alert raised from here names the
// cause alone.
void ServiceClient::handleReply(UrlResponse r, EffectId fx) {
    handleReplyOf(std::move(r), fx, CancelToken(), {});
}

// Every step that reaches the screen checks the request's token on the main queue, where a
// cancel happens, so a cancelled request shows nothing however far its reply had come.
void ServiceClient::handleReplyOf(UrlResponse r, EffectId fx, const CancelToken& request,
                                  const std::string& host) {
    // An early way out that saves work; the checks inside the main queue blocks are the ones that
    // decide.
    if (request.cancelled()) return;
    log("%s", r.describeHeaders().c_str());
    if (r.statusCode == 200) {
        log("print str %s", r.body.c_str());
        // An empty body with status 200 queues no result step, which leaves just the hiding of the
        // overlay.
        if (!r.body.empty())
            mainQueue().async([this, fx, request, host, text = std::move(r.body)] {
                if (!request.cancelled()) resultStep(text, fx, host);
            });
    } else {
        if (r.hasError()) log("Connection error: %s", r.error.c_str());
        mainQueue().async([this, request, detail = failureDetail(host, r)] {
            if (!request.cancelled()) screen_.presentAlert(connectionErrorAlert(detail));
        });
        log("There was an error connecting with the server, the status code returned was %i",
            r.statusCode);
    }
    // A block of its own with its own check, since a cancel may run between the result and this
    // one.
    mainQueue().async([this, request] {
        if (!request.cancelled()) screen_.hideLoadingIndicator();
    });
}

// Does not look at any token, so the caller must have checked for a cancel first.
void ServiceClient::resultStep(const std::string& text, EffectId fx, const std::string& host) {
    std::optional<Image> image = decodeBase64ToImage(text);
    if (!image) {
        // Nothing to show: say so instead of opening an empty result screen.
        log("The reply is not an image");
        screen_.presentAlert(connectionErrorAlert(failureDetail(host, "the reply is not an image")));
        return;
    }
    // Read once, so the repair and the result screen work from the same original.
    const Image picked = screen_.pickedImg();
    const EffectInfo* row = effectInfo(fx);
    if (row && row->reply == ServiceReply::DamageMask) {
        try {
            // The reply here is a mask and not a finished photo; the repaired photo takes its
            // place in image.
            image = repairDamage(*image, picked);
        } catch (const std::exception& e) {
            log("The damage mask could not be applied: %s", e.what());
            screen_.presentAlert(
                connectionErrorAlert(failureDetail(host, "the damage mask does not fit the photo")));
            return;
        }
    }
    const Image result = dupImg(*image);
    screen_.presentResultScreen(picked, result);
}

}  // namespace lumora
