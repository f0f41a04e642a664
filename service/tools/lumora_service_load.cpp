// lumora-service-load: drives a running lumora-service (or a front in front of several) with
// concurrent clients for a fixed time or a fixed number of requests, and reports throughput,
// latency percentiles, the answers by status, and the service's resident memory.
//
// Every reply must be 200, or 503 with a Retry-After header; anything else (other statuses,
// transport errors, a 200 whose body is not base64) counts as a failure and makes the exit
// status 1. Meant for loopback addresses; the run is bounded by --duration and --requests.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include <httplib.h>

#include "service/request_reader.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// "VmRSS" or "VmHWM" of a process, in KiB (0 when unknown).
long statusKiB(int pid, const std::string& field) {
    // --pid defaults to 0, so a run without it gets 0 here before any file is opened.
    if (pid <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The name must start the line and be followed by a colon, so asking for "VmRSS" matches
    // "VmRSS:" and not a longer name. std::stol skips the blanks before the number and stops at
    // the unit behind it. If the process has gone, the file does not open, the loop ends at once
    // and the result is 0.
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return 0;
}

// Shared by all client threads. add() takes the mutex for the whole update, so the lists, the
// counts and the failures stay in step with one another.
struct Tally {
    std::mutex mutex;
    std::vector<double> latencies;  // seconds, of every answered request
    std::vector<double> okLatencies;  // of the 200 replies
    std::map<std::string, long> outcomes;
    long failures = 0;
    // Negative seconds mean that no answer came: the outcome and the failure are counted, but no
    // latency is stored. A 200 with a bad body still enters okLatencies and is counted as a
    // failure as well.
    void add(const std::string& outcome, double seconds, bool failure) {
        std::lock_guard lock(mutex);
        if (seconds >= 0) latencies.push_back(seconds);
        if (outcome == "200") okLatencies.push_back(seconds);
        ++outcomes[outcome];
        failures += failure;
    }
};

// Nearest rank on a sorted copy; v is taken by value so that sorting leaves the caller's list
// alone. p runs from 0 to 1. With 10 values, p 0.5 gives 0.5 * 9 + 0.5 = 5, the sixth smallest,
// and p 1.0 gives 9, the largest.
double percentile(std::vector<double> v, double p) {
    // Without this check v.size() - 1 would wrap round to a huge index.
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", path = "/globalimprove", photoPath, size = "1024x768", ca;
    int port = 5015, clients = 16, pid = 0;
    double duration = 60;
    long requests = 0;
    bool keepAlive = true;
    bool honourRetryAfter = true;
    CLI::App app{"lumora-service-load: load a running lumora-service and report what it did"};
    app.add_option("--host", host, "Address of the service (loopback only)")->capture_default_str();
    app.add_option("--port", port, "Port")->capture_default_str();
    app.add_option("--path", path, "Path to POST to")->capture_default_str();
    app.add_option("--photo", photoPath, "Photo to send (resized to --size)")->required()->check(CLI::ExistingFile);
    app.add_option("--size", size, "WIDTHxHEIGHT sent")->capture_default_str();
    app.add_option("--ca", ca, "CA certificate that signed the service's certificate")->required()->check(CLI::ExistingFile);
    app.add_option("--clients", clients, "Concurrent clients")->capture_default_str()->check(CLI::Range(1, 256));
    app.add_option("--duration", duration, "Seconds to run (0: until --requests)")->capture_default_str()->check(CLI::Range(0.0, 3600.0));
    app.add_option("--requests", requests, "Stop after this many requests in all (0: no limit)")->check(CLI::Range(0L, 1000000L));
    app.add_option("--pid", pid, "Process id of the service, to report its resident memory");
    // The leading "!" makes CLI11 store false when the flag is given, so keepAlive stays true
    // unless --no-keep-alive is passed. The next flag works the same way.
    app.add_flag("!--no-keep-alive", keepAlive, "A new connection per request");
    app.add_flag("!--ignore-retry-after", honourRetryAfter,
                 "Send again at once after a 503 instead of waiting as Retry-After says");
    // On --help or a bad option this macro returns from main with CLI11's own exit code.
    CLI11_PARSE(app, argc, argv);
    // With both at 0 nothing would bound the run. Refused parameters exit with 2, which keeps them
    // apart from 1, a run with failures or an unreadable photo.
    if (duration <= 0 && requests <= 0) {
        std::fprintf(stderr, "lumora-service-load: give --duration or --requests\n");
        return 2;
    }
    if (host.rfind("127.", 0) != 0 && host != "localhost" && host != "::1") {
        std::fprintf(stderr, "lumora-service-load: only loopback addresses may be loaded\n");
        return 2;
    }
    int w = 0, h = 0;
    // Both numbers must be read: "1024x768" gives 2 conversions, while "1024" gives 1 and is
    // refused.
    if (std::sscanf(size.c_str(), "%dx%d", &w, &h) != 2 || w < 1 || h < 1) {
        std::fprintf(stderr, "lumora-service-load: --size must be WIDTHxHEIGHT\n");
        return 2;
    }
    cv::Mat photo = cv::imread(photoPath, cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::fprintf(stderr, "lumora-service-load: %s is not a readable photo\n", photoPath.c_str());
        return 1;
    }
    // Stretches the photo to exactly w by h; its proportions are not kept.
    cv::resize(photo, photo, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", photo, jpeg, {cv::IMWRITE_JPEG_QUALITY, 100});
    // Built once, before the clock starts, and then only read by the clients, so encoding is not
    // part of any latency.
    const std::string body = "{\"image_val\":\"" + lumora::service::encodeBase64(jpeg) + "\"}";

    Tally tally;
    std::atomic<long> issued{0};
    const auto start = Clock::now();
    // With --duration 0 the deadline lies 1e6 seconds ahead, more than 11 days, which leaves
    // --requests to end the run.
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(duration > 0 ? duration : 1e6));
    const long rssStart = statusKiB(pid, "VmRSS");
    long rssWarm = 0;
    std::atomic<bool> warmTaken{false};
    std::mutex warmMutex;

    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        // Everything is captured by reference. That holds because main joins the threads before
        // any of these locals goes out of scope. The connection itself belongs to one thread.
        threads.emplace_back([&] {
            httplib::SSLClient client(host, port);
            client.set_ca_cert_path(ca.c_str());
            client.enable_server_certificate_verification(true);
            client.set_keep_alive(keepAlive);
            client.set_read_timeout(240, 0);
            client.set_write_timeout(60, 0);
            client.set_connection_timeout(10, 0);
            for (;;) {
                // The deadline is checked between requests, so one already under way is finished
                // and the elapsed time can exceed --duration.
                if (Clock::now() >= end) return;
                // The number is drawn before it is compared, so two clients cannot send the same
                // one. With --requests 100 and 16 clients, 100 are sent and the counter can end at
                // 116, as each client draws one number too many before it stops.
                const long n = ++issued;
                if (requests > 0 && n > requests) return;
                const auto t0 = Clock::now();
                const auto r = client.Post(path, body, "application/json");
                const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
                if (!r) {
                    tally.add("transport error: " + httplib::to_string(r.error()), -1, true);
                    continue;
                }
                bool failure = false;
                if (r->status == 200) {
                    failure = !lumora::service::decodeBase64Strict(r->body).has_value();
                } else if (r->status == 503) {
                    failure = r->get_header_value("Retry-After").empty();
                } else {
                    failure = true;
                }
                tally.add(std::to_string(r->status), seconds, failure);
                // Only a 503 that carries Retry-After is waited for. The wait is cut at the
                // deadline, so a long Retry-After cannot hold up the end of the run. atof reads
                // text that is not a number as 0, which means no wait.
                if (r->status == 503 && honourRetryAfter && !failure) {
                    const double wait = std::atof(r->get_header_value("Retry-After").c_str());
                    const auto until = std::min(end, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                                        std::chrono::duration<double>(wait)));
                    std::this_thread::sleep_until(until);
                }
                // The client holding request number 10 takes the warm sample after its answer;
                // with --requests 4 it is number 4.
                if (n == std::min<long>(10, requests > 0 ? requests : 10) && !warmTaken.exchange(true)) {
                    std::lock_guard lock(warmMutex);
                    rssWarm = statusKiB(pid, "VmRSS");
                }
            }
        });
    }
    // After the joins no thread writes any more, so rssWarm and the outcomes can be read below
    // without their locks.
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const long rssEnd = statusKiB(pid, "VmRSS");
    // VmHWM is the peak over the whole life of the process, so it may date from before this run.
    const long rssPeak = statusKiB(pid, "VmHWM");

    std::vector<double> all, ok;
    long answered = 0;
    {
        std::lock_guard lock(tally.mutex);
        // Transport errors have no latency, so they are missing from this count and from the rate
        // printed with it.
        answered = static_cast<long>(tally.latencies.size());
        all = tally.latencies;
        ok = tally.okLatencies;
    }
    std::printf("path %s, photo %dx%d (%zu bytes of body), %d clients, %.1f s\n", path.c_str(), w, h,
                body.size(), clients, elapsed);
    std::printf("answered %ld, %.2f per second; results (200) %zu, %.2f per second\n", answered,
                answered / elapsed, ok.size(), ok.size() / elapsed);
    std::printf("latency ms of results (200): p50 %.0f, p95 %.0f, p99 %.0f, max %.0f\n",
                1000 * percentile(ok, 0.5), 1000 * percentile(ok, 0.95), 1000 * percentile(ok, 0.99),
                1000 * percentile(ok, 1.0));
    std::printf("latency ms of all replies: p50 %.0f, p95 %.0f, p99 %.0f\n", 1000 * percentile(all, 0.5),
                1000 * percentile(all, 0.95), 1000 * percentile(all, 0.99));
    // The map is sorted by text, so status codes come before the transport errors.
    for (const auto& [outcome, count] : tally.outcomes) std::printf("  %s: %ld\n", outcome.c_str(), count);
    std::printf("failures (anything but 200, or 503 with Retry-After): %ld\n", tally.failures);
    if (pid > 0)
        std::printf("service memory KiB: rss at start %ld, after 10 requests %ld, at end %ld, peak %ld\n",
                    rssStart, rssWarm, rssEnd, rssPeak);
    return tally.failures == 0 ? 0 : 1;
}
