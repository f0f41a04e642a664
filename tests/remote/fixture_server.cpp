/*
 * Runs five HTTPS listeners in one process, each with its own httplib server and thread, that
 * share one request log, one status reply and one service handler. A POST becomes a Hit, is
 * logged, and then goes to the handler in force; a GET of the status path on the website is only
 * counted and answered. mutex_ guards this shared state, because requests run on httplib's worker
 * threads while a test changes scripts or reads results. The listener list is outside that lock,
 * so setWebsiteUp belongs on the thread that owns the Server.
 */
#include "tests/remote/fixture_server.hpp"

#include <httplib.h>

#include <opencv2/imgproc.hpp>
#include <thread>

#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"
#include "remote/protocol.hpp"

namespace lumora::fixture {

namespace {
// The service as it answers when a test has scripted nothing.
Server::ServiceHandler defaultHandler() {
    return [](const Hit& hit) { return defaultServiceReply(hit.path, hit.body); };
}
}  // namespace

struct Server::Listener {
    std::string address;
    int port = 0;
    bool website = false;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;

    // stop() makes the listening loop return, so join() can finish. The thread uses *server, so it
    // has to end before that member is destroyed, and destroying a std::thread that is still
    // joinable would terminate the process.
    ~Listener() {
        if (server) server->stop();
        if (thread.joinable()) thread.join();
    }
};

std::string jsonUnescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is copied as it stands.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u':
                if (i + 4 < text.size()) {
                    out += static_cast<char>(std::stoi(text.substr(i + 1, 4), nullptr, 16));
                    i += 4;
                }
                break;
            default:
                out += c;  // \" \\ \/
        }
    }
    return out;
}

cv::Mat photoInRequest(const std::string& body) {
    const std::string key = "{\"image_val\":\"";
    // The match is exact, so a space after the colon already gives an empty matrix. The size test
    // keeps the opening and closing parts from overlapping and the length below from wrapping:
    // with 14 characters of key, a 20-character body leaves 20 - 14 - 2 = 4 for the value.
    if (body.rfind(key, 0) != 0 || body.size() < key.size() + 2 ||
        body.substr(body.size() - 2) != "\"}")
        return {};
    const std::string value = jsonUnescape(body.substr(key.size(), body.size() - key.size() - 2));
    const auto bytes = base64Decode(value);
    try {
        return decodeImage(bytes, "request").bitmap;
    } catch (const ImageError&) {
        return {};
    }
}

Reply defaultServiceReply(const std::string& path, const std::string& body) {
    const cv::Mat photo = photoInRequest(body);
    if (photo.empty()) return {400, "bad request"};
    Image out;
    if (path == "/repairdmg") {
        cv::Mat grey;
        if (photo.channels() == 4)
            cv::cvtColor(photo, grey, cv::COLOR_RGBA2GRAY);
        else
            grey = photo;
        cv::Mat mask;
        // The comparison is strict: grey 249 becomes 0, and 250 to 255 become 255.
        cv::threshold(grey, mask, 249, 255, cv::THRESH_BINARY);
        out.bitmap = mask;
        out.colorModel = ColorModel::Gray;
    } else {
        cv::Mat inverted = photo.clone();
        // Alpha stays out of the inversion, or an opaque photo would come back fully transparent:
        // (10, 20, 30, 255) becomes (245, 235, 225, 255).
        if (inverted.channels() == 4) {
            std::vector<cv::Mat> planes;
            cv::split(inverted, planes);
            for (int c = 0; c < 3; ++c)
                cv::bitwise_not(planes[static_cast<std::size_t>(c)],
                                planes[static_cast<std::size_t>(c)]);
            cv::merge(planes, inverted);
        } else {
            cv::bitwise_not(inverted, inverted);
        }
        out.bitmap = inverted;
        out.colorModel = inverted.channels() == 1 ? ColorModel::Gray : ColorModel::Rgb;
    }
    return {200, base64Encode(encodePng(out), false)};
}

Server::Server(Addresses addresses, KeyPair certificate)
    : addresses_(std::move(addresses)), certificate_(std::move(certificate)) {
    // The handler has to be in place before the first start(), since a listener may take a request
    // at once. A failed start does not stop the later ones, and error_ then holds the last
    // failure.
    handler_ = defaultHandler();
    start(addresses_.primary, 5001, false);
    start(addresses_.primary, 5015, false);
    start(addresses_.colorizeBackup, 5001, false);
    start(addresses_.backup, 5015, false);
    start(addresses_.website, addresses_.websitePort, true);
}

