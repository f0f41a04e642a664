/*
 * Runs the HTTPS ports that accept photos, passes the work to a pool and returns the results.
 * start() creates the pool and opens up to three listeners. On a connection thread, route()
 * answers or refuses from the headers, process() reads the body, submits a job and waits on a
 * JobState until it finishes or the deadline passes, and log() records the reply. The job decodes,
 * computes and encodes on a pool thread. stop() ends the listeners before it drains the pool,
 * because connection threads wait for jobs.
 */
#include "service/service.hpp"

#include <httplib.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <thread>

#include "service/effects.hpp"
#include "service/request_reader.hpp"

namespace lumora::service {
namespace {

using Clock = std::chrono::steady_clock;

// Selects the paths a listener serves: Status has a single text page, the other two look effects
// up with findRoute(). /health and /metrics are answered on all three.
enum class PortKind { Service, Colorize, Status };

// httplib's own pool queues connections without limit; this one makes the accepting thread
// wait instead, so surplus connections stay in the kernel's backlog and cost us nothing.
class BoundedTaskQueue : public httplib::TaskQueue {
  public:
    // The threads start in the constructor's body, after the mutex and conditions that loop() uses
    // have been built.
    BoundedTaskQueue(std::size_t threads, std::size_t backlog) : backlog_(backlog) {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
    }
    // shutdown() must have joined the threads by now, as destroying a joinable std::thread ends
    // the process.
    ~BoundedTaskQueue() override = default;

    void enqueue(std::function<void()> fn) override {
        std::unique_lock lock(mutex_);
        // With a backlog of 40 and 40 jobs waiting, the next call blocks until loop() takes one.
        // Shutdown also ends the wait, so the accepting thread cannot stay stuck here.
        space_.wait(lock, [this] { return jobs_.size() < backlog_ || shutdown_; });
        jobs_.push_back(std::move(fn));
        // Unlocked first, so the woken thread does not run straight into a held mutex.
        lock.unlock();
        ready_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            shutdown_ = true;
        }
        // Both sides may be asleep: idle threads on ready_, a blocked enqueue() on space_.
        ready_.notify_all();
        space_.notify_all();
        for (auto& t : threads_) t.join();
    }

  private:
    void loop() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return shutdown_ || !jobs_.empty(); });
                // Tested on the queue and not on shutdown_, so connections already queued are
                // still served before the thread ends.
                if (jobs_.empty()) return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // The place is free as soon as the job is taken; running jobs do not count against the
            // backlog. The job itself runs without the lock.
            space_.notify_one();
            fn();
        }
    }

    const std::size_t backlog_;
    std::mutex mutex_;
    std::condition_variable ready_, space_;
    std::deque<std::function<void()>> jobs_;
    bool shutdown_ = false;
    std::vector<std::thread> threads_;
};

// Per connection thread: when the current request started and how many body bytes it brought.
thread_local Clock::time_point tRequestStart;
// Set by route() and cleared by log(), so a request logged without having passed route() shows 0
// seconds instead of the time since an earlier one.
thread_local bool tRequestStamped = false;
thread_local std::uint64_t tBodyBytes = 0;

std::string errorJson(int status, const std::string& message) {
    nlohmann::json j;
    j["error"] = message;
    j["status"] = status;
    return j.dump();
}

void setError(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(errorJson(status, message), "application/json");
}

// A learned effect whose network is not on this machine: the reply names the file and how to
// fetch it, so the operator need not read the log.
std::string modelMissingJson(const ModelMissingError& e) {
    nlohmann::json j;
    j["error"] = e.what();
    j["status"] = 503;
    j["model_file"] = e.file().string();
    if (e.fetchedBySetup()) j["setup"] = kSetupCommand;
    return j.dump();
}

std::uint64_t bodyLimit(const ServiceConfig& config) {
    // MiB to bytes: 32 becomes 33,554,432.
    return config.maxBodyMiB << 20;
}

void setBodyTooLarge(httplib::Response& res, const ServiceConfig& config) {
    setError(res, 413, "the body is larger than " + std::to_string(config.maxBodyMiB) + " MiB");
}

// A request whose body we will not read must not leave it on the connection.
void closeAfterReply(httplib::Response& res) {
    res.set_header("Connection", "close");
}

std::string utcNow() {
    // Seconds and milliseconds come from one reading of the clock; two readings could fall on
    // either side of a full second.
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // The _r form writes to a local struct, where gmtime() would share one buffer between the
    // connection threads.
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(millis));
    return buf;
}

