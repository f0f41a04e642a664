/*
 * Turns image files into Image values and back, with header and size checks placed ahead of the
 * pixel decoders. Decoding brings what it reads to 8-bit grey or RGBA and records the orientation
 * beside the pixels. Encoding takes one of two routes: with metadata, pixels are made upright and
 * pass through encodeWithMetadata; without it, a JPEG keeps its stored pixels and gets an
 * orientation tag. Matrices are RGBA inside Image, but OpenCV's decoders and the PNG writer use
 * BGR order, so channel swaps mark the borders between them.
 */
#include "imaging/codec.hpp"

#include <cstring>
#include <optional>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/internal/codec_extras.hpp"
#include "imaging/internal/exif.hpp"
#include "imaging/internal/jpeg_writer.hpp"
#include "imaging/internal/metadata_embed.hpp"
#include "imaging/internal/png_writer.hpp"
#include "imaging/internal/png_reader.hpp"
#include "imaging/stored_format.hpp"
#include "platform/log.hpp"
#include "platform/photo_services.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using Bytes = std::span<const std::uint8_t>;

// PNG colour type (byte 25 of the file), or -1 for other formats.
int pngColorType(Bytes b) {
    // The offset is 8 signature bytes, 8 of chunk length and type, 4 each for width and height,
    // and 1 for bit depth, which makes 25; at least 26 bytes must therefore be present.
    if (b.size() >= 26 && std::memcmp(b.data(), "\x89PNG", 4) == 0) return b[25];
    return -1;
}

cv::Mat to8Bit(const cv::Mat& m) {
    // An 8-bit input is returned as is and shares its pixel memory with the argument.
    if (m.depth() == CV_8U) return m;
    cv::Mat out;
    switch (m.depth()) {
        case CV_16U:
            // 65535 / 257 is exactly 255, so the full 16-bit range lands on the full 8-bit range.
            m.convertTo(out, CV_8U, 1.0 / 257.0);
            break;
        case CV_16S:
            m.convertTo(out, CV_8U, 1.0 / 128.0, 128);
            break;
        case CV_32F:
        case CV_64F:
            // Floating-point samples are taken as 0..1: 1.0 becomes 255, and values outside that
            // range saturate.
            m.convertTo(out, CV_8U, 255.0);
            break;
        default:
            m.convertTo(out, CV_8U);
            break;
    }
    return out;
}

// Straight-alpha colour composited over black: what drawing into an opaque bitmap gives.
cv::Mat premultiplied(const cv::Mat& rgba) {
    cv::Mat out(rgba.size(), CV_8UC4);
    for (int y = 0; y < rgba.rows; ++y) {
        const std::uint8_t* s = rgba.ptr<std::uint8_t>(y);
        std::uint8_t* d = out.ptr<std::uint8_t>(y);
        for (int x = 0; x < rgba.cols; ++x, s += 4, d += 4) {
            const unsigned a = s[3];
            // Adding 127 makes the integer division round to nearest: 200 at alpha 128 is (25600 +
            // 127) / 255 = 100.
            for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * a + 127) / 255);
            d[3] = 255;
        }
    }
    return out;
}

std::vector<std::uint8_t> readAll(const fs::path& path) {
    // The error_code overloads keep the filesystem checks from throwing their own exception type,
    // so callers see ImageError. A path that cannot be examined counts as missing.
    std::error_code ec;
    if (!fs::exists(path, ec)) throw ImageError(path.string() + ": no such file");
    if (fs::is_directory(path, ec)) throw ImageError(path.string() + ": is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImageError(path.string() + ": cannot open the file");
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) throw ImageError(path.string() + ": read error");
    return bytes;
}

// The pixels as the encoder wants them: BGR(A) or grey, upright.
cv::Mat forEncoder(const Image& image, bool keepAlpha) {
    cv::Mat upright = applyOrientation(image.bitmap, image.orientation);
    if (upright.channels() == 1) return upright;
    cv::Mat out;
    if (keepAlpha && image.hasAlpha) {
        cv::cvtColor(upright, out, cv::COLOR_RGBA2BGRA);
    } else {
        // Alpha must be multiplied in before the conversion drops the fourth channel, or colours
        // hidden under transparent pixels would show up. Without hasAlpha that channel is only
        // filler and is simply discarded.
        cv::cvtColor(image.hasAlpha ? premultiplied(upright) : upright, out, cv::COLOR_RGBA2BGR);
    }
    return out;
}

// libjpeg carries at most 255 APP2 chunks of 65519 bytes.
constexpr std::size_t kMaxJpegProfile = 255u * 65519u;

