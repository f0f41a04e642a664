// Ctrl-C in the middle of a batch: the run stops at the filter's next check, says so, exits
// with 130 and leaves no partial or temporary file behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "imaging/codec.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CliInterrupt, CtrlCStopsABatchAndWritesNothingHalfDone) {
    test::TempDir dir;
    // Twelve 2048-pixel photos: several seconds of dehazing, so the signal lands mid-batch.
    Image photo = readImageFile(test::sourceDir() / "resources/samples/rocket.jpg");
    cv::resize(photo.bitmap, photo.bitmap, cv::Size(2048, 1366));
    std::vector<std::string> argv{test::cliPath().string(), "dehaze"};
    for (int i = 0; i < 12; ++i) {
        const fs::path p = dir / ("photo" + std::to_string(i) + ".png");
        writeImageFile(p, photo);
        argv.push_back(p.string());
    }
    fs::create_directory(dir / "out");
    argv.insert(argv.end(), {"-o", (dir / "out").string()});

    const fs::path errPath = dir / "err";
    const pid_t pid = test::startProgram(argv, dir / "stdout", errPath);
    ASSERT_GT(pid, 0);

    // Interrupt once the first photo is done (its line names where it went).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (slurp(errPath).find(" -> ") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal, not by the handler";
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_NE(slurp(errPath).find("lumora-cli dehaze: interrupted"), std::string::npos)
        << slurp(errPath);

    std::size_t written = 0;
    for (const auto& e : fs::directory_iterator(dir / "out")) {
        const std::string name = e.path().filename().string();
        EXPECT_NE(name[0], '.') << "temporary file left: " << name;
        EXPECT_NO_THROW(readImageFile(e.path())) << name << " is not a whole photo";
        ++written;
    }
    EXPECT_GE(written, 1u);
    EXPECT_LT(written, 12u);
}

}  // namespace
}  // namespace lumora
