// lumora-cli: Lumora's effects from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "cli/command.hpp"
#include "cli/common.hpp"
#include "platform/log.hpp"

using namespace lumora;
using namespace lumora::cli;

namespace {

constexpr const char* kExitStatuses =
    "Exit status: 0 done; 1 the work failed (one line per failure, naming the file); 2 a usage "
    "mistake; 130 interrupted by Ctrl-C (nothing is left half-written).\n"
    "'lumora-cli COMMAND --help' shows a command's arguments.";

// Errors go to stderr as a single line: oneLine() folds line breaks in library messages, which
// keeps the promise in kExitStatuses. An empty `command` makes the tool itself the speaker and the
// subject of the hint.
void printError(const std::string& command, const std::string& message, bool hint) {
    const std::string who = command.empty() ? "lumora-cli" : "lumora-cli " + command;
    std::string line = who + ": " + oneLine(message);
    if (hint) line += " (see '" + who + " --help')";
    std::fprintf(stderr, "%s\n", line.c_str());
}

// The command a parse error belongs to, when one was recognised.
std::string selectedCommand(const CLI::App& app) {
    // CLI11 lists here the subcommands it met on the command line, so the list is empty when
    // parsing failed before one was recognised.
    const auto selected = app.get_subcommands();
    return selected.empty() ? std::string() : selected.front()->get_name();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"lumora-cli: Lumora's photo effects and retouch tools on files", "lumora-cli"};
    app.get_formatter()->column_width(32);
    app.set_version_flag("--version", std::string("lumora-cli ") + LUMORA_VERSION,
                         "show the version and exit");
    app.set_help_flag("-h,--help", "show this help and exit");
    app.require_subcommand(1);
    app.footer(kExitStatuses);
    bool verbose = false;
    const std::string verboseText = "show the diagnostic log on stderr (anywhere on the line)";
    app.add_flag("-v,--verbose", verbose, verboseText);

    // Every command declares its arguments before parsing, because the parser needs them; the
    // returned bodies are kept by subcommand and just the chosen one runs. `app` owns the
    // subcommands, so the keys stay valid until main() returns.
    std::map<const CLI::App*, CommandBody> bodies;
    for (const auto& [name, command] : commands()) {
        CLI::App* sub = app.add_subcommand(name, command.summary);
        sub->set_help_flag("-h,--help", "show this help and exit");
        // Bound to the same variable as the tool's own flag, so -v works before or after the
        // command name.
        sub->add_flag("-v,--verbose", verbose, verboseText);
        bodies[sub] = command.define(*sub);
    }
    std::string helpTopic;
    CLI::App* help = app.add_subcommand("help", "show the help of the tool or of a command");
    help->add_option("COMMAND", helpTopic, "the command to explain")->type_name("");

    // Returning here also guarantees that argv[1] exists where the parse error handler reads it.
    if (argc < 2) {
        std::fprintf(stderr, "%s", app.help().c_str());
        return 2;
    }
    try {
        // CLI11's help and version requests derive from ParseError, so their handlers must stand
        // before it; otherwise --help would end with status 2.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::string command = selectedCommand(app);
        if (command.empty() && argv[1][0] != '-')
            printError("", std::string("unknown command \"") + argv[1] + "\"", true);
        else
            printError(command, e.what(), true);
        return 2;
    }
    setLogSink(verbose ? stderrLogSink() : LogSink());

    // "help" has no entry in `bodies`, so it must be answered before bodies.at() below, which
    // would throw for it.
    if (help->parsed()) {
        if (helpTopic.empty()) {
            std::printf("%s", app.help().c_str());
            return 0;
        }
        for (const auto& [sub, body] : bodies)
            if (sub->get_name() == helpTopic) {
                std::printf("%s", sub->help("lumora-cli").c_str());
                return 0;
            }
        printError("help", "unknown command \"" + helpTopic + "\"", false);
        return 2;
    }

    // require_subcommand(1) made the parser refuse a line without a command, so front() exists.
    const CLI::App* chosen = app.get_subcommands().front();
    const std::string name = chosen->get_name();
    installInterruptHandler();
    try {
        // The specific handlers come before std::exception, so an interruption ends with 130 and a
        // usage mistake with 2 instead of 1.
        return bodies.at(chosen)();
    } catch (const JobCancelled&) {
        printError(name, "interrupted", false);
        return 130;
    } catch (const UsageError& e) {
        printError(name, e.what(), e.hint());
        return 2;
    } catch (const std::exception& e) {
        printError(name, e.what(), false);
        return 1;
    }
}
