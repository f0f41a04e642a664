#include "cli/common.hpp"

#include <unistd.h>

#include "effects/dispatch.hpp"
#include "imaging/codec.hpp"

namespace lumora::cli {

EffectId effectArgument(const Args& args) {
    return static_cast<EffectId>(args.integer("--effect", 0, kEffectCount - 1));
}

Image loadAndTakeIn(const std::filesystem::path& path) {
    return intakePhoto(readImageFile(path));
}

void checkOutputName(const std::filesystem::path& path) {
    (void)formatForPath(path);
}

void writeOutput(const std::filesystem::path& path, const Image& image) {
    writeImageFile(path, image);
}

bool stderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace lumora::cli
