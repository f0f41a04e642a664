// lumora-service: the processing service over HTTPS.
//
// One process listens on the service port (5015: "/improveface", "/improveimg", "/repairdmg",
// "/globalimprove"), the colorize port (5001: "/") and, when asked, a status port that serves
// the status list at "/apps/lumora/lm_mntmode.php". Every port also answers GET "/health"
// and "/metrics".
//
// Connections are served by a fixed set of threads; the computations run on a JobPool of
// `workers` threads behind a queue of `queue` places. A request that finds the queue full is
// answered 503 with Retry-After at once. Bodies are bounded before they are read, photo sizes
// before they are decoded, and every request ends by its deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/effects.hpp"
#include "service/job_pool.hpp"
#include "service/metrics.hpp"
#include "service/models.hpp"

namespace lumora::service {

inline constexpr const char* kServiceVersion = "1.0.0";
inline constexpr const char* kStatusListPath = "/apps/lumora/lm_mntmode.php";

enum class LogFormat { Text, Json };

struct ServiceConfig {
    std::string bind = "127.0.0.1";
    std::string certFile;  // PEM
    std::string keyFile;   // PEM
    int port = 5015;          // 0: any free port (tests)
    int colorizePort = 5001;  // 0: any free port; -1: not served
    int statusPort = -1;      // -1: not served; 0: any free port
    std::string statusText = "0,0";
    unsigned workers = 0;  // 0: one per core
    unsigned queue = 4;
    unsigned connections = 0;  // connection threads per port; 0: workers + queue + 16
    std::uint64_t maxBodyMiB = 32;
    std::uint64_t maxPixels = 25'000'000;
    double deadlineSeconds = 180;  // the client gives up after 210 s
    std::string modelDir;         // empty: defaultModelDir()
    std::string colorizeModel;    // the colorization network's folder; empty: by example
    LogFormat logFormat = LogFormat::Text;
    // What a worker runs for an installed effect: computeEffect with the service's models
    // unless replaced (tests hold a worker with it).
    std::function<EncodedReply(ServiceEffect, const cv::Mat&)> compute;
};

// Where access-log lines go (one line each, without the newline). stderr by default.
using LogSink = std::function<void(const std::string& line)>;

class Service {
  public:
    explicit Service(ServiceConfig config, LogSink sink = {});
    ~Service();  // stops as stop() does
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Binds every port and starts serving. Throws std::runtime_error naming the address and
    // port that could not be bound or the certificate that could not be loaded.
    void start();
    // Stops accepting, lets every accepted request finish, then returns. Safe to call twice.
    void stop();

    // The ports actually bound (after start()); -1 for a port not served.
    int servicePort() const;
    int colorizePort() const;
    int statusPort() const;

    const ServiceConfig& config() const { return config_; }
    std::string healthJson() const;
    std::string metricsText() const;

    struct Listener;
    struct Handlers;

  private:
    int portOf(int kind) const;  // a PortKind of service.cpp
    ServiceConfig config_;
    LogSink sink_;
    Metrics metrics_;
    std::shared_ptr<ModelStore> models_;  // loaded once, shared by the workers
    std::unique_ptr<JobPool> pool_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::atomic<bool> draining_{false};
    std::atomic<double> meanJobSeconds_{2.0};
    bool stopped_ = false;
    friend struct Handlers;
};

}  // namespace lumora::service
