#include "app/app_links.hpp"

#include <cstdlib>

namespace lumora {
namespace {

void override(std::string& value, const char* variable) {
    if (const char* v = std::getenv(variable); v && *v) value = v;
}

}  // namespace

AppLinks defaultAppLinks() {
    return AppLinks{LUMORA_DEFAULT_FACEBOOK_URL, LUMORA_DEFAULT_INSTAGRAM_URL,
                    LUMORA_DEFAULT_TWITTER_URL,  LUMORA_DEFAULT_YOUTUBE_URL,
                    LUMORA_DEFAULT_WEBSITE_URL,  LUMORA_DEFAULT_TERMS_URL,
                    LUMORA_DEFAULT_SUPPORT_EMAIL};
}

AppLinks appLinksFromEnvironment() {
    AppLinks links = defaultAppLinks();
    override(links.facebook, "LUMORA_FACEBOOK_URL");
    override(links.instagram, "LUMORA_INSTAGRAM_URL");
    override(links.twitter, "LUMORA_TWITTER_URL");
    override(links.youtube, "LUMORA_YOUTUBE_URL");
    override(links.website, "LUMORA_WEBSITE_URL");
    override(links.terms, "LUMORA_TERMS_URL");
    override(links.supportEmail, "LUMORA_SUPPORT_EMAIL");
    return links;
}

}  // namespace lumora
