#include "cli/common.hpp"

#include <csignal>

#include <unistd.h>

#include "effects/dispatch.hpp"
#include "imaging/codec.hpp"

namespace lumora::cli {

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
    std::signal(SIGINT, SIG_DFL);
}
}  // namespace

void installInterruptHandler() {
    (void)interruption();  // made before any signal can arrive
    std::signal(SIGINT, onInterrupt);
}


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
