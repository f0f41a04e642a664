// lumora-cli run --effect 4: the whole "Remove Background" pass from the terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <ostream>

#include "imaging/codec.hpp"
#include "imaging/u2net_foreground.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using test::cliPath;
using test::fixture;
using test::runProgram;
using test::TempDir;

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body. In a
// helper it would leave the helper and let the test run on.
#define REQUIRE_MODEL()                                          \
    if (!fs::is_regular_file(foregroundModelPath()))             \
    GTEST_SKIP() << "foreground model " << foregroundModelPath() \
                 << " is missing: run `bash scripts/setup.sh` to fetch it"

std::string photo(const std::string& name) {
    return fixture("bgremoval/" + name).string();
}

TEST(BgRemovalCli, WritesAPngCutOutOfThePreparedSize) {
    REQUIRE_MODEL();
    TempDir dir;
    const fs::path out = dir / "cat.png";
    const auto r = runProgram(
        {cliPath().string(), "run", "--effect", "4", photo("cat.jpg"), "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("300x200"), std::string::npos) << r.out;
    const Image written = readImageFile(out);
    EXPECT_TRUE(written.hasAlpha);
    ASSERT_EQ(written.bitmap.type(), CV_8UC4);
    EXPECT_EQ(written.bitmap.size(), cv::Size(300, 200));
    cv::Mat alpha;
    // Channel 3 is alpha. The comparisons below give 255 where they hold, so countNonZero counts
    // matching pixels; both extremes must occur, which rules out a uniform result.
    cv::extractChannel(written.bitmap, alpha, 3);
    EXPECT_GT(cv::countNonZero(alpha == 0), 0) << "nothing transparent";
    EXPECT_GT(cv::countNonZero(alpha == 255), 0) << "nothing opaque";
}

TEST(BgRemovalCli, ShrinksLargePhotosAsTheDispatchDoes) {
    REQUIRE_MODEL();
    TempDir dir;
    // 1200 x 800 (the cat enlarged): intake keeps it, the dispatch shrinks it to 1024 x 683.
    const Image cat = readImageFile(fixture("bgremoval/cat.jpg"));
    cv::Mat big;
    cv::resize(cat.bitmap, big, {1200, 800});
    // Copying the photo first keeps its other fields, and only the bitmap is replaced by the
    // enlarged one.
    Image large = cat;
    large.bitmap = big;
    writeImageFile(dir / "large.png", large);
    const auto r = runProgram({cliPath().string(), "run", "--effect", "4",
                               (dir / "large.png").string(), "-o", (dir / "out.png").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The longer side goes from 1200 to 1024, and 800 x 1024 / 1200 = 682.67 rounds to 683.
    EXPECT_EQ(readImageFile(dir / "out.png").bitmap.size(), cv::Size(1024, 683));
}

struct CliFailure {
    const char* name;
    std::vector<std::string> args;  // after "run --effect 4"; {} marks the output path
    // When both flags are false the case must fail in the same way whether or not the model is
    // installed.
    bool needsModel;
    bool withoutModel;
    // A part of the expected error output, not the whole text.
    const char* message;
};
void PrintTo(const CliFailure& c, std::ostream* os) {
    *os << c.name;
}

class BgRemovalCliFailure : public ::testing::TestWithParam<CliFailure> {};

TEST_P(BgRemovalCliFailure, ExitsNonZeroWithAMessageAndWritesNothing) {
    const CliFailure& c = GetParam();
    // Skips the whole test from here, before the environment is touched, so nothing needs
    // restoring.
    if (c.needsModel) REQUIRE_MODEL();
    TempDir dir;
    const fs::path out = dir / "out.png";
    std::vector<std::string> argv{cliPath().string(), "run", "--effect", "4"};
    // The temporary folder does not exist yet when the parameter list is built, so an empty
    // argument holds the place of the output path until now.
    for (const std::string& a : c.args) argv.push_back(a.empty() ? out.string() : a);
    std::optional<std::string> old;
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    if (const char* v = std::getenv("LUMORA_MODEL_DIR")) old = v;
    // The new temporary folder holds no model file, so naming it as the model folder produces the
    // failure without touching an installed model.
    if (c.withoutModel) ::setenv("LUMORA_MODEL_DIR", dir.path().c_str(), 1);
    const auto r = runProgram(argv);
    // The variable belongs to the whole test process, so it is put back, or removed if it was
    // unset before, for the tests that follow.
    if (old)
        ::setenv("LUMORA_MODEL_DIR", old->c_str(), 1);
    else
        ::unsetenv("LUMORA_MODEL_DIR");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    // Also rules out a result saved beside the requested name with a different extension.
    EXPECT_FALSE(fs::exists(dir / "out.jpg"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BgRemovalCliFailure,
    ::testing::Values(
        CliFailure{
            "EmptySky",
            {photo("sky.jpg"), "-o", ""},
            true,
            false,
            "no background removal result: Failed to create mask (nothing in the photo stands out"},
        CliFailure{
            "MissingModel", {photo("cat.jpg"), "-o", ""}, false, true, "u2netp.onnx not found"},
        CliFailure{"JpegOutput",
                   {photo("cat.jpg"), "-o", "/nonexistent-dir/out.jpg"},
                   false,
                   false,
                   "OUTPUT must be a .png file"},
        CliFailure{
            "MissingInput", {"/nonexistent-dir/photo.jpg", "-o", ""}, false, false, "photo.jpg"},
        CliFailure{"TwoInputs",
                   {photo("cat.jpg"), photo("sky.jpg"), "-o", ""},
                   false,
                   false,
                   "needs exactly one INPUT"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumora
