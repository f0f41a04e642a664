/*
 * Builds the settings in two layers, build-time hosts first and environment values over them.
 */
#include "remote/remote_settings.hpp"

#include "platform/system_info.hpp"

namespace lumora {

RemoteSettings defaultRemoteSettings() {
    RemoteSettings s;
    s.hosts.primary = LUMORA_DEFAULT_PRIMARY_HOST;
    s.hosts.colorizeBackup = LUMORA_DEFAULT_COLORIZE_BACKUP_HOST;
    s.hosts.backup = LUMORA_DEFAULT_BACKUP_HOST;
    s.hosts.website = LUMORA_DEFAULT_WEBSITE_HOST;
    return s;
}

RemoteSettings remoteSettingsFromEnvironment() {
    RemoteSettings s = defaultRemoteSettings();
    overrideFromEnvironment(s.hosts.primary, "LUMORA_PRIMARY_HOST");
    overrideFromEnvironment(s.hosts.colorizeBackup, "LUMORA_COLORIZE_BACKUP_HOST");
    overrideFromEnvironment(s.hosts.backup, "LUMORA_BACKUP_HOST");
    overrideFromEnvironment(s.hosts.website, "LUMORA_WEBSITE_HOST");
    // caFile has no build-time value, so it stays empty unless its variable is set. The timeouts
    // and the reply limit have no variable here and keep the struct's defaults.
    overrideFromEnvironment(s.caFile, "LUMORA_CA_FILE");
    return s;
}

}  // namespace lumora
