// lumora-cli's conventions, the same for every command: help, version, exit statuses and
// one-line messages, -o as a file, a folder or standard output, and batches.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <opencv2/imgproc.hpp>

#include "imaging/codec.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Default arguments do not carry over to a call through a function pointer, so calls by this name
// must pass every parameter of runCli.
constexpr auto cli = &test::runCli;

// The command line run by the shell with stdin from `in` and stdout into `out`.
test::RunResult cliPiped(const std::vector<std::string>& args, const fs::path& in,
                         const fs::path& out) {
    // The word "sh" becomes $0, so the two paths are $1 and $2. After shift 2, "$@" holds the tool
    // and its arguments, quoted so that spaces survive. exec replaces the shell with the tool,
    // whose exit status is then the one reported.
    std::vector<std::string> argv{"/bin/sh", "-c", "in=$1; out=$2; shift 2; exec \"$@\" <\"$in\" >\"$out\"",
                                  "sh", in.string(), out.string(), test::cliPath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::runProgram(argv);
}

// Counts newline characters, so a last line without one is not included: "a\nb" gives 1.
long lines(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
}

// The lines of `text`, without those ending in `leaveOut`.
std::vector<std::string> linesOf(const std::string& text, const std::string& leaveOut) {
    std::vector<std::string> kept;
    std::size_t start = 0;
    // Takes lines up to their newline; text after the last newline is left out. An empty line is
    // kept as an empty string unless leaveOut is empty too.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        // The length is compared first because the sizes are unsigned: for a line shorter than
        // leaveOut the subtraction would wrap around to a huge position.
        if (line.size() < leaveOut.size() ||
            line.compare(line.size() - leaveOut.size(), leaveOut.size(), leaveOut) != 0)
            kept.push_back(line);
    }
    return kept;
}

fs::path rocket() {
    return test::sourceDir() / "resources/samples/rocket.jpg";
}

// Distinct small photos cut from a real one, so a batch is quick.
std::vector<fs::path> smallPhotos(const fs::path& folder, int count, const char* ext) {
    const Image source = readImageFile(rocket());
    std::vector<fs::path> paths;
    for (int i = 0; i < count; ++i) {
        Image part;
        // The 320 x 240 window moves by 40 and 20 pixels per photo and is then halved. Photo 4
        // starts at (160, 80) and so needs a source of at least 480 x 320; a window reaching
        // outside the source makes OpenCV throw.
        cv::resize(source.bitmap(cv::Rect(40 * i, 20 * i, 320, 240)), part.bitmap,
                   cv::Size(160, 120), 0, 0, cv::INTER_AREA);
        const fs::path p = folder / ("photo" + std::to_string(i) + ext);
        writeImageFile(p, part);
        paths.push_back(p);
    }
    return paths;
}

// A mask the size of `photo`: a white disc with a soft rim, or only the given grey.
fs::path maskFor(const fs::path& photo, const fs::path& path, int value) {
    const Image p = readImageFile(photo);
    Image mask;
    // Everything outside the disc stays 0. The size is read from the photo file, so the photo must
    // be written before its mask is made.
    mask.bitmap = cv::Mat(p.bitmap.size(), CV_8UC1, cv::Scalar(0));
    // A filled disc of radius 30 around the centre, (80, 60) in a 160 x 120 photo. The default
    // line type does not blend the rim, so a pixel is either 0 or the given value, and the value
    // is the mask's maximum.
    cv::circle(mask.bitmap, {p.bitmap.cols / 2, p.bitmap.rows / 2}, 30, cv::Scalar(value),
               cv::FILLED);
    mask.colorModel = ColorModel::Gray;
    writeImageFile(path, mask);
    return path;
}

