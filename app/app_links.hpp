// Where the application's outward links and support address point.
//
// Build-time CMake cache values, each overridden at run time by the environment variable of
// the same name when that is set and not empty (as the service hosts are).
#pragma once

#include <string>

namespace lumora {

struct AppLinks {
    std::string facebook;      // LUMORA_FACEBOOK_URL
    std::string instagram;     // LUMORA_INSTAGRAM_URL
    std::string twitter;       // LUMORA_TWITTER_URL
    std::string youtube;       // LUMORA_YOUTUBE_URL
    std::string website;       // LUMORA_WEBSITE_URL
    std::string terms;         // LUMORA_TERMS_URL
    std::string supportEmail;  // LUMORA_SUPPORT_EMAIL
};

AppLinks defaultAppLinks();
AppLinks appLinksFromEnvironment();

}  // namespace lumora
