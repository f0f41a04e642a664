/*
 * Compresses an 8-bit grey or RGB matrix into a JPEG in memory, with an optional colour profile
 * and density. The input is checked first, then the libjpeg calls run in the order the library
 * demands: error handler, create, destination, parameters, start, profile, rows, finish. A fatal
 * libjpeg error reaches onError, which jumps back into encodeJpeg444, so success and failure both
 * release the compressor and the buffer before returning.
 */
#include "imaging/internal/jpeg_writer.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace lumora::internal {
namespace {

// `base` must stay the first member: libjpeg hands back a pointer to it, and onError casts that
// pointer to the whole struct to reach `jump`.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void onError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}
void onMessage(j_common_ptr) {}

UINT16 jfifDensity(double perUnit) {
    // The JFIF density fields are 16 bits wide, so 70000 becomes 65535; 0.3 rounds to 0 and is
    // raised to 1.
    return static_cast<UINT16>(std::clamp(std::lround(perUnit), 1L, 65535L));
}

}  // namespace

bool encodeJpeg444(const cv::Mat& pixels, int quality, std::vector<std::uint8_t>& out,
                   const CodecExtras* extras) {
    if (pixels.empty() || pixels.depth() != CV_8U ||
        (pixels.channels() != 1 && pixels.channels() != 3))
        return false;
    jpeg_compress_struct info{};
    ErrorManager err{};
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = onError;
    err.base.output_message = onMessage;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Nothing with a destructor lives between here and the longjmp targets.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(pixels.cols);
    info.image_height = static_cast<JDIMENSION>(pixels.rows);
    info.input_components = pixels.channels();
    info.in_color_space = pixels.channels() == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // jpeg_set_defaults gives colour images halved chroma, so the factors go back to 1 after that
    // call and before the start.
    for (int c = 0; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    if (extras && extras->resolution) {
        const Resolution& r = *extras->resolution;
        info.density_unit = r.unit == Resolution::Unit::Inch ? 1 : 2;
        info.X_density = jfifDensity(r.x);
        info.Y_density = jfifDensity(r.y);
    }
    jpeg_start_compress(&info, TRUE);
    // The profile markers must follow jpeg_start_compress and come before the first row.
    if (extras && !extras->iccProfile.empty())
        jpeg_write_icc_profile(&info, extras->iccProfile.data(),
                               static_cast<unsigned>(extras->iccProfile.size()));
    while (info.next_scanline < info.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(pixels.ptr<unsigned char>(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    out.assign(buffer, buffer + size);
    std::free(buffer);
    return true;
}

}  // namespace lumora::internal