// Compares the first four bytes of the PNG signature. The length is tested first, so an empty
// output gives false instead of reading past the end.
bool isPng(const std::vector<std::uint8_t>& b) {
    return b.size() > 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G';
}
// FF D8 opens a JPEG stream and the next FF begins its first marker.
bool isJpeg(const std::vector<std::uint8_t>& b) {
    return b.size() > 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

TEST(CliConventions, EveryCommandExplainsEachOfItsOptions) {
    struct Case {
        const char* command;
        std::vector<std::string> mentions;
    };
    // The entries are plain substrings of the help text. Those with an unclosed bracket, such as
    // "(default: 2", also accept further digits, so the number may be printed as 2 or 2.0.
    const std::vector<Case> cases = {
        {"automask", {"INPUT", "-o", "--format", "--threshold", "(default: 50)", "--line-width",
                      "(default: 2", "--blur", "-v"}},
        {"blur", {"INPUT", "--mask", "-o", "--size", "(default: 10)", "--feather",
                  "(default: 15)", "--resolution", "(default: 2048)"}},
        {"contact-sheet", {"ROWS", "TITLE BEFORE AFTER", "-o"}},
        {"dehaze", {"INPUT", "-o", "--format", "--strength", "(default: 0.78", "--jobs",
                    "(default: 1)", "folders"}},
        {"effects", {"--json"}},
        {"prepare", {"INPUT", "--effect", "0..7", "-o", "--format"}},
        {"remove", {"INPUT", "--mask", "-o", "--format"}},
        {"repair", {"INPUT", "--mask", "-o", "--precision", "0 = full-resolution patch search",
                    "1 = coarse search", "(default: 0)", "--resolution", "(default: 2048)"}},
        {"replicate", {"INPUT", "--mask", "-o", "--feather", "(default: 4)", "--angle", "degrees",
                       "--mirror", "up|left", "--offset", "DX,DY", "--opacity", "(default: 1",
                       "--resolution"}},
        {"run", {"INPUT", "--effect", "-o", "--format", "--jobs"}},
    };
    const auto tool = cli({"--help"});
    EXPECT_EQ(tool.status, 0);
    EXPECT_NE(tool.out.find("--version"), std::string::npos) << tool.out;
    EXPECT_NE(tool.out.find("Exit status"), std::string::npos) << tool.out;
    for (const Case& c : cases) {
        // The two spaces before and the space after tie the match to an entry in the command list,
        // so "run" is not found inside a longer word.
        EXPECT_NE(tool.out.find(std::string("  ") + c.command + " "), std::string::npos)
            << c.command << " missing from the tool's help";
        for (const char* flag : {"--help", "-h"}) {
            const auto r = cli({c.command, flag});
            EXPECT_EQ(r.status, 0) << c.command << " " << flag << ": " << r.err;
            EXPECT_NE(r.out.find(std::string("Usage: lumora-cli ") + c.command), std::string::npos)
                << r.out;
            for (const std::string& m : c.mentions)
                EXPECT_NE(r.out.find(m), std::string::npos) << c.command << " help lacks " << m;
        }
        // Both spellings must print identical text, so the checks made on one cover the other.
        EXPECT_EQ(cli({"help", c.command}).out, cli({c.command, "--help"}).out) << c.command;
    }
}

TEST(CliConventions, VersionIsTheProjectVersion) {
    const auto r = cli({"--version"});
    EXPECT_EQ(r.status, 0);
    // The whole output is compared, so an additional line or a lost newline fails as well.
    EXPECT_EQ(r.out, std::string("lumora-cli ") + LUMORA_EXPECTED_VERSION + "\n");
}

// One line naming the problem, the same statuses everywhere, and nothing written.
TEST(CliConventions, UsageMistakesGiveTwoAndFailuresOne) {
    TempDir dir;
    const std::string photo = rocket().string();
    // A valid mask with white pixels, so that the cases using it fail for the reason they name and
    // not because of the mask.
    const std::string mask = maskFor(rocket(), dir / "mask.png", 255).string();
    const std::string out = (dir / "out.png").string();
    const std::string missing = (dir / "nope.jpg").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* mention;
    };
    // Apart from the named mistake the arguments are meant to be acceptable. Limits are tried just
    // outside the range, such as effect 8 or precision 2, and "--format jpg" is refused because
    // the output name ends in .png.
    const std::vector<Case> cases = {
        // usage mistakes
        {{"automask", photo, "-o", out, "--nope"}, 2, "--nope"},
        {{"automask", photo}, 2, "--output"},
        {{"automask", photo, "-o", out, "--threshold", "300"}, 2, "--threshold"},
        {{"blur", photo, "-o", out}, 2, "--mask"},
        {{"blur", photo, "--mask", mask, "-o", out, "--size", "0"}, 2, "--size"},
        {{"contact-sheet", "-o", out, "title", photo}, 2, "TITLE BEFORE AFTER"},
        {{"dehaze", photo, "-o", out, "--jobs", "0"}, 2, "--jobs"},
        {{"dehaze", photo, "-o", out, "--strength", "2"}, 2, "--strength"},
        {{"effects", "extra"}, 2, "extra"},
        {{"prepare", "--effect", "8", photo, "-o", out}, 2, "--effect"},
        {{"prepare", "--effect", "0", photo, "-o", (dir / "out.gif").string()}, 2, "out.gif"},
        {{"prepare", "--effect", "0", photo, "-o", out, "--format", "gif"}, 2, "--format"},
        {{"prepare", "--effect", "0", photo, "-o", out, "--format", "jpg"}, 2, "--format"},
        {{"remove", photo, "--mask", mask}, 2, "--output"},
        {{"repair", photo, "--mask", mask, "-o", out, "--precision", "2"}, 2, "--precision"},
        {{"replicate", photo, "--mask", mask, "-o", out, "--mirror", "down"}, 2, "--mirror"},
        {{"run", photo, "-o", out}, 2, "--effect"},
        {{"run", "--effect", "4", photo, "-o", (dir / "out.jpg").string()}, 2, ".png"},
        {{"run", "--effect", "0", photo, "-o", out, "--jobs", "2"}, 2, "--jobs"},
        {{"run", "--effect", "7", photo, "-o", out, "--strength", "0.5"}, 2, "--strength"},
        {{"dehaze", "-", photo, "-o", dir.path().string()}, 2, "standard input"},
        // failures of the work
        {{"automask", missing, "-o", out}, 1, "nope.jpg"},
        {{"blur", missing, "--mask", mask, "-o", out}, 1, "nope.jpg"},
        {{"contact-sheet", "-o", out, "title", missing, "note"}, 1, "nope.jpg"},
        {{"dehaze", missing, "-o", out}, 1, "nope.jpg"},
        {{"prepare", "--effect", "0", missing, "-o", out}, 1, "nope.jpg"},
        {{"remove", photo, "--mask", missing, "-o", out}, 1, "nope.jpg"},
        {{"repair", missing, "--mask", mask, "-o", out}, 1, "nope.jpg"},
        {{"replicate", photo, "--mask", missing, "-o", out}, 1, "nope.jpg"},
        {{"run", "--effect", "7", missing, "-o", out}, 1, "nope.jpg"},
        {{"run", "--effect", "4", missing, "-o", out}, 1, "nope.jpg"},
    };
    for (const Case& c : cases) {
        const auto r = cli(c.args);
        const std::string what = c.args[0] + " " + c.args.back();
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        // Besides a batch's "[1/1] photo ..." start line, one line: the failure.
        const std::vector<std::string> problems = linesOf(r.err, " ...");
        // Has to be an ASSERT because the lines below index problems[0], which does not exist when
        // nothing was printed.
        ASSERT_EQ(problems.size(), 1u) << what << ": " << r.err;
        EXPECT_NE(problems[0].find(c.mention), std::string::npos) << what << ": " << r.err;
        // rfind with position 0 matches only at the start of the line. A mistake in the arguments
        // begins with "lumora-cli dehaze: ", for example, while a photo that fails inside a batch
        // begins with its "[1/1] " tag.
        EXPECT_TRUE(problems[0].rfind("lumora-cli " + c.args[0] + ": ", 0) == 0 ||
                    problems[0].rfind("[1/1] ", 0) == 0)
            << problems[0];
        EXPECT_FALSE(fs::exists(out)) << what;
    }
}

