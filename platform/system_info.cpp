/*
 * Answers questions about the host from sysconf, the environment and /proc, letting a setting or
 * variable take precedence where one is offered.
 */
#include "platform/system_info.hpp"

#include <unistd.h>

#include <cstdlib>

#include "platform/settings.hpp"

namespace lumora {

std::uint64_t physicalMemory(const SettingsStore* settings) {
    if (settings) {
        const long long v = settings->integerForKey(kPhysicalMemorySetting, 0);
        if (v > 0) return static_cast<std::uint64_t>(v);
    }
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf reports failure as -1, which the casts below would turn into a huge size; 0 means
    // unknown.
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

void overrideFromEnvironment(std::string& value, const char* variable) {
    if (const char* v = std::getenv(variable); v && *v) value = v;
}

std::filesystem::path installedDataDir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    // Two parents drop the program name and its directory: /opt/x/bin/tool gives
    // /opt/x/share/lumora.
    return exe.parent_path().parent_path() / "share" / "lumora";
}

}  // namespace lumora
