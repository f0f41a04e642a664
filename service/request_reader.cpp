/*
 * Turns a request body into checked photo bytes and then pixels, and turns reply bytes into
 * base64. readImageMember() extracts and decodes the text, readPhotoHeader() checks format and
 * size, and decodePhoto() produces the pixels. Call them in that order, since decodePhoto()
 * applies no pixel limit itself. Input they refuse is thrown as a RequestError holding the HTTP
 * status. The functions share just a constant table, so several threads may use them at once.
 */
#include "service/request_reader.hpp"

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "imaging/stored_format.hpp"
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace lumora::service {
namespace {

// Maps a byte to its six-bit value: 'A' to 0, 'a' to 26, '0' to 52, '/' to 63. Bytes outside the
// alphabet stay -1. The index is cast to unsigned char because a plain char may be negative.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kDecode = makeDecodeTable();

}  // namespace

cv::Mat decodePhoto(const std::vector<std::uint8_t>& bytes) {
    const std::optional<StoredFormat> format = sniffFormat(bytes);
    // An empty optional differs from both values, so bytes of no recognized format are refused
    // here too.
    if (format != StoredFormat::Jpeg && format != StoredFormat::Png)
        throw RequestError(400, "image_val is not a JPEG or PNG image");
    if (format == StoredFormat::Jpeg) {
        // Three outcomes: a stated problem refuses the photo, pixels are returned, and neither of
        // the two falls through to OpenCV's decoder below.
        JpegPixels jpeg = decodeJpegStrict(bytes);
        if (!jpeg.problem.empty()) throw RequestError(400, "image_val is a damaged or incomplete JPEG");
        if (!jpeg.pixels.empty()) {
            // Grey is widened to three channels, as the result is promised to be BGR.
            if (jpeg.pixels.channels() == 1) cv::cvtColor(jpeg.pixels, jpeg.pixels, cv::COLOR_GRAY2BGR);
            return jpeg.pixels;
        }
    }
    // Wraps the bytes without copying them. The cast is needed because cv::Mat takes a non-const
    // pointer; imdecode just reads through it.
    const cv::Mat wrapped(1, static_cast<int>(bytes.size()), CV_8U,
                          const_cast<std::uint8_t*>(bytes.data()));
    // IMREAD_COLOR drops an alpha channel and reduces 16-bit samples to 8; the orientation flag
    // leaves an EXIF rotation unapplied.
    cv::Mat photo = cv::imdecode(wrapped, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (photo.empty()) throw RequestError(400, "image_val could not be decoded");
    return photo;
}

std::optional<std::vector<std::uint8_t>> decodeBase64Strict(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int inGroup = 0;
    int padding = 0;
    for (const char c : text) {
        if (c == '\r' || c == '\n') continue;
        // Two symbols may be followed by two "=" and three by one. An "=" at the start, after a
        // full group or after a single symbol is refused.
        if (c == '=') {
            // Padding only completes the last group of two or three symbols.
            if (inGroup < 2 || ++padding > 4 - inGroup) return std::nullopt;
            continue;
        }
        if (padding > 0) return std::nullopt;  // nothing may follow the padding
        const std::int8_t v = kDecode[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        // Each symbol adds six bits, and four make three bytes: "TWFu" is 19, 22, 5, 46 and gives
        // 77, 97, 110, which is "Man".
        group = (group << 6) | static_cast<std::uint32_t>(v);
        if (++inGroup == 4) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            inGroup = 0;
        }
    }
    if (inGroup == 0) return padding == 0 ? std::optional(std::move(out)) : std::nullopt;
    // Refuses missing padding ("QQ" is 2 + 0) and a lone last symbol (1 + 0).
    if (inGroup + padding != 4) return std::nullopt;
    // Two symbols hold 12 bits, one byte and four spare: "QQ==" gives 0x410, whose low four bits
    // are zero, and then 0x41. "QR==" gives 0x411 and is refused, so a byte has one accepted
    // spelling.
    if (inGroup == 2) {
        if (group & 0xF) return std::nullopt;  // bits beyond the last byte must be zero
        out.push_back(static_cast<std::uint8_t>(group >> 4));
    } else {
        // Three symbols hold 18 bits, two bytes and two spare: "TWE=" gives 77 and 97.
        if (group & 0x3) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return out;
}

std::string encodeBase64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t g = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) |
                                bytes[i + 2];
        out += alphabet[g >> 18];
        out += alphabet[(g >> 12) & 63];
        out += alphabet[(g >> 6) & 63];
        out += alphabet[g & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        // The absent bytes count as zero bits: a lone 0x41 gives 16 and 16, so "QQ", and two "="
        // fill the group.
        std::uint32_t g = std::uint32_t(bytes[i]) << 16;
        if (rest == 2) g |= std::uint32_t(bytes[i + 1]) << 8;
        out += alphabet[g >> 18];
        out += alphabet[(g >> 12) & 63];
        out += rest == 2 ? alphabet[(g >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<std::uint8_t> readImageMember(std::string_view body) {
    // With exceptions off, a syntax error comes back as a discarded value.
    nlohmann::json doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) throw RequestError(400, "the body is not valid JSON");
    if (!doc.is_object()) throw RequestError(400, "the body is not a JSON object");
    const auto it = doc.find("image_val");
    if (it == doc.end()) throw RequestError(400, "the member \"image_val\" is missing");
    if (!it->is_string()) throw RequestError(400, "the member \"image_val\" is not text");
    auto bytes = decodeBase64Strict(it->get_ref<const std::string&>());
    if (!bytes) throw RequestError(400, "the member \"image_val\" is not valid base64");
    if (bytes->empty()) throw RequestError(400, "the member \"image_val\" is empty");
    return std::move(*bytes);
}

PhotoHeader readPhotoHeader(const std::vector<std::uint8_t>& bytes, std::uint64_t maxPixels) {
    const std::optional<StoredFormat> format = sniffFormat(bytes);
    if (format != StoredFormat::Jpeg && format != StoredFormat::Png)
        throw RequestError(400, "image_val is not a JPEG or PNG image");
    std::string problem;
    const std::optional<StoredSize> size = storedSize(*format, bytes, problem);
    const bool jpeg = format == StoredFormat::Jpeg;
    // Sizes beyond 32 bits have to be refused before the casts below, which would cut them to a
    // smaller number.
    if (!size || size->width == 0 || size->height == 0 || size->width > 0xffffffffu ||
        size->height > 0xffffffffu)
        throw RequestError(400, jpeg ? "image_val is not a readable JPEG"
                                     : "image_val is not a readable PNG");
    const PhotoHeader header{jpeg ? PhotoFormat::Jpeg : PhotoFormat::Png,
                             static_cast<std::uint32_t>(size->width),
                             static_cast<std::uint32_t>(size->height)};
    // pixels() multiplies in 64 bits, so two 32-bit sides cannot overflow. A photo of exactly
    // maxPixels is accepted.
    if (header.pixels() > maxPixels)
        throw RequestError(413, "the image has " + std::to_string(header.width) + " x " +
                                    std::to_string(header.height) +
                                    " pixels, more than this service accepts (" +
                                    std::to_string(maxPixels) + ")");
    return header;
}

}  // namespace lumora::service
