// The lumora-service program: its command line, and a SIGTERM that drains and exits 0.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/service/service_test_support.hpp"

// POSIX leaves it to the program to declare this; the spawned service gets the test's environment
// through it.
extern char** environ;

namespace lumora::service {
namespace {

using namespace std::chrono_literals;

const std::string kProgram = LUMORA_SERVICE_PATH;

// A file that does not exist yet reads as empty text, which lets the start-up loop below poll
// without a special case.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ServiceProgram, VersionHelpAndUsageMistakes) {
    const auto version = test::runProgram({kProgram, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find(std::string("lumora-service ") + kServiceVersion), std::string::npos);

    const auto help = test::runProgram({kProgram, "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--bind", "--cert", "--key", "--port", "--colorize-port",
                               "--status-port", "--status", "--workers", "--queue",
                               "--max-body-mib", "--max-pixels", "--model-dir", "--log-format"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    // Port 0 cannot clash with a port in use, so the missing certificate is what must stop the
    // program, and the message has to name the option.
    const auto noCert = test::runProgram({kProgram, "--port", "0"});
    EXPECT_NE(noCert.status, 0);
    EXPECT_NE(noCert.err.find("--cert"), std::string::npos) << noCert.err;

    // The certificate and key are valid here, which leaves the log format as the mistake.
    const auto badFormat = test::runProgram(
        {kProgram, "--cert", test::serviceCertificates().leaf.cert.string(), "--key",
         test::serviceCertificates().leaf.key.string(), "--log-format", "xml"});
    EXPECT_NE(badFormat.status, 0);
}

TEST(ServiceProgram, SigtermDrainsAndExitsZero) {
    test::TempDir dir;
    const auto errPath = dir / "err";
    const std::vector<std::string> argv = {
        kProgram, "--bind", test::serviceLoopbackAddress(), "--port", "0", "--colorize-port", "-1",
        "--cert", test::serviceCertificates().leaf.cert.string(), "--key",
        test::serviceCertificates().leaf.key.string(), "--workers", "1", "--queue", "1"};
    std::vector<char*> args;
    // The pointers lead into the strings of argv, which must live and stay unchanged until the
    // spawn. The list ends with a null pointer, as exec requires.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's descriptor 2, its standard error, to a file that the test can read while
    // the child runs.
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so 0 means success. The pid is needed later for
    // the signal and the wait.
    ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The start line names the port: "... (service port N, ...".
    int port = 0;
    // Waits up to 500 * 20 ms = 10 s. The program was given port 0, so the real number is known
    // only from its log.
    for (int i = 0; i < 500 && port == 0; ++i) {
        const std::string err = slurp(errPath);
        const std::size_t at = err.find("service port ");
        // "service port " is 13 characters long. atoi gives 0 while no digits have been written,
        // and the loop then tries again.
        if (at != std::string::npos) port = std::atoi(err.c_str() + at + 13);
        if (port == 0) std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(port, 0) << slurp(errPath);
    httplib::SSLClient client(test::serviceLoopbackAddress(), port);
    // The test's own authority signs the certificate, so the client must be told to trust it
    // before verification can succeed.
    client.set_ca_cert_path(test::serviceCertificates().ca.cert.c_str());
    client.enable_server_certificate_verification(true);
    const auto health = client.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    // Reaps the child, so no zombie is left, and waits for as long as the draining takes.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status below has a meaning only after a normal exit; a process without a handler
    // would be ended by the signal itself.
    EXPECT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Read after the exit, when the log is complete.
    const std::string err = slurp(errPath);
    EXPECT_NE(err.find("SIGTERM received"), std::string::npos) << err;
    EXPECT_NE(err.find("\"GET /health\" 200"), std::string::npos) << err;
}

}  // namespace
}  // namespace lumora::service
