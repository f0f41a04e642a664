/*
 * Collects the commands and the runners of "run" as static objects register them, and builds the
 * option checks they share. The registrar constructors fill two maps that commands() and runners()
 * hand out sorted by key, so registration has to be finished before they are walked. The checks
 * follow CLI11's convention: an empty string accepts the text, anything else is the error.
 */
#include "cli/command.hpp"

#include <charconv>
#include <cstdlib>

namespace lumora::cli {
namespace {

// Made on first use, because static objects in different source files are constructed in no fixed
// order; a Registrar could otherwise reach the map before it exists.
std::map<std::string, Command>& registry() {
    static std::map<std::string, Command> r;
    return r;
}

std::map<EffectRoute, RunnerDefinition>& runnerRegistry() {
    static std::map<EffectRoute, RunnerDefinition> r;
    return r;
}

// std::to_string gives six decimals, so trailing zeros go first and then a bare point: 0.5 is cut
// from "0.500000", and 100 from "100.000000" by way of "100.".
std::string shortNumber(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

Registrar::Registrar(Command command) {
    registry().emplace(command.name, std::move(command));
}

const std::map<std::string, Command>& commands() {
    return registry();
}

RunRegistrar::RunRegistrar(EffectRoute route, RunnerDefinition define) {
    // A second runner for the same route replaces the first, while a command name already taken
    // keeps its first command.
    runnerRegistry()[route] = std::move(define);
}

const std::map<EffectRoute, RunnerDefinition>& runners() {
    return runnerRegistry();
}

CLI::Validator wholeNumberIn(long long lo, long long hi) {
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            long long v = 0;
            // from_chars takes no leading space or plus sign and reports overflow in ec; the end
            // check refuses "12px".
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (ec == std::errc() && end == text.data() + text.size() && v >= lo && v <= hi)
                return {};
            return "must be a whole number from " + std::to_string(lo) + " to " +
                   std::to_string(hi) + " (got \"" + text + "\")";
        },
        "");
}

CLI::Validator numberIn(double lo, double hi) {
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            // NaN fails both comparisons.
            if (!text.empty() && *end == '\0' && v >= lo && v <= hi) return {};
            return "must be a number from " + shortNumber(lo) + " to " + shortNumber(hi) +
                   " (got \"" + text + "\")";
        },
        "");
}

CLI::Validator oneOf(std::vector<std::string> choices) {
    return CLI::Validator(
        [choices](std::string& text) -> std::string {
            std::string list;
            for (const std::string& c : choices) {
                if (c == text) return {};
                list += (list.empty() ? "" : ", ") + c;
            }
            return "must be one of " + list + " (got \"" + text + "\")";
        },
        "");
}

}  // namespace lumora::cli
