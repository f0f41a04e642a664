// User defaults kept by QSettings (the application's own ini/config file).
#pragma once

#include <QSettings>
#include <memory>
#include <mutex>

#include "platform/settings.hpp"

namespace lumora {

class QtSettingsStore : public SettingsStore {
  public:
    // The organisation/application store ("Lumora"/"Lumora").
    QtSettingsStore();
    // A store in an explicit ini file.
    explicit QtSettingsStore(const QString& iniPath);

    std::optional<std::string> value(const std::string& key) const override;
    void setValue(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

  private:
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
};

}  // namespace lumora
