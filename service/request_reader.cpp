#include "service/request_reader.hpp"

#include <jpeglib.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace lumora::service {
namespace {

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kDecode = makeDecodeTable();

// libjpeg reports fatal errors through a callback that must not return.
struct JpegErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegFatal(j_common_ptr info) {
    auto* self = reinterpret_cast<JpegErrorJump*>(info->err);
    std::longjmp(self->jump, 1);
}
void jpegSilent(j_common_ptr, int) {}
// Warnings (level -1) are how libjpeg reports corrupt or missing data it papered over.
void jpegCountWarnings(j_common_ptr info, int level) {
    if (level < 0) ++info->err->num_warnings;
}

// Routes libjpeg's fatal errors to `errors.jump` and its messages to `emit`.
void installErrorJump(jpeg_decompress_struct& info, JpegErrorJump& errors,
                      void (*emit)(j_common_ptr, int)) {
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFatal;
    errors.manager.emit_message = emit;
}

// Pixels as stored, BGR; an empty matrix for anything libjpeg had to guess or cannot give as
// BGR (CMYK is left to OpenCV).
cv::Mat decodeJpegStrict(const std::vector<std::uint8_t>& bytes, bool& unsupported) {
    jpeg_decompress_struct info{};
    JpegErrorJump errors{};
    installErrorJump(info, errors, jpegCountWarnings);
    cv::Mat out;  // allocated before setjmp, so a jump skips no constructor
    volatile bool ok = false;
    volatile bool cmyk = false;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&info, TRUE);
        if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
            cmyk = true;
        } else {
            info.out_color_space = JCS_EXT_BGR;
            jpeg_start_decompress(&info);
            out.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width),
                       CV_8UC3);
            while (info.output_scanline < info.output_height) {
                JSAMPROW row = out.ptr<JSAMPLE>(static_cast<int>(info.output_scanline));
                jpeg_read_scanlines(&info, &row, 1);
            }
            jpeg_finish_decompress(&info);
            ok = errors.manager.num_warnings == 0;
        }
    }
    jpeg_destroy_decompress(&info);
    unsupported = cmyk;
    if (!ok) out.release();
    return out;
}

PhotoHeader jpegHeader(const std::vector<std::uint8_t>& bytes) {
    jpeg_decompress_struct info{};
    JpegErrorJump errors{};
    installErrorJump(info, errors, jpegSilent);
    // Plain data only between setjmp and a possible longjmp: no destructors are skipped.
    volatile std::uint32_t width = 0, height = 0;
    volatile bool ok = false;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
        if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
            width = info.image_width;
            height = info.image_height;
            ok = width > 0 && height > 0;
        }
    }
    jpeg_destroy_decompress(&info);
    if (!ok) throw RequestError(400, "image_val is not a readable JPEG");
    return {PhotoFormat::Jpeg, width, height};
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

PhotoHeader pngHeader(const std::vector<std::uint8_t>& bytes) {
    // Signature (8), IHDR length (4) = 13, "IHDR" (4), width (4), height (4).
    if (bytes.size() < 33 || bigEndian32(&bytes[8]) != 13 ||
        std::string_view(reinterpret_cast<const char*>(&bytes[12]), 4) != "IHDR")
        throw RequestError(400, "image_val is not a readable PNG");
    const std::uint32_t width = bigEndian32(&bytes[16]);
    const std::uint32_t height = bigEndian32(&bytes[20]);
    // PNG limits each side to 2^31 - 1.
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
        throw RequestError(400, "image_val is not a readable PNG");
    return {PhotoFormat::Png, width, height};
}

}  // namespace

cv::Mat decodePhoto(const std::vector<std::uint8_t>& bytes) {
    const bool jpeg = bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
    if (jpeg) {
        bool unsupported = false;
        cv::Mat photo = decodeJpegStrict(bytes, unsupported);
        if (!photo.empty()) return photo;
        if (!unsupported) throw RequestError(400, "image_val is a damaged or incomplete JPEG");
    }
    const cv::Mat wrapped(1, static_cast<int>(bytes.size()), CV_8U,
                          const_cast<std::uint8_t*>(bytes.data()));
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
        if (c == '=') {
            // Padding only completes the last group of two or three symbols.
            if (inGroup < 2 || ++padding > 4 - inGroup) return std::nullopt;
            continue;
        }
        if (padding > 0) return std::nullopt;  // nothing may follow the padding
        const std::int8_t v = kDecode[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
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
    if (inGroup + padding != 4) return std::nullopt;
    if (inGroup == 2) {
        if (group & 0xF) return std::nullopt;  // bits beyond the last byte must be zero
        out.push_back(static_cast<std::uint8_t>(group >> 4));
    } else {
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
    static constexpr std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PhotoHeader header{};
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        header = jpegHeader(bytes);
    } else if (bytes.size() >= 8 && std::equal(pngSignature, pngSignature + 8, bytes.begin())) {
        header = pngHeader(bytes);
    } else {
        throw RequestError(400, "image_val is not a JPEG or PNG image");
    }
    if (header.pixels() > maxPixels)
        throw RequestError(413, "the image has " + std::to_string(header.width) + " x " +
                                    std::to_string(header.height) +
                                    " pixels, more than this service accepts (" +
                                    std::to_string(maxPixels) + ")");
    return header;
}

}  // namespace lumora::service