// Paths are the client's text: keep the log one line of plain ASCII.
std::string printablePath(const std::string& path) {
    std::string out;
    // Cuts at 200 bytes of input; an escaped byte takes three characters, so the result can reach
    // 600 plus the dots. A newline becomes %0A and a quote %22, so neither can end the line or the
    // quoted field.
    for (const char c : path.substr(0, 200)) {
        // Without the cast a byte such as 0xC3 could be negative and print as more than two hex
        // digits.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%%%02X", u);
            out += buf;
        } else {
            out += c;
        }
    }
    if (path.size() > 200) out += "...";
    return out;
}

// Carries one result from the job to the connection thread. Both hold it by shared_ptr, so it
// lives until the later of them lets go, even when the wait timed out. The mutex covers the
// fields, and `finished` is what the waiter tests.
struct JobState {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int status = 500;
    std::string body;
    const char* contentType = "application/json";

    // Fills the fields and the flag under one lock, so a waiter that sees `finished` also sees the
    // whole reply. `type` is kept as a bare pointer and must outlive the state; the callers pass
    // literals.
    void finish(int s, std::string b, const char* type) {
        {
            std::lock_guard lock(mutex);
            status = s;
            body = std::move(b);
            contentType = type;
            finished = true;
        }
        done.notify_all();
    }
};

}  // namespace

// Its thread uses raw pointers to `server` and `finished`, so a Listener must stay at its address
// and outlive that thread. Being heap-allocated, it does not move when its unique_ptr does.
struct Service::Listener {
    PortKind kind;
    int port = -1;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    std::atomic<bool> finished{false};  // the thread's listen returned
};

// Being nested in Service, these static functions can reach its private members.
struct Service::Handlers {
    static void install(Service& self, Listener& l);
    static httplib::Server::HandlerResponse route(Service& self, PortKind kind,
                                                  const httplib::Request& req,
                                                  httplib::Response& res);
    static void process(Service& self, const EffectRoute& route, const httplib::Request& req,
                        httplib::Response& res, const httplib::ContentReader& reader);
    static void log(Service& self, const httplib::Request& req, const httplib::Response& res);
    static int retryAfterSeconds(const Service& self);
};

Service::Service(ServiceConfig config, LogSink sink) : config_(std::move(config)), sink_(std::move(sink)) {
    if (!sink_)
        sink_ = [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        };
    // hardware_concurrency() may return 0, hence the floor of one.
    if (config_.workers == 0) config_.workers = std::max(1u, std::thread::hardware_concurrency());
    // Comes after the line above because it uses the resolved worker count. An accepted photo
    // holds its connection thread until the reply, so there is one for each running or queued job
    // and 16 more for refusals and status pages: 8 workers and a queue of 16 give 40.
    if (config_.connections == 0) config_.connections = config_.workers + config_.queue + 16;
    models_ = std::make_shared<ModelStore>(
        config_.modelDir.empty() ? defaultModelDir() : std::filesystem::path(config_.modelDir),
        std::filesystem::path(config_.colorizeModel));
    // The default shares ownership of the store, so the copy inside the function keeps it alive.
    // With a supplied function the store is still used for the missing-file check and for /health.
    if (!config_.compute)
        config_.compute = [models = models_](ServiceEffect effect, const cv::Mat& bgr) {
            return computeEffect(effect, bgr, *models);
        };
}

Service::~Service() {
    stop();
}

int Service::Handlers::retryAfterSeconds(const Service& self) {
    // Long enough for the work ahead to clear, as the recent jobs' mean time estimates it.
    const double ahead = static_cast<double>(self.pool_->queued() + self.pool_->running() + 1);
    const double seconds = self.meanJobSeconds_.load() * ahead / self.pool_->workers();
    return static_cast<int>(std::clamp(std::ceil(seconds), 1.0, 120.0));
}

