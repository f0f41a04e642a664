// lumora-cli prepare --effect ID INPUT -o OUTPUT: the photo as the dispatch hands it to the
// effect's route, after intake and the effect's own preparation.
#include <cstdio>

#include "cli/common.hpp"
#include "effects/dispatch.hpp"

namespace lumora::cli {
namespace {

int run(const Args& args) {
    const EffectId fx = effectArgument(args);
    if (args.positional.size() != 1) throw UsageError("needs exactly one INPUT file");
    const std::filesystem::path output = args.required("-o");
    checkOutputName(output);
    const Image picked = loadAndTakeIn(args.positional[0]);
    const Image prepared = prepareForEffect(fx, picked);
    writeOutput(output, prepared);
    std::printf("%s: %dx%d\n", output.c_str(), prepared.pixelWidth(), prepared.pixelHeight());
    return 0;
}

const Registrar reg({"prepare",
                     "--effect ID INPUT -o OUTPUT",
                     "write the photo as an effect's route receives it (PNG or JPEG by name)",
                     {"--effect", "-o"},
                     {},
                     run,
                     {},
                     {}});

}  // namespace
}  // namespace lumora::cli