// The request lambdas capture this, so the threads are joined here while the mutex and the log
// still exist.
Server::~Server() {
    listeners_.clear();
}

void Server::start(const std::string& address, int port, bool website) {
    auto l = std::make_unique<Listener>();
    l->address = address;
    l->website = website;
    l->server =
        std::make_unique<httplib::SSLServer>(certificate_.cert.c_str(), certificate_.key.c_str());
    httplib::SSLServer& s = *l->server;
    if (!s.is_valid()) {
        error_ = "cannot load the certificate " + certificate_.cert.string();
        return;
    }
    // Two workers for each listener; httplib takes ownership of the pool.
    s.new_task_queue = [] { return new httplib::ThreadPool(2); };
    if (website) {
        // One request per connection, so a stopped website lets go at once.
        s.set_keep_alive_max_count(1);
        s.Get(kStatusPath, [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            ++statusRequests_;
            res.status = status_.status;
            res.set_content(status_.body, "text/html");
        });
    } else {
        // The pattern matches every path, so unknown ones are logged too. The address is captured
        // by value because the lambda outlives this call.
        s.Post(R"(/.*)",
               [this, address, port](const httplib::Request& req, httplib::Response& res) {
                   Hit hit;
                   hit.address = address;
                   hit.port = port;
                   hit.path = req.path;
                   hit.body = req.body;
                   hit.contentType = req.get_header_value("Content-Type");
                   hit.accept = req.get_header_value("Accept");
                   hit.acceptEncoding = req.get_header_value("Accept-Encoding");
                   hit.imageSize = photoInRequest(req.body).size();
                   ServiceHandler handler;
                   {
                       // The handler is copied under the lock but called outside it, so a slow
                       // handler holds up no other listener and a handler may itself call hits()
                       // or setServiceHandler() without deadlock.
                       std::lock_guard lock(mutex_);
                       hits_.push_back(hit);
                       handler = handler_;
                   }
                   const Reply reply = handler(hit);
                   res.status = reply.status;
                   res.set_content(reply.body, "text/html");
               });
    }
    bool bound = s.bind_to_port(address.c_str(), port);
    if (!bound && website && port == 443) {
        // Port 443 needs privileges: the website then says which port it is on.
        port = s.bind_to_any_port(address.c_str());
        bound = port > 0;
        // Remembered so that websiteHost() names the real port and a later restart asks for the
        // same one.
        if (bound) addresses_.websitePort = port;
    }
    if (!bound) {
        error_ = "cannot bind " + address + ":" + std::to_string(port);
        return;
    }
    l->port = port;
    // s refers to the heap object that the Listener owns, so moving l into the list leaves it
    // valid. Binding came first, so a failure is known when start() returns.
    l->thread = std::thread([&s] { s.listen_after_bind(); });
    listeners_.push_back(std::move(l));
}

std::string Server::websiteHost() const {
    if (addresses_.websitePort == 443) return addresses_.website;
    return addresses_.website + ":" + std::to_string(addresses_.websitePort);
}

void Server::setStatusReply(Reply reply) {
    std::lock_guard lock(mutex_);
    status_ = std::move(reply);
}

void Server::setServiceHandler(ServiceHandler handler) {
    std::lock_guard lock(mutex_);
    // An empty handler restores the default service.
    if (handler)
        handler_ = std::move(handler);
    else
        handler_ = defaultHandler();
}

void Server::setWebsiteUp(bool up) {
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
        if ((*it)->website) {
            if (up) return;
            // Erasing runs ~Listener, which waits for the thread, and invalidates the iterator,
            // hence the return straight after.
            listeners_.erase(it);
            return;
        }
    }
    if (up) start(addresses_.website, addresses_.websitePort, true);
}

std::vector<Hit> Server::hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
}

int Server::statusRequests() const {
    std::lock_guard lock(mutex_);
    return statusRequests_;
}

// Resets the log and the scripts only; a stopped website stays stopped and error_ is kept.
void Server::clear() {
    std::lock_guard lock(mutex_);
    hits_.clear();
    statusRequests_ = 0;
    status_ = {200, "0,0,0"};
    handler_ = defaultHandler();
}

}  // namespace lumora::fixture
