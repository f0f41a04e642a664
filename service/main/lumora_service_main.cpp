// lumora-service: the processing service for Lumora's remote effects.
#include <malloc.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <thread>

#include "service/service.hpp"

namespace {

// SIGTERM and SIGINT are waited for on a thread of our own, so the drain runs outside any
// signal handler.
sigset_t stopSignals() {
    sigset_t set;
    // A sigset_t has no defined content until it is emptied, so this call has to come before the
    // two sigaddset calls.
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

// Startup runs in a fixed order: options, heap setting, signal mask, service. The main thread then
// sleeps until a stop signal arrives. The exit status is 1 when start() throws and 0 after a
// completed stop.
int main(int argc, char** argv) {
    using lumora::service::LogFormat;
    // The values config holds here are the defaults: capture_default_str() copies the bound
    // variable into the help text when it is called, so a default has to be set before its option
    // is declared.
    lumora::service::ServiceConfig config;
    std::string logFormat = "text";

    CLI::App app{"lumora-service: the processing service of Lumora's five remote effects, over HTTPS"};
    app.set_version_flag("--version", std::string("lumora-service ") + lumora::service::kServiceVersion);
    app.get_formatter()->column_width(34);
    app.add_option("--bind", config.bind, "Address to listen on")->capture_default_str();
    app.add_option("--cert", config.certFile, "Server certificate chain (PEM)")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--key", config.keyFile, "Private key of the certificate (PEM, unencrypted)")
        ->required()
        ->check(CLI::ExistingFile);
    // Port 0 is allowed, but -1 is not: unlike the two ports below, this one cannot be switched
    // off.
    app.add_option("--port", config.port,
                   "Port of /improveface, /improveimg, /repairdmg, /globalimprove (0: any free)")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--colorize-port", config.colorizePort, "Port of colorize, path / (-1: off)")
        ->capture_default_str()
        ->check(CLI::Range(-1, 65535));
    app.add_option("--status-port", config.statusPort,
                   "Port of the status list /apps/lumora/lm_mntmode.php (-1: off)")
        ->capture_default_str()
        ->check(CLI::Range(-1, 65535));
    app.add_option("--status", config.statusText,
                   "Text of the status list: entry 0 for colorize, entry 1 for the rest; \"1\" "
                   "sends clients to their backup host")
        ->capture_default_str();
    app.add_option("--workers", config.workers, "Photos computed at once (default: one per core)")
        ->check(CLI::Range(1u, 256u));
    app.add_option("--queue", config.queue,
                   "Photos that may wait for a worker; beyond that the reply is 503 with Retry-After")
        ->capture_default_str()
        ->check(CLI::Range(0u, 10000u));
    app.add_option("--connections", config.connections,
                   "Connection threads per port (default: workers + queue + 16)")
        ->check(CLI::Range(1u, 4096u));
    app.add_option("--max-body-mib", config.maxBodyMiB, "Largest request body, MiB (413 beyond)")
        ->capture_default_str()
        ->check(CLI::Range(1, 4096));
    // The 1 is widened to 64 bits before the shift, since shifting a 32-bit int by 32 is
    // undefined. The upper bound is 4294967296 pixels, as in a 65536 x 65536 photo.
    app.add_option("--max-pixels", config.maxPixels,
                   "Largest photo, in pixels by its header (413 beyond, before decoding)")
        ->capture_default_str()
        ->check(CLI::Range(std::uint64_t(1), std::uint64_t(1) << 32));
    // The bounds are doubles, so a fraction such as 2.5 passes the check.
    app.add_option("--deadline", config.deadlineSeconds,
                   "Seconds a request may take in all, waiting included (the client waits 210)")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 3600.0));
    app.add_option("--model-dir", config.modelDir,
                   "Folder of the learned effects' models (default: $LUMORA_MODEL_DIR, else the "
                   "folder scripts/setup.sh fills)")
        ->check(CLI::ExistingDirectory);
    app.add_option("--colorize-model", config.colorizeModel,
                   "Folder of the colorization network (colorization_deploy_v2.prototxt, "
                   "colorization_release_v2.caffemodel, pts_in_hull.npy); without it, colour is "
                   "borrowed from bundled photos")
        ->check(CLI::ExistingDirectory);
    app.add_option("--log-format", logFormat, "Access log on stderr: text or json")
        ->capture_default_str()
        ->check(CLI::IsMember({"text", "json"}));
    // The macro returns from main on --help, --version or a rejected value, so none of these
    // reaches the service below.
    CLI11_PARSE(app, argc, argv);
    // IsMember has already refused other words, so the second branch can only mean "text".
    config.logFormat = logFormat == "json" ? LogFormat::Json : LogFormat::Text;

    // Photos are large, short-lived buffers freed on other threads than the ones that read the
    // requests; glibc's default of eight arenas per core lets the heap multiply across the
    // connection threads. Four arenas keep resident memory flat over thousands of requests.
    // (A fixed mmap threshold kept it flatter still but cost half the throughput.)
    mallopt(M_ARENA_MAX, 4);

    // Block the stop signals before any thread starts, so only the waiting thread sees them.
    const sigset_t signals = stopSignals();
    // New threads inherit this mask. Without it, SIGTERM would end the process by its default
    // action; blocked, a signal that arrives during start() stays pending until sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    lumora::service::Service service(config);
    try {
        service.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumora-service: %s\n", e.what());
        return 1;
    }
    // The ports are read back from the service because the configured value may be 0, which does
    // not tell which port was opened.
    std::fprintf(stderr,
                 "lumora-service %s: listening on %s (service port %d, colorize port %d, status "
                 "port %d), %u workers, queue %u\n",
                 lumora::service::kServiceVersion, config.bind.c_str(), service.servicePort(),
                 service.colorizePort(), service.statusPort(), service.config().workers,
                 config.queue);
    int received = 0;
    // This takes the pending signal and stores its number without running a handler. The set holds
    // two signals, so anything but SIGTERM is SIGINT.
    sigwait(&signals, &received);
    std::fprintf(stderr, "lumora-service: %s received, finishing the requests in progress\n",
                 received == SIGTERM ? "SIGTERM" : "SIGINT");
    // Both signals are still blocked in this thread, so a second Ctrl-C stays pending and does not
    // cut the stop short.
    service.stop();
    std::fprintf(stderr, "lumora-service: stopped\n");
    return 0;
}
