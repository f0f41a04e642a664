/*
 * Recognises a photo's format from its leading bytes, reads the size its header declares, and
 * decodes JPEG pixels with damage treated as failure. The format sniffFormat returns selects,
 * inside storedSize, the reader that parses the same bytes. The two libjpeg paths share one error
 * set-up whose strict flag decides whether a warning ends the work, while the TIFF path feeds
 * libtiff from memory through callbacks. Every call builds its own library state on the stack, so
 * nothing is kept between calls. The bytes stay the caller's and must outlive the call.
 */
#include "imaging/stored_format.hpp"

#include <jpeglib.h>
#include <jerror.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imaging/internal/png_reader.hpp"

namespace lumora {
namespace {

// The length test comes first, so short or empty data is never read. The signature length is
// passed in because some signatures contain a zero byte, where strlen would stop early.
bool startsWith(Bytes b, const char* sig, std::size_t n, std::size_t at = 0) {
    return b.size() >= at + n && std::memcmp(b.data() + at, sig, n) == 0;
}

// ---- JPEG ------------------------------------------------------------------------------------

// libjpeg reports faults through callbacks that must not return into it: both jump out.
struct JpegErrors {
    // Must stay the first member: libjpeg hands back only a pointer to this manager, and the
    // callbacks cast it to the whole JpegErrors.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool strict;
};

void jpegRecord(j_common_ptr info) {
    auto* self = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, self->message);
}

// Formats the message before jumping, while the libjpeg state that describes the fault is still
// intact. The jump buffer must already be set, so libjpeg may only be called after setjmp.
[[noreturn]] void jpegFatal(j_common_ptr info) {
    jpegRecord(info);
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// Level -1 is a warning: data libjpeg found corrupt or missing and would paper over. A damaged
// ICC marker spoils no pixel, so it is the one warning let through.
void jpegMessage(j_common_ptr info, int level) {
    // Levels of 0 and above are trace output. In lenient mode warnings are dropped without being
    // recorded, so the message holds fatal errors only.
    if (level >= 0 || !reinterpret_cast<JpegErrors*>(info->err)->strict) return;
    if (info->err->msg_code == JWRN_BOGUS_ICC) return;
    jpegFatal(info);
}

// Call before jpeg_create_decompress, which can itself raise an error. jpeg_std_error fills in
// every callback, so the two replacements have to come after it.
void installJpegErrors(jpeg_decompress_struct& info, JpegErrors& errors, bool strict) {
    errors.strict = strict;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFatal;
    errors.manager.emit_message = jpegMessage;
    // An empty message means that no fault was recorded; callers then use their own wording.
    errors.message[0] = '\0';
}

std::optional<StoredSize> jpegSize(Bytes b, std::string& problem) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    // Lenient: the size of a file with stray bytes still counts, so a bomb is refused as one;
    // the strict decode names the damage.
    installJpegErrors(info, errors, false);
    // Only plain data between setjmp and a possible longjmp.
    volatile std::uint32_t width = 0, height = 0;
    // Locals changed after setjmp have indeterminate values after a longjmp unless they are
    // volatile.
    volatile bool ok = false;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, b.data(), static_cast<unsigned long>(b.size()));
        if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
            width = info.image_width;
            height = info.image_height;
            ok = true;
        }
    }
    // Reached on success and after a jump alike. The zero-initialised struct makes this harmless
    // even when creation itself failed, as there is no memory manager to release yet.
    jpeg_destroy_decompress(&info);
    if (!ok) {
        problem = errors.message[0] ? errors.message : "no image in the JPEG data";
        return std::nullopt;
    }
    return StoredSize{width, height};
}

// ---- PNG -------------------------------------------------------------------------------------

std::optional<StoredSize> pngSize(Bytes b, std::string& problem) {
    const std::optional<std::pair<std::uint32_t, std::uint32_t>> size =
        internal::readPngSize(b, problem);
    if (!size) return std::nullopt;
    return StoredSize{size->first, size->second};
}

// ---- TIFF ------------------------------------------------------------------------------------

struct TiffSource {
    // Serves as both libtiff's file handle and the user data of its message handlers, so it must
    // outlive the open TIFF.
    Bytes bytes;
    toff_t at = 0;
    std::string problem;
};

