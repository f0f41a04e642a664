/*
 * Decodes a PNG held in memory into a matrix, or reads just its dimensions. Both entry points
 * build a Reader over the caller's bytes and give it to libpng as its input and error context.
 * readBytes advances through the bytes; a fault goes to fatal, which stores the message in the
 * Reader and jumps back to the setjmp in readHeader or readPixels. The entry point then frees the
 * libpng structures and passes the message on.
 */
#include "imaging/internal/png_reader.hpp"

#include <png.h>

#include <cstring>
#include <vector>

namespace lumora::internal {
namespace {

struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    std::string problem;
};

void readBytes(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // `at` never passes the end, so the subtraction cannot wrap. With 100 bytes and `at` at 96, a
    // request for 8 exceeds the 4 left and is refused before the copy.
    if (n > r->bytes.size() - r->at) png_error(png, "the PNG data ends early");
    std::memcpy(out, r->bytes.data() + r->at, n);
    r->at += n;
}

[[noreturn]] void fatal(png_structp png, png_const_charp message) {
    auto* r = static_cast<Reader*>(png_get_error_ptr(png));
    // The message is copied before the jump, into a string owned by the entry point, because
    // libpng's text need not outlive the call.
    r->problem = message ? message : "damaged PNG data";
    png_longjmp(png, 1);
}

// Warnings (such as a profile libpng does not like) spoil no pixel: they are dropped.
void quiet(png_structp, png_const_charp) {}

// The header read. setjmp lives here with nothing but plain data in the frame.
bool readHeader(png_structp png, png_infop info, Reader* reader, std::uint32_t* width,
                std::uint32_t* height) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        // A jump can come from a chunk after the header. The width is nonzero once the header has
        // been parsed, so it tells a usable size from none.
        if (png_get_image_width(png, info) == 0) return false;
        *width = png_get_image_width(png, info);
        *height = png_get_image_height(png, info);
        return true;
    }
    // The size check is the caller's; libpng's own cap would hide it behind another message.
    png_set_user_limits(png, 0x7fffffffu, 0x7fffffffu);
    png_set_read_fn(png, reader, readBytes);
    png_read_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    return true;
}

// The libpng calls. setjmp lives here, with nothing but plain data in this frame: the matrix
// and the row table belong to the caller, so a jump skips no destructor and clobbers nothing.
bool readPixels(png_structp png, png_infop info, Reader* reader, cv::Mat* out,
                std::vector<png_bytep>* rows) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_user_limits(png, 0x7fffffffu, 0x7fffffffu);
    png_set_read_fn(png, reader, readBytes);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
    png_bytep trans = nullptr;
    int transCount = 0;
    png_color_16p transValues = nullptr;
    png_get_tRNS(png, info, &trans, &transCount, &transValues);
    int channels = 1;
    // The output channel count is settled here and the transforms below are chosen to match it. A
    // palette file with transparent entries gives 4, without them 3; plain grey stays 1 even with
    // a tRNS chunk.
    if (colour == PNG_COLOR_TYPE_RGB || colour == PNG_COLOR_TYPE_PALETTE)
        channels = transCount > 0 ? 4 : 3;
    else if (colour == PNG_COLOR_TYPE_GRAY_ALPHA || colour == PNG_COLOR_TYPE_RGB_ALPHA)
        channels = 4;
    const bool wide = depth == 16;
    if (wide) png_set_swap(png);  // host order (little-endian)
    if (channels < 4)
        png_set_strip_alpha(png);
    else
        png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if ((colour & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // Colour samples are stored as R, G, B and need swapping. Grey with alpha is spread to three
    // equal channels, where the order makes no difference.
    if ((colour & PNG_COLOR_MASK_COLOR) && channels > 1)
        png_set_bgr(png);
    else if (channels > 1)
        png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    // The transforms take effect on the reported row size only after this call, so it must follow
    // all of them and precede the check below.
    png_read_update_info(png, info);
    out->create(static_cast<int>(height), static_cast<int>(width),
                CV_MAKETYPE(wide ? CV_16U : CV_8U, channels));
    // libpng writes straight into the matrix, so a row of another length would overrun or misplace
    // pixels. Ten BGRA pixels need 40 bytes at 8 bits and 80 at 16.
    if (png_get_rowbytes(png, info) != out->cols * out->elemSize())
        png_error(png, "unexpected PNG row layout");
    rows->resize(height);
    for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = out->ptr<png_byte>(static_cast<int>(y));
    // An interlaced file is filled in over several passes, which is why the whole row table is
    // needed rather than one row at a time.
    png_read_image(png, rows->data());
    // Reading on to the end chunk makes a file cut off after its pixels fail as well.
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> readPngSize(
    std::span<const std::uint8_t> bytes, std::string& problem) {
    Reader reader{bytes, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, fatal, quiet);
    if (!png) {
        problem = "out of memory";
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    std::uint32_t width = 0, height = 0;
    const bool ok = info && readHeader(png, info, &reader, &width, &height);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (!ok) {
        // The fallback text serves a failure that left no message from fatal. On success `problem`
        // is not touched, even if a later chunk was damaged.
        problem = reader.problem.empty() ? "damaged PNG header" : reader.problem;
        return std::nullopt;
    }
    return std::make_pair(width, height);
}

PngPixels decodePng(std::span<const std::uint8_t> bytes) {
    PngPixels result;
    Reader reader{bytes, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, fatal, quiet);
    if (!png) {
        result.problem = "out of memory";
        return result;
    }
    png_infop info = png_create_info_struct(png);
    cv::Mat out;
    std::vector<png_bytep> rows;
    const bool ok = info && readPixels(png, info, &reader, &out, &rows);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    // A failed decode may have filled part of `out`; it is dropped here so that `pixels` stays
    // empty beside a problem.
    if (!ok) {
        result.problem = reader.problem.empty() ? "damaged PNG data" : reader.problem;
        return result;
    }
    result.pixels = out;
    return result;
}

}  // namespace lumora::internal
