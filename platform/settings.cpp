/*
 * Typed settings are layered over plain string storage: the boolean, string and integer helpers
 * all go through the virtual value() and setValue(), so a backend supplies string operations
 * alone. MemorySettings guards its map with one mutex per store. userDefaults() looks up the
 * installed pointer on each call and falls back to a built-in memory store.
 */
#include "platform/settings.hpp"

#include <atomic>
#include <charconv>

namespace lumora {

bool SettingsStore::boolForKey(const std::string& key) const {
    const auto v = value(key);
    return v && (*v == "true" || *v == "1");
}

void SettingsStore::setBool(const std::string& key, bool v) {
    setValue(key, v ? "true" : "false");
}

std::string SettingsStore::stringForKey(const std::string& key) const {
    return value(key).value_or(std::string());
}

long long SettingsStore::integerForKey(const std::string& key, long long fallback) const {
    const auto v = value(key);
    if (!v) return fallback;
    long long out = 0;
    const auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
    // from_chars stops at the first unusable character, so the end must be reached too: "42" gives
    // 42, while "42x", " 42", "" or an overflowing number gives the fallback.
    if (ec != std::errc() || ptr != v->data() + v->size()) return fallback;
    return out;
}

std::optional<std::string> MemorySettings::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void MemorySettings::setValue(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
}

void MemorySettings::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

namespace {
std::atomic<SettingsStore*> installedStore{nullptr};
MemorySettings& builtInStore() {
    // Never deleted, so references to it stay valid even while other statics are destroyed at
    // exit.
    static MemorySettings* s = new MemorySettings();
    return *s;
}
}  // namespace

SettingsStore& userDefaults() {
    SettingsStore* s = installedStore.load();
    return s ? *s : builtInStore();
}

void setUserDefaults(SettingsStore* store) {
    // Swaps the pointer alone: values are not copied across, and references obtained earlier still
    // reach the previous store.
    installedStore.store(store);
}

}  // namespace lumora