// Called before the body is read. Handled means `res` already holds the final reply; Unhandled
// lets the request go on to the POST handler and process(). The tests run from path to method,
// availability and length, so the reply names the first of these that fails.
httplib::Server::HandlerResponse Service::Handlers::route(Service& self, PortKind kind,
                                                          const httplib::Request& req,
                                                          httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    tRequestStart = Clock::now();
    tRequestStamped = true;
    tBodyBytes = 0;
    // A refusal from here leaves the body unread, so those that can have one also close the
    // connection.
    const bool hasBody = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
    const auto methodNotAllowed = [&](const char* allow) {
        setError(res, 405, std::string("use ") + allow + " for " + printablePath(req.path));
        res.set_header("Allow", allow);
        if (hasBody) closeAfterReply(res);
        return R::Handled;
    };
    const bool get = req.method == "GET" || req.method == "HEAD";

    // Tested before the port's kind and before draining_, so both pages answer on any listener and
    // also during shutdown.
    if (req.path == "/health" || req.path == "/metrics") {
        if (!get) return methodNotAllowed("GET");
        if (req.path == "/health")
            res.set_content(self.healthJson(), "application/json");
        else
            res.set_content(self.metricsText(), "text/plain; version=0.0.4");
        return R::Handled;
    }
    if (kind == PortKind::Status) {
        if (req.path != kStatusListPath) {
            setError(res, 404, "no such path");
            if (hasBody) closeAfterReply(res);
            return R::Handled;
        }
        if (!get) return methodNotAllowed("GET");
        res.set_content(self.config_.statusText, "text/plain");
        return R::Handled;
    }
    const EffectRoute* route = findRoute(req.path, kind == PortKind::Colorize);
    if (!route) {
        setError(res, 404, "no such path");
        if (hasBody) closeAfterReply(res);
        return R::Handled;
    }
    if (req.method != "POST") return methodNotAllowed("POST");
    if (!route->installed) {
        setError(res, 503,
                 std::string("the effect \"") + route->title + "\" is not installed on this service");
        if (hasBody) closeAfterReply(res);
        return R::Handled;
    }
    // Turns new photos away while jobs accepted earlier run on.
    if (self.draining_) {
        setError(res, 503, "the service is shutting down");
        res.set_header("Retry-After", "5");
        if (hasBody) closeAfterReply(res);
        return R::Handled;
    }
    const std::uint64_t limit = bodyLimit(self.config_);
    if (req.has_header("Content-Length")) {
        const std::string text = req.get_header_value("Content-Length");
        std::uint64_t length = 0;
        // Nineteen digits make at most 9,999,999,999,999,999,999, which fits in 64 bits, so stoull
        // cannot throw. The digit test also refuses "-1" and "+5", which stoull would accept.
        bool valid = !text.empty() && text.size() <= 19;
        for (const char c : text) valid = valid && c >= '0' && c <= '9';
        if (valid) length = std::stoull(text);
        if (!valid) {
            setError(res, 400, "Content-Length is not a number");
            closeAfterReply(res);
            return R::Handled;
        }
        // A body of exactly the limit passes.
        if (length > limit) {
            setBodyTooLarge(res, self.config_);
            closeAfterReply(res);
            return R::Handled;
        }
    } else if (req.get_header_value("Transfer-Encoding") != "chunked") {
        // A chunked body states no length and is let through; its size is checked in process() as
        // the data arrives.
        setError(res, 411, "a body with Content-Length is required");
        closeAfterReply(res);
        return R::Handled;
    }
    // The base64 of a compressed photo gains at most a quarter from compression, and brotli
    // would cost seconds per reply: answer uncompressed whatever the client accepts.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return R::Unhandled;
}

