/*
 * Fills a link set in two layers: the build-time macros first, then the environment, one field at
 * a time.
 */
#include "app/app_links.hpp"

#include "platform/system_info.hpp"

namespace lumora {

AppLinks defaultAppLinks() {
    // The values are matched by position, so their order must follow AppLinks; every field is a
    // string and a swap would still compile.
    return AppLinks{LUMORA_DEFAULT_FACEBOOK_URL, LUMORA_DEFAULT_INSTAGRAM_URL,
                    LUMORA_DEFAULT_TWITTER_URL,  LUMORA_DEFAULT_YOUTUBE_URL,
                    LUMORA_DEFAULT_WEBSITE_URL,  LUMORA_DEFAULT_TERMS_URL,
                    LUMORA_DEFAULT_SUPPORT_EMAIL};
}

AppLinks appLinksFromEnvironment() {
    AppLinks links = defaultAppLinks();
    overrideFromEnvironment(links.facebook, "LUMORA_FACEBOOK_URL");
    overrideFromEnvironment(links.instagram, "LUMORA_INSTAGRAM_URL");
    overrideFromEnvironment(links.twitter, "LUMORA_TWITTER_URL");
    overrideFromEnvironment(links.youtube, "LUMORA_YOUTUBE_URL");
    overrideFromEnvironment(links.website, "LUMORA_WEBSITE_URL");
    overrideFromEnvironment(links.terms, "LUMORA_TERMS_URL");
    overrideFromEnvironment(links.supportEmail, "LUMORA_SUPPORT_EMAIL");
    return links;
}

}  // namespace lumora
