/*
 * Starts a real service inside the test process and talks to it over TLS. One address, derived
 * from the process id, ties the parts together: the server certificate is issued for it, the test
 * config binds to it, and raw connections dial it. Certificates are made on first use and shared
 * by the config and both kinds of client. The remaining helpers build request bodies and decode
 * replies.
 */
#include "tests/service/service_test_support.hpp"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <mutex>
#include <opencv2/imgcodecs.hpp>

#include "service/request_reader.hpp"

namespace lumora::test {

std::string serviceLoopbackAddress() {
    const unsigned pid = static_cast<unsigned>(::getpid());
    return "127." + std::to_string(200 + (pid >> 16) % 50) + "." +
           std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF);
}

const ServiceCertificates& serviceCertificates() {
    // Held by a static pointer that is not deleted, so the certificate paths stay usable until the
    // process ends.
    static ServiceCertificates* certs = [] {
        auto* c = new ServiceCertificates();
        c->ca = fixture::makeCertificateAuthority(c->dir.path(), "ca");
        c->leaf = fixture::makeServerCertificate(c->dir.path(), "leaf", c->ca,
                                                 {serviceLoopbackAddress()});
        return c;
    }();
    return *certs;
}

service::ServiceConfig testServiceConfig() {
    service::ServiceConfig c;
    c.bind = serviceLoopbackAddress();
    c.certFile = serviceCertificates().leaf.cert.string();
    c.keyFile = serviceCertificates().leaf.key.string();
    // Port 0 lets the system pick a free port, so tests must ask the running service which one it
    // got.
    c.port = 0;
    c.colorizePort = 0;
    c.statusPort = 0;
    c.workers = 2;
    c.queue = 2;
    return c;
}

struct RunningService::Log {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

RunningService::RunningService(service::ServiceConfig config) : log_(std::make_shared<Log>()) {
    // The callback holds its own share of the log rather than `this`, so the log lives as long as
    // the callback does. The lock lets lines arrive while a test reads them.
    service_ = std::make_unique<service::Service>(std::move(config), [log = log_](const std::string& line) {
        std::lock_guard lock(log->mutex);
        log->lines.push_back(line);
    });
    service_->start();
}

std::vector<std::string> RunningService::logLines() const {
    std::lock_guard lock(log_->mutex);
    return log_->lines;
}

std::unique_ptr<httplib::SSLClient> RunningService::client(int port) const {
    auto c = std::make_unique<httplib::SSLClient>(service_->config().bind, port);
    c->set_ca_cert_path(serviceCertificates().ca.cert.c_str());
    // Verification succeeds only if the service is bound to the address named in the leaf
    // certificate.
    c->enable_server_certificate_verification(true);
    c->set_read_timeout(60, 0);
    c->set_write_timeout(60, 0);
    return c;
}

// A failed socket, connection or handshake gives an empty string, just like a server that sends
// nothing.
std::string rawExchange(int port, const std::string& request) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) return {};
    timeval timeout{10, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, serviceLoopbackAddress().c_str(), &addr.sin_addr);
    std::string reply;
    if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(ctx, serviceCertificates().ca.cert.c_str(), nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, sock);
        if (SSL_connect(ssl) == 1 &&
            SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
            char buf[4096];
            int n = 0;
            while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) reply.append(buf, static_cast<std::size_t>(n));
        }
        // SSL_set_fd leaves ownership of the socket with the caller, so it still has to be closed
        // separately.
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    }
    ::close(sock);
    return reply;
}

std::string requestBody(const std::vector<std::uint8_t>& file) {
    // Base64 text has no quotes or backslashes, so it needs no JSON escaping.
    return "{\"image_val\":\"" + service::encodeBase64(file) + "\"}";
}

std::vector<std::uint8_t> jpegFile(const cv::Mat& bgr, int quality) {
    std::vector<std::uint8_t> out;
    cv::imencode(".jpg", bgr, out, {cv::IMWRITE_JPEG_QUALITY, quality});
    return out;
}

cv::Mat replyImage(const std::string& body) {
    const auto bytes = service::decodeBase64Strict(body);
    // Invalid base64 gives an empty image, as does data that OpenCV cannot decode.
    if (!bytes) return {};
    return cv::imdecode(*bytes, cv::IMREAD_UNCHANGED);
}

}  // namespace lumora::test
