// Facts about the machine that the platform would report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumora {

class SettingsStore;

// Settings key that, when it holds a positive byte count, replaces the measured memory size.
inline constexpr const char* kPhysicalMemorySetting = "physicalMemoryBytes";

// Installed physical memory in bytes (sysconf), or the override in `settings` when set.
std::uint64_t physicalMemory(const SettingsStore* settings = nullptr);

// Replaces `value` with environment variable `variable` when that is set and not empty (how
// build-time configuration values are overridden at run time).
void overrideFromEnvironment(std::string& value, const char* variable);

// Where an installed program finds its data: <prefix>/share/lumora for a program at
// <prefix>/bin/NAME. Empty when the running program cannot be found.
std::filesystem::path installedDataDir();

}  // namespace lumora
