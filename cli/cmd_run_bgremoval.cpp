// lumora-cli run --effect 4 INPUT -o OUTPUT.png: "Remove Background" as the main screen runs it:
// intake, the dispatch's preparation (1024, shrink only), the removal, a PNG with alpha.
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/common.hpp"
#include "effects/dispatch.hpp"
#include "imaging/background_removal.hpp"
#include "platform/log.hpp"

namespace lumora::cli {
namespace {


// Keeps the log lines written during the removal (for the error message) and still passes
// them on to the sink in place (shown with -v). Restores that sink when it goes.
class LogTee {
  public:
    LogTee() {
        previous_ = setLogSink([this](std::string_view line) {
            lines_.emplace_back(line);
            if (previous_) previous_(line);
        });
    }
    ~LogTee() { setLogSink(previous_); }
    LogTee(const LogTee&) = delete;
    LogTee& operator=(const LogTee&) = delete;
    const std::vector<std::string>& lines() const { return lines_; }

  private:
    LogSink previous_;
    std::vector<std::string> lines_;
};

std::string failureText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += (text.empty() ? "" : "; ") + l;
    if (lines.size() == 1 && lines[0] == "Failed to create mask")
        text += " (nothing in the photo stands out as a foreground)";
    return text.empty() ? "unknown failure" : text;
}

int run(const RunArgs& args, bool fullResolution) {
    if (args.inputs.size() != 1) throw UsageError("needs exactly one INPUT photo");
    const std::string& input = args.inputs[0];
    const OutputTarget target =
        resolveOutput(args.output, input, args.inputs,
                      onlyAs(ImageFormat::Png, "OUTPUT must be a .png file: the cut-out is "
                                               "transparent and JPEG keeps no alpha"));

    // The mask is always found on the prepared photo; with --full-resolution the cut-out is
    // refined and made at the photo's own size.
    const Image picked = loadAndTakeIn(input, fullResolution);
    const Image prepared = prepareForEffect(args.effect, picked);

    std::optional<Image> result;
    std::vector<std::string> lines;
    {
        LogTee tee;
        BackgroundRemoval().removeBackgroundAtFullSize(
            prepared, fullResolution ? picked : prepared,
            [&](std::optional<Image> image) { result = std::move(image); }, interruptible());
        lines = tee.lines();
    }
    if (!result)
        throw std::runtime_error(displayName(input) +
                                 ": no background removal result: " + failureText(lines));

    writeAndReport(target, *result);
    return 0;
}

const RunRegistrar reg(EffectRoute::BackgroundRemoval, [](CLI::App&) -> RunBody {
    return [](const RunArgs& args) { return run(args, args.fullResolution); };
});

}  // namespace
}  // namespace lumora::cli
