/*
 * Reads and writes string settings through one QSettings object, with a mutex held during each
 * call so threads can share the store. Both constructors use the INI format and differ in how the
 * file is located.
 */
#include "platform/qt/qt_settings.hpp"

namespace lumora {

QtSettingsStore::QtSettingsStore()
    : settings_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                            QStringLiteral("Lumora"), QStringLiteral("Lumora"))) {}

QtSettingsStore::QtSettingsStore(const QString& iniPath)
    : settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

std::optional<std::string> QtSettingsStore::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const QString k = QString::fromStdString(key);
    // Tells a missing key from one stored with an empty string.
    if (!settings_->contains(k)) return std::nullopt;
    return settings_->value(k).toString().toStdString();
}

void QtSettingsStore::setValue(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    settings_->setValue(QString::fromStdString(key), QString::fromStdString(value));
    // Writes the change out now instead of leaving it to the event loop or the destructor.
    settings_->sync();
}

void QtSettingsStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    settings_->remove(QString::fromStdString(key));
    settings_->sync();
}

}  // namespace lumora
