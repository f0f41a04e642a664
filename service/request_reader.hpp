// Reading a processing request strictly: {"image_val": "<base64 of a JPEG or PNG file>"}.
//
// Every refusal carries the HTTP status the service answers with and a short reason that is
// safe to show (never any of the request's own bytes). The photo's size is read from its
// header before anything is decoded, so a small file that claims a huge image costs nothing.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::service {

class RequestError : public std::runtime_error {
  public:
    RequestError(int status, const std::string& reason)
        : std::runtime_error(reason), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

enum class PhotoFormat { Jpeg, Png };

struct PhotoHeader {
    PhotoFormat format;
    std::uint32_t width;
    std::uint32_t height;
    std::uint64_t pixels() const { return std::uint64_t(width) * height; }
};

// The decoded bytes of "image_val". Throws RequestError(400) for a body that is not a JSON
// object, a missing or non-text member, or text that is not base64 (line breaks are allowed).
std::vector<std::uint8_t> readImageMember(std::string_view body);

// Standard alphabet, "=" padding required, CR and LF skipped anywhere; anything else is an
// error. std::nullopt when the text is not valid base64.
std::optional<std::vector<std::uint8_t>> decodeBase64Strict(std::string_view text);
// Standard alphabet with padding, one line.
std::string encodeBase64(const std::vector<std::uint8_t>& bytes);

// The format and size stated in the file's header. Throws RequestError(400) for bytes that are
// neither a JPEG nor a PNG with a readable header, RequestError(413) when the header claims
// more than `maxPixels` pixels.
PhotoHeader readPhotoHeader(const std::vector<std::uint8_t>& bytes, std::uint64_t maxPixels);

// Decodes the photo into 8-bit BGR, pixels as stored. A JPEG is decoded strictly: any sign of
// missing or corrupt data is an error, where libjpeg would fill the rest with grey. Throws
// RequestError(400) when the bytes do not decode.
cv::Mat decodePhoto(const std::vector<std::uint8_t>& bytes);

}  // namespace lumora::service
