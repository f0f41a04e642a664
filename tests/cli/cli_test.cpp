// lumora-cli as a user runs it: real files in, real files out, exit status and messages.
#include <gtest/gtest.h>

#include <algorithm>

#include "imaging/codec.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs the command-line program with real arguments and judges it by exit status, the text on its
// two output streams and the files left behind. Most tests make noise photos with jpegOf inside
// their own TempDir, pass the paths through the cli alias, and read the results back. Successful
// runs are checked for size and messages; failing ones must also explain themselves, leave no
// output and keep their inputs intact.
constexpr auto cli = &test::runCli;

// Fills the photo with random bytes; the upper bound of randu is exclusive, so values reach 255.
// The size is part of the file name, so photos of different sizes can share a directory, while a
// second call with the same size overwrites the first. The file lives only as long as the TempDir.
fs::path jpegOf(const TempDir& dir, int w, int h) {
    Image img;
    img.bitmap.create(h, w, CV_8UC4);
    cv::randu(img.bitmap, 0, 256);
    const fs::path p = dir / ("photo" + std::to_string(w) + "x" + std::to_string(h) + ".jpg");
    writeImageFile(p, img);
    return p;
}

TEST(Cli, EffectsListsAllEightAndAsJson) {
    const auto plain = cli({"effects"});
    EXPECT_EQ(plain.status, 0);
    // The trailing newline pins the end of the title, so extra text after it on that line would
    // fail.
    EXPECT_NE(plain.out.find("0  Colorize Black & White Photo\n"), std::string::npos);
    EXPECT_NE(plain.out.find("7  Dehaze Photo\n"), std::string::npos);
    const auto json = cli({"effects", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("{\"id\": 3, \"title\": \"Remove Unwanted Objects\""),
              std::string::npos);
    EXPECT_NE(json.out.find("\\n"), std::string::npos);  // line breaks in descriptions escaped
}

TEST(Cli, PrepareWritesWhatEachRouteReceives) {
    TempDir dir;
    // w and h are the size of the input photo; ew and eh are the size expected in the written
    // file.
    struct Case {
        const char* effect;
        int w, h;
        const char* out;
        int ew, eh;
    };
    // Effect 0 shrinks 2000x1500 to 1024 wide, and 1500 * 1024 / 2000 gives 768. Effect 2 enlarges
    // 600x400 by 1.28 to 768x512. Effect 7 scales 4000x3000 by 0.512 to 2048x1536. The rows for 6
    // and 3 must pass through at their own size, the last being exactly 2048 wide.
    for (const Case& c :
         {Case{"0", 2000, 1500, "a.jpg", 1024, 768}, Case{"2", 600, 400, "b.png", 768, 512},
          Case{"6", 1000, 800, "c.jpg", 1000, 800}, Case{"7", 4000, 3000, "d.png", 2048, 1536},
          Case{"3", 2048, 1000, "e.png", 2048, 1000}}) {
        const fs::path out = dir / c.out;
        const auto r = cli(
            {"prepare", "--effect", c.effect, jpegOf(dir, c.w, c.h).string(), "-o", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const Image written = readImageFile(out);
        EXPECT_EQ(written.pixelWidth(), c.ew) << c.effect;
        EXPECT_EQ(written.pixelHeight(), c.eh) << c.effect;
        // The size reported on standard output must agree with the file, not just be present.
        EXPECT_NE(r.out.find(std::to_string(c.ew) + "x" + std::to_string(c.eh)), std::string::npos)
            << r.out;
    }
}

TEST(Cli, VerboseAnywhereShowsTheDiagnosticLog) {
    TempDir dir;
    const fs::path in = jpegOf(dir, 600, 400);
    // The run without -v is the baseline: it takes the same route, so the log line found below can
    // be put down to the flag.
    const auto quiet =
        cli({"prepare", "--effect", "2", in.string(), "-o", (dir / "q.png").string()});
    EXPECT_EQ(quiet.err.find("Small img"), std::string::npos);
    const auto loud =
        cli({"prepare", "--effect", "2", in.string(), "-o", (dir / "l.png").string(), "-v"});
    // The log gives the new size first and the original second, printed as floating-point numbers
    // with six decimals.
    EXPECT_NE(loud.err.find("Small img 768.000000x512.000000 600.000000x400.000000"),
              std::string::npos);
}

TEST(Cli, BadInputGivesOneLineNamingTheFileAndNoOutput) {
    TempDir dir;
    const auto good = test::readBytes(jpegOf(dir, 64, 48));
    // A PNG signature and IHDR header with no image data behind them. Width and height are both
    // 0x000186A0, or 100000, so the header alone announces ten billion pixels.
    std::vector<std::uint8_t> huge = {0x89, 'P',  'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,    0, 0,
                                      13,   'I',  'H', 'D', 'R',  0,    1,    0x86, 0xA0, 0, 1,
                                      0x86, 0xA0, 8,   2,   0,    0,    0,    0,    0,    0, 0};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"empty.jpg", {}},
        {"truncated.jpg", {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}},
        {"text.jpg", {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'}},
        {"huge.png", huge},
    };
    for (const Case& c : cases) {
        // The output name always ends in .png, as in out-empty.jpg.png, so a failure can't be
        // blamed on the output format.
        const fs::path in = dir / c.name, out = dir / (std::string("out-") + c.name + ".png");
        test::writeBytes(in, c.bytes);
        const auto r = cli({"prepare", "--effect", "0", in.string(), "-o", out.string()});
        EXPECT_NE(r.status, 0) << c.name;
        EXPECT_NE(r.err.find(in.string()), std::string::npos) << r.err;
        // Exactly one newline means the message is a single line, with no decoder chatter around
        // it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
    const auto missing = cli(
        {"prepare", "--effect", "0", (dir / "nope.jpg").string(), "-o", (dir / "x.png").string()});
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("nope.jpg"), std::string::npos);
    // Runs after all the failures above, so it covers leftovers from each of them. rfind with
    // position 0 matches only at the start of the name, making this a prefix test.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().rfind(".lumora-", 0), std::string::npos)
            << "temporary file left";
}

TEST(Cli, UsageMistakesAreReportedWithExitStatusTwo) {
    TempDir dir;
    const fs::path in = jpegOf(dir, 64, 48);
    // In order: an effect number past the last one, 7; one that is not a number; no output path;
    // an unknown option; an unknown command; and no arguments at all.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"prepare", "--effect", "9", in.string(), "-o",
                                   (dir / "a.png").string()},
          std::vector<std::string>{"prepare", "--effect", "x", in.string(), "-o",
                                   (dir / "a.png").string()},
          std::vector<std::string>{"prepare", "--effect", "0", in.string()},
          std::vector<std::string>{"prepare", "--effect", "0", in.string(), "-o",
                                   (dir / "a.png").string(), "--bogus"},
          std::vector<std::string>{"frobnicate"}, std::vector<std::string>{}}) {
        const auto r = cli(args);
        // The last case has no args[0], so the message must test for empty first.
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]) << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    // An unsupported output extension is only required to fail, not to give status 2, but the
    // message must name the output file.
    const auto gif = cli({"prepare", "--effect", "0", in.string(), "-o", (dir / "a.gif").string()});
    EXPECT_NE(gif.status, 0);
    EXPECT_NE(gif.err.find("a.gif"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "a.gif"));
}

