#include "remote/remote_settings.hpp"

#include <cstdlib>

namespace lumora {
namespace {

void override(std::string& value, const char* variable) {
    const char* v = std::getenv(variable);
    if (v && *v) value = v;
}

}  // namespace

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
    override(s.hosts.primary, "LUMORA_PRIMARY_HOST");
    override(s.hosts.colorizeBackup, "LUMORA_COLORIZE_BACKUP_HOST");
    override(s.hosts.backup, "LUMORA_BACKUP_HOST");
    override(s.hosts.website, "LUMORA_WEBSITE_HOST");
    override(s.caFile, "LUMORA_CA_FILE");
    return s;
}

}  // namespace lumora