// Whether the profile describes pixels of this many colour channels. A grey photo an effect
// coloured, or a CMYK photo decoded to RGB, no longer is what its profile describes.
bool profileFits(const std::vector<std::uint8_t>& icc, int channels) {
    // The colour space signature occupies bytes 16 to 19 of an ICC header, padded to four
    // characters, hence the space in "RGB ".
    if (icc.size() < 20) return false;
    const std::string space(icc.begin() + 16, icc.begin() + 20);
    return space == (channels == 1 ? "GRAY" : "RGB ");
}

internal::CodecExtras extrasOf(const PhotoMetadata& metadata, ImageFormat format, int channels) {
    // The extras are a copy, so clearing a profile here or in encodeWithMetadata leaves the
    // photo's metadata intact, and the resolution is still passed on.
    internal::CodecExtras extras{metadata.iccProfile, metadata.resolution};
    if (extras.iccProfile.empty()) return extras;
    if (!profileFits(extras.iccProfile, channels)) {
        log("ICC profile left out: it is not for %s pixels", channels == 1 ? "grey" : "RGB");
        extras.iccProfile.clear();
    } else if (format == ImageFormat::Jpeg && extras.iccProfile.size() > kMaxJpegProfile) {
        log("ICC profile of %zu bytes left out: too large for a JPEG", extras.iccProfile.size());
        extras.iccProfile.clear();
    }
    return extras;
}

// Pixels with the codec's part of the metadata, then Exiv2's part.
template <class Encode>
std::vector<std::uint8_t> encodeWithMetadata(const cv::Mat& pixels, ImageFormat format,
                                             const PhotoMetadata& metadata, Encode encode) {
    internal::CodecExtras extras = extrasOf(metadata, format, pixels.channels());
    std::vector<std::uint8_t> out;
    // At most two attempts are made: the second only if a profile was passed the first time, now
    // with it cleared. An empty vector tells the callers that encoding failed.
    if (!encode(pixels, out, &extras)) {
        // A profile the codec library refuses must not cost the photo.
        if (extras.iccProfile.empty()) return {};
        log("ICC profile left out: the encoder refused it");
        extras.iccProfile.clear();
        if (!encode(pixels, out, &extras)) return {};
    }
    return internal::embedExiv2Metadata(std::move(out), metadata, pixels.cols, pixels.rows);
}

}  // namespace

