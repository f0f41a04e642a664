// Files made to hurt the decoder: other formats, damaged JPEG data, headers that claim more
// pixels than there is memory for, size fields at their limits. Each must be refused with an
// error naming the file, before any large allocation, without ending the process; valid odd
// files (OS/2 bitmaps) still decode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/codec.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void putBE(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void putLE(Bytes& b, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A PNG signature and an IHDR chunk with a correct CRC: only the size is wrong.
Bytes pngClaiming(std::uint32_t w, std::uint32_t h) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    putBE(b, 13);
    const std::size_t chunk = b.size();
    b.insert(b.end(), {'I', 'H', 'D', 'R'});
    putBE(b, w);
    putBE(b, h);
    b.insert(b.end(), {8, 2, 0, 0, 0});
    putBE(b, crc32(b.data() + chunk, b.size() - chunk));
    return b;
}

// Offset of the first SOF0/SOF2 segment's height field.
std::size_t sofSizeAt(const Bytes& jpeg) {
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) return i + 5;
    return 0;
}

Bytes jpegClaiming(Bytes jpeg, int w, int h) {
    const std::size_t at = sofSizeAt(jpeg);
    jpeg[at] = static_cast<std::uint8_t>(h >> 8);
    jpeg[at + 1] = static_cast<std::uint8_t>(h);
    jpeg[at + 2] = static_cast<std::uint8_t>(w >> 8);
    jpeg[at + 3] = static_cast<std::uint8_t>(w);
    return jpeg;
}

// A little-endian TIFF directory for an uncompressed RGB image of w x h with one strip.
Bytes tiffClaiming(std::uint32_t w, std::uint32_t h) {
    Bytes b = {'I', 'I', 42, 0};
    putLE(b, 8, 4);
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    const Entry entries[] = {{256, 4, 1, w},   {257, 4, 1, h},      {258, 3, 1, 8},
                             {259, 3, 1, 1},   {262, 3, 1, 2},      {273, 4, 1, 200},
                             {277, 3, 1, 3},   {278, 4, 1, h},      {279, 4, 1, 3 * w}};
    putLE(b, sizeof entries / sizeof entries[0], 2);
    for (const Entry& e : entries) {
        putLE(b, e.tag, 2);
        putLE(b, e.type, 2);
        putLE(b, e.count, 4);
        putLE(b, e.value, 4);
    }
    putLE(b, 0, 4);
    b.resize(240, 0);
    return b;
}

// A valid OS/2 1.x bitmap: 16-bit sizes in a 12-byte core header, 24 bits per pixel.
Bytes os2Bitmap(int w, int h) {
    const int row = (w * 3 + 3) / 4 * 4;
    Bytes b = {'B', 'M'};
    putLE(b, static_cast<std::uint32_t>(26 + row * h), 4);
    putLE(b, 0, 4);
    putLE(b, 26, 4);
    putLE(b, 12, 4);
    putLE(b, static_cast<std::uint32_t>(w), 2);
    putLE(b, static_cast<std::uint32_t>(h), 2);
    putLE(b, 1, 2);
    putLE(b, 24, 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < row; ++x) b.push_back(static_cast<std::uint8_t>(x < w * 3 ? 90 : 0));
    return b;
}

// 128 bytes of preamble, "DICM" and a few data elements: what other readers take for a
// medical image.
Bytes dicomLike() {
    Bytes b(128, 0);
    b.insert(b.end(), {'D', 'I', 'C', 'M', 2, 0, 0x10, 0, 'U', 'I', 0x14, 0});
    b.resize(165, 0x31);
    return b;
}

struct Hostile {
    const char* name;
    Bytes bytes;
    const char* says;
};

