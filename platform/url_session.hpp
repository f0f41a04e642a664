// URL loading: one HTTP(S) exchange per data task, the stand-in for the platform's URL session.
//
// A request carries its method, address, headers (sent in the order given, after the
// transport's own Host line), body and an idle timeout. The completion gets the status code,
// the reply's headers and body, or a transport error. On any transport error (no connection,
// TLS refused, timeout, dropped or oversized reply) statusCode is 0 and body is empty: a
// caller never sees a partial reply. Completions run on a thread of the session's choosing;
// callers hop to their own queue.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lumora {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Replies larger than this are refused rather than held in memory.
inline constexpr std::size_t kDefaultMaxReplyBytes = std::size_t(64) << 20;  // 64 MiB

struct UrlRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    std::string body;
    // Seconds without any data moving before the exchange fails.
    double timeoutSeconds = 60.0;
    std::size_t maxReplyBytes = kDefaultMaxReplyBytes;
};

// Why an exchange got no reply, in the terms a user can act on.
enum class UrlFailure {
    None,
    HostNotFound,
    ConnectionRefused,
    ConnectionClosed,
    CertificateNotTrusted,
    SecureConnectionFailed,
    TimedOut,
    ReplyTooLarge,
    Other,
};
// "name not found", "connection refused", ... ; "" for None.
const char* describeFailure(UrlFailure failure);

struct UrlResponse {
    int statusCode = 0;  // 0 when there is no complete HTTP reply
    HeaderList headers;
    std::string body;
    std::string error;  // empty on success
    UrlFailure failure = UrlFailure::None;  // set with `error`

    bool hasError() const { return !error.empty(); }
    // The header fields as one diagnostic line: {"Name" = "value"; ...}, or "(null)" when
    // there was no reply.
    std::string describeHeaders() const;
};

class UrlSession {
  public:
    using Completion = std::function<void(UrlResponse)>;
    virtual ~UrlSession() = default;
    // Starts the exchange; `completion` runs exactly once unless the session is destroyed
    // first (pending exchanges are then abandoned without a call).
    virtual void dataTask(UrlRequest request, Completion completion) = 0;
};

}  // namespace lumora
