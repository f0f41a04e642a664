// Helpers shared by lumora-cli's commands.
#pragma once

#include <filesystem>
#include <string>

#include "cli/command.hpp"
#include "effects/catalogue.hpp"
#include "imaging/image.hpp"
#include <opencv2/core.hpp>
#include "platform/job.hpp"

namespace lumora::cli {

// --effect ID, checked against the catalogue.
EffectId effectArgument(const Args& args);
// Reads a photo and takes it in as the main screen does (upright, side-fit to 2048).
Image loadAndTakeIn(const std::filesystem::path& path);
// The editor's working image (BGRX) of a photo: longer side = `resolution`.
cv::Mat editorWorkingImage(const Image& photo, int resolution);
// --resolution: 512, 1024 or 2048 (default 2048), as the editor chooses it.
int editorResolution(const Args& args);
// The painted canvas in `maskPath` (the photo's or the working image's size; anything else is
// an error naming the file) redrawn at the working image's size and read as grey, its values
// as they are.
cv::Mat paintedCanvas(const std::filesystem::path& maskPath, const Image& photo,
                      cv::Size workSize);
// Writes by the output's extension (PNG or JPEG), atomically. Checks the extension first.
void writeOutput(const std::filesystem::path& path, const Image& image);
// Fails early, before any work, when the output name has no known image extension.
void checkOutputName(const std::filesystem::path& path);
// True when stderr is a terminal (progress displays only go there).
bool stderrIsTerminal();

// Cancelled by the first Ctrl-C (SIGINT) once installInterruptHandler() ran; a second one ends
// the process at once. Long work takes interruptible() and stops at its next check, writing
// nothing; main() then reports the interruption.
const CancelToken& interruption();
JobControl interruptible();
void installInterruptHandler();

}  // namespace lumora::cli
