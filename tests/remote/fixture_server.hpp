// A stand-in for the processing service and the website's status script, over real HTTPS.
//
// One httplib SSL server per address and port: the primary host on 5001 and 5015, the
// colorize backup on 5001, the shared backup on 5015 and the website (443 when it can be
// bound, otherwise a free port, named in websiteHost()). Replies are scripted per test;
// every processing request is recorded. The default service answers with the photo's colours
// inverted (PNG in base64), and "/repairdmg" with a grey mask of the photo's near-white
// pixels.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/remote/test_certificates.hpp"

namespace lumora::fixture {

struct Addresses {
    std::string primary;
    std::string colorizeBackup;
    std::string backup;
    std::string website;
    int websitePort = 443;  // falls back to a free port when 443 cannot be bound
};

// A processing request as the server saw it.
struct Hit {
    std::string address;
    int port = 0;
    std::string path;
    std::string body;
    std::string contentType;
    std::string accept;
    std::string acceptEncoding;
    cv::Size imageSize;  // of the photo in "image_val" (0x0 when it did not decode)
};

struct Reply {
    int status = 200;
    std::string body;
};

// The photo in a request body {"image_val": "..."}, or an empty matrix (RGBA or grey).
cv::Mat photoInRequest(const std::string& body);
// A JSON string's value without its escapes (\" \\ \/ \b \f \n \r \t \u00XX).
std::string jsonUnescape(const std::string& text);
// What the default service answers for `path` and a request body.
Reply defaultServiceReply(const std::string& path, const std::string& body);

class Server {
  public:
    using ServiceHandler = std::function<Reply(const Hit&)>;

    Server(Addresses addresses, KeyPair certificate);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // False when some address and port could not be bound (see error()).
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // "ADDRESS" or "ADDRESS:PORT" when the website is not on 443.
    std::string websiteHost() const;

    void setStatusReply(Reply reply);
    void setServiceHandler(ServiceHandler handler);
    // Stops or restarts the website (a stopped website refuses connections).
    void setWebsiteUp(bool up);

    std::vector<Hit> hits() const;
    int statusRequests() const;
    void clear();

    struct Listener;

  private:
    void start(const std::string& address, int port, bool website);

    Addresses addresses_;
    KeyPair certificate_;
    std::string error_;
    mutable std::mutex mutex_;
    Reply status_{200, "0,0,0"};
    ServiceHandler handler_;
    std::vector<Hit> hits_;
    int statusRequests_ = 0;
    std::vector<std::unique_ptr<Listener>> listeners_;
};

}  // namespace lumora::fixture
