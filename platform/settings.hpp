// User defaults: a small persistent key-value store.
//
// Missing keys read as false / empty, as the phone platform's user defaults do. The
// application backs this with QSettings (platform/qt/); tests use MemorySettings.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace lumora {

class SettingsStore {
  public:
    virtual ~SettingsStore() = default;
    virtual std::optional<std::string> value(const std::string& key) const = 0;
    virtual void setValue(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;

    bool boolForKey(const std::string& key) const;
    void setBool(const std::string& key, bool v);
    std::string stringForKey(const std::string& key) const;
    // The stored integer, or `fallback` when missing or not a number.
    long long integerForKey(const std::string& key, long long fallback = 0) const;
};

// A store that lives in memory only: for tests and one-shot command-line runs.
class MemorySettings : public SettingsStore {
  public:
    std::optional<std::string> value(const std::string& key) const override;
    void setValue(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

// The process-wide store. Until one is installed, a MemorySettings is used.
SettingsStore& userDefaults();
// Installs `store` (not owned; nullptr restores the built-in memory store).
void setUserDefaults(SettingsStore* store);

}  // namespace lumora
