// A real lumora-service on a loopback address of this test process, with throw-away
// certificates, and an HTTPS client that trusts them.
#pragma once

#include <httplib.h>

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "service/service.hpp"
#include "tests/remote/test_certificates.hpp"
#include "tests/support/test_support.hpp"

namespace lumora::test {

// 127.x.y.z distinct per process, so test processes running side by side never share a port.
std::string serviceLoopbackAddress();

struct ServiceCertificates {
    TempDir dir;
    fixture::KeyPair ca, leaf;
};
// Made once per process, for serviceLoopbackAddress().
const ServiceCertificates& serviceCertificates();

// A config for tests: loopback, free ports, two workers, the throw-away certificate.
service::ServiceConfig testServiceConfig();

// A started service whose access log is kept.
class RunningService {
  public:
    explicit RunningService(service::ServiceConfig config = testServiceConfig());
    service::Service& operator*() { return *service_; }
    service::Service* operator->() { return service_.get(); }
    std::vector<std::string> logLines() const;
    // A client for one of the service's ports.
    std::unique_ptr<httplib::SSLClient> client(int port) const;

  private:
    struct Log;
    std::shared_ptr<Log> log_;
    std::unique_ptr<service::Service> service_;
};

// Sends `request` (raw HTTP text) over TLS to the service's address on `port` and returns all
// the server sent until it closed the connection (or 10 s passed without a byte).
std::string rawExchange(int port, const std::string& request);

// {"image_val":"<base64 of the bytes>"}, unwrapped.
std::string requestBody(const std::vector<std::uint8_t>& file);
std::vector<std::uint8_t> jpegFile(const cv::Mat& bgr, int quality = 95);
// The image in a 200 reply (base64 text), decoded as it is stored (grey stays grey).
cv::Mat replyImage(const std::string& body);

}  // namespace lumora::test