// Runs on the connection thread and keeps it until there is a reply. Steps that need no worker
// come first, so a bad body or an absent model never takes a place in the queue.
void Service::Handlers::process(Service& self, const EffectRoute& route,
                                const httplib::Request&, httplib::Response& res,
                                const httplib::ContentReader& reader) {
    const std::uint64_t limit = bodyLimit(self.config_);
    std::string body;
    bool tooLarge = false;
    const bool complete = reader([&](const char* data, std::size_t size) {
        // Tested before appending, so `body` never grows past the limit. Returning false stops the
        // reader.
        if (body.size() + size > limit) {
            tooLarge = true;
            return false;
        }
        body.append(data, size);
        return true;
    });
    // Set ahead of the refusals below, so the log shows what was read for them as well.
    tBodyBytes = body.size();
    // Has to come before the test of `complete`, which is also false when the callback stopped the
    // reader.
    if (tooLarge) {
        setBodyTooLarge(res, self.config_);
        closeAfterReply(res);
        return;
    }
    if (!complete) {
        setError(res, 400, "the body ended early");
        closeAfterReply(res);
        return;
    }

    // Shared with the job, which may still be running after this call has timed out and returned.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    try {
        *bytes = readImageMember(body);
        // Swapping releases the memory at once, where clear() would keep the capacity. The text is
        // a third larger than the photo, and this thread may wait a long time.
        std::string().swap(body);
        (void)readPhotoHeader(*bytes, self.config_.maxPixels);
    } catch (const RequestError& e) {
        setError(res, e.status(), e.what());
        return;
    }

    // Refused after the body is read (a client still sending would see a reset, not the
    // reason), but before a worker is taken.
    if (const auto missing = self.models_->firstMissing(requiredModelFiles(route.effect, *self.models_));
        !missing.empty()) {
        res.status = 503;
        res.set_content(modelMissingJson(self.models_->missingError(missing, "is missing")),
                        "application/json");
        return;
    }

    auto state = std::make_shared<JobState>();
    // Counted from the arrival of the headers, so time spent uploading and queueing uses up the
    // same allowance.
    const auto deadline =
        tRequestStart + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(self.config_.deadlineSeconds));
    const ServiceEffect effect = route.effect;
    // The job gets pointers to members of the service, never to `res` or other locals, because it
    // can outlive this call. The members last long enough since stop() drains the pool.
    std::atomic<double>* meanSeconds = &self.meanJobSeconds_;
    const auto* compute = &self.config_.compute;
    const bool accepted = self.pool_->trySubmit(
        [state, bytes, effect, meanSeconds, compute](bool expired) {
            if (expired) {
                state->finish(503, errorJson(503, "the service was too busy to start in time"),
                              "application/json");
                return;
            }
            const auto t0 = Clock::now();
            try {
                cv::Mat photo;
                // Caught here because the outer handlers would turn it into a 500. The return also
                // skips the timing below, so a photo that does not decode leaves the mean alone.
                try {
                    photo = decodePhoto(*bytes);
                } catch (const RequestError& e) {
                    state->finish(e.status(), errorJson(e.status(), e.what()), "application/json");
                    return;
                }
                // Frees the compressed file before the computation; the connection thread does not
                // touch it after submitting.
                std::vector<std::uint8_t>().swap(*bytes);
                EncodedReply reply = (*compute)(effect, photo);
                // The decoded photo is freed before the reply's text is built, which lowers the
                // peak memory.
                photo.release();
                std::string text = encodeBase64(reply.file);
                state->finish(200, std::move(text), "text/plain");
            } catch (const ModelMissingError& e) {
                state->finish(503, modelMissingJson(e), "application/json");
            } catch (const std::bad_alloc&) {
                state->finish(503, errorJson(503, "not enough memory for this photo now"),
                              "application/json");
            } catch (const std::exception&) {
                // Has to be the last handler, since both types above derive from std::exception.
                // The exception's own text is not sent.
                state->finish(500, errorJson(500, "the photo could not be processed"),
                              "application/json");
            }
            // Reached after a success and after a failure caught above, so both count towards the
            // mean.
            const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            double old = meanSeconds->load();
            // A moving mean with one fifth weight on the newest job: 4 s and a job of 9 s give 3.2
            // + 1.8 = 5 s. If another worker changed the value meanwhile, the exchange fails,
            // reloads `old` and computes again.
            while (!meanSeconds->compare_exchange_weak(old, 0.8 * old + 0.2 * seconds)) {
            }
        },
        deadline);
    if (!accepted) {
        self.metrics_.countRejected();
        setError(res, 503, "the service is busy; try again later");
        res.set_header("Retry-After", std::to_string(retryAfterSeconds(self)));
        return;
    }
    std::unique_lock lock(state->mutex);
    // The predicate covers a job that finished before the wait began as well as spurious wake-ups.
    // The result is false just when the deadline has passed and the job is still unfinished.
    if (!state->done.wait_until(lock, deadline, [&] { return state->finished; })) {
        // The worker finishes on its own; its result is dropped with the state.
        setError(res, 503, "the photo could not be processed in time");
        res.set_header("Retry-After", std::to_string(retryAfterSeconds(self)));
        return;
    }
    res.status = state->status;
    // The body can be moved out because this thread is its one reader, and the lock is still held.
    res.set_content(std::move(state->body), state->contentType);
    if (state->status == 503) res.set_header("Retry-After", std::to_string(retryAfterSeconds(self)));
}