// The order matters: signature, then header size, then pixel decoding, so an oversized image is
// refused before a decoder allocates for it. Only afterwards are depth and channels normalised,
// since the conversions further down expect 8-bit samples.
Image decodeImage(Bytes bytes, const std::string& name) {
    if (bytes.empty()) throw ImageError(name + ": the file is empty");
    // Only the five formats Lumora reads reach a decoder, each chosen by its signature: the
    // other decoders OpenCV carries are never handed outside data.
    const std::optional<StoredFormat> format = sniffFormat(bytes);
    if (!format)
        throw ImageError(name + ": not a readable image (not a JPEG, PNG, WebP, TIFF or BMP file)");
    const char* kind = formatName(*format);
    std::string problem;
    const std::optional<StoredSize> size = storedSize(*format, bytes, problem);
    if (!size)
        throw ImageError(name + ": not a readable image (damaged " + kind + " header: " + problem +
                         ")");
    if (size->width == 0 || size->height == 0)
        throw ImageError(name + ": not a readable image (the " + std::string(kind) +
                         " header gives no size)");
    // Both sides fit in 32 bits, so the product cannot overflow 64.
    if (size->width > 0xffffffffu || size->height > 0xffffffffu ||
        size->width * size->height > static_cast<std::uint64_t>(kMaxImagePixels))
        throw ImageError(name + ": the image is too large (" + std::to_string(size->width) +
                         " x " + std::to_string(size->height) + " pixels)");

    cv::Mat decoded;
    if (*format == StoredFormat::Jpeg) {
        // A reported problem ends the decode. No problem but also no pixels means the data passed
        // the check and is left to OpenCV, as with CMYK.
        JpegPixels jpeg = decodeJpegStrict(bytes);
        if (!jpeg.problem.empty())
            throw ImageError(name + ": the JPEG data is damaged or incomplete (" + jpeg.problem +
                             ")");
        decoded = jpeg.pixels;  // CMYK was checked; OpenCV converts it below
    } else if (*format == StoredFormat::Png) {
        // Read here so libpng's warnings (an sRGB profile it dislikes...) are not printed.
        internal::PngPixels png = internal::decodePng(bytes);
        if (!png.problem.empty())
            throw ImageError(name + ": not a readable image (damaged PNG data: " + png.problem +
                             ")");
        decoded = png.pixels;
    }
    // WebP, TIFF and BMP arrive here, as does any JPEG or PNG whose own reader returned neither
    // pixels nor a problem.
    if (decoded.empty()) {
        try {
            // The matrix is only a header over the caller's bytes, without a copy. Its constructor
            // takes a non-const pointer, hence the const_cast; imdecode just reads from it.
            const cv::Mat buf(1, static_cast<int>(bytes.size()), CV_8UC1,
                              const_cast<std::uint8_t*>(bytes.data()));
            // Orientation has to stay unapplied because it is recorded in the Image below; pixels
            // turned here would be turned again later.
            decoded = cv::imdecode(buf, cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION);
        } catch (const cv::Exception& e) {
            throw ImageError(name + ": not a readable image (" + e.err + ")");
        }
    }
    if (decoded.empty() || decoded.cols <= 0 || decoded.rows <= 0)
        throw ImageError(name + ": not a readable image (" + std::string(kind) +
                         " data truncated or corrupt)");
    // Checks the limit again on the real matrix, as the decoder's size need not match the one read
    // from the header. Widening to 64 bits first keeps the product from overflowing int.
    if (std::int64_t(decoded.cols) * decoded.rows > kMaxImagePixels)
        throw ImageError(name + ": the image is too large");

    decoded = to8Bit(decoded);
    Image image;
    image.orientation = static_cast<Orientation>(internal::readExifOrientation(bytes));
    const int colorType = pngColorType(bytes);
    // This is provisional: if the decoder delivers a single channel, the switch below replaces
    // Indexed with Gray.
    if (colorType == 3) image.colorModel = ColorModel::Indexed;

    switch (decoded.channels()) {
        case 1:
            image.bitmap = decoded;
            image.colorModel = ColorModel::Gray;
            break;
        case 2: {  // grey + alpha: composited over black, like a draw into an opaque grey bitmap
            std::vector<cv::Mat> planes;
            cv::split(decoded, planes);
            // The scale brings the product of two bytes back to byte range: grey 200 with alpha
            // 128 gives about 100.
            cv::multiply(planes[0], planes[1], image.bitmap, 1.0 / 255.0);
            image.colorModel = ColorModel::Gray;
            break;
        }
        case 3:
            // The conversion fills the fourth channel with 255, and hasAlpha is not set because
            // the file had no alpha.
            cv::cvtColor(decoded, image.bitmap, cv::COLOR_BGR2RGBA);
            break;
        case 4:
            // The PNG colour type is what tells expanded grey from real colour here, since both
            // have four channels.
            if (colorType == 4) {  // PNG grey + alpha arrives expanded to BGRA
                cv::Mat rgb = premultiplied([&] {
                    cv::Mat t;
                    cv::cvtColor(decoded, t, cv::COLOR_BGRA2RGBA);
                    return t;
                }());
                // Red, green and blue are equal in an expanded grey image, so any one of them is
                // the grey plane.
                cv::extractChannel(rgb, image.bitmap, 0);
                image.colorModel = ColorModel::Gray;
            } else {
                cv::cvtColor(decoded, image.bitmap, cv::COLOR_BGRA2RGBA);
                image.hasAlpha = true;
            }
            break;
        default:
            throw ImageError(name + ": unsupported channel count");
    }
    PhotoMetadata metadata = readPhotoMetadata(bytes, name);
    // Image::metadata stays null when nothing was found, so callers can test the pointer alone.
    if (!metadata.empty())
        image.metadata = std::make_shared<const PhotoMetadata>(std::move(metadata));
    return image;
}

Image readImageFile(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = readAll(path);
    return decodeImage(bytes, path.string());
}

