// A TLS listener that sees the exact bytes of each request and answers with fixed bytes, or
// drops the connection, or holds it open without answering (for timeouts).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/remote/test_certificates.hpp"

namespace lumora::fixture {

class RawTlsServer {
  public:
    enum class Mode { Reply, Drop, Hold };

    RawTlsServer(const std::string& address, int port, const KeyPair& certificate, Mode mode,
                 std::string reply = {});
    ~RawTlsServer();
    RawTlsServer(const RawTlsServer&) = delete;
    RawTlsServer& operator=(const RawTlsServer&) = delete;

    bool ok() const { return listenFd_ >= 0 && ctx_ != nullptr; }
    // Every complete request received so far (request line, headers and body, as sent).
    std::vector<std::string> requests() const;

  private:
    void loop();
    void serve(int fd);

    Mode mode_;
    std::string reply_;
    int listenFd_ = -1;
    void* ctx_ = nullptr;  // SSL_CTX
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// "HTTP/1.1 STATUS Reason" with Content-Length and Connection: close, then `body`.
std::string httpReply(int status, const std::string& body);

}  // namespace lumora::fixture
