/*
 * Carries an image command from its arguments to the written result: shared options, reading the
 * input, choosing the output and its format, saving and reporting. Standard input can be read just
 * once, so its bytes are cached and serve decoding, format detection, the temporary copy and the
 * metadata alike. resolveOutput comes before the work and yields the OutputTarget that writeOutput
 * and reportWritten use afterwards. Ctrl-C sets one process-wide cancel token, which jobs receive
 * through interruptible(). The editor helpers at the end bring photo and mask to one working size.
 */
#include "cli/common.hpp"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "effects/dispatch.hpp"
#include "imaging/matrix_bridge.hpp"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace lumora::cli {

namespace fs = std::filesystem;

// One token for the whole process: the signal handler cancels it, and the JobControl objects from
// interruptible() are built on it.
const CancelToken& interruption() {
    static const CancelToken token;
    return token;
}

JobControl interruptible() {
    return JobControl(interruption());
}

namespace {
extern "C" void onInterrupt(int) {
    // Only an atomic store: safe in a signal handler. The next Ctrl-C takes the default path.
    interruption().cancel();
    // With the default action back, a second Ctrl-C ends the process at once, even if the running
    // work hasn't reacted to the token yet.
    std::signal(SIGINT, SIG_DFL);
}
}  // namespace

void installInterruptHandler() {
    (void)interruption();  // made before any signal can arrive
    std::signal(SIGINT, onInterrupt);
}

std::string lowerExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes, hence the cast to unsigned char. The dot stays: "A.JPG" gives ".jpg".
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool isStdio(const std::string& name) {
    return name == "-";
}

// Trailing line breaks are dropped first, so they leave no separator behind; each remaining run of
// breaks becomes one "; ". For example "a\r\nb\n" becomes "a; b".
std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (std::size_t at = text.find_first_of("\r\n"); at != std::string::npos;
         at = text.find_first_of("\r\n", at)) {
        const std::size_t end = text.find_first_not_of("\r\n", at);
        text.replace(at, (end == std::string::npos ? text.size() : end) - at, "; ");
    }
    return text;
}

std::string displayName(const std::string& name, bool output) {
    if (!isStdio(name)) return name;
    return output ? "(standard output)" : "(standard input)";
}

void addInput(CLI::App& app, std::string& input, const std::string& what) {
    app.add_option("INPUT", input, what + " (a file, or - for standard input)")
        ->required()
        ->type_name("");
}

void addMask(CLI::App& app, std::string& mask, const std::string& what) {
    app.add_option("--mask", mask, what)->required()->type_name("MASK");
}

void addOutputOptions(CLI::App& app, OutputOptions& options, const std::string& what) {
    app.add_option("-o,--output", options.output,
                   what +
                       ": a .png or .jpg file, an existing folder (the result is named after "
                       "the photo there), or - for standard output")
        ->required()
        ->type_name("OUTPUT");
    app.add_option("--format", options.format,
                   "png or jpg: the format written to standard output or into a folder "
                   "(default: JPEG for a JPEG photo, PNG otherwise); a file's name gives its own")
        ->check(oneOf({"png", "jpg"}))
        ->type_name("png|jpg");
}

void addEffectOption(CLI::App& app, EffectId& effect) {
    app.add_option("--effect", effect,
                   "the effect's number, 0..7 (lumora-cli effects lists them)")
        ->required()
        ->check(wholeNumberIn(0, kEffectCount - 1))
        ->type_name("ID");
}

// The check compares text, so just these three spellings pass: "0512" is refused although it is
// the same number.
void addResolutionOption(CLI::App& app, int& resolution) {
    app.add_option("--resolution", resolution,
                   "the editor's working resolution: the photo's longer side in pixels, 512, "
                   "1024 or 2048 (default: 2048)")
        ->check(oneOf({"512", "1024", "2048"}))
        ->type_name("512|1024|2048");
}

namespace {

// Reads standard input to its end on the first call and returns the same bytes afterwards. If the
// read throws, the static stays uninitialised and a later call tries again.
const std::vector<std::uint8_t>& stdinBytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        // Without this the program would sit waiting for typed input.
        if (::isatty(STDIN_FILENO) == 1)
            throw UsageError("- reads a photo from standard input, which is a terminal here");
        std::vector<std::uint8_t> all;
        std::uint8_t chunk[1 << 16];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
            all.insert(all.end(), chunk, chunk + n);
        // fread returns 0 at the end of the data and on an error alike; ferror tells them apart,
        // so a broken read isn't taken for a complete photo.
        if (std::ferror(stdin)) throw std::runtime_error("(standard input): cannot be read");
        return all;
    }();
    return bytes;
}

// Removes the copy of standard input when the program ends.
struct StdinCopy {
    fs::path path;
    ~StdinCopy() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path.empty()) fs::remove(path, ec);
    }
};

// Compares the files themselves, not their names, so a link or another spelling of the path counts
// as the same file. A path that doesn't exist yet gives false, the usual case for a new output.
bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

