/*
 * Makes a short-lived certificate authority, and server certificates signed by it, by running the
 * openssl command. Each maker writes its config files into the given directory, runs openssl and
 * returns the paths of a certificate and its key. The authority has to exist first, because
 * signing a server certificate reads both of its files. An openssl run that cannot start or does
 * not exit with 0 throws, so no pair is returned for it.
 */
#include "tests/remote/test_certificates.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

extern char** environ;

namespace lumora::fixture {
namespace fs = std::filesystem;
namespace {

// Looks openssl up on PATH and blocks until it ends. Both output streams go to /dev/null, so the
// exception can name only the subcommand, not openssl's own reason.
void openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so they are taken after the insert, which can
    // move the strings.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot run openssl");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("openssl " + args[1] + " failed");
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

// Issuer and serial together identify a certificate, so each one gets a random number, here below
// 2^52, written in decimal.
std::string serial() {
    std::random_device rd;
    return std::to_string((std::uint64_t(rd()) << 20) ^ rd());
}

const char* kRequestConfig =
    "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = lumora-fixture\n"
    "[v3_ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\n";

}  // namespace

KeyPair makeCertificateAuthority(const fs::path& dir, const std::string& name) {
    fs::create_directories(dir);
    const fs::path cnf = dir / (name + ".cnf");
    writeText(cnf, kRequestConfig);
    KeyPair ca{dir / (name + ".pem"), dir / (name + ".key")};
    openssl({"req",
             "-x509",
             "-new",
             "-newkey",
             "ec",
             "-pkeyopt",
             "ec_paramgen_curve:prime256v1",
             "-nodes",
             "-keyout",
             ca.key.string(),
             "-out",
             ca.cert.string(),
             "-days",
             "3",
             "-subj",
             "/CN=Lumora throw-away CA " + name,
             "-config",
             cnf.string(),
             "-extensions",
             "v3_ca",
             "-set_serial",
             serial()});
    return ca;
}

KeyPair makeServerCertificate(const fs::path& dir, const std::string& name, const KeyPair& ca,
                              const std::vector<std::string>& ips) {
    fs::create_directories(dir);
    const fs::path cnf = dir / (name + ".cnf"), ext = dir / (name + ".ext"),
                   csr = dir / (name + ".csr");
    writeText(cnf, kRequestConfig);
    std::string san;
    for (const auto& ip : ips) san += (san.empty() ? "IP:" : ",IP:") + ip;
    writeText(
        ext,
        "[v3_leaf]\nbasicConstraints = critical,CA:FALSE\nkeyUsage = critical,digitalSignature\n"
        "extendedKeyUsage = serverAuth\nauthorityKeyIdentifier = keyid\nsubjectAltName = " +
            san + "\n");
    KeyPair leaf{dir / (name + ".pem"), dir / (name + ".key")};
    openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", leaf.key.string(), "-out", csr.string(), "-config", cnf.string()});
    // The extensions are given here, at signing, because the request made above carries none. The
    // keyid extension is taken from the authority's subjectKeyIdentifier, which v3_ca sets.
    openssl({"x509", "-req", "-in", csr.string(), "-CA", ca.cert.string(), "-CAkey",
             ca.key.string(), "-set_serial", serial(), "-out", leaf.cert.string(), "-days", "3",
             "-extfile", ext.string(), "-extensions", "v3_leaf"});
    return leaf;
}

}  // namespace lumora::fixture
