// Throw-away certificates for the fixture servers, made with the openssl command.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumora::fixture {

struct KeyPair {
    std::filesystem::path cert;  // PEM
    std::filesystem::path key;   // PEM, unencrypted
};

// A self-signed CA named `name` in `dir` (name.pem, name.key).
KeyPair makeCertificateAuthority(const std::filesystem::path& dir, const std::string& name);
// A server certificate for the IP addresses `ips`, signed by `ca`.
KeyPair makeServerCertificate(const std::filesystem::path& dir, const std::string& name,
                              const KeyPair& ca, const std::vector<std::string>& ips);

}  // namespace lumora::fixture
