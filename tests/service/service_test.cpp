// lumora-service over real HTTPS on a loopback address: the protocol, refusals, load
// shedding, deadlines, operations and draining.
#include "service/service.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "service/request_reader.hpp"
#include "tests/service/service_test_support.hpp"

namespace lumora::service {
namespace {

using namespace std::chrono_literals;
using test::RunningService;

// Gives a real photo at the wanted size. A missing fixture is recorded as a failure, yet a flat
// photo is still returned, since resizing an empty image would throw and hide the cause. ASSERT
// cannot be used in a function that returns a value.
cv::Mat testPhoto(int w, int h) {
    cv::Mat photo = cv::imread(test::fixture("service/tuning/coffee.png").string(), cv::IMREAD_COLOR);
    EXPECT_FALSE(photo.empty()) << "fixture service/tuning/coffee.png did not load";
    if (photo.empty()) return cv::Mat(h, w, CV_8UC3, cv::Scalar(40, 90, 160));
    cv::resize(photo, photo, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    return photo;
}

std::string errorOf(const httplib::Result& r) {
    // With exceptions switched off, a body that is not JSON gives a discarded value, which has to
    // be ruled out before it is searched.
    const auto j = nlohmann::json::parse(r->body, nullptr, false);
    // The order matters: the member may be read only once the value is known to be an object that
    // holds it as text.
    if (j.is_discarded() || !j.is_object() || !j.contains("error") || !j["error"].is_string())
        return "<no JSON error: " + r->body.substr(0, 80) + ">";
    return j["error"].get<std::string>();
}

// A computation that holds its worker until the test lets it go.
struct Gate {
    std::promise<void> release;
    // Must stay below release, because members are initialised in order of declaration and this
    // one takes its future from it. Once opened, the gate stays open for later jobs as well.
    std::shared_future<void> opened = release.get_future().share();
    std::atomic<int> entered{0};
    ServiceConfig config(ServiceConfig c = test::testServiceConfig()) {
        // The function keeps a pointer to the gate, so the gate must outlive the service that uses
        // it. The tests therefore declare the gate first, which destroys it last.
        c.compute = [this](ServiceEffect, const cv::Mat& photo) {
            // Counted before the wait, so that waitEntered can tell when a worker is really held.
            ++entered;
            opened.wait();
            return encodePhotoReply(photo);
        };
        return c;
    }
    // Waits up to 3000 * 10 ms = 30 s. A failed ASSERT leaves only this helper; the calling test
    // runs on.
    void waitEntered(int n) {
        for (int i = 0; i < 3000 && entered.load() < n; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_GE(entered.load(), n);
    }
};

TEST(Service, EnhanceAnswersTheBase64OfAnImageOfTheSameSizeAsTextPlain) {
    RunningService s;
    // Odd sides, so an effect that pads or rounds to even sizes and does not undo it is caught by
    // the size check.
    const cv::Mat photo = testPhoto(301, 199);
    auto c = s.client(s->servicePort());
    const auto r = c->Post("/globalimprove", test::requestBody(test::jpegFile(photo)),
                           "application/json");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    ASSERT_EQ(r->status, 200) << r->body.substr(0, 200);
    // The reply is bare base64 text, not an image type or JSON, and it must not be compressed.
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain");
    EXPECT_TRUE(r->get_header_value("Content-Encoding").empty());
    const cv::Mat out = test::replyImage(r->body);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.size(), photo.size());
    EXPECT_EQ(out.channels(), 3);
}

TEST(Service, DamageMaskIsOneChannelAtExactlyTheSizeReceived) {
    RunningService s;
    auto c = s.client(s->servicePort());
    // One odd size, a single pixel and a tall narrow photo: a detector that scales or tiles its
    // input has to come back to each exactly.
    for (const cv::Size size : {cv::Size(333, 217), cv::Size(1, 1), cv::Size(64, 480)}) {
        cv::Mat photo = testPhoto(size.width, size.height);
        // The scratch gives the detector something to find; a 1 x 1 photo has no room for it.
        if (size.width > 50) cv::line(photo, {3, 3}, {size.width - 4, size.height - 4}, {250, 250, 250}, 2);
        const auto r = c->Post("/repairdmg", test::requestBody(test::jpegFile(photo)),
                               "application/json");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body.substr(0, 200);
        const cv::Mat mask = test::replyImage(r->body);
        ASSERT_FALSE(mask.empty());
        EXPECT_EQ(mask.channels(), 1);
        EXPECT_EQ(mask.size(), size);
    }
}

// Line breaks and escaped slashes must vanish on the way in. Equal replies also need the detector
// to give the same mask for the same bytes each time.
TEST(Service, TheClientsWrappedEscapedBodyAndAPlainOneGiveTheSameReply) {
    RunningService s;
    const auto file = test::jpegFile(testPhoto(200, 150));
    const std::string plain = encodeBase64(file);
    std::string wrapped;  // 64-character lines, "\r\n" and "\/" written as JSON escapes
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (i > 0 && i % 64 == 0) wrapped += "\\r\\n";
        wrapped += plain[i] == '/' ? std::string("\\/") : std::string(1, plain[i]);
    }
    auto c = s.client(s->servicePort());
    const auto a = c->Post("/repairdmg", "{\"image_val\":\"" + plain + "\"}", "application/json");
    const auto b = c->Post("/repairdmg", "{\"image_val\":\"" + wrapped + "\"}", "application/json");
    // A missing reply must end the test before either result is used.
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->status, 200);
    ASSERT_EQ(b->status, 200);
    EXPECT_EQ(a->body, b->body);
}

TEST(Service, RefusalsCarryTheirStatusAndAShortJsonError) {
    ServiceConfig config = test::testServiceConfig();
    // The two limits are tested apart: the oversized photo must pass this one and fail on its
    // pixels.
    config.maxBodyMiB = 1;
    config.maxPixels = 1'000'000;
    RunningService s(config);
    const int port = s->servicePort();
    const int colorize = s->colorizePort();
    const auto good = test::requestBody(test::jpegFile(testPhoto(64, 48)));
    std::vector<std::uint8_t> bigPng;
    // 1001 x 1000 is 1,001,000 pixels, 1000 over the limit. All black, it compresses to far less
    // than 1 MiB, so the 413 comes from the pixel count and not from the body.
    cv::imencode(".png", cv::Mat(1001, 1000, CV_8UC1, cv::Scalar(0)), bigPng);
    struct Case {
        const char* what;
        int port;
        const char* method;
        const char* path;
        std::string body;
        int status;
    };
    const std::vector<Case> cases = {
        {"malformed JSON", port, "POST", "/globalimprove", "{\"image_val\":", 400},
        {"not an object", port, "POST", "/globalimprove", "[1,2]", 400},
        {"member missing", port, "POST", "/repairdmg", "{\"image\":\"aGVsbG8=\"}", 400},
        {"member not text", port, "POST", "/repairdmg", "{\"image_val\":{}}", 400},
        {"not base64", port, "POST", "/repairdmg", "{\"image_val\":\"#not base64#\"}", 400},
        {"not an image", port, "POST", "/repairdmg", "{\"image_val\":\"aGVsbG8gd29ybGQ=\"}", 400},
        {"jpeg cut after its header", port, "POST", "/globalimprove",
         test::requestBody([&] {
             // Keeps the first half of a real JPEG: the size can be read, but the picture data
             // stops short, so the refusal has to come from decoding.
             auto f = test::jpegFile(testPhoto(64, 48));
             f.resize(f.size() / 2);
             return f;
         }()), 400},
        {"more pixels than allowed", port, "POST", "/repairdmg", test::requestBody(bigPng), 413},
        {"wrong method", port, "GET", "/globalimprove", "", 405},
        {"wrong method with a body", port, "PUT", "/repairdmg", good, 405},
        {"unknown path", port, "POST", "/nothing", good, 404},
        {"colorize path on the service port", port, "POST", "/", good, 404},
        {"service path on the colorize port", colorize, "POST", "/repairdmg", good, 404},
    };
    for (const Case& c : cases) {
        // A fresh client for each case, since the cases go to two different ports and a refusal
        // may close its connection.
        auto client = s.client(c.port);
        // Anything other than GET and PUT is sent as POST. The GET takes no body, so the case's
        // empty one is unused.
        httplib::Result r = std::string(c.method) == "GET"   ? client->Get(c.path)
                            : std::string(c.method) == "PUT" ? client->Put(c.path, c.body, "application/json")
                                                             : client->Post(c.path, c.body, "application/json");
        ASSERT_TRUE(r) << c.what << ": " << httplib::to_string(r.error());
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json") << c.what;
        // Refusals stay short and do not send the request's data back.
        EXPECT_LT(r->body.size(), 300u) << c.what;
        EXPECT_NE(errorOf(r).find_first_not_of(' '), std::string::npos) << c.what;
        // HTTP requires a 405 to list the methods that the path does take.
        if (c.status == 405) {
            EXPECT_FALSE(r->get_header_value("Allow").empty()) << c.what;
        }
    }
    // Nothing above cost a worker or the process.
    auto client = s.client(port);
    const auto health = client->Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    const auto j = nlohmann::json::parse(health->body);
    // A refusal that kept its place in the pool would show up here as a job that never ends.
    EXPECT_EQ(j["in_flight"], 0);
    EXPECT_EQ(j["queue_depth"], 0);
    // The same body that was refused under a wrong path or method now succeeds, so those refusals
    // came from the routing.
    const auto again = client->Post("/repairdmg", good, "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

TEST(Service, BodiesAreJudgedByTheirHeadersBeforeAByteOfThemIsRead) {
    ServiceConfig config = test::testServiceConfig();
    // 1 MiB is 1,048,576 bytes, so the first case's length of 1,048,577 is one byte too many.
    config.maxBodyMiB = 1;
    RunningService s(config);
    const int port = s->servicePort();
    // HTTP/1.1 requires a Host header; without it a 400 could have the wrong cause.
    const std::string host = "Host: " + test::serviceLoopbackAddress() + "\r\n";
    struct Case {
        const char* what;
        std::string headers;
        const char* status;
    };
    const Case cases[] = {
        // The body never comes: the reply must not wait for it.
        {"over the limit", "Content-Length: 1048577\r\n", "HTTP/1.1 413 "},
        {"far over the limit", "Content-Length: 99999999999999\r\n", "HTTP/1.1 413 "},
        {"length not a number", "Content-Length: 12abc\r\n", "HTTP/1.1 400 "},
        {"no length at all", "", "HTTP/1.1 411 "},
    };
    for (const Case& c : cases) {
        // Written by hand, because an ordinary client would send a correct length and the body to
        // go with it.
        const std::string reply = test::rawExchange(
            port, "POST /globalimprove HTTP/1.1\r\n" + host + c.headers +
                      "Content-Type: application/json\r\n\r\n");
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.what << ": " << reply.substr(0, 200);
        EXPECT_NE(reply.find("{\"error\":"), std::string::npos) << c.what;
        // The body was not read, so the connection cannot be used again: its bytes would be taken
        // for the next request.
        EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.what;
    }
    // Not even a request line, yet it gets a proper reply rather than a silent close.
    const std::string garbage = test::rawExchange(port, "HELLO\r\n\r\n");
    EXPECT_EQ(garbage.rfind("HTTP/1.1 400 ", 0), 0u) << garbage.substr(0, 200);
    // A body at the limit is read and judged on its content.
    const std::string atLimit(1 << 20, 'x');
    // Exactly 1 MiB of "x" is allowed by length but is not JSON, so a 400 instead of a 413 shows
    // that the limit is inclusive.
    const std::string reply = test::rawExchange(
        port, "POST /globalimprove HTTP/1.1\r\n" + host + "Content-Length: " +
                  std::to_string(atLimit.size()) + "\r\nConnection: close\r\n\r\n" + atLimit);
    EXPECT_EQ(reply.rfind("HTTP/1.1 400 ", 0), 0u) << reply.substr(0, 200);
}

// A chunked request announces no length, so the service can only count the bytes as they come and
// stop once the limit is passed.
TEST(Service, AChunkedBodyOverTheLimitIsRefusedWhileItArrives) {
    ServiceConfig config = test::testServiceConfig();
    config.maxBodyMiB = 1;
    RunningService s(config);
    auto c = s.client(s->servicePort());
    std::size_t sent = 0;
    const std::string chunk(64 * 1024, 'A');
    const auto r = c->Post(
        "/globalimprove",
        [&](std::size_t, httplib::DataSink& sink) {
            // The 14 characters open the JSON member, so the body looks valid until it grows too
            // large. They are not counted in sent.
            if (sent == 0) sink.write("{\"image_val\":\"", 14);
            if (sent > (8u << 20)) {  // never more than 8 MiB, whatever the server does
                sink.done();
                return true;
            }
            sent += chunk.size();
            // Reports failure once the connection is closed, and that ends the upload. 16 chunks
            // of 64 KiB make 1 MiB, so with the opening characters the limit is passed there.
            return sink.write(chunk.data(), chunk.size());
        },
        "application/json");
    if (r) {  // or the server closed before the client read a reply
        EXPECT_EQ(r->status, 413);
    }
    // The client may run ahead of the server by what the socket buffers hold, hence a loose bound;
    // reaching it would mean that the whole upload was taken in.
    EXPECT_LT(sent, 8u << 20);
}

// One request holds the only worker, one fills the only place in the queue, and the third must be
// refused while both are still there.
TEST(Service, AFullQueueIsAnswered503WithRetryAfterAtOnce) {
    Gate gate;
    ServiceConfig config = gate.config();
    config.workers = 1;
    config.queue = 1;
    RunningService s(config);
    const std::string body = test::requestBody(test::jpegFile(testPhoto(40, 30)));
    const int port = s->servicePort();
    // Runs on several threads at once, so each call makes its own client; -1 stands for no reply
    // at all.
    auto send = [&] {
        auto c = s.client(port);
        auto r = c->Post("/globalimprove", body, "application/json");
        return r ? r->status : -1;
    };
    auto first = std::async(std::launch::async, send);
    // The second request may go out only when the worker is taken, so that it has to wait in the
    // queue.
    gate.waitEntered(1);
    auto second = std::async(std::launch::async, send);
    auto c = s.client(port);
    for (int i = 0; i < 3000; ++i) {  // until the second waits in the queue
        // Health answers although the only worker is blocked, so it cannot depend on a free
        // worker.
        const auto h = c->Get("/health");
        if (h && nlohmann::json::parse(h->body)["queue_depth"] == 1) break;
        std::this_thread::sleep_for(10ms);
    }
    // Sent from this thread with the gate still shut: if the service queued it instead of
    // refusing, the 200s below could not be reached in order.
    const auto third = c->Post("/globalimprove", body, "application/json");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, 503);
    const std::string retry = third->get_header_value("Retry-After");
    ASSERT_FALSE(retry.empty());
    // The header holds whole seconds; 0 would invite clients to try again at once.
    EXPECT_GE(std::stoi(retry), 1);
    EXPECT_NE(errorOf(third).find("busy"), std::string::npos);
    // Must come before the two get calls, which would otherwise wait for jobs that cannot finish.
    gate.release.set_value();
    EXPECT_EQ(first.get(), 200);
    EXPECT_EQ(second.get(), 200);
    const auto metrics = c->Get("/metrics");
    ASSERT_TRUE(metrics);
    // Exactly one refusal: the two accepted requests must not be counted as rejected, and the line
    // end rules out 10 or more.
    EXPECT_NE(metrics->body.find("lumora_rejected_busy_total 1\n"), std::string::npos);
    EXPECT_NE(metrics->body.find("lumora_requests_total{path=\"/globalimprove\",status=\"503\"} 1\n"),
              std::string::npos);
}

TEST(Service, ARequestEndsAtItsDeadlineEvenWhileItsJobStillRuns) {
    Gate gate;
    ServiceConfig config = gate.config();
    config.workers = 1;
    config.queue = 1;
    // The gate stays shut beyond this one second, so the reply cannot come from the job and has to
    // come from the waiting side.
    config.deadlineSeconds = 1;
    RunningService s(config);
    auto c = s.client(s->servicePort());
    const auto r = c->Post("/globalimprove", test::requestBody(test::jpegFile(testPhoto(40, 30))),
                           "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    // The text tells this 503 from that of a full queue, which says "busy".
    EXPECT_NE(errorOf(r).find("in time"), std::string::npos) << errorOf(r);
    EXPECT_FALSE(r->get_header_value("Retry-After").empty());
    // The job still holds its worker after the reply. Stopping waits for running jobs, so the gate
    // must open before the service is destroyed.
    gate.release.set_value();
}

TEST(Service, HealthMetricsAndStatusListAnswerOnTheirPorts) {
    RunningService s;
    auto c = s.client(s->servicePort());
    // One real request first, so that the counters read below have a known value of 1.
    const auto r = c->Post("/repairdmg", test::requestBody(test::jpegFile(testPhoto(80, 60))),
                           "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);

    const auto health = c->Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->get_header_value("Content-Type"), "application/json");
    const auto j = nlohmann::json::parse(health->body);
    EXPECT_EQ(j["status"], "ok");
    EXPECT_EQ(j["version"], kServiceVersion);
    EXPECT_EQ(j["workers"], 2);
    EXPECT_EQ(j["queue_capacity"], 2);
    EXPECT_TRUE(j["models_loaded"].is_array());
    EXPECT_EQ(j["effects"]["/repairdmg"], "installed");
    // The model file may or may not be present where the tests run, so either answer is right, but
    // no third one.
    EXPECT_TRUE(j["effects"]["/improveimg"] == "installed" || j["effects"]["/improveimg"] == "model missing");

    const auto metrics = c->Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    // The line end in each pattern pins the whole value: "0\n" does not match 05 or 0.5. Both
    // gauges must be back at 0 once the reply has arrived.
    for (const char* line :
         {"lumora_requests_total{path=\"/repairdmg\",status=\"200\"} 1\n",
          "lumora_request_duration_seconds_count{path=\"/repairdmg\"} 1\n",
          "lumora_queue_depth 0\n", "lumora_jobs_in_flight 0\n", "lumora_workers 2\n"})
        EXPECT_NE(metrics->body.find(line), std::string::npos) << line << metrics->body;
    EXPECT_EQ(c->Post("/health", "x", "text/plain")->status, 405);

    auto status = s.client(s->statusPort());
    const auto list = status->Get(kStatusListPath);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    // An idle service reports two zeros as plain text.
    EXPECT_EQ(list->body, "0,0");
    EXPECT_EQ(status->Post(kStatusListPath, "x", "text/plain")->status, 405);
    // The path exists on the service port, so this shows that each port serves only its own paths.
    EXPECT_EQ(status->Get("/globalimprove")->status, 404);
}

TEST(Service, EveryRequestLeavesOneAccessLogLineWithoutImageData) {
    // A new service for each format, so the log holds just the two requests made here.
    for (const LogFormat format : {LogFormat::Text, LogFormat::Json}) {
        ServiceConfig config = test::testServiceConfig();
        config.logFormat = format;
        RunningService s(config);
        auto c = s.client(s->servicePort());
        const std::string body = test::requestBody(test::jpegFile(testPhoto(120, 90)));
        const auto ok = c->Post("/globalimprove", body, "application/json");
        ASSERT_TRUE(ok);
        ASSERT_EQ(ok->status, 200);
        // The control character in the path must not reach the log as it is; the text format is
        // checked below for its escaped form, %01.
        ASSERT_EQ(c->Get("/nope\x01")->status, 404);
        const auto lines = s.logLines();
        ASSERT_EQ(lines.size(), 2u);
        for (const std::string& line : lines) {
            EXPECT_LT(line.size(), 400u);
            EXPECT_EQ(line.find('\n'), std::string::npos);
            // Offset 40 lies past the 14 characters that open the JSON, so these 24 characters are
            // base64 of the photo. The reply is base64 from its first character on.
            EXPECT_EQ(line.find(body.substr(40, 24)), std::string::npos) << "image data in the log";
            EXPECT_EQ(line.find(ok->body.substr(40, 24)), std::string::npos) << "image data in the log";
        }
        if (format == LogFormat::Json) {
            const auto j = nlohmann::json::parse(lines[0]);
            EXPECT_EQ(j["path"], "/globalimprove");
            EXPECT_EQ(j["status"], 200);
            // Counts the body as it was sent, JSON and base64 included, not the smaller decoded
            // photo.
            EXPECT_EQ(j["bytes_in"], body.size());
            EXPECT_EQ(j["bytes_out"], ok->body.size());
            EXPECT_TRUE(j["ms"].is_number_integer());
            EXPECT_EQ(nlohmann::json::parse(lines[1])["status"], 404);
        } else {
            EXPECT_NE(lines[0].find("\"POST /globalimprove\" 200 in=" + std::to_string(body.size()) +
                                    " out=" + std::to_string(ok->body.size()) + " ms="),
                      std::string::npos)
                << lines[0];
            EXPECT_NE(lines[1].find("\"GET /nope%01\" 404"), std::string::npos) << lines[1];
        }
    }
}

TEST(Service, StopFinishesWhatIsRunningAndAcceptsNothingNew) {
    Gate gate;
    ServiceConfig config = gate.config();
    config.workers = 1;
    RunningService s(config);
    const int port = s->servicePort();
    const std::string body = test::requestBody(test::jpegFile(testPhoto(40, 30)));
    auto running = std::async(std::launch::async, [&] {
        auto c = s.client(port);
        auto r = c->Post("/globalimprove", body, "application/json");
        return r ? r->status : -1;
    });
    // Stopping before the job has started would test the refusal of a new request, not the
    // finishing of a running one.
    gate.waitEntered(1);
    // Stop blocks until the job ends, and this thread still has to open the gate, so it needs a
    // thread of its own.
    auto stopped = std::async(std::launch::async, [&] { s->stop(); });
    std::this_thread::sleep_for(200ms);
    // A wait of 0 ms only asks for the state: after 200 ms stop must still be waiting for the
    // gated job.
    EXPECT_EQ(stopped.wait_for(0ms), std::future_status::timeout) << "stop did not wait";
    auto late = s.client(port);
    late->set_connection_timeout(2, 0);
    const auto refused = late->Post("/globalimprove", body, "application/json");
    // Both outcomes are right: the port may already be closed, which gives no reply, or the
    // connection is taken and answered with 503.
    EXPECT_TRUE(!refused || refused->status == 503);
    gate.release.set_value();
    // The client whose job was running gets its full answer although the stop began first.
    EXPECT_EQ(running.get(), 200);
    // Passes on an exception thrown by stop, and makes sure it has returned before the service is
    // destroyed.
    stopped.get();
}

TEST(Service, StartNamesTheAddressThatCannotBeBound) {
    RunningService first;
    ServiceConfig clash = test::testServiceConfig();
    // The first service still listens on this port, so the second cannot bind it.
    clash.port = first->servicePort();
    Service second(clash, [](const std::string&) {});
    try {
        second.start();
        ADD_FAILURE() << "bound a port in use";
    } catch (const std::runtime_error& e) {
        // The message must hold ":" and the port number, so that an operator can see which of
        // several listeners failed.
        EXPECT_NE(std::string(e.what()).find(":" + std::to_string(clash.port)), std::string::npos)
            << e.what();
    }
    ServiceConfig noCert = test::testServiceConfig();
    // A certificate that cannot be read has to fail at start, not at the first connection.
    noCert.certFile = "/nonexistent/cert.pem";
    Service third(noCert, [](const std::string&) {});
    EXPECT_THROW(third.start(), std::runtime_error);
}

}  // namespace
}  // namespace lumora::service