void Service::Handlers::log(Service& self, const httplib::Request& req,
                            const httplib::Response& res) {
    const double seconds =
        tRequestStamped ? std::chrono::duration<double>(Clock::now() - tRequestStart).count() : 0.0;
    tRequestStamped = false;
    // process() counts the body it reads itself, while a body that httplib read is in req.body;
    // the larger covers both cases.
    const std::uint64_t in = std::max<std::uint64_t>(tBodyBytes, req.body.size());
    const std::uint64_t out = res.body.size();
    // The raw path is enough here, as record() reduces it to a label.
    self.metrics_.record(req.path, res.status, in, out, seconds);
    const long long ms = std::llround(seconds * 1000.0);
    std::string line;
    if (self.config_.logFormat == LogFormat::Json) {
        nlohmann::json j;
        j["time"] = utcNow();
        j["client"] = req.remote_addr;
        // dump() throws on invalid UTF-8, so the client's text has to be made ASCII first.
        j["method"] = printablePath(req.method);
        j["path"] = printablePath(req.path);
        j["status"] = res.status;
        j["bytes_in"] = in;
        j["bytes_out"] = out;
        j["ms"] = ms;
        line = j.dump();
    } else {
        line = utcNow() + " " + req.remote_addr + " \"" + printablePath(req.method) + " " +
               printablePath(req.path) + "\" " + std::to_string(res.status) +
               " in=" + std::to_string(in) + " out=" + std::to_string(out) +
               " ms=" + std::to_string(ms);
    }
    // Called from several connection threads without a lock, so a supplied sink must cope with
    // concurrent calls.
    self.sink_(line);
}

void Service::Handlers::install(Service& self, Listener& l) {
    httplib::SSLServer& s = *l.server;
    const std::size_t threads = self.config_.connections;
    // httplib takes ownership of the queue. Each listener gets as many waiting places as threads:
    // 40 connections mean 40 being served and 40 waiting.
    s.new_task_queue = [threads] { return new BoundedTaskQueue(threads, threads); };
    s.set_payload_max_length(static_cast<std::size_t>(bodyLimit(self.config_)));
    // httplib's default also sets SO_REUSEPORT, which would let a second instance share the
    // port unnoticed; a port in use must be an error.
    s.set_socket_options([](int sock) {
        const int yes = 1;
        // Allows a restart to bind while connections of the previous run are still in TIME_WAIT.
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    s.set_read_timeout(30, 0);
    s.set_write_timeout(30, 0);
    // One request per connection: a photo takes seconds and a handshake milliseconds, an idle
    // keep-alive connection would hold a connection thread, and a request refused before its
    // body was read must not leave that body on the connection as the "next request".
    s.set_keep_alive_max_count(1);
    const PortKind kind = l.kind;
    // The handlers keep a reference to the service, which must therefore outlive the server;
    // `kind` is copied.
    s.set_pre_routing_handler([&self, kind](const httplib::Request& req, httplib::Response& res) {
        return route(self, kind, req, res);
    });
    // On the status port route() handles whatever arrives, so no POST handler is needed.
    if (kind != PortKind::Status) {
        // Taking a ContentReader makes httplib leave the body unread until process() asks for it.
        s.Post(".*", [&self, kind](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
            // Looked up again because route() has no way to pass its result on.
            const EffectRoute* r = findRoute(req.path, kind == PortKind::Colorize);
            if (!r) {
                setError(res, 404, "no such path");
                return;
            }
            process(self, *r, req, res, reader);
        });
    }
    s.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& res) {
        // Replies that already have a body keep it; this fills in the errors httplib raises by
        // itself.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const char* text = res.status == 400   ? "bad request"
                           : res.status == 413 ? "the body is too large"
                           : res.status == 404 ? "no such path"
                                               : "the request failed";
        setError(res, res.status, text);
        return httplib::Server::HandlerResponse::Handled;
    }));
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        // The exception's text stays out of the reply.
        setError(res, 500, "internal error");
    });
    s.set_logger([&self](const httplib::Request& req, const httplib::Response& res) {
        log(self, req, res);
    });
}

