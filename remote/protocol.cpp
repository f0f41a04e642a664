/*
 * Builds the service's requests and reads its replies, without doing any network work or keeping
 * state between calls. Outgoing, an image becomes JPEG, then base64 text, then a JSON body that
 * processingRequest() wraps in a POST. Incoming, decodeBase64ToImage() reverses the image steps.
 * The status reply, once split by parseDestStatus(), is what endpointURL() uses to choose between
 * primary and backup hosts.
 */
#include "remote/protocol.hpp"

#include <array>

#include "imaging/codec.hpp"

namespace lumora {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decodeTable() {
    std::array<std::int8_t, 256> t{};
    // -1 marks characters outside the alphabet; zero cannot, since it is the value of 'A'.
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}

}  // namespace

DestStatus initialDestStatus() {
    return {"0", "0", "0"};
}

DestStatus parseDestStatus(std::string_view body) {
    DestStatus out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = body.find(',', start);
        if (comma == std::string_view::npos) {
            // The text after the last comma is always added, so an empty body gives one empty
            // entry and "1," gives two entries.
            out.emplace_back(body.substr(start));
            return out;
        }
        out.emplace_back(body.substr(start, comma - start));
        start = comma + 1;
    }
}

bool usesBackup(const DestStatus& status, int entry) {
    // The sign test comes first because a negative entry cast to size_t would become a huge index.
    // The match is exact: "1\n" or " 1" does not select the backup.
    return entry >= 0 && static_cast<std::size_t>(entry) < status.size() &&
           status[static_cast<std::size_t>(entry)] == "1";
}

std::string endpointURL(EffectId fx, const RemoteHosts& hosts, const DestStatus& status) {
    const EffectInfo* row = effectInfo(fx);
    // Unknown effects and those that run elsewhere have no address, so callers must be ready for
    // an empty string.
    if (!row || row->route != EffectRoute::RemoteService) return {};
    // The row's backup kind matters only once the status selects a backup; otherwise every remote
    // effect shares the primary host.
    const std::string& host = !usesBackup(status, row->statusEntry) ? hosts.primary
                              : row->backup == BackupHost::Colorize ? hosts.colorizeBackup
                                                                    : hosts.backup;
    return "https://" + host + ":" + std::to_string(row->port) + row->path;
}

std::string statusURL(const RemoteHosts& hosts) {
    return "https://" + hosts.website + kStatusPath;
}

std::string base64Encode(std::span<const std::uint8_t> bytes, bool lineBreaks) {
    std::string out;
    // Each started group of three bytes yields four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    const std::size_t chars = (bytes.size() + 2) / 3 * 4;
    out.reserve(chars + (lineBreaks ? chars / 64 * 2 : 0));
    std::size_t column = 0;
    auto put = [&](char c) {
        // The break is written just before the 65th character, not after the 64th, so text ending
        // on a full line gets no trailing CR LF.
        if (lineBreaks && column == 64) {
            out += "\r\n";
            column = 0;
        }
        out += c;
        ++column;
    };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form one 24-bit number, cut into four 6-bit indexes from the top: "Man"
        // becomes "TWFu".
        const std::uint32_t v =
            (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes are left, and the missing ones count as zero bits. A lone 0x4D gives
        // indexes 19 and 16, then two pads: "TQ==".
        std::uint32_t v = std::uint32_t(bytes[i]) << 16;
        if (rest == 2) v |= std::uint32_t(bytes[i + 1]) << 8;
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

std::vector<std::uint8_t> base64Decode(std::string_view text) {
    static constexpr auto table = decodeTable();
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = table[static_cast<unsigned char>(c)];
        // Skipping leaves the bit count untouched, so line breaks may fall anywhere, even inside a
        // group of four.
        if (v < 0) continue;
        // Old bits shift out of the top of the unsigned accumulator harmlessly, as fewer than 8
        // pending bits are ever needed from it.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // "TQ==" collects 12 bits, 1232; shifting out the low 4 yields 77, or 0x4D. Leftover bits
        // at the end are padding and are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::string encodeToBase64String(const Image& image) {
    const std::vector<std::uint8_t> jpeg = encodeJpeg(image, 1.0);
    return base64Encode(jpeg, true);
}

std::optional<Image> decodeBase64ToImage(std::string_view text) {
    const std::vector<std::uint8_t> bytes = base64Decode(text);
    // Text with no usable base64 ends here, before the image decoder is tried.
    if (bytes.empty()) return std::nullopt;
    try {
        // Only ImageError counts as an unreadable reply; other exceptions, such as running out of
        // memory, reach the caller.
        return decodeImage(bytes, "reply");
    } catch (const ImageError&) {
        return std::nullopt;
    }
}

std::string jsonStringLiteral(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // Leaves room for the quotes and one escape per 16 characters; heavier escaping merely makes
    // the string grow.
    out.reserve(text.size() + text.size() / 16 + 2);
    out += '"';
    for (const char ch : text) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and pass the control
        // character test below; as it is, UTF-8 text is copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string imageRequestBody(std::string_view base64Text) {
    return "{\"image_val\":" + jsonStringLiteral(base64Text) + "}";
}

UrlRequest processingRequest(const std::string& url, std::string body,
                             const RemoteSettings& settings) {
    UrlRequest r;
    r.method = "POST";
    r.url = url;
    // A list rather than a map, because the order given here is the order sent.
    r.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    r.body = std::move(body);
    r.timeoutSeconds = settings.requestTimeoutSeconds;
    r.maxReplyBytes = settings.maxReplyBytes;
    return r;
}

UrlRequest statusRequest(const RemoteSettings& settings) {
    UrlRequest r;
    r.method = "GET";
    r.url = statusURL(settings.hosts);
    // The status check has its own timeout, separate from the one for image processing.
    r.timeoutSeconds = settings.statusTimeoutSeconds;
    r.maxReplyBytes = settings.maxReplyBytes;
    return r;
}

}  // namespace lumora
