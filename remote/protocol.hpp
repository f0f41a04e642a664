// The processing service's wire protocol: endpoints, the service-status list, the request body
// and the base64 text of images.
//
// Endpoints: colorize on port 5001 path "/", the four other services on port 5015
// ("/improveface", "/improveimg", "/repairdmg", "/globalimprove"). Status entry 0 governs
// colorize, entry 1 the port-5015 services; only an entry that is exactly "1" picks the backup
// host, and a list too short for the entry picks the primary. The request body is one compact
// JSON object {"image_val": "..."} whose value is the photo's JPEG (quality 1.0) in base64,
// 64-character lines joined by CR LF, written with JSON escapes ("\r\n", "\/").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/catalogue.hpp"
#include "imaging/image.hpp"
#include "platform/url_session.hpp"
#include "remote/remote_settings.hpp"

namespace lumora {

inline constexpr const char* kStatusPath = "/apps/lumora/lm_mntmode.php";

using DestStatus = std::vector<std::string>;

// "0", "0", "0": the primary hosts until a check has succeeded.
DestStatus initialDestStatus();
// The status reply split at every ","; empty fields become empty entries, nothing is trimmed.
DestStatus parseDestStatus(std::string_view body);
// True when `entry` exists and is exactly "1".
bool usesBackup(const DestStatus& status, int entry);

// "https://HOST:PORT/PATH" for a remote effect under `status`; empty for other effects.
std::string endpointURL(EffectId fx, const RemoteHosts& hosts, const DestStatus& status);
// "https://WEBSITE/apps/lumora/lm_mntmode.php".
std::string statusURL(const RemoteHosts& hosts);

// Standard alphabet with "=" padding; with `lineBreaks`, CR LF after every 64 characters
// (none after the last line).
std::string base64Encode(std::span<const std::uint8_t> bytes, bool lineBreaks);
// Skips every character outside the alphabet (quotes, line breaks, "=", escapes' backslashes).
std::vector<std::uint8_t> base64Decode(std::string_view text);

// The JPEG file of `image` at quality 1.0 in base64 with line breaks.
std::string encodeToBase64String(const Image& image);
// The image in the base64 text, or std::nullopt when the bytes are not a readable image.
std::optional<Image> decodeBase64ToImage(std::string_view text);

// A JSON string literal as the platform's writer produces it: quotes and backslashes escaped,
// "/" as "\/", control characters as \b \f \n \r \t or \u00XX.
std::string jsonStringLiteral(std::string_view text);
// {"image_val":"..."}, compact.
std::string imageRequestBody(std::string_view base64Text);

// POST to `url` with "Content-Type" then "Accept" "application/json" and `body`.
UrlRequest processingRequest(const std::string& url, std::string body,
                             const RemoteSettings& settings);
// GET of the status list.
UrlRequest statusRequest(const RemoteSettings& settings);

}  // namespace lumora
