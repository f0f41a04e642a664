// lumora-cli run --effect ID INPUT... -o OUTPUT: one effect's whole pass, as the main screen
// runs it. Each route's runner lives beside the code it drives, registers itself and adds its
// own options in a group of "run"; an option of another route's group is a usage mistake.
#include <memory>
#include <string>
#include <vector>

#include "cli/common.hpp"
#include "effects/dispatch.hpp"

namespace lumora::cli {
namespace {

// "effect 7 (Dehaze Photo)", or "effects 0, 1, 2, 5, 6" for a route several effects share.
std::string effectsOf(EffectRoute route) {
    std::vector<const EffectInfo*> rows;
    for (const EffectInfo& e : effectCatalogue())
        if (e.route == route) rows.push_back(&e);
    if (rows.size() == 1)
        return "effect " + std::to_string(rows[0]->id) + " (" + rows[0]->title + ")";
    std::string text = "effects ";
    for (std::size_t i = 0; i < rows.size(); ++i)
        text += (i ? ", " : "") + std::to_string(rows[i]->id);
    return text;
}

struct Route {
    std::vector<const CLI::Option*> options;  // the route's own
    RunBody body;
};

int run(const RunArgs& args, const std::map<EffectRoute, Route>& routes) {
    const EffectInfo& info = *effectInfo(args.effect);
    const std::string effect = "effect " + std::to_string(info.id) + " (" + info.title + ")";
    if (info.route == EffectRoute::Editor)
        throw UsageError(effect +
                             " is done by hand in the editor; here, make a mask with "
                             "'lumora-cli automask' (or paint one) and fill it with "
                             "'lumora-cli remove'; 'repair', 'blur' and 'replicate' are the "
                             "editor's other tools",
                         false);
    if (args.fullResolution && !honoursFullResolution(args.effect))
        throw UsageError("--full-resolution is for effects 4 (Remove Background) and 7 (Dehaze "
                         "Photo), not " + effect + ": the service's effects have their own sizes");
    const auto it = routes.find(info.route);
    if (it == routes.end())
        throw UsageError(effect + " cannot be run from the command line in this build", false);
    for (const auto& [route, other] : routes) {
        if (route == info.route) continue;
        for (const CLI::Option* option : other.options)
            if (option->count() > 0)
                throw UsageError(option->get_name() + " is for " + effectsOf(route) + ", not " +
                                 effect);
    }
    return it->second.body(args);
}

CommandBody define(CLI::App& app) {
    auto args = std::make_shared<RunArgs>();
    auto routes = std::make_shared<std::map<EffectRoute, Route>>();
    addEffectOption(app, args->effect);
    app.add_option("INPUT", args->inputs,
                   "the photo (a file, or - for standard input); effect 7 also takes several "
                   "photos and folders")
        ->required()
        ->type_name("");
    addOutputOptions(app, args->output, "where the result goes");
    addFullResolutionFlag(app, args->fullResolution);
    for (const auto& [route, defineRunner] : runners()) {
        CLI::App* group = app.add_option_group(effectsOf(route), "");
        const std::size_t inherited = group->get_options().size();
        RunBody body = defineRunner(*group);
        const std::vector<CLI::Option*> all = group->get_options();
        std::vector<const CLI::Option*> own(all.begin() + static_cast<long>(inherited), all.end());
        if (own.empty()) app.remove_subcommand(group);  // no empty heading in the help
        (*routes)[route] = Route{std::move(own), std::move(body)};
    }
    return [args, routes] { return run(*args, *routes); };
}

const Registrar reg({"run",
                     "run one effect's whole pass on a photo, as the main screen does",
                     define});

}  // namespace
}  // namespace lumora::cli
