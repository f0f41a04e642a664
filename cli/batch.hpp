// Several photos through one effect: planning the outputs and running the work.
//
// INPUT may name files, folders (their readable photos, by name) or "-" (standard input,
// alone). With one photo, -o is resolved as for any command; otherwise -o names a folder
// (made when missing, its parent must exist) that receives each result under the photo's stem.
// Names are never given twice in one batch and never name an input.
//
// `--jobs N` works on N photos at a time. Each photo's result depends only on that photo, so
// the files are the same for any N; the stdout lines come in the order of the photos. stderr
// gets "[n/N]" when a photo starts and when it ends (or fails), and on a terminal a bar with
// the time left under them. A photo that fails is reported and skipped; the status is 1 when
// any failed. Ctrl-C stops the photos at work and throws JobCancelled once all have stopped.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/common.hpp"

namespace lumora::cli {

struct BatchItem {
    std::string input;
    OutputTarget output;
};

std::vector<BatchItem> planBatch(const std::vector<std::string>& inputs,
                                 const OutputOptions& options);

// Turns one photo into its result. Runs on a worker thread: it must touch no shared state.
using PhotoWork = std::function<Image(const std::string& input)>;

int runBatch(const std::string& command, const std::vector<BatchItem>& items, int jobs,
             const PhotoWork& work);

// --jobs N, 1..64 (default 1).
void addJobsOption(CLI::App& app, int& jobs);

// The photo extensions a folder is read for.
bool looksLikePhoto(const std::filesystem::path& path);

}  // namespace lumora::cli
