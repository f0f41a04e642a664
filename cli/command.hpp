// lumora-cli's commands register themselves here; main() builds the command line from them.
//
// A command declares its arguments on its own CLI11 subcommand, bound to state that the body
// it returns keeps, so each command stays in its own file. Exit statuses are the same for
// every command: 0 done, 1 the work failed, 2 a usage mistake, 130 interrupted.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "effects/catalogue.hpp"

namespace lumora::cli {

// A usage mistake: one line, exit status 2. `hint` adds a pointer to the command's --help.
class UsageError : public std::runtime_error {
  public:
    explicit UsageError(const std::string& message, bool hint = true)
        : std::runtime_error(message), hint_(hint) {}
    bool hint() const { return hint_; }

  private:
    bool hint_;
};

// What runs once the command line is parsed; returns the exit status.
using CommandBody = std::function<int()>;

struct Command {
    std::string name;
    std::string summary;  // one line, in the tool's list of commands
    std::function<CommandBody(CLI::App& sub)> define;
};

// Registration from a static object in each command's source file.
struct Registrar {
    explicit Registrar(Command command);
};

const std::map<std::string, Command>& commands();

// Checks whose wording is the same for every option; the range itself is written in the
// option's description, so these add nothing to the help.
CLI::Validator wholeNumberIn(long long lo, long long hi);
CLI::Validator numberIn(double lo, double hi);
CLI::Validator oneOf(std::vector<std::string> choices);

// -o and --format, as every command that writes an image takes them.
struct OutputOptions {
    std::string output;  // a file, a folder, or "-" for standard output
    std::string format;  // "", "png" or "jpg"
};

// `run --effect ID`: the arguments every route shares.
struct RunArgs {
    EffectId effect = -1;
    std::vector<std::string> inputs;
    OutputOptions output;
    bool fullResolution = false;  // --full-resolution (effects 4 and 7)
};

// A route's runner declares its own options on "run" (in a group of its own) and returns what
// runs with the shared arguments.
using RunBody = std::function<int(const RunArgs&)>;
using RunnerDefinition = std::function<RunBody(CLI::App& run)>;

struct RunRegistrar {
    RunRegistrar(EffectRoute route, RunnerDefinition define);
};

const std::map<EffectRoute, RunnerDefinition>& runners();

}  // namespace lumora::cli