std::vector<Hostile> hostileFiles() {
    const Bytes jpeg = test::readBytes(test::fixture("editor/astronaut_200.jpg"));
    Bytes cutWithEnd(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * 2 / 3));
    cutWithEnd.insert(cutWithEnd.end(), {0xFF, 0xD9});
    Bytes strayBomb = jpegClaiming(jpeg, 30000, 30000);
    strayBomb.insert(strayBomb.begin() + static_cast<long>(sofSizeAt(strayBomb) - 5), 0x00);
    return {
        {"dicom.jpg", dicomLike(), "not a readable image"},
        {"pixmap.png", {'P', '6', '\n', '2', ' ', '2', '\n', '2', '5', '5', '\n', 1, 2, 3, 4, 5,
                        6, 7, 8, 9, 10, 11, 12},
         "not a readable image"},
        {"taller.jpg", jpegClaiming(jpeg, 200, 900), "damaged or incomplete"},
        {"cut-with-end.jpg", cutWithEnd, "damaged or incomplete"},
        {"cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)),
         "damaged or incomplete"},
        {"bomb.jpg", jpegClaiming(jpeg, 30000, 30000), "too large"},
        {"stray-bomb.jpg", strayBomb, "astronaut"},  // refused either way; see the test
        {"huge.png", pngClaiming(100000, 100000), "too large"},
        {"limits.png", pngClaiming(0xffffffffu, 0xffffffffu), "not a readable image"},
        {"bomb.tif", tiffClaiming(20000, 20000), "too large"},
        {"garbage.webp", {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'},
         "not a readable image"},
        {"short.bmp", {'B', 'M', 1, 2, 3}, "not a readable image"},
    };
}

TEST(HostileInput, RefusedWithTheFileNamedAndNothingPrinted) {
    test::TempDir dir;
    for (const Hostile& h : hostileFiles()) {
        const fs::path p = dir / h.name;
        test::writeBytes(p, h.bytes);
        // Library messages must not reach the terminal: stderr is caught while decoding.
        std::fflush(stderr);
        const int saved = dup(2);
        const fs::path caught = dir / "stderr.txt";
        FILE* sink = std::fopen(caught.c_str(), "w");
        dup2(fileno(sink), 2);
        std::string message;
        try {
            readImageFile(p);
        } catch (const ImageError& e) {
            message = e.what();
        }
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::fclose(sink);
        ASSERT_FALSE(message.empty()) << h.name << " was accepted";
        EXPECT_NE(message.find(p.string()), std::string::npos) << message;
        if (std::string(h.name) == "stray-bomb.jpg")
            EXPECT_TRUE(message.find("too large") != std::string::npos ||
                        message.find("damaged") != std::string::npos)
                << message;
        else
            EXPECT_NE(message.find(h.says), std::string::npos) << message;
        EXPECT_TRUE(test::readBytes(caught).empty())
            << h.name << " printed: " << std::string(test::readBytes(caught).begin(), test::readBytes(caught).end());
    }
}

TEST(HostileInput, Os2BitmapsKeepTheirSixteenBitSizes) {
    test::TempDir dir;
    test::writeBytes(dir / "os2.bmp", os2Bitmap(100, 100));
    const Image image = readImageFile(dir / "os2.bmp");
    EXPECT_EQ(image.bitmap.cols, 100);
    EXPECT_EQ(image.bitmap.rows, 100);
}

TEST(HostileInput, StrictJpegGivesOpenCvsPixels) {
    for (const char* name : {"chelsea_o1.jpg", "chelsea_o6.jpg", "editor/astronaut_200.jpg",
                             "service/report/rocket.jpg"}) {
        const Bytes bytes = test::readBytes(test::fixture(name));
        const cv::Mat theirs = cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        cv::Mat ours;
        cv::cvtColor(decodeImage(bytes, name).bitmap, ours, cv::COLOR_RGBA2BGR);
        ASSERT_EQ(ours.size(), theirs.size()) << name;
        EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0) << name;
    }
    // Grey JPEGs stay grey.
    cv::Mat grey(40, 30, CV_8UC1);
    cv::randu(grey, 0, 255);
    std::vector<std::uint8_t> encoded;
    cv::imencode(".jpg", grey, encoded);
    const Image decoded = decodeImage(encoded, "grey.jpg");
    EXPECT_EQ(decoded.bitmap.channels(), 1);
    EXPECT_EQ(cv::norm(decoded.bitmap, cv::imdecode(encoded, cv::IMREAD_UNCHANGED), cv::NORM_INF), 0);
}

}  // namespace
}  // namespace lumora
