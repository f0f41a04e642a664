// lumora-cli: Lumora's effects from the command line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/common.hpp"
#include "platform/log.hpp"

using namespace lumora;
using namespace lumora::cli;

namespace {

void printUsage(FILE* out) {
    std::fprintf(out, "usage: lumora-cli [-v] COMMAND [ARGS]\n\ncommands:\n");
    for (const auto& [name, c] : commands())
        std::fprintf(out, "  %-10s %s\n", name.c_str(), c.summary.c_str());
    std::fprintf(out,
                 "\n  -v  show the diagnostic log on stderr\n"
                 "lumora-cli help COMMAND shows a command's arguments.\n");
}

void printCommandUsage(const Command& c, FILE* out) {
    std::fprintf(out, "usage: lumora-cli %s %s\n%s\n", c.name.c_str(), c.usage.c_str(),
                 c.summary.c_str());
}

Args parse(const Command& command, const std::vector<std::string>& words) {
    Command c = command;
    if (c.moreValueOptions)
        for (auto& o : c.moreValueOptions()) c.valueOptions.push_back(o);
    if (c.moreFlagOptions)
        for (auto& o : c.moreFlagOptions()) c.flagOptions.push_back(o);
    Args args;
    auto isIn = [](const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") {
            args.positional.insert(args.positional.end(), words.begin() + static_cast<long>(i) + 1,
                                   words.end());
            break;
        }
        if (w.size() > 1 && w[0] == '-') {
            std::string name = w, value;
            bool inlineValue = false;
            if (const auto eq = w.find('='); w.rfind("--", 0) == 0 && eq != std::string::npos) {
                name = w.substr(0, eq);
                value = w.substr(eq + 1);
                inlineValue = true;
            }
            if (isIn(c.valueOptions, name)) {
                if (!inlineValue) {
                    if (i + 1 >= words.size()) throw UsageError(name + " needs a value");
                    value = words[++i];
                }
                args.options[name] = value;
            } else if (isIn(c.flagOptions, name) && !inlineValue) {
                args.flags.push_back(name);
            } else {
                throw UsageError("unknown option " + w);
            }
            continue;
        }
        args.positional.push_back(w);
    }
    return args;
}

// An output that is one of the inputs (the same file, also through a link) would replace the
// photo or the mask the command reads; refused before any work. The reason, or nothing.
std::optional<std::string> outputThatIsAnInput(const Args& args) {
    const std::optional<std::string> output = args.option("-o");
    if (!output) return std::nullopt;
    std::vector<std::string> inputs = args.positional;
    if (const auto mask = args.option("--mask")) inputs.push_back(*mask);
    for (const std::string& input : inputs) {
        std::error_code ec;
        if (std::filesystem::equivalent(input, *output, ec) && !ec)
            return "OUTPUT " + *output + " is the input " + input + "; choose another output name";
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        // -v is accepted anywhere on the line.
        if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else
            words.emplace_back(argv[i]);
    }
    setLogSink(verbose ? stderrLogSink() : LogSink());

    if (words.empty() || words[0] == "--help" || words[0] == "-h") {
        printUsage(words.empty() ? stderr : stdout);
        return words.empty() ? 2 : 0;
    }
    if (words[0] == "help") {
        if (words.size() < 2) {
            printUsage(stdout);
            return 0;
        }
        const auto it = commands().find(words[1]);
        if (it == commands().end()) {
            std::fprintf(stderr, "lumora-cli: unknown command \"%s\"\n", words[1].c_str());
            return 2;
        }
        printCommandUsage(it->second, stdout);
        return 0;
    }
    const auto it = commands().find(words[0]);
    if (it == commands().end()) {
        std::fprintf(stderr, "lumora-cli: unknown command \"%s\"\n", words[0].c_str());
        printUsage(stderr);
        return 2;
    }
    const Command& command = it->second;
    installInterruptHandler();
    try {
        const Args args = parse(command, {words.begin() + 1, words.end()});
        if (const auto refused = outputThatIsAnInput(args)) {
            std::fprintf(stderr, "lumora-cli %s: %s\n", command.name.c_str(), refused->c_str());
            return 2;
        }
        return command.run(args);
    } catch (const JobCancelled&) {
        std::fprintf(stderr, "lumora-cli %s: interrupted\n", command.name.c_str());
        return 130;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "lumora-cli %s: %s\n", command.name.c_str(), e.what());
        printCommandUsage(command, stderr);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumora-cli %s: %s\n", command.name.c_str(), e.what());
        return 1;
    }
}
