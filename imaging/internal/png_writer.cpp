/*
 * Encodes an 8-bit grey, BGR or BGRA matrix as a PNG in memory, optionally with a colour profile
 * and a resolution. encodePngLib sets up libpng so that each piece of output is appended to the
 * caller's vector by pngWrite. A libpng error goes through pngFatal, which jumps back to the
 * setjmp in encodePngLib; the structures are then destroyed and the partial output is cleared.
 */
#include "imaging/internal/png_writer.hpp"

#include <png.h>

#include <cmath>
#include <csetjmp>

namespace lumora::internal {
namespace {

void pngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void pngFlush(png_structp) {}
[[noreturn]] void pngFatal(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void pngSilent(png_structp, png_const_charp) {}

png_uint_32 perMetre(double value, Resolution::Unit unit) {
    // PNG stores density per metre: 300 per inch is 300 / 0.0254, rounded to 11811, and 118 per
    // centimetre is 11800. The upper bound is the largest integer a PNG field may hold.
    const double m = unit == Resolution::Unit::Inch ? value / 0.0254 : value * 100.0;
    return static_cast<png_uint_32>(std::clamp(std::lround(m), 1L, 0x7fffffffL));
}

}  // namespace

bool encodePngLib(const cv::Mat& pixels, std::vector<std::uint8_t>& out,
                  const CodecExtras* extras) {
    if (pixels.empty() || pixels.depth() != CV_8U ||
        (pixels.channels() != 1 && pixels.channels() != 3 && pixels.channels() != 4))
        return false;
    // pngWrite only appends, so old content has to go first. Input refused above leaves `out` as
    // it was, whereas an encoder error empties it.
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFatal, pngSilent);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // `ok` is read after a possible jump, and volatile keeps its value defined there. It turns
    // true only once the end chunk is written.
    volatile bool ok = false;
    // Nothing with a destructor is made between here and a jump back.
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &out, pngWrite, pngFlush);
        // libpng judges profiles (a "known incorrect sRGB profile"): the photo's own is kept.
        png_set_benign_errors(png, 1);
        // A low zlib level trades some file size for speed; the pixels are lossless at any level.
        png_set_compression_level(png, 3);
        const int type = pixels.channels() == 1   ? PNG_COLOR_TYPE_GRAY
                         : pixels.channels() == 3 ? PNG_COLOR_TYPE_RGB
                                                  : PNG_COLOR_TYPE_RGB_ALPHA;
        png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.cols),
                     static_cast<png_uint_32>(pixels.rows), 8, type, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (extras && !extras->iccProfile.empty())
            png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                         extras->iccProfile.data(),
                         static_cast<png_uint_32>(extras->iccProfile.size()));
        // Profile and resolution must be set before png_write_info, which writes the chunks that
        // precede the pixels.
        if (extras && extras->resolution)
            png_set_pHYs(png, info, perMetre(extras->resolution->x, extras->resolution->unit),
                         perMetre(extras->resolution->y, extras->resolution->unit),
                         PNG_RESOLUTION_METER);
        png_write_info(png, info);
        // The matrix holds blue first and PNG stores red first; libpng swaps while writing, so the
        // caller's matrix is not altered.
        if (pixels.channels() > 1) png_set_bgr(png);
        for (int y = 0; y < pixels.rows; ++y)
            png_write_row(png, const_cast<png_bytep>(pixels.ptr<std::uint8_t>(y)));
        png_write_end(png, info);
        ok = true;
    }
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!ok) out.clear();
    return ok;
}

}  // namespace lumora::internal
