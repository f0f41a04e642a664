// The URL session over Qt Network: HTTPS only, certificates and host names always checked.
//
// The exchanges run on a private thread with its own Qt event loop, so the session works
// whatever drives the main queue (the Qt event loop in the window and the command-line tool,
// a virtual queue in tests). A QCoreApplication must exist before a session is made.
//
// Trust: the system's store, plus the PEM certificates of an optional CA file for private
// hosts. Certificate errors are never ignored. Requests go out over HTTP/1.1 with the
// caller's headers in order, then "Accept-Encoding: identity" unless the caller set one, so
// replies arrive as sent (no compression round trip over large base64 bodies).
#pragma once

#include <memory>
#include <string>

#include "platform/url_session.hpp"

namespace lumora {

struct QtUrlSessionOptions {
    // Extra trusted CA certificates (PEM); empty for the system store alone.
    std::string caFile;
};

class QtUrlSession : public UrlSession {
  public:
    // Throws std::runtime_error when `caFile` is given but holds no readable certificate, and
    // std::logic_error without a QCoreApplication.
    explicit QtUrlSession(QtUrlSessionOptions options = {});
    ~QtUrlSession() override;
    QtUrlSession(const QtUrlSession&) = delete;
    QtUrlSession& operator=(const QtUrlSession&) = delete;

    void dataTask(UrlRequest request, Completion completion) override;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumora
