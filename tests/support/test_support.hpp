// Helpers shared by the test binaries: fixtures, temporary folders, a private main queue.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "platform/main_queue.hpp"

namespace lumora::test {

std::filesystem::path fixture(const std::string& name);
std::filesystem::path sourceDir();
std::filesystem::path cliPath();

// A fresh folder removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Installs a fresh VirtualMainQueue as the main queue for the object's lifetime.
class ScopedMainQueue {
  public:
    ScopedMainQueue();
    ~ScopedMainQueue();
    VirtualMainQueue& queue() { return queue_; }
    VirtualMainQueue* operator->() { return &queue_; }

  private:
    VirtualMainQueue queue_;
};

// Result of running a program: exit status and what it printed.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};
RunResult runProgram(const std::vector<std::string>& argv);
// lumora-cli with `args`.
RunResult runCli(std::vector<std::string> args);
// Starts a program with stdin from /dev/null and stdout, stderr into the given files; returns
// its process id, or -1 when it could not be started. For tests that act while it runs.
int startProgram(const std::vector<std::string>& argv, const std::filesystem::path& outPath,
                 const std::filesystem::path& errPath);

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Largest absolute difference between two matrices of the same size and type (-1 otherwise).
double maxAbsDiff(const cv::Mat& a, const cv::Mat& b);

}  // namespace lumora::test
