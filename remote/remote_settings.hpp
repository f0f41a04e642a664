// Where the processing service lives and how long to wait for it.
//
// One primary host serves all five services (ports 5001 and 5015); colorize has a backup host
// of its own and the four port-5015 services share another. The website host serves the
// service-status list over HTTPS (port 443 unless the host value names one, "host:port").
// Defaults are build-time CMake cache values; each is overridden by the environment variable
// of the same name when that is set and not empty.
#pragma once

#include <cstddef>
#include <string>

#include "platform/url_session.hpp"

namespace lumora {

struct RemoteHosts {
    std::string primary;         // LUMORA_PRIMARY_HOST
    std::string colorizeBackup;  // LUMORA_COLORIZE_BACKUP_HOST
    std::string backup;          // LUMORA_BACKUP_HOST
    std::string website;         // LUMORA_WEBSITE_HOST
};

struct RemoteSettings {
    RemoteHosts hosts;
    std::string caFile;  // LUMORA_CA_FILE: extra trusted CA certificates (PEM), may be empty
    double statusTimeoutSeconds = 20.0;
    double requestTimeoutSeconds = 210.0;
    std::size_t maxReplyBytes = kDefaultMaxReplyBytes;
};

// The build-time defaults, without the environment.
RemoteSettings defaultRemoteSettings();
// The defaults with the environment's overrides applied.
RemoteSettings remoteSettingsFromEnvironment();

}  // namespace lumora
