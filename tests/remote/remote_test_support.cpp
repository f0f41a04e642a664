/*
 * Builds, once per process, the network the remote tests share: loopback addresses derived from
 * the process id, certificates in a temporary directory, and a running fixture server. The
 * settings and the URL session are both derived from it, so asking for either one builds the
 * network first.
 */
#include "tests/remote/remote_test_support.hpp"

#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <stdexcept>

namespace lumora::test {

std::string loopbackAddress(int k) {
    const unsigned pid = static_cast<unsigned>(::getpid());
    // Process id 70000 is 1, 17 and 112 in its upper bits and two low bytes, so k = 1 gives
    // 127.62.17.112. Each k has its own block of 60, and k = 3 reaches 240 at most.
    return "127." + std::to_string(1 + k * 60 + (pid >> 16) % 60) + "." +
           std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF);
}

RemoteTestNetwork& remoteNetwork() {
    static RemoteTestNetwork* net = [] {
        // QCoreApplication keeps references to argc and argv, so they must live as long as it
        // does.
        static int argc = 1;
        static char name[] = "remote_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);

        auto* n = new RemoteTestNetwork();
        // Static because the certificate paths in the network are used long after this lambda
        // returns.
        static TempDir dir;
        n->addresses = {loopbackAddress(0), loopbackAddress(1), loopbackAddress(2),
                        loopbackAddress(0), 443};
        n->spare = loopbackAddress(3);
        const std::vector<std::string> all{loopbackAddress(0), loopbackAddress(1),
                                           loopbackAddress(2), n->spare};
        n->ca = fixture::makeCertificateAuthority(dir.path(), "ca");
        n->leaf = fixture::makeServerCertificate(dir.path(), "leaf", n->ca, all);
        n->untrustedCa = fixture::makeCertificateAuthority(dir.path(), "untrusted-ca");
        n->untrustedLeaf =
            fixture::makeServerCertificate(dir.path(), "untrusted-leaf", n->untrustedCa, all);
        // Signed by the trusted CA but for another address, so only the host name check can refuse
        // it.
        n->wrongHostLeaf =
            fixture::makeServerCertificate(dir.path(), "wrong-host", n->ca, {"127.0.0.99"});
        n->server = std::make_unique<fixture::Server>(n->addresses, n->leaf);
        if (!n->server->ok()) throw std::runtime_error("fixture server: " + n->server->error());
        return n;
    }();
    return *net;
}

RemoteSettings fixtureSettings() {
    RemoteTestNetwork& n = remoteNetwork();
    RemoteSettings s;
    s.hosts = {n.addresses.primary, n.addresses.colorizeBackup, n.addresses.backup,
               n.server->websiteHost()};
    s.caFile = n.ca.cert.string();
    s.statusTimeoutSeconds = 10;
    s.requestTimeoutSeconds = 20;
    return s;
}

UrlSession& fixtureSession() {
    static QtUrlSession* session =
        new QtUrlSession(QtUrlSessionOptions{remoteNetwork().ca.cert.string()});
    return *session;
}

bool RecordingScreen::hidden() const {
    return std::find(events.begin(), events.end(), "hide") != events.end();
}

}  // namespace lumora::test