Image readInput(const std::string& name) {
    if (isStdio(name)) return decodeImage(stdinBytes(), displayName(name));
    std::error_code ec;
    // The error_code is ignored on purpose: a missing file counts as no folder and goes on to
    // readImageFile.
    if (fs::is_directory(name, ec)) throw std::runtime_error(name + ": a folder, not a photo");
    return readImageFile(name);
}

// Gives a path for code that needs a file. Standard input is written to a temporary file once;
// later calls return the same path, and the static's destructor removes the file at normal program
// end.
fs::path inputAsFile(const std::string& name) {
    if (!isStdio(name)) return name;
    static StdinCopy copy;
    if (!copy.path.empty()) return copy.path;
    const std::vector<std::uint8_t>& bytes = stdinBytes();
    std::string templ = (fs::temp_directory_path() / "lumora-stdin-XXXXXX").string();
    // mkstemp creates the file and replaces the XXXXXX inside templ, so the real name is known
    // only after the call.
    const int fd = ::mkstemp(templ.data());
    if (fd < 0) throw std::runtime_error("(standard input): no temporary file for it");
    // Recorded before writing, so that a copy that fails halfway is removed too.
    copy.path = templ;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop goes on from done. An error just
        // leaves the loop; the comparison after close reports it once the descriptor is released.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done != bytes.size()) throw std::runtime_error("(standard input): cannot be copied");
    return copy.path;
}

Image loadAndTakeIn(const std::string& name, bool fullResolution) {
    return intakePhoto(readInput(name), fullResolution);
}

void addFullResolutionFlag(CLI::App& app, bool& on) {
    app.add_flag("--full-resolution", on,
                 "work at the photo's own size instead of 2048 pixels on the longer side (slower, "
                 "more memory: about 0.4 GB for dehaze and 2.5 GB for background removal at 24 "
                 "megapixels). The other effects cannot: the service's effects have their own "
                 "sizes and the editor's tools their working resolution");
}

std::string OutputTarget::name() const {
    return toStdout() ? displayName("-", true) : path.string();
}

std::string extensionOf(ImageFormat format) {
    return format == ImageFormat::Jpeg ? ".jpg" : ".png";
}

OutputRules preferring(ImageFormat format) {
    OutputRules rules;
    rules.preferred = format;
    return rules;
}

OutputRules onlyAs(ImageFormat format, std::string reason) {
    OutputRules rules;
    rules.only = format;
    rules.onlyReason = std::move(reason);
    return rules;
}

// Standard input has no name, so its first three bytes decide, which reads it completely. A file
// is judged by its extension alone, without opening it.
ImageFormat naturalFormat(const std::string& input) {
    if (isStdio(input)) {
        const std::vector<std::uint8_t>& b = stdinBytes();
        const bool jpeg = b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
        return jpeg ? ImageFormat::Jpeg : ImageFormat::Png;
    }
    const std::string ext = lowerExtension(input);
    return ext == ".jpg" || ext == ".jpeg" ? ImageFormat::Jpeg : ImageFormat::Png;
}

// Settles where the result goes and in which format, in three cases: standard output, an existing
// folder, or a file name. Mistakes in the arguments throw UsageError, a missing folder throws
// runtime_error. Nothing is written here, so callers can run it before the expensive work.
OutputTarget resolveOutput(const OutputOptions& options, const std::string& input,
                           const std::vector<std::string>& inputs, const OutputRules& rules) {
    const bool formatAsked = !options.format.empty();
    // Meaningful only when formatAsked is true; with no --format it is Png and mustn't be used.
    const ImageFormat asked = options.format == "jpg" ? ImageFormat::Jpeg : ImageFormat::Png;
    // Order of precedence: --format, the command's required format, its preferred one, then the
    // input's own. A --format that breaks the required one is still chosen here and refused
    // further down.
    auto chosen = [&] {
        if (formatAsked) return asked;
        if (rules.only) return *rules.only;
        if (rules.preferred) return *rules.preferred;
        return naturalFormat(input);
    };
    if (std::count_if(inputs.begin(), inputs.end(), isStdio) > 1)
        throw UsageError("only one argument can read standard input (-)");
    OutputTarget target;
    target.source = input;
    std::error_code ec;
    if (isStdio(options.output)) {
        if (::isatty(STDOUT_FILENO) == 1)
            throw UsageError("-o - writes the image to standard output, which is a terminal here");
        target.format = chosen();
    } else if (fs::is_directory(options.output, ec)) {
        target.format = chosen();
        const std::string stem =
            isStdio(input) || fs::path(input).stem().empty() ? "photo" : fs::path(input).stem().string();
        // A JPEG keeps the spelling of its extension (.jpeg stays .jpeg).
        const std::string ext = target.format == ImageFormat::Jpeg && !isStdio(input) &&
                                        lowerExtension(input) == ".jpeg"
                                    ? ".jpeg"
                                    : extensionOf(target.format);
        target.path = fs::path(options.output) / (stem + ext);
        // Steps past names that belong to an input: a.jpg written as JPEG into its own folder
        // becomes a-2.jpg, or a-3.jpg if a-2.jpg is an input as well. Just the inputs are
        // compared, not other files in the folder.
        for (int n = 2; std::any_of(inputs.begin(), inputs.end(),
                                    [&](const std::string& in) { return sameFile(in, target.path); });
             ++n)
            target.path = fs::path(options.output) / (stem + "-" + std::to_string(n) + ext);
    } else {
        target.path = options.output;
        try {
            // For a file the name decides the format. An ImageError becomes a UsageError, so an
            // unsuitable name ends with the usage status, not as failed work.
            target.format = formatForPath(target.path);
        } catch (const ImageError& e) {
            throw UsageError(e.what());
        }
        if (formatAsked && asked != target.format)
            throw UsageError("--format " + options.format + " does not match the output name " +
                             options.output + " (a file's name gives its format)");
    }
    if (rules.only && target.format != *rules.only) throw UsageError(rules.onlyReason);
    if (!target.toStdout()) {
        // A bare name such as out.png has an empty parent path, which stands for the current
        // folder.
        const fs::path folder =
            target.path.parent_path().empty() ? fs::path(".") : target.path.parent_path();
        if (!fs::is_directory(folder, ec))
            throw std::runtime_error(folder.string() + ": no such folder for the output " +
                                     target.path.string());
        // Covers file names typed by the user, for which no other name is picked; in the folder
        // case the loop above has already avoided the inputs.
        for (const std::string& in : inputs)
            if (!isStdio(in) && sameFile(in, target.path))
                throw UsageError("OUTPUT " + target.path.string() + " is the input " + in +
                                     "; choose another output name",
                                 false);
    }
    return target;
}