std::vector<std::uint8_t> encodeJpeg(const Image& image, double quality,
                                     const PhotoMetadata* metadata) {
    if (image.empty()) throw ImageError("cannot encode an empty image");
    // Quality is rounded to whole percent and clamped: 0.92 gives 92, while 1.2 would be 120 and
    // becomes 100.
    const int q = std::clamp(static_cast<int>(std::lround(quality * 100.0)), 0, 100);
    std::vector<std::uint8_t> out;
    if (metadata) {
        // Upright pixels: the metadata's orientation is then 1, whatever the photo's was.
        cv::Mat pixels = forEncoder(image, false);
        // forEncoder delivers BGR, but the JPEG writer is given RGB, as on the route without
        // metadata below. Grey needs no swap.
        if (pixels.channels() == 3) cv::cvtColor(pixels, pixels, cv::COLOR_BGR2RGB);
        out = encodeWithMetadata(
            pixels, ImageFormat::Jpeg, *metadata,
            [q](const cv::Mat& p, std::vector<std::uint8_t>& o, const internal::CodecExtras* e) {
                return internal::encodeJpeg444(p, q, o, e);
            });
        if (out.empty()) throw ImageError("JPEG encoding failed");
        return out;
    }
    // Stored pixels plus the orientation tag, as the platform's JPEG writer keeps them.
    cv::Mat pixels = image.bitmap;
    // The local matrix shares the caller's pixels at first. The conversion changes the channel
    // count and so allocates a new buffer, which leaves the image untouched.
    if (pixels.channels() == 4)
        cv::cvtColor(image.hasAlpha ? premultiplied(pixels) : pixels, pixels, cv::COLOR_RGBA2RGB);
    // A bitmap that is a view into a larger matrix has gaps between its rows; cloning packs them
    // together.
    if (!pixels.isContinuous()) pixels = pixels.clone();
    if (!internal::encodeJpeg444(pixels, q, out)) throw ImageError("JPEG encoding failed");
    // These pixels were not turned, so the tag has to carry the orientation. The enum's numeric
    // value is used as the EXIF number, the reverse of the cast in decodeImage.
    return internal::withJpegOrientation(std::move(out), static_cast<int>(image.orientation));
}

std::vector<std::uint8_t> encodePng(const Image& image, const PhotoMetadata* metadata) {
    if (image.empty()) throw ImageError("cannot encode an empty image");
    // Unlike the JPEG route, the BGR or BGRA order from forEncoder goes to the PNG writer
    // unchanged.
    const cv::Mat pixels = forEncoder(image, true);
    std::vector<std::uint8_t> out;
    if (metadata) {
        out = encodeWithMetadata(
            pixels, ImageFormat::Png, *metadata,
            [](const cv::Mat& p, std::vector<std::uint8_t>& o, const internal::CodecExtras* e) {
                return internal::encodePngLib(p, o, e);
            });
    } else if (!internal::encodePngLib(pixels, out)) {
        // Dropping partial output lets the single empty check below cover both routes.
        out.clear();
    }
    if (out.empty()) throw ImageError("PNG encoding failed");
    return out;
}

std::vector<std::uint8_t> encodeImage(const Image& image, ImageFormat format,
                                      const PhotoMetadata* metadata) {
    return format == ImageFormat::Png ? encodePng(image, metadata)
                                      : encodeJpeg(image, 1.0, metadata);
}

ImageFormat formatForPath(const fs::path& path) {
    std::string ext = path.extension().string();
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // a plain char can hold in non-ASCII names.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".png") return ImageFormat::Png;
    if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::Jpeg;
    throw ImageError(path.string() + ": unknown output format (use .png, .jpg or .jpeg)");
}

void writeImageFile(const fs::path& path, const Image& image, const PhotoMetadata* metadata) {
    // The extension is checked and the whole image encoded in memory before the file is written,
    // so a failure in either leaves an existing file at the path as it was.
    const ImageFormat format = formatForPath(path);
    const std::vector<std::uint8_t> bytes = encodeImage(image, format, metadata);
    try {
        writeFileAtomically(path, bytes);
    } catch (const std::runtime_error& e) {
        // Only the write sits in the try block; its errors are rethrown as ImageError, so callers
        // have one type to catch.
        throw ImageError(e.what());
    }
}

void writeImageFileKeepingMetadata(const fs::path& path, const Image& image,
                                   const fs::path& source) {
    // The source is read before anything is written, so both paths may name the same file. The
    // local shared_ptr keeps the metadata alive during the encode.
    const std::shared_ptr<const PhotoMetadata> metadata = readPhotoMetadataFile(source);
    // Even with nothing to keep, the file is written as one that had metadata: upright.
    const PhotoMetadata none;
    // Passing a pointer to empty metadata rather than null selects the upright route in
    // encodeJpeg.
    writeImageFile(path, image, metadata ? metadata.get() : &none);
}

Image jpegCopy(const Image& image) {
    // No metadata is passed, so the JPEG keeps the stored pixels and its tag brings the
    // orientation back on decoding. Transparent areas come back composited over black.
    Image copy = decodeImage(encodeJpeg(image, 1.0), "JPEG copy");
    // Scale and metadata do not go through the JPEG bytes, so they are copied over; the metadata
    // object itself is shared, not duplicated.
    copy.scale = image.scale;
    copy.metadata = image.metadata;
    return copy;
}

}  // namespace lumora