void Service::start() {
    // pool_ doubles as the "started" mark, and stop() leaves it set, so a stopped service cannot
    // be started again.
    if (pool_) throw std::logic_error("the service is already started");
    // Created before a port opens, as a request may arrive at once and needs it.
    pool_ = std::make_unique<JobPool>(config_.workers, config_.queue);
    const auto open = [&](PortKind kind, int port) {
        auto l = std::make_unique<Listener>();
        l->kind = kind;
        l->server = std::make_unique<httplib::SSLServer>(config_.certFile.c_str(),
                                                         config_.keyFile.c_str());
        if (!l->server->is_valid())
            throw std::runtime_error("cannot load the certificate " + config_.certFile +
                                     " with the key " + config_.keyFile);
        // Set before listening, so no connection is negotiated below TLS 1.2.
        SSL_CTX_set_min_proto_version(l->server->ssl_context(), TLS1_2_VERSION);
        Handlers::install(*this, *l);
        // With 0 the system picks a free port, which portOf() then reports.
        if (port == 0) {
            l->port = l->server->bind_to_any_port(config_.bind);
            if (l->port <= 0)
                throw std::runtime_error("cannot bind " + config_.bind + " on any port");
        } else {
            if (!l->server->bind_to_port(config_.bind, port))
                throw std::runtime_error("cannot bind " + config_.bind + ":" + std::to_string(port));
            l->port = port;
        }
        // Taken before `l` is moved into listeners_; the objects they point to stay where they
        // are.
        httplib::SSLServer* server = l->server.get();
        std::atomic<bool>* finished = &l->finished;
        l->thread = std::thread([server, finished] {
            server->listen_after_bind();
            *finished = true;
        });
        // The server's stop() does nothing until its thread has begun listening; a stop right
        // after start would then leave that thread in accept() for good.
        while (!server->is_running() && !*finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Added once its thread is listening or has already returned, so stop() finds a server it
        // can end.
        listeners_.push_back(std::move(l));
    };
    try {
        open(PortKind::Service, config_.port);
        // A negative number leaves the port closed, and portOf() answers -1 for it.
        if (config_.colorizePort >= 0) open(PortKind::Colorize, config_.colorizePort);
        if (config_.statusPort >= 0) open(PortKind::Status, config_.statusPort);
    } catch (...) {
        // When a later port fails, the ones already open are closed and the pool is drained before
        // the caller sees the error.
        stop();
        throw;
    }
}

void Service::stop() {
    // Does nothing before start() or on a repeated call, so the destructor can call it in any
    // state.
    if (stopped_ || !pool_) return;
    stopped_ = true;
    // Set before the servers stop, so a photo request that still reaches route() is refused.
    draining_ = true;
    // All are told to stop before the first join, so they wind down together instead of one after
    // another.
    for (auto& l : listeners_) l->server->stop();
    for (auto& l : listeners_)
        if (l->thread.joinable()) l->thread.join();
    // Comes last: a connection thread in process() may still be waiting for its job, so the pool
    // has to keep working until the listeners have ended.
    pool_->drain();
}

// Takes an int because PortKind is local to this source file.
int Service::portOf(int kind) const {
    for (const auto& l : listeners_)
        if (static_cast<int>(l->kind) == kind) return l->port;
    return -1;
}
int Service::servicePort() const {
    return portOf(static_cast<int>(PortKind::Service));
}
int Service::colorizePort() const {
    return portOf(static_cast<int>(PortKind::Colorize));
}
int Service::statusPort() const {
    return portOf(static_cast<int>(PortKind::Status));
}

std::string Service::healthJson() const {
    nlohmann::json j;
    j["status"] = draining_ ? "draining" : "ok";
    j["version"] = kServiceVersion;
    j["workers"] = config_.workers;
    j["queue_capacity"] = config_.queue;
    // Before start() there is no pool, and the page shows zeros.
    j["queue_depth"] = pool_ ? pool_->queued() : 0;
    j["in_flight"] = pool_ ? pool_->running() : 0;
    j["models_loaded"] = models_->loaded();
    j["model_dir"] = models_->dir().string();
    nlohmann::json effects = nlohmann::json::object();
    // The files are looked up on disk for each page, so a model added while the service runs shows
    // as installed without a restart.
    for (const EffectRoute& r : effectRoutes())
        effects[r.path] = !r.installed ? "not installed"
                          : models_->firstMissing(requiredModelFiles(r.effect, *models_)).empty()
                              ? "installed"
                              : "model missing";
    j["effects"] = effects;
    return j.dump();
}

std::string Service::metricsText() const {
    Gauges g;
    // The values are read one after another while jobs move, so queued and running may belong to
    // slightly different moments.
    if (pool_) {
        g.queued = pool_->queued();
        g.running = pool_->running();
        g.workers = pool_->workers();
        g.queueCapacity = pool_->queueCapacity();
    }
    return metrics_.prometheusText(g);
}

}  // namespace lumora::service
