/*
 * Counts finished requests and renders the counts as one Prometheus page. record() files a request
 * under the label that pathLabel() gives its path, and prometheusText() walks the same maps to
 * print them. One mutex guards the maps and totals, so a page shows them at a single moment; the
 * gauge values come from the caller and are outside that lock.
 */
#include "service/metrics.hpp"

#include <cstdio>

namespace lumora::service {
namespace {

constexpr const char* kKnownPaths[] = {"/",          "/improveface", "/improveimg",
                                       "/repairdmg", "/globalimprove", "/health",
                                       "/metrics",   "/apps/lumora/lm_mntmode.php"};

std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

}  // namespace

std::string Metrics::pathLabel(const std::string& path) {
    for (const char* known : kKnownPaths)
        if (path == known) return path;
    return "other";
}

void Metrics::record(const std::string& path, int status, std::uint64_t bytesIn,
                     std::uint64_t bytesOut, double seconds) {
    // The label needs just the constant list, so it is made before the lock is taken.
    const std::string label = pathLabel(path);
    std::lock_guard lock(mutex_);
    ++requests_[{label, status}];
    // A label seen for the first time gets an array of zeros from operator[].
    auto& buckets = latency_[label];
    // Stops at the first bound that is not below the time: 0.03 s passes 0.005, 0.01 and 0.025 and
    // lands at index 3, the 0.05 bucket. A time equal to a bound stays in that bucket, as "le"
    // means less or equal; one above 240 ends at index 14, the extra slot.
    std::size_t b = 0;
    while (b < kBuckets.size() && seconds > kBuckets[b]) ++b;
    ++buckets[b];
    latencySum_[label] += seconds;
    bytesIn_ += bytesIn;
    bytesOut_ += bytesOut;
}

void Metrics::countRejected() {
    std::lock_guard lock(mutex_);
    ++rejected_;
}

std::string Metrics::prometheusText(const Gauges& gauges) const {
    std::lock_guard lock(mutex_);
    std::string out;
    out += "# HELP lumora_requests_total Requests answered, by path and status.\n";
    out += "# TYPE lumora_requests_total counter\n";
    for (const auto& [key, count] : requests_)
        out += "lumora_requests_total{path=\"" + key.first + "\",status=\"" +
               std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
    out += "# HELP lumora_request_duration_seconds Time from the request's headers to its reply.\n";
    out += "# TYPE lumora_request_duration_seconds histogram\n";
    for (const auto& [path, buckets] : latency_) {
        // The stored buckets are separate counts, while the format wants running totals: 2, 0, 3
        // are printed as 2, 2, 5.
        std::uint64_t cumulative = 0;
        for (std::size_t b = 0; b < kBuckets.size(); ++b) {
            cumulative += buckets[b];
            out += "lumora_request_duration_seconds_bucket{path=\"" + path + "\",le=\"" +
                   number(kBuckets[b]) + "\"} " + std::to_string(cumulative) + "\n";
        }
        // The extra slot completes the total, so this one number serves as both +Inf and _count,
        // which must be equal.
        cumulative += buckets[kBuckets.size()];
        out += "lumora_request_duration_seconds_bucket{path=\"" + path + "\",le=\"+Inf\"} " +
               std::to_string(cumulative) + "\n";
        out += "lumora_request_duration_seconds_sum{path=\"" + path + "\"} " +
               number(latencySum_.at(path)) + "\n";
        out += "lumora_request_duration_seconds_count{path=\"" + path + "\"} " +
               std::to_string(cumulative) + "\n";
    }
    const auto single = [&out](const char* name, const char* type, const char* help,
                               std::uint64_t value) {
        out += std::string("# HELP ") + name + " " + help + "\n";
        out += std::string("# TYPE ") + name + " " + type + "\n";
        out += std::string(name) + " " + std::to_string(value) + "\n";
    };
    single("lumora_rejected_busy_total", "counter",
           "Requests refused with 503 because the queue was full.", rejected_);
    single("lumora_bytes_received_total", "counter", "Request body bytes received.", bytesIn_);
    single("lumora_bytes_sent_total", "counter", "Reply body bytes sent.", bytesOut_);
    single("lumora_queue_depth", "gauge", "Jobs waiting for a worker.", gauges.queued);
    single("lumora_queue_capacity", "gauge", "Jobs that may wait for a worker.", gauges.queueCapacity);
    single("lumora_jobs_in_flight", "gauge", "Jobs a worker is computing.", gauges.running);
    single("lumora_workers", "gauge", "Worker threads.", gauges.workers);
    return out;
}

}  // namespace lumora::service
