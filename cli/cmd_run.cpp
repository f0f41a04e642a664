// lumora-cli run --effect ID INPUT... -o OUTPUT: one effect's whole pass, as the main screen
// runs it. Each effect's runner lives beside the code it drives and registers itself.
#include "cli/command.hpp"
#include "effects/catalogue.hpp"

namespace lumora::cli {
namespace {

std::map<EffectRoute, EffectRunner>& runners() {
    static std::map<EffectRoute, EffectRunner> r;
    return r;
}
std::vector<std::string>& runValueOptions() {
    static std::vector<std::string> v{"--effect", "-o"};
    return v;
}
std::vector<std::string>& runFlagOptions() {
    static std::vector<std::string> v;
    return v;
}

int run(const Args& args) {
    const long long fx = args.integer("--effect", 0, kEffectCount - 1);
    const auto it = runners().find(effectInfo(static_cast<int>(fx))->route);
    if (it == runners().end())
        throw UsageError("effect " + std::to_string(fx) + " (" +
                         effectInfo(static_cast<int>(fx))->title +
                         ") cannot be run from the command line in this build");
    return it->second(args);
}

}  // namespace

RunRegistrar::RunRegistrar(EffectRoute route, EffectRunner runner) {
    runners()[route] = std::move(runner);
}

RunOptionRegistrar::RunOptionRegistrar(std::vector<std::string> valueOptions,
                                       std::vector<std::string> flagOptions) {
    for (auto& o : valueOptions) runValueOptions().push_back(std::move(o));
    for (auto& o : flagOptions) runFlagOptions().push_back(std::move(o));
}

namespace {
// Built lazily so that runners registered from other files are seen (registration order of
// static objects across files is unspecified).
struct RunCommand {
    RunCommand() {
        Registrar({"run",
                   "--effect ID INPUT... -o OUTPUT",
                   "run one effect's whole pass on photos",
                   {},
                   {},
                   [](const Args& a) { return run(a); },
                   [] { return runValueOptions(); },
                   [] { return runFlagOptions(); }});
    }
} const runCommand;
}  // namespace

}  // namespace lumora::cli
