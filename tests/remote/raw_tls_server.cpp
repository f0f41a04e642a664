/*
 * Runs a small TLS server with OpenSSL on one background thread, taking connections one after
 * another. The constructor loads the certificate and key, binds the listener and only then starts
 * the thread, so a failure on the way leaves ok() false and no thread running. Each connection is
 * read until one whole HTTP request is in, recorded under the mutex, and then answered, closed or
 * held as the mode says. The destructor raises the stop flag and joins the thread before it
 * releases what the thread uses.
 */
#include "tests/remote/raw_tls_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace lumora::fixture {
namespace {

// The Content-Length of a header block, 0 when absent.
std::size_t contentLength(const std::string& head) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // The leading CRLF makes the name match only at the start of a header line. The pattern is 17
    // characters long, hence the offset below, and strtoull skips the blank before the digits.
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
}

}  // namespace

std::string httpReply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
           "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

RawTlsServer::RawTlsServer(const std::string& address, int port, const KeyPair& certificate,
                           Mode mode, std::string reply)
    : mode_(mode), reply_(std::move(reply)) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return;
    if (SSL_CTX_use_certificate_chain_file(ctx, certificate.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, certificate.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(ctx);
        return;
    }
    ctx_ = ctx;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return;
    }
    listenFd_ = fd;
    // Started last, because loop() reads listenFd_ and serve() reads ctx_ without a lock.
    thread_ = std::thread([this] { loop(); });
}

RawTlsServer::~RawTlsServer() {
    stop_ = true;
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::vector<std::string> RawTlsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RawTlsServer::loop() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 50 ms limit lets the loop look at stop_ again even when no client connects.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        serve(fd);
        ::close(fd);
    }
}

void RawTlsServer::serve(int fd) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    // A client that refuses the certificate ends here, so its connection leaves no entry in
    // requests_.
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    std::string data;
    char buf[16384];
    std::size_t headEnd = std::string::npos;
    for (;;) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        if (headEnd == std::string::npos) headEnd = data.find("\r\n\r\n");
        // With the blank line found at 100 and a Content-Length of 20, the request is complete at
        // 124 bytes. A head without a length is complete at once.
        if (headEnd != std::string::npos &&
            data.size() >= headEnd + 4 + contentLength(data.substr(0, headEnd + 2)))
            break;
    }
    {
        // Recorded before the answer goes out, so a client that has its reply can already find its
        // request in requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(data);
    }
    switch (mode_) {
        case Mode::Reply:
            SSL_write(ssl, reply_.data(), static_cast<int>(reply_.size()));
            SSL_shutdown(ssl);
            break;
        case Mode::Drop:
            break;  // closed without a word
        case Mode::Hold: {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stop_.load(); });
            break;
        }
    }
    SSL_free(ssl);
}

}  // namespace lumora::fixture
