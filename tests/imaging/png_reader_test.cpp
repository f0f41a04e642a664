// The PNG reader gives exactly OpenCV's pixels for every colour type, bit depth, interlacing
// and transparency chunk, and prints nothing for files libpng warns about.
#include "imaging/internal/png_reader.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "imaging/codec.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

// depth counts bits per sample, not per pixel. transparency asks for a tRNS chunk, which PNG does
// not allow for the two colour types that carry alpha, so no case may pair them.
struct PngCase {
    int colour;
    int depth;
    bool interlaced;
    bool transparency;
};

// The io pointer is the vector handed to png_set_write_fn. libpng delivers the file in many
// pieces, so each call has to append.
void appendBytes(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// A null flush callback would make libpng fall back to one that treats the io pointer as a FILE*,
// and here it is a vector.
void noFlush(png_structp) {}

// A 37 x 23 image of the case's kind with varied samples, written by libpng.
std::vector<std::uint8_t> makePng(const PngCase& c) {
    const int w = 37, h = 23;
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point. The failure is recorded without
    // stopping the test, and the caller gets an empty vector.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the case";
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, w, h, c.depth, c.colour,
                 c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // One palette entry for each index the depth can express: 2 at depth 1, 16 at depth 4. Capping
    // the shift at 8 keeps depth 16 at 256 entries, the most PNG permits.
    const int entries = 1 << std::min(c.depth, 8);
    std::vector<png_color> palette(static_cast<std::size_t>(std::min(entries, 256)));
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = {static_cast<png_byte>(i * 7), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 3)};
    std::vector<png_byte> alphas(palette.size());
    // The cast wraps modulo 256: alpha falls from 255 at entry 0 to 0 at entry 51, then restarts
    // at 251, so large palettes cover many alpha levels.
    for (std::size_t i = 0; i < alphas.size(); ++i) alphas[i] = static_cast<png_byte>(255 - i * 5);
    if (c.colour == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_color_16 key{};
    // A grey key of 1 is in range at every depth, even at one bit, where samples are 0 or 1.
    key.gray = 1;
    key.red = 10;
    key.green = 20;
    key.blue = 30;
    // Palette images take a table of alphas, the others a single colour that becomes transparent.
    // Both are passed and the count is 0 where no table applies.
    if (c.transparency)
        png_set_tRNS(png, info, alphas.data(), c.colour == PNG_COLOR_TYPE_PALETTE ? static_cast<int>(alphas.size()) : 0,
                     &key);
    png_write_info(png, info);
    const int channels = c.colour == PNG_COLOR_TYPE_GRAY || c.colour == PNG_COLOR_TYPE_PALETTE ? 1
                         : c.colour == PNG_COLOR_TYPE_GRAY_ALPHA                                 ? 2
                         : c.colour == PNG_COLOR_TYPE_RGB                                        ? 3
                                                                                                 : 4;
    // Samples are packed, so bits are rounded up to whole bytes: 37 one-bit pixels need (37 + 7) /
    // 8 = 5 bytes, 16-bit RGB needs 222.
    const std::size_t rowBytes = (static_cast<std::size_t>(w) * channels * c.depth + 7) / 8;
    std::vector<std::vector<png_byte>> rows(h, std::vector<png_byte>(rowBytes));
    for (int y = 0; y < h; ++y)
        for (std::size_t i = 0; i < rowBytes; ++i) rows[y][i] = static_cast<png_byte>((y * 31 + i * 17 + i * i) & 0xFF);
    // Adam7 goes over the image in seven passes, so png_write_image needs pointers to all rows at
    // once. They stay valid because rows is not resized afterwards.
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

TEST(PngReader, GivesOpenCvsPixelsForEveryKind) {
    std::vector<PngCase> cases;
    for (bool interlaced : {false, true})
        for (bool transparency : {false, true}) {
            for (int depth : {1, 2, 4, 8, 16}) cases.push_back({PNG_COLOR_TYPE_GRAY, depth, interlaced, transparency});
            for (int depth : {1, 2, 4, 8}) cases.push_back({PNG_COLOR_TYPE_PALETTE, depth, interlaced, transparency});
            for (int depth : {8, 16}) {
                cases.push_back({PNG_COLOR_TYPE_RGB, depth, interlaced, transparency});
                // Each pair of flags gives 11 cases, and the two without transparency add 4 alpha
                // cases each: 52 in all.
                if (!transparency) {
                    cases.push_back({PNG_COLOR_TYPE_GRAY_ALPHA, depth, interlaced, false});
                    cases.push_back({PNG_COLOR_TYPE_RGB_ALPHA, depth, interlaced, false});
                }
            }
        }
    for (const PngCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "colour " << c.colour << " depth " << c.depth << " interlaced "
                                        << c.interlaced << " tRNS " << c.transparency);
        const std::vector<std::uint8_t> bytes = makePng(c);
        const internal::PngPixels ours = internal::decodePng(bytes);
        ASSERT_TRUE(ours.problem.empty()) << ours.problem;
        // Without IMREAD_UNCHANGED OpenCV would reduce the image to 8-bit BGR, hiding differences
        // in alpha and 16-bit samples.
        const cv::Mat theirs = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
        // Type and size must stop the test on a mismatch, because cv::norm throws when its two
        // inputs differ in either.
        ASSERT_EQ(ours.pixels.type(), theirs.type());
        ASSERT_EQ(ours.pixels.size(), theirs.size());
        EXPECT_EQ(cv::norm(ours.pixels, theirs, cv::NORM_INF), 0);
    }
}

TEST(PngReader, FixturesAgreeAndWarningsStayQuiet) {
    for (const char* name : {"palette.png", "alpha.png", "deep16.png", "grey.png",
                             "service/tuning/chelsea.png"}) {
        const std::vector<std::uint8_t> bytes = test::readBytes(test::fixture(name));
        EXPECT_EQ(cv::norm(internal::decodePng(bytes).pixels, cv::imdecode(bytes, cv::IMREAD_UNCHANGED),
                           cv::NORM_INF),
                  0)
            << name;
    }
    // This photo carries a profile libpng warns about: the warning is not printed.
    test::TempDir dir;
    // Text still buffered belongs to the real stderr, so it is flushed before descriptor 2 is
    // redirected.
    std::fflush(stderr);
    const int saved = dup(2);
    FILE* sink = std::fopen((dir / "err").c_str(), "w");
    dup2(fileno(sink), 2);
    const Image image = readImageFile(test::fixture("service/tuning/chelsea.png"));
    // This flush must come before descriptor 2 is restored, or a buffered warning would miss the
    // file and the test would pass wrongly.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(sink);
    // Shows that the photo was really decoded; an empty log would prove nothing otherwise.
    EXPECT_GT(image.bitmap.cols, 0);
    EXPECT_TRUE(test::readBytes(dir / "err").empty());
}

TEST(PngReader, DamagedDataIsNamedNotPrinted) {
    std::vector<std::uint8_t> bytes = makePng({PNG_COLOR_TYPE_RGB, 8, false, false});
    ASSERT_GT(bytes.size(), 60u);
    // The IEND chunk takes 12 of these bytes, and the other 18 come off what precedes it.
    bytes.erase(bytes.end() - 30, bytes.end());  // IDAT cut short, no IEND
    const internal::PngPixels cut = internal::decodePng(bytes);
    EXPECT_FALSE(cut.problem.empty());
    EXPECT_TRUE(cut.pixels.empty());
    // The same damage surfaces in two ways: decodePng fills problem and returns no pixels, while
    // decodeImage throws.
    EXPECT_THROW(decodeImage(bytes, "cut.png"), ImageError);
}

}  // namespace
}  // namespace lumora
