// Helpers shared by lumora-cli's commands: arguments every command declares the same way,
// reading inputs (a file or "-" for standard input), choosing and writing outputs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "effects/catalogue.hpp"
#include "imaging/codec.hpp"
#include "imaging/image.hpp"
#include <opencv2/core.hpp>
#include "platform/job.hpp"

namespace lumora::cli {

// "-" names standard input (as INPUT) or standard output (as -o).
bool isStdio(const std::string& name);
// `text` on one line: line breaks (from libraries' messages) become "; ".
std::string oneLine(std::string text);
// The extension of `path` in lower case, with its dot.
std::string lowerExtension(const std::filesystem::path& path);
// How a file argument is shown in messages.
std::string displayName(const std::string& name, bool output = false);

// The arguments every command declares alike.
void addInput(CLI::App& app, std::string& input, const std::string& what);
void addMask(CLI::App& app, std::string& mask, const std::string& what);
// -o (required) and --format; `what` says what is written.
void addOutputOptions(CLI::App& app, OutputOptions& options, const std::string& what);
void addEffectOption(CLI::App& app, EffectId& effect);
// --resolution 512|1024|2048, as the editor chooses it.
void addResolutionOption(CLI::App& app, int& resolution);

// A photo or mask argument, decoded; "-" reads standard input (once, however often asked).
Image readInput(const std::string& name);
// A path for code that opens the photo itself: the file, or standard input copied to a
// private temporary file that goes when the program ends.
std::filesystem::path inputAsFile(const std::string& name);
// Reads a photo and takes it in as the main screen does (upright, side-fit to 2048).
// --full-resolution: the effects that can work at the photo's own size (dehaze, background
// removal) skip the intake's 2048 limit.
void addFullResolutionFlag(CLI::App& app, bool& on);
Image loadAndTakeIn(const std::string& name, bool fullResolution = false);

// Where one result goes.
struct OutputTarget {
    std::filesystem::path path;  // empty: standard output
    ImageFormat format = ImageFormat::Png;
    std::string source;  // the photo the result is made from ("-": standard input)
    // The source's metadata and colour profile go into the output (not for masks and sheets).
    bool keepMetadata = true;
    bool toStdout() const { return path.empty(); }
    std::string name() const;
};

// What a command's result can be written as.
struct OutputRules {
    std::optional<ImageFormat> only;  // e.g. PNG for a result with transparency
    std::string onlyReason;           // the message when another format is asked for
    std::optional<ImageFormat> preferred;  // for folders and "-" without --format
};
OutputRules preferring(ImageFormat format);
OutputRules onlyAs(ImageFormat format, std::string reason);

// Resolves -o for one result made from `input`. A file name gives the format by its
// extension; an existing folder receives the input's stem with the format's extension (never
// the name of an input); "-" is standard output. The format of the last two is --format, else
// `rules.preferred`, else the input's (JPEG stays JPEG, everything else PNG). Checked before
// any work: the name, the format, that the folder exists, and that the output is none of
// `inputs` (the same file, also through a link). Throws UsageError (exit 2) or, for a missing
// folder, std::runtime_error (exit 1).
OutputTarget resolveOutput(const OutputOptions& options, const std::string& input,
                           const std::vector<std::string>& inputs, const OutputRules& rules = {});
// The format a result of `input` gets when nothing else decides it.
ImageFormat naturalFormat(const std::string& input);
std::string extensionOf(ImageFormat format);

// Every result is written here: atomically to a file, or encoded to standard output.
void writeOutput(const OutputTarget& output, const Image& image);
// The line that says what was written: on stdout, or on stderr when stdout holds the image.
void reportWritten(const OutputTarget& output, const std::string& details);
// "WxH".
std::string sizeText(cv::Size size);
// The usual end of a command: writes `image` and reports it with its size, then `more`.
void writeAndReport(const OutputTarget& output, const Image& image, const std::string& more = {});

// The editor's working image (BGRX) of a photo: longer side = `resolution`.
cv::Mat editorWorkingImage(const Image& photo, int resolution);
// The painted canvas in `maskName` (the photo's or the working image's size; anything else is
// an error naming the file) redrawn at the working image's size and read as grey, its values
// as they are.
cv::Mat paintedCanvas(const std::string& maskName, const Image& photo, cv::Size workSize);
// True when stderr is a terminal (progress displays only go there).
bool stderrIsTerminal();

// Cancelled by the first Ctrl-C (SIGINT) once installInterruptHandler() ran; a second one ends
// the process at once. Long work takes interruptible() and stops at its next check, writing
// nothing; main() then reports the interruption.
const CancelToken& interruption();
JobControl interruptible();
void installInterruptHandler();

}  // namespace lumora::cli
