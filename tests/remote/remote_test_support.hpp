// Shared set-up of the remote tests: per-process loopback addresses, throw-away certificates,
// the fixture servers, one Qt URL session, and a screen that records what it is asked to do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/alert.hpp"
#include "platform/qt/qt_url_session.hpp"
#include "remote/service_client.hpp"
#include "tests/remote/fixture_server.hpp"
#include "tests/support/test_support.hpp"

namespace lumora::test {

struct RemoteTestNetwork {
    fixture::Addresses addresses;
    std::string spare;  // a fourth address, free for raw servers
    fixture::KeyPair ca, leaf, untrustedCa, untrustedLeaf, wrongHostLeaf;
    std::unique_ptr<fixture::Server> server;
};

// Built on first use and kept for the whole test binary (also makes the QCoreApplication).
RemoteTestNetwork& remoteNetwork();
// Loopback address k (0..3) of this process: distinct per process, so test binaries running
// side by side never share a port.
std::string loopbackAddress(int k);
// Hosts of the fixture server, its CA, and the short timeouts of the tests.
RemoteSettings fixtureSettings();
// The session shared by the tests (trusts the throw-away CA).
UrlSession& fixtureSession();

// Records the result screens, alerts and overlay hides in the order they happen.
class RecordingScreen : public RemoteScreen {
  public:
    Image picked;
    std::vector<std::string> events;
    std::vector<Image> originals;
    std::vector<Image> results;
    RecordingAlertPresenter alerts;

    Image pickedImg() const override { return picked; }
    void presentResultScreen(const Image& original, const Image& result) override {
        events.push_back("result");
        originals.push_back(original);
        results.push_back(result);
    }
    void presentAlert(Alert alert) override {
        events.push_back("alert");
        alerts.present(std::move(alert));
    }
    void hideLoadingIndicator() override { events.push_back("hide"); }
    bool hidden() const;
};

}  // namespace lumora::test
