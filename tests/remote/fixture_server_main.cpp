// lumora-fixture-server: a stand-in processing service and status script to try lumora-cli
// against by hand. It makes a throw-away CA and server certificate in --dir, listens on the
// primary address (ports 5001, 5015, and 443 for the status list) and the backup address
// (5001, 5015), and prints the environment that points lumora-cli at it. The service answers
// with the photo's colours inverted; "/repairdmg" answers with a mask of near-white pixels.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/remote/fixture_server.hpp"

using namespace lumora::fixture;

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) {
    stopRequested = 1;
}

int usage() {
    std::fprintf(
        stderr,
        "usage: lumora-fixture-server [--dir DIR] [--primary ADDR] [--backup ADDR]\n"
        "                             [--website-port PORT] [--status TEXT]\n"
        "defaults: --dir ./lumora-fixture --primary 127.0.0.2 --backup 127.0.0.3\n"
        "          --website-port 443 (a free port when 443 cannot be bound) --status 0,0,0\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir = "lumora-fixture";
    std::string primary = "127.0.0.2", backup = "127.0.0.3", status = "0,0,0";
    int websitePort = 443;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string v = argv[++i];
        if (a == "--dir")
            dir = v;
        else if (a == "--primary")
            primary = v;
        else if (a == "--backup")
            backup = v;
        else if (a == "--website-port")
            websitePort = std::stoi(v);
        else if (a == "--status")
            status = v;
        else
            return usage();
    }
    try {
        dir = std::filesystem::absolute(dir);
        const KeyPair ca = makeCertificateAuthority(dir, "ca");
        const KeyPair leaf = makeServerCertificate(dir, "server", ca, {primary, backup});
        Server server({primary, backup, backup, primary, websitePort}, leaf);
        if (!server.ok()) {
            std::fprintf(stderr, "lumora-fixture-server: %s\n", server.error().c_str());
            return 1;
        }
        server.setStatusReply({200, status});
        std::printf(
            "export LUMORA_PRIMARY_HOST=%s\nexport LUMORA_COLORIZE_BACKUP_HOST=%s\n"
            "export LUMORA_BACKUP_HOST=%s\nexport LUMORA_WEBSITE_HOST=%s\nexport "
            "LUMORA_CA_FILE=%s\n",
            primary.c_str(), backup.c_str(), backup.c_str(), server.websiteHost().c_str(),
            (dir / "ca.pem").c_str());
        std::fflush(stdout);
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        std::size_t seen = 0;
        while (!stopRequested) {
            ::usleep(200 * 1000);
            const auto hits = server.hits();
            for (; seen < hits.size(); ++seen)
                std::fprintf(stderr, "%s:%d %s: photo %dx%d\n", hits[seen].address.c_str(),
                             hits[seen].port, hits[seen].path.c_str(), hits[seen].imageSize.width,
                             hits[seen].imageSize.height);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumora-fixture-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
