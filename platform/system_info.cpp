#include "platform/system_info.hpp"

#include <unistd.h>

#include "platform/settings.hpp"

namespace lumora {

std::uint64_t physicalMemory(const SettingsStore* settings) {
    if (settings) {
        const long long v = settings->integerForKey(kPhysicalMemorySetting, 0);
        if (v > 0) return static_cast<std::uint64_t>(v);
    }
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

}  // namespace lumora
