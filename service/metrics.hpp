// The service's counters, in the Prometheus text format.
//
// Requests are counted by path and status; the latency histogram has fixed buckets from 5 ms
// to 240 s (the client gives up at 210 s). Gauges for the queue and the running jobs are read
// from the pool when the page is made. Unknown paths are counted under "other" so that a
// scanner cannot grow the table.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace lumora::service {

struct Gauges {
    std::size_t queued = 0;
    std::size_t running = 0;
    std::size_t workers = 0;
    std::size_t queueCapacity = 0;
};

class Metrics {
  public:
    static constexpr std::array<double, 14> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                                        1,     2.5,  5,     10,   30,  90,  240};

    // `path` is the request's path; only known paths keep their name.
    void record(const std::string& path, int status, std::uint64_t bytesIn,
                std::uint64_t bytesOut, double seconds);
    void countRejected();  // refused because the queue was full
    std::string prometheusText(const Gauges& gauges) const;

    static std::string pathLabel(const std::string& path);

  private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, std::uint64_t> requests_;
    std::map<std::string, std::array<std::uint64_t, kBuckets.size() + 1>> latency_;
    std::map<std::string, double> latencySum_;
    std::uint64_t bytesIn_ = 0;
    std::uint64_t bytesOut_ = 0;
    std::uint64_t rejected_ = 0;
};

}  // namespace lumora::service
