// lumora-cli's commands register themselves here; main() picks one by name.
#pragma once

#include "effects/catalogue.hpp"

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::cli {

// A usage mistake: printed with the command's usage line, exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Parsed command line: options by name ("-o", "--effect", ...) and the positional arguments.
struct Args {
    std::map<std::string, std::string> options;
    std::vector<std::string> flags;
    std::vector<std::string> positional;

    bool has(const std::string& flag) const;
    std::optional<std::string> option(const std::string& name) const;
    std::string required(const std::string& name) const;
    // An integer option, checked against [lo, hi]; `fallback` when absent.
    long long integer(const std::string& name, long long lo, long long hi,
                      std::optional<long long> fallback = std::nullopt) const;
    double number(const std::string& name, double lo, double hi,
                  std::optional<double> fallback) const;
};

struct Command {
    std::string name;
    std::string usage;                      // arguments after the command name
    std::string summary;                    // one line
    std::vector<std::string> valueOptions;  // options that take a value
    std::vector<std::string> flagOptions;   // options without a value
    std::function<int(const Args&)> run;
    // Options registered later by other files (read when the command line is parsed).
    std::function<std::vector<std::string>()> moreValueOptions;
    std::function<std::vector<std::string>()> moreFlagOptions;
};

// Registration from a static object in each command's source file.
struct Registrar {
    explicit Registrar(Command command);
};

const std::map<std::string, Command>& commands();

}  // namespace lumora::cli

namespace lumora::cli {

// `lumora-cli run --effect ID ...` hands over to the runner registered for the route of that
// effect's row (effects/catalogue.hpp); the runner reads the effect from --effect.
using EffectRunner = std::function<int(const Args& args)>;
struct RunRegistrar {
    RunRegistrar(EffectRoute route, EffectRunner runner);
};
// Options that any runner may read (added to the "run" command's option list).
struct RunOptionRegistrar {
    RunOptionRegistrar(std::vector<std::string> valueOptions, std::vector<std::string> flagOptions);
};

}  // namespace lumora::cli