TEST(CliConventions, RunEffectThreePointsToTheEditorCommands) {
    TempDir dir;
    // Effect 3 is a valid number, yet it ends with the usage status 2, and the single message has
    // to name the commands to use instead.
    const auto r = cli({"run", "--effect", "3", rocket().string(), "-o", (dir / "o.png").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    for (const char* command : {"automask", "remove", "repair"})
        EXPECT_NE(r.err.find(command), std::string::npos) << r.err;
    // Checks the whole folder, so a file under another name would be noticed too.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CliConventions, EffectsSaysWhereEachRuns) {
    const auto r = cli({"effects"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The second heading splits the listing: effects that run locally must stand before it and
    // those of the processing service after it.
    const std::size_t local = r.out.find("on this machine"), remote = r.out.find("processing service");
    ASSERT_NE(local, std::string::npos) << r.out;
    ASSERT_NE(remote, std::string::npos) << r.out;
    // The leading newline ties the id to the start of a line. An id that is not listed gives npos,
    // the largest position, and so fails this comparison as well.
    for (const char* id : {"3  ", "4  ", "7  "})
        EXPECT_LT(r.out.find(std::string("\n") + id), remote) << id;
    for (const char* id : {"0  ", "1  ", "2  ", "5  ", "6  "})
        EXPECT_GT(r.out.find(std::string("\n") + id), remote) << id;
    const auto json = cli({"effects", "--json"});
    EXPECT_NE(json.out.find("\"id\": 7, \"title\": \"Dehaze Photo\""), std::string::npos);
    // The output has one line per effect plus a first and a last line around them: 10 newlines
    // minus 2 leaves the 8 effects 0 to 7.
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n') - 2, 8);
    // The closing brace in the text makes "runs" the last field of its object.
    EXPECT_NE(json.out.find("\"runs\": \"processing service\"}"), std::string::npos) << json.out;
}

TEST(CliConventions, AFolderAsOutputReceivesTheResultUnderThePhotosName) {
    TempDir dir;
    const fs::path photo = smallPhotos(dir.path(), 1, ".jpg")[0];
    const std::string mask = maskFor(photo, dir / "mask.png", 255).string();
    struct Case {
        std::vector<std::string> args;
        const char* subfolder;
        const char* expected;
    };
    // The photo is a JPEG, and the results keep that format with two exceptions: "--format png"
    // asks for PNG, and automask gives PNG without being asked. Each case has its own subfolder,
    // so results cannot hide one another.
    const std::vector<Case> cases = {
        {{"prepare", "--effect", "0", photo.string()}, "a", "photo0.jpg"},
        {{"prepare", "--effect", "0", photo.string(), "--format", "png"}, "b", "photo0.png"},
        {{"automask", photo.string()}, "c", "photo0.png"},
        {{"remove", photo.string(), "--mask", mask}, "d", "photo0.jpg"},
        {{"dehaze", photo.string()}, "e", "photo0.jpg"},
        {{"run", "--effect", "7", photo.string()}, "f", "photo0.jpg"},
        {{"repair", photo.string(), "--mask", mask, "--resolution", "512"}, "g", "photo0.jpg"},
    };
    for (const Case& c : cases) {
        const fs::path folder = dir / c.subfolder;
        // Created before the run so that the path given to -o is an existing folder and not the
        // name of a new file.
        fs::create_directory(folder);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", folder.string()});
        const auto r = cli(args);
        ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        // Reading the result back shows more than its existence: the contents must decode as an
        // image.
        EXPECT_NO_THROW(readImageFile(folder / c.expected)) << c.args[0];
        // Exactly one entry means that no temporary or additional file stays behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
    // The photo's own folder: the result never takes the photo's name.
    const auto here = cli({"dehaze", photo.string(), "-o", dir.path().string()});
    ASSERT_EQ(here.status, 0) << here.err;
    // The source already occupies photo0.jpg here, so the result moves on to a numbered name.
    EXPECT_TRUE(fs::exists(dir / "photo0-2.jpg"));
}

// -v shows every log line of the work: a single line means none of it started.
TEST(CliConventions, AMissingOutputFolderIsReportedBeforeAnyWork) {
    TempDir dir;
    const fs::path photo = rocket();
    const std::string mask = maskFor(photo, dir / "mask.png", 255).string();
    const std::string out = (dir / "missing" / "out.png").string();
    // In the batch case the output is itself a folder to be created, and what stops it is that its
    // parent does not exist. A batch folder whose parent exists is created, as
    // BatchSaysWhenEachPhotoStartsAndEnds relies on.
    const std::vector<std::vector<std::string>> cases = {
        {"prepare", "--effect", "2", photo.string(), "-o", out},
        {"automask", photo.string(), "-o", out},
        {"dehaze", photo.string(), "-o", out},
        {"dehaze", photo.string(), photo.string(), "-o", (dir / "missing" / "results").string()},
        {"run", "--effect", "4", photo.string(), "-o", out},
        {"remove", photo.string(), "--mask", mask, "-o", out},
        {"repair", photo.string(), "--mask", mask, "-o", out},
        {"blur", photo.string(), "--mask", mask, "-o", out},
    };
    for (std::vector<std::string> args : cases) {
        args.push_back("-v");
        const auto r = cli(args);
        // The arguments are well formed, so this counts as a failure with status 1 and not as a
        // usage mistake with status 2.
        EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
        EXPECT_EQ(lines(r.err), 1) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find((dir / "missing").string()), std::string::npos) << r.err;
        // The tool reports the folder and does not create it.
        EXPECT_FALSE(fs::exists(dir / "missing")) << args[0];
    }
}

TEST(CliConventions, RepairSaysWhenTheMaskHasNoPixelAt255) {
    TempDir dir;
    const fs::path photo = test::fixture("editor/astronaut_200.jpg");
    const fs::path out = dir / "out.png";
    // The brightest pixel of this mask is 200, so it has a visible disc but nothing that counts as
    // marked for repair.
    const fs::path grey = maskFor(photo, dir / "grey.png", 200);
    const auto r = cli({"repair", photo.string(), "--mask", grey.string(), "-o", out.string(),
                        "--resolution", "512"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
    // The message gives the size at which the mask was examined, which follows from --resolution
    // 512, together with the brightest value found there.
    EXPECT_NE(r.err.find("grey.png: no pixel is 255 (the brightest is 200 at the working size 512x512)"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out));
    // The same disc at 255 succeeds with otherwise equal arguments, which shows that the grey
    // value alone caused the refusal.
    const fs::path white = maskFor(photo, dir / "white.png", 255);
    const auto ok = cli({"repair", photo.string(), "--mask", white.string(), "-o", out.string(),
                         "--resolution", "512"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(fs::exists(out));
}

TEST(CliConventions, BatchSaysWhenEachPhotoStartsAndEnds) {
    TempDir dir;
    const std::vector<fs::path> photos = smallPhotos(dir.path(), 3, ".png");
    const auto r = cli({"dehaze", photos[0].string(), photos[1].string(), photos[2].string(),
                        "-o", (dir / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        // Photos are numbered from 1, so the first tag is "[1/3] " followed by the path as given
        // on the command line.
        const std::string tag = "[" + std::to_string(i + 1) + "/3] " + photos[i].string();
        const std::size_t start = r.err.find(tag + " ...\n");
        const std::size_t end =
            r.err.find(tag + " -> " + (dir / "out" / photos[i].filename()).string() + " (160x120)\n");
        ASSERT_NE(start, std::string::npos) << r.err;
        ASSERT_NE(end, std::string::npos) << r.err;
        // Compares start and end of the same photo and says nothing about the order between
        // photos.
        EXPECT_LT(start, end);
    }
    // Three photos with a start and an end line give 6. Progress goes to standard error, while
    // standard output holds one line per result.
    EXPECT_EQ(lines(r.err), 6) << r.err;  // no bar when stderr is not a terminal
    EXPECT_EQ(lines(r.out), 3) << r.out;
}

// Runs the tool with stdout and stderr on a pseudo-terminal; returns the status and what the
// terminal showed.
test::RunResult cliOnTerminal(const std::vector<std::string>& args) {
    std::vector<std::string> argv{test::cliPath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    // The pointers lead into the strings of argv, so argv must not change from here until the
    // child has called execv. The closing null pointer marks the end of the list for it.
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    int master = -1;
    // The child gets the new terminal as its standard input, output and error. Its arguments were
    // prepared beforehand, so it has nothing left to do but call execv; if that fails, _exit ends
    // it without running the exit handlers copied from the test process.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execv(cargs[0], cargs.data());
        ::_exit(127);
    }
    test::RunResult r;
    // No child exists when the fork fails, so there is nothing to read or wait for.
    if (pid < 0) return r;
    char buffer[4096];
    // The output is read to its end before waiting for the child. In the opposite order, a child
    // that filled the terminal's buffer would block while writing, and the wait would not end.
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        // Both output streams arrive mixed on the one terminal and are kept in err. A terminal
        // normally turns a newline into carriage return plus newline, so callers should look for
        // text within a line.
        if (n > 0) r.err.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;  // EIO once the tool has closed the terminal
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    // A child ended by a signal gets 128 plus the signal number, as in a shell: signal 11 becomes
    // 139.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TEST(CliConventions, OnATerminalTheBatchShowsABarAndTheTimeLeft) {
    TempDir dir;
    const std::vector<fs::path> photos = smallPhotos(dir.path(), 2, ".png");
    const auto r = cliOnTerminal({"dehaze", photos[0].string(), photos[1].string(), "-o",
                                  (dir / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // With nothing finished there is no duration to calculate from, so the bar is empty and the
    // time is still being estimated.
    EXPECT_NE(r.err.find("[------------------------] 0/2 done, 1 at work, time left: estimating"),
              std::string::npos)
        << r.err;
    // One of two photos fills half of the bar, 12 of its 24 cells. The text stops before the
    // remaining time, which differs from run to run.
    EXPECT_NE(r.err.find("[############------------] 1/2 done, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" left"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[2/2] " + photos[1].string() + " -> "), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(dir / "out" / "photo1.png"));
}

TEST(CliConventions, AFolderInputGivesItsPhotosInNameOrder) {
    TempDir dir;
    fs::create_directories(dir / "in/sub");
    const std::vector<fs::path> photos = smallPhotos(dir / "in", 2, ".jpg");
    // The renaming turns the order around: the photo made second now sorts first, so name order
    // cannot be mistaken for creation order. The capital extension checks that .JPG counts as a
    // photo too.
    fs::rename(photos[0], dir / "in/b.jpg");
    fs::rename(photos[1], dir / "in/a.JPG");
    // Three entries that must be passed over: a text file, a hidden photo and a photo in a
    // subfolder. The totals "[1/2]" and "[2/2]" below show that they were not even counted.
    test::writeBytes(dir / "in/notes.txt", {'h', 'i', '\n'});
    fs::copy_file(dir / "in/b.jpg", dir / "in/.hidden.jpg");
    fs::copy_file(dir / "in/b.jpg", dir / "in/sub/c.jpg");
    const auto r = cli({"dehaze", (dir / "in").string(), "-o", (dir / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[1/2] " + (dir / "in/a.JPG").string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[2/2] " + (dir / "in/b.jpg").string()), std::string::npos) << r.err;
    // The result of a.JPG is written with a lower-case extension.
    EXPECT_TRUE(fs::exists(dir / "out/a.jpg"));
    EXPECT_TRUE(fs::exists(dir / "out/b.jpg"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 2);

    fs::create_directory(dir / "empty");
    const auto none = cli({"dehaze", (dir / "empty").string(), "-o", (dir / "out2").string()});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no photos"), std::string::npos) << none.err;
    // With no photo to work on, the run fails before the output folder is created.
    EXPECT_FALSE(fs::exists(dir / "out2"));
}

TEST(CliConventions, JobsGiveTheSameFilesAsOneAtATime) {
    TempDir dir;
    fs::create_directory(dir / "in");
    smallPhotos(dir / "in", 5, ".png");
    // Three bytes that do not form a PNG. The name sorts last, so the failure comes as the sixth
    // photo, after the five good ones.
    test::writeBytes(dir / "in/photo9.png", {'n', 'o', 't'});  // a failure among them
    std::vector<std::string> listings;
    for (const char* jobs : {"1", "3"}) {
        const fs::path out = dir / (std::string("out") + jobs);
        const auto r = cli({"dehaze", (dir / "in").string(), "-o", out.string(), "--jobs", jobs});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("1 of 6 photos failed"), std::string::npos) << r.err;
        std::string listing = r.out;
        // The listing contains the output folder, which differs between the two runs. Replacing
        // out1 and out3 by the same word makes the texts comparable, and the loop ends because the
        // new word does not contain the path.
        for (std::size_t at; (at = listing.find(out.string())) != std::string::npos;)
            listing.replace(at, out.string().size(), "OUT");
        listings.push_back(listing);
    }
    // Three jobs may finish in a different order from one, yet the listing must be the same, order
    // included.
    EXPECT_EQ(listings[0], listings[1]);
    // The five successes are listed on standard output, and the failed photo is not among them.
    EXPECT_EQ(lines(listings[0]), 5);
    for (int i = 0; i < 5; ++i) {
        const std::string name = "photo" + std::to_string(i) + ".png";
        const auto one = test::readBytes(dir / "out1" / name);
        // Two empty results would compare equal, so this is checked before the bytes are.
        ASSERT_FALSE(one.empty()) << name;
        EXPECT_EQ(one, test::readBytes(dir / "out3" / name)) << name;
    }
}

TEST(CliConventions, DashReadsStandardInputAndWritesStandardOutput) {
    TempDir dir;
    const fs::path png = smallPhotos(dir.path(), 1, ".png")[0];
    const fs::path jpg = rocket();
    // The same result as from files, in the input's format unless --format says otherwise.
    struct Case {
        std::vector<std::string> args;
        fs::path input;
        // Ends with "-o"; the loop appends the output path once it knows the extension.
        std::vector<std::string> fileArgs;
        bool jpeg;
    };
    // The last case pairs "run --effect 7" with dehaze, so it also requires both commands to
    // produce identical bytes.
    const std::vector<Case> cases = {
        {{"dehaze", "-", "-o", "-"}, png, {"dehaze", png.string(), "-o"}, false},
        {{"dehaze", "-", "-o", "-"}, jpg, {"dehaze", jpg.string(), "-o"}, true},
        {{"dehaze", "-", "-o", "-", "--format", "png"}, jpg, {"dehaze", jpg.string(), "-o"}, false},
        {{"prepare", "--effect", "2", "-", "-o", "-"}, png,
         {"prepare", "--effect", "2", png.string(), "-o"}, false},
        {{"run", "--effect", "7", "-", "-o", "-"}, png, {"dehaze", png.string(), "-o"}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The name has no extension and the shell opens the file itself, so the tool cannot take
        // the format from a name. It has to come from the input's contents or from --format.
        const fs::path piped = dir / ("piped" + std::to_string(i));
        const auto r = cliPiped(c.args, c.input, piped);
        ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        const auto bytes = test::readBytes(piped);
        EXPECT_TRUE(c.jpeg ? isJpeg(bytes) : isPng(bytes)) << c.args[0] << " " << i;
        // Here the extension selects the format. In the third case the .png name does for the file
        // what "--format png" does for the pipe.
        const fs::path file = dir / ("file" + std::to_string(i) + (c.jpeg ? ".jpg" : ".png"));
        std::vector<std::string> fileArgs = c.fileArgs;
        fileArgs.push_back(file.string());
        ASSERT_EQ(cli(fileArgs).status, 0);
        // The bytes are compared, not the pixels, so the encoder settings must agree on both
        // routes.
        EXPECT_EQ(bytes, test::readBytes(file)) << c.args[0] << " " << i;
    }
    // A mask from standard input; the photo from a file.
    const fs::path mask = maskFor(png, dir / "mask.png", 255);
    const auto r = cliPiped({"remove", png.string(), "--mask", "-", "-o", "-"}, mask, dir / "removed");
    ASSERT_EQ(r.status, 0) << r.err;
    // The summary goes to standard error because standard output carries the image, and a line of
    // text in it would damage the PNG.
    EXPECT_NE(r.err.find("(standard output): 160x120"), std::string::npos) << r.err;
    EXPECT_TRUE(isPng(test::readBytes(dir / "removed")));
    // Only one argument can read it.
    const auto twice = cliPiped({"remove", "-", "--mask", "-", "-o", "-"}, mask, dir / "twice");
    EXPECT_EQ(twice.status, 2) << twice.err;
    // The shell creates this file before the tool starts, so a refused call is recognised by its
    // being empty and not by its absence.
    EXPECT_TRUE(test::readBytes(dir / "twice").empty());
}

}  // namespace
}  // namespace lumora
