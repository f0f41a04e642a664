#include "cli/command.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace lumora::cli {
namespace {
std::map<std::string, Command>& registry() {
    static std::map<std::string, Command> r;
    return r;
}
}  // namespace

Registrar::Registrar(Command command) {
    registry().emplace(command.name, std::move(command));
}

const std::map<std::string, Command>& commands() {
    return registry();
}

bool Args::has(const std::string& flag) const {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

std::optional<std::string> Args::option(const std::string& name) const {
    const auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
}

std::string Args::required(const std::string& name) const {
    auto v = option(name);
    if (!v) throw UsageError("missing " + name);
    return *v;
}

long long Args::integer(const std::string& name, long long lo, long long hi,
                        std::optional<long long> fallback) const {
    const auto v = option(name);
    if (!v) {
        if (fallback) return *fallback;
        throw UsageError("missing " + name);
    }
    long long out = 0;
    const auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
    if (ec != std::errc() || ptr != v->data() + v->size() || out < lo || out > hi)
        throw UsageError(name + " must be a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + " (got \"" + *v + "\")");
    return out;
}

double Args::number(const std::string& name, double lo, double hi,
                    std::optional<double> fallback) const {
    const auto v = option(name);
    if (!v) {
        if (fallback) return *fallback;
        throw UsageError("missing " + name);
    }
    char* end = nullptr;
    const double out = std::strtod(v->c_str(), &end);
    if (v->empty() || *end != '\0' || !(out >= lo && out <= hi))
        throw UsageError(name + " must be a number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + " (got \"" + *v + "\")");
    return out;
}

}  // namespace lumora::cli