tmsize_t tiffRead(thandle_t h, void* out, tmsize_t n) {
    auto* s = static_cast<TiffSource*>(h);
    // A seek may leave the position beyond the end; testing that here keeps the subtraction below
    // from wrapping. With 100 bytes and the position at 90, a request for 20 copies 10, and the
    // next one returns 0.
    if (n <= 0 || s->at >= s->bytes.size()) return 0;
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), s->bytes.size() - s->at);
    std::memcpy(out, s->bytes.data() + s->at, take);
    s->at += take;
    return static_cast<tmsize_t>(take);
}
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) {
    return 0;
}
toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<TiffSource*>(h);
    const toff_t size = s->bytes.size();
    toff_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? size : 0;
    // toff_t is unsigned, so a sum that would wrap is refused and the position stays as it was. A
    // position past the end is accepted, and reads from it return 0.
    if (offset > ~toff_t(0) - base) return static_cast<toff_t>(-1);
    s->at = base + offset;
    return s->at;
}
// Nothing to release: the bytes belong to the caller.
int tiffClose(thandle_t) {
    return 0;
}
toff_t tiffSize(thandle_t h) {
    return static_cast<TiffSource*>(h)->bytes.size();
}
// Returning 0 declines memory mapping, which sends libtiff through the read and seek callbacks
// instead.
int tiffMap(thandle_t, void**, toff_t*) {
    return 0;
}
void tiffUnmap(thandle_t, void*, toff_t) {}

int tiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* s = static_cast<TiffSource*>(user);
    // Only the first error is kept, so the reported problem is the fault itself and not what
    // followed from it.
    if (s->problem.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        s->problem = text;
        (void)module;
    }
    return 1;  // handled: nothing printed
}
int tiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

std::optional<StoredSize> tiffSize(Bytes b, std::string& problem) {
    TiffSource source{b, 0, {}};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // The handlers are given to the open call so that errors raised while the header is parsed
    // also land in `source`.
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffWarning, &source);
    // The directory itself must not cost more than a photo's worth of memory either.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, 64 << 20);
    // The tiffSize passed here is the one-argument callback, picked by overload from the expected
    // function type, not this function. The "m" in the mode turns memory mapping off.
    TIFF* tiff = TIFFClientOpenExt("photo", "rm", &source, tiffRead, tiffWrite, tiffSeek, tiffClose,
                                   tiffSize, tiffMap, tiffUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tiff) {
        problem = source.problem.empty() ? "damaged TIFF header" : source.problem;
        return std::nullopt;
    }
    std::uint32_t width = 0, height = 0;
    // TIFFGetField returns 1 only when the tag has a value, so a directory that lacks either
    // dimension is reported instead of giving a size of 0.
    const bool ok = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
                    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1;
    TIFFClose(tiff);
    if (!ok) {
        problem = "the TIFF has no image size";
        return std::nullopt;
    }
    return StoredSize{width, height};
}

// ---- WebP and BMP ----------------------------------------------------------------------------

std::optional<StoredSize> webpSize(Bytes b, std::string& problem) {
    int width = 0, height = 0;
    if (!WebPGetInfo(b.data(), b.size(), &width, &height) || width <= 0 || height <= 0) {
        problem = "damaged WebP header";
        return std::nullopt;
    }
    return StoredSize{static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)};
}

// The caller must have checked that four bytes exist at `at`. Each byte is widened before its
// shift so the top one cannot run into an int's sign bit; 80 02 00 00 (hex) gives 0x280, or 640.
std::uint32_t le32(Bytes b, std::size_t at) {
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) |
           (std::uint32_t(b[at + 2]) << 16) | (std::uint32_t(b[at + 3]) << 24);
}
std::uint16_t le16(Bytes b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::optional<StoredSize> bmpSize(Bytes b, std::string& problem) {
    // 26 bytes cover the 14-byte file header plus the 12-byte core header, and also the longer
    // header's height field at 22 to 25, so every read below is in range.
    if (b.size() < 26) {
        problem = "damaged BMP header";
        return std::nullopt;
    }
    const std::uint32_t headerSize = le32(b, 14);
    if (headerSize == 12)  // OS/2 core header: 16-bit sizes
        return StoredSize{le16(b, 18), le16(b, 20)};
    if (headerSize < 16 || b.size() < 26) {
        problem = "damaged BMP header";
        return std::nullopt;
    }
    // Signed 32-bit sizes; a negative height marks a top-down bitmap.
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    const auto height = static_cast<std::int32_t>(le32(b, 22));
    // Widening to 64 bits before negating keeps the lowest value valid: -480 gives 480, and
    // -2147483648 gives 2147483648, which a 32-bit int cannot hold.
    const auto magnitude = [](std::int32_t v) {
        return v < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(static_cast<std::int64_t>(v))
                     : static_cast<std::uint64_t>(v);
    };
    return StoredSize{magnitude(width), magnitude(height)};
}

}  // namespace