void writeOutput(const OutputTarget& output, const Image& image) {
    // The photo's camera data, profile and resolution, as the window's saves keep them.
    std::shared_ptr<const PhotoMetadata> metadata = image.metadata;
    // The image's own metadata comes first; otherwise it is read again from the source photo. For
    // standard input that works because the bytes are cached.
    if (!metadata && output.keepMetadata && !output.source.empty())
        metadata = isStdio(output.source)
                       ? std::make_shared<const PhotoMetadata>(
                             readPhotoMetadata(stdinBytes(), displayName(output.source)))
                       : readPhotoMetadataFile(output.source);
    // With keepMetadata off, even metadata the image carries itself is left out.
    if (!output.keepMetadata) metadata = nullptr;
    if (!output.toStdout()) {
        writeImageFile(output.path, image, metadata.get());
        return;
    }
    const std::vector<std::uint8_t> bytes = encodeImage(image, output.format, metadata.get());
    // stdio buffers the data, so a full disk or closed pipe may show only at the flush; both
    // results are checked.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0)
        throw std::runtime_error(output.name() + ": cannot be written");
}

std::string sizeText(cv::Size size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

void writeAndReport(const OutputTarget& output, const Image& image, const std::string& more) {
    writeOutput(output, image);
    reportWritten(output, sizeText(image.bitmap.size()) + more);
}

void reportWritten(const OutputTarget& output, const std::string& details) {
    // When the image itself goes to standard output, the report moves to stderr so that its text
    // doesn't end up in the image data.
    std::FILE* to = output.toStdout() ? stderr : stdout;
    std::fprintf(to, "%s: %s\n", output.name().c_str(), details.c_str());
    std::fflush(to);
}

// Scales the longer side to resolution and keeps the proportions: 4000x3000 at 2048 gives s =
// 1.953125 and 2048x1536. A smaller photo is enlarged: 1024x768 has s = 0.5 and also becomes
// 2048x1536.
cv::Mat editorWorkingImage(const Image& photo, int resolution) {
    const float w = static_cast<float>(photo.width()), h = static_cast<float>(photo.height());
    const float s = std::max(w, h) / static_cast<float>(resolution);
    const Image src = imageWithImage(photo, cv::Size2d(w / s, h / s));
    cv::Mat work = cvMatWithImage(src);
    // Swaps red and blue and yields four channels, so callers get BGRA.
    cv::cvtColor(work, work, cv::COLOR_RGB2BGRA);
    return work;
}

cv::Mat paintedCanvas(const std::string& maskName, const Image& photo, cv::Size workSize) {
    const Image painted = readInput(maskName);
    const cv::Size photoSize(static_cast<int>(photo.width()), static_cast<int>(photo.height()));
    const cv::Size maskSize(static_cast<int>(painted.width()), static_cast<int>(painted.height()));
    // Checked before scaling, because a mask of any other size would be stretched to fit and mark
    // the wrong places.
    if (maskSize != photoSize && maskSize != workSize)
        throw std::runtime_error(displayName(maskName) + ": mask is " + sizeText(maskSize) +
                                 ", the photo " + sizeText(photoSize));
    // A mask at the photo's size is scaled here to the working size, so the result has workSize
    // whichever of the two sizes came in.
    const Image canvas = imageWithImage(painted, cv::Size2d(workSize.width, workSize.height));
    cv::Mat mask = cvMatGrayFromUIImage(canvas);
    mask.convertTo(mask, CV_8U);
    return mask;
}

bool stderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace lumora::cli
