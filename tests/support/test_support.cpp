/*
 * Gives tests scratch folders, a replaceable main queue, raw file access, child processes and
 * matrix comparison. Running a program builds on the other parts: runCli prepends the binary's
 * path, runProgram makes a TempDir for the output and calls startProgram, then waits and reads the
 * files back before the folder is removed.
 */
#include "tests/support/test_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <stdexcept>

extern char** environ;

namespace lumora::test {
namespace fs = std::filesystem;

#if defined(__SANITIZE_THREAD__)
// OpenCV's own workers (TBB) hand work over in ways ThreadSanitizer cannot see: its parallel
// loops run on the calling thread there, so every reported race is one between our threads.
const bool kOpenCvSerial = [] {
    cv::setNumThreads(0);
    return true;
}();
#endif

fs::path fixture(const std::string& name) {
    return fs::path(LUMORA_FIXTURES_DIR) / name;
}
fs::path sourceDir() {
    return fs::path(LUMORA_SOURCE_DIR);
}
fs::path cliPath() {
    return fs::path(LUMORA_CLI_PATH);
}

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "lumora-test-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer, and `path_` is
    // taken only afterwards.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failures without throwing, which a destructor must not do.
    fs::remove_all(path_, ec);
}

ScopedMainQueue::ScopedMainQueue() {
    setMainQueue(&queue_);
}
ScopedMainQueue::~ScopedMainQueue() {
    // Clears the pointer before `queue_` is destroyed. An earlier queue is not restored, so these
    // objects should not be nested.
    setMainQueue(nullptr);
}

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators skip no whitespace. A file that cannot be opened gives an empty
    // vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The caller must wait for the returned process. `argv` needs at least one element, and its first
// is used as a path, with no PATH search.
int startProgram(const std::vector<std::string>& argv, const fs::path& outPath,
                 const fs::path& errPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> args;
    // The pointers borrow from `argv`, which outlives the call; the list must end with a null
    // pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started ? pid : -1;
}

RunResult runCli(std::vector<std::string> args) {
    args.insert(args.begin(), cliPath().string());
    return runProgram(args);
}

RunResult runProgram(const std::vector<std::string>& argv) {
    TempDir dir;
    const fs::path outPath = dir / "out", errPath = dir / "err";
    RunResult r;
    // Output goes to files rather than pipes, so a talkative child cannot block on a full pipe
    // while the parent waits.
    const pid_t pid = startProgram(argv, outPath, errPath);
    if (pid < 0) {
        r.err = "spawn failed";
        return r;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A signal death maps above 128, as shells do: exit code 3 gives 3, SIGKILL (9) gives 137. A
    // failed spawn leaves -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
}

double maxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
    // A mismatch gives -1, below every real difference, so checking only an upper limit would
    // accept it. Two empty matrices of equal type give 0.
    if (a.size() != b.size() || a.type() != b.type()) return -1;
    if (a.empty()) return 0;
    return cv::norm(a, b, cv::NORM_INF);
}

}  // namespace lumora::test
