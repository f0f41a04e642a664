// lumora-cli prepare --effect ID INPUT -o OUTPUT: the photo as the dispatch hands it to the
// effect's route, after intake and the effect's own preparation.
#include <memory>

#include "cli/common.hpp"
#include "effects/dispatch.hpp"

namespace lumora::cli {
namespace {

struct Options {
    EffectId effect = -1;
    std::string input;
    OutputOptions out;
};

CommandBody define(CLI::App& app) {
    auto o = std::make_shared<Options>();
    addEffectOption(app, o->effect);
    addInput(app, o->input, "the photo");
    addOutputOptions(app, o->out, "where the prepared photo goes");
    return [o] {
        const OutputTarget target = resolveOutput(o->out, o->input, {o->input});
        const Image prepared = prepareForEffect(o->effect, loadAndTakeIn(o->input));
        writeAndReport(target, prepared);
        return 0;
    };
}

const Registrar reg({"prepare",
                     "write the photo as an effect's route receives it (taken in, then sized "
                     "for the effect)",
                     define});

}  // namespace
}  // namespace lumora::cli