TEST(Cli, NoCommandWritesOverOneOfItsInputs) {
    TempDir dir;
    const fs::path photo = jpegOf(dir, 64, 48);
    Image maskImage;
    // Mat takes rows before columns, so this mask is 64 wide and 48 high, the same as the photo.
    maskImage.bitmap = cv::Mat(48, 64, CV_8UC1, cv::Scalar(0));
    maskImage.colorModel = ColorModel::Gray;
    const fs::path mask = dir / "mask.png";
    writeImageFile(mask, maskImage);
    const fs::path link = dir / "link.jpg";
    // Gives the photo a second name, so comparing the path text alone would not notice that output
    // and input are one file.
    fs::create_symlink(photo, link);
    // Taken before any command runs, as the reference for the comparison at the end.
    const std::vector<std::uint8_t> photoBytes = test::readBytes(photo);
    const std::vector<std::uint8_t> maskBytes = test::readBytes(mask);
    const std::string p = photo.string(), m = mask.string();
    // A mask counts as an input too: remove aims its output at the mask, while repair aims at the
    // photo with a mask present.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dehaze", p, "-o", p},
          std::vector<std::string>{"dehaze", p, "-o", link.string()},  // through a link
          std::vector<std::string>{"prepare", "--effect", "0", p, "-o", p},
          std::vector<std::string>{"run", "--effect", "7", p, "-o", p},
          std::vector<std::string>{"automask", p, "-o", p},
          std::vector<std::string>{"remove", p, "--mask", m, "-o", m},
          std::vector<std::string>{"repair", p, "--mask", m, "-o", p}}) {
        const auto r = cli(args);
        EXPECT_EQ(r.status, 2) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line";
    }
    // The refusal message is not proof enough: a command that opened its output before checking
    // would already have emptied the file. Comparing bytes after all the runs catches that.
    EXPECT_EQ(test::readBytes(photo), photoBytes);
    EXPECT_EQ(test::readBytes(mask), maskBytes);
}

}  // namespace
}  // namespace lumora