std::optional<StoredFormat> sniffFormat(Bytes b) {
    if (startsWith(b, "\xFF\xD8\xFF", 3)) return StoredFormat::Jpeg;
    if (startsWith(b, "\x89PNG\r\n\x1A\n", 8)) return StoredFormat::Png;
    // RIFF is a container for other kinds of data too, so the form type at offset 8, after the
    // four size bytes, has to match as well.
    if (startsWith(b, "RIFF", 4) && startsWith(b, "WEBP", 4, 8)) return StoredFormat::Webp;
    if (startsWith(b, "II*\0", 4) || startsWith(b, "MM\0*", 4)) return StoredFormat::Tiff;
    if (startsWith(b, "BM", 2)) return StoredFormat::Bmp;
    return std::nullopt;
}

const char* formatName(StoredFormat format) {
    switch (format) {
        case StoredFormat::Jpeg: return "JPEG";
        case StoredFormat::Png: return "PNG";
        case StoredFormat::Webp: return "WebP";
        case StoredFormat::Tiff: return "TIFF";
        case StoredFormat::Bmp: return "BMP";
    }
    return "image";
}

// The result is only what the header claims: no upper limit is applied here, and no pixels are
// decoded.
std::optional<StoredSize> storedSize(StoredFormat format, Bytes bytes, std::string& problem) {
    switch (format) {
        case StoredFormat::Jpeg: return jpegSize(bytes, problem);
        case StoredFormat::Png: return pngSize(bytes, problem);
        case StoredFormat::Webp: return webpSize(bytes, problem);
        case StoredFormat::Tiff: return tiffSize(bytes, problem);
        case StoredFormat::Bmp: return bmpSize(bytes, problem);
    }
    return std::nullopt;
}

namespace {

// The strict decode. setjmp lives here with nothing but plain data in the frame: the pixels
// and the scratch row belong to the caller.
bool decodeStrictly(jpeg_decompress_struct* info, JpegErrors* errors, Bytes bytes, cv::Mat* out,
                    std::vector<JSAMPLE>* scratch, bool* cmyk) {
    // A fault in any libjpeg call below comes back here as a non-zero return.
    if (setjmp(errors->jump) != 0) return false;
    jpeg_create_decompress(info);
    jpeg_mem_src(info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(info, TRUE);
    if (info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK) {
        *cmyk = true;
        // libjpeg turns YCCK into CMYK but neither into BGR. Every row is still decoded, into one
        // reused buffer of four samples per pixel, so that damage anywhere in the data shows.
        info->out_color_space = JCS_CMYK;
        jpeg_start_decompress(info);
        scratch->resize(static_cast<std::size_t>(info->output_width) * 4);
        while (info->output_scanline < info->output_height) {
            JSAMPROW row = scratch->data();
            jpeg_read_scanlines(info, &row, 1);
        }
    } else {
        const bool grey = info->num_components == 1;
        // JCS_EXT_BGR, a libjpeg-turbo extension, gives OpenCV's channel order directly, so rows
        // can be decoded straight into the matrix.
        info->out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
        jpeg_start_decompress(info);
        out->create(static_cast<int>(info->output_height), static_cast<int>(info->output_width),
                    grey ? CV_8UC1 : CV_8UC3);
        // jpeg_read_scanlines advances output_scanline, which both ends the loop and selects the
        // next row.
        while (info->output_scanline < info->output_height) {
            JSAMPROW row = out->ptr<JSAMPLE>(static_cast<int>(info->output_scanline));
            jpeg_read_scanlines(info, &row, 1);
        }
    }
    // Reads on to the end marker, so a warning raised after the last row still fails the decode.
    jpeg_finish_decompress(info);
    return true;
}

}  // namespace

JpegPixels decodeJpegStrict(Bytes bytes) {
    JpegPixels result;
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    installJpegErrors(info, errors, true);
    // These own memory and therefore live in this frame: a longjmp lands in decodeStrictly and
    // would skip the destructors of objects created between it and the fault.
    cv::Mat out;
    std::vector<JSAMPLE> scratch;  // one CMYK row while it is only checked
    bool cmyk = false;
    const bool ok = decodeStrictly(&info, &errors, bytes, &out, &scratch, &cmyk);
    jpeg_destroy_decompress(&info);
    // Rows decoded before the fault are discarded, and `cmyk` stays false in the result.
    if (!ok) {
        result.problem = errors.message[0] ? errors.message : "damaged JPEG data";
        return result;
    }
    result.cmyk = cmyk;
    if (!cmyk) result.pixels = out;
    return result;
}

}  // namespace lumora
