// Reading requests strictly: base64, the JSON member, and the photo's header.
#include "service/request_reader.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "tests/service/service_test_support.hpp"

namespace lumora::service {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Base64Strict, RoundTripsEveryLengthRemainder) {
    // Lengths 0 to 7 meet each remainder modulo 3 at least twice, and so no padding, one "=" and
    // two.
    for (std::size_t n = 0; n < 8; ++n) {
        std::vector<std::uint8_t> data(n);
        // Falls from 250 to 28 at i = 6, so the values are distinct and none wraps round.
        for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(250 - 37 * i);
        const std::string text = encodeBase64(data);
        EXPECT_EQ(text.size() % 4, 0u);
        const auto back = decodeBase64Strict(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, data);
    }
}

// A decoder that skipped unknown characters or mended the padding would pass the good rows and
// fail the refused ones.
TEST(Base64Strict, AcceptsLineBreaksAnywhereAndRefusesEverythingElse) {
    struct Case {
        const char* text;
        const char* decoded;  // nullptr: refused
    };
    const Case cases[] = {
        {"aGVsbG8=", "hello"},
        {"aGVs\r\nbG8=", "hello"},
        {"aG\nVsbG8=\r\n", "hello"},
        {"aGVsbA==", "hell"},
        {"", ""},
        {"aGVsbG8", nullptr},     // padding missing
        {"aGVsbG8==", nullptr},   // too much padding
        {"aGVs=bG8", nullptr},    // text after padding
        {"aGVs bG8=", nullptr},   // spaces are not line breaks
        {"aGVs\"bG8=", nullptr},  // quotes
        {"aGVsbG9=", nullptr},    // stray bits in the last symbol
        {"a===", nullptr},
        {"aGVsbG8-", nullptr},    // URL-safe alphabet
    };
    for (const Case& c : cases) {
        const auto got = decodeBase64Strict(c.text);
        // The null pointer, not the empty string, marks a refusal: empty text decodes successfully
        // to no bytes.
        if (c.decoded) {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(std::string(got->begin(), got->end()), c.decoded) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
    }
}

// Covers broken JSON, JSON that is no object, a missing or misnamed member, a member that is not
// text, and text that is not base64. An empty photo is refused here too, although the decoder
// itself accepts empty text.
TEST(ReadImageMember, RefusesWhatIsNotTheProtocolWith400) {
    const char* bodies[] = {
        "",  "{",  "[\"aGVsbG8=\"]", "\"aGVsbG8=\"", "{}", "{\"image\":\"aGVsbG8=\"}",
        "{\"image_val\":5}", "{\"image_val\":null}", "{\"image_val\":[\"aGVsbG8=\"]}",
        "{\"image_val\":\"@@@@\"}", "{\"image_val\":\"\"}", "{\"image_val\":\"aGVsbG8=\"",
    };
    for (const char* body : bodies) {
        try {
            (void)readImageMember(body);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // below and fails the test as well.
            ADD_FAILURE() << "accepted: " << body;
        } catch (const RequestError& e) {
            EXPECT_EQ(e.status(), 400) << body;
            EXPECT_FALSE(std::string(e.what()).empty());
        }
    }
}

TEST(ReadImageMember, ReadsTheClientsEscapedLineBreaksAndSlashes) {
    // As the client writes it: 64-character lines joined by "\r\n", "/" written as "\/".
    std::vector<std::uint8_t> data(200);
    // The first byte is 255, whose upper six bits are 63, the symbol "/"; so the text is sure to
    // hold a slash to escape.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 255);
    std::string plain = encodeBase64(data);
    ASSERT_NE(plain.find('/'), std::string::npos) << "the data should need a slash";
    std::string escaped;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // These are the four characters backslash, r, backslash, n, which the JSON parser turns
        // into a real line break. 200 bytes make 268 symbols, so breaks come before symbols 64,
        // 128, 192 and 256.
        if (i > 0 && i % 64 == 0) escaped += "\\r\\n";
        escaped += plain[i] == '/' ? std::string("\\/") : std::string(1, plain[i]);
    }
    EXPECT_EQ(readImageMember("{\"image_val\":\"" + escaped + "\"}"), data);
    EXPECT_EQ(readImageMember("{\"image_val\":\"" + plain + "\"}"), data);
}

std::vector<std::uint8_t> png(int w, int h) {
    std::vector<std::uint8_t> out;
    // cv::Mat takes rows before columns, hence h before w.
    cv::imencode(".png", cv::Mat(h, w, CV_8UC3, cv::Scalar(10, 20, 30)), out);
    return out;
}

// A real JPEG whose frame header is rewritten to claim another size.
std::vector<std::uint8_t> jpegClaiming(int w, int h, bool strayByte) {
    auto bytes = test::jpegFile(cv::Mat(16, 16, CV_8UC3, cv::Scalar(90, 60, 30)));
    // Starts after the two-byte start marker, and the bound keeps the fields up to i + 8 inside
    // the file.
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
        // FF C0 opens a baseline frame header. Two length bytes and one precision byte follow,
        // then height and width, each with its high byte first: 30000 is 0x7530, written as 0x75,
        // 0x30.
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = static_cast<std::uint8_t>(h >> 8);
            bytes[i + 6] = static_cast<std::uint8_t>(h);
            bytes[i + 7] = static_cast<std::uint8_t>(w >> 8);
            bytes[i + 8] = static_cast<std::uint8_t>(w);
            // Inserted last, since it moves the marker and the fields just written along by one. A
            // reader has to find the marker without relying on exact segment ends.
            if (strayByte) bytes.insert(bytes.begin() + static_cast<long>(i), 0x00);
            return bytes;
        }
    }
    ADD_FAILURE() << "no baseline frame header";
    return bytes;
}

// The IHDR chunk's CRC made right again after its fields were rewritten, as a hostile file
// would have it.
void fixHeaderCrc(std::vector<std::uint8_t>& png) {
    std::uint32_t c = 0xffffffffu;
    // The check sum covers the chunk's type and its 13 data bytes, 12 to 28, but not the length
    // before them. The file must hold at least 33 bytes with IHDR as its first chunk.
    for (std::size_t i = 12; i < 29; ++i) {
        c ^= png[i];
        // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
        // applied without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    c = ~c;
    // PNG stores the sum with its high byte first, in bytes 29 to 32.
    for (int k = 0; k < 4; ++k) png[29 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(c >> (24 - 8 * k));
}

TEST(ReadPhotoHeader, ReadsSizesAndRefusesByHeaderBeforeDecoding) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int status;  // 0: accepted
        std::uint32_t width, height;
    };
    std::vector<std::uint8_t> hugePng = png(4, 3);
    // The width starts at byte 16 and the height at byte 20. 0x000186A0 is 100000, and the
    // product, 10^10, does not fit in 32 bits.
    for (int at : {16, 20}) {  // 100000 x 100000
        hugePng[static_cast<std::size_t>(at)] = 0x00;
        hugePng[static_cast<std::size_t>(at + 1)] = 0x01;
        hugePng[static_cast<std::size_t>(at + 2)] = 0x86;
        hugePng[static_cast<std::size_t>(at + 3)] = 0xA0;
    }
    std::vector<std::uint8_t> overflowPng = png(4, 3);
    // Each side becomes 0x7F7F7F7F = 2139062143, still below PNG's limit of 2^31 - 1, so the pixel
    // count is what has to refuse it.
    for (int i = 16; i < 24; ++i) overflowPng[static_cast<std::size_t>(i)] = 0x7F;
    std::vector<std::uint8_t> zeroPng = png(4, 3);
    for (int i = 16; i < 20; ++i) zeroPng[static_cast<std::size_t>(i)] = 0;
    // Copied before the loop below mends the sums, so this one keeps the sum of the 4 x 3 header
    // and fails on that, not on its size.
    std::vector<std::uint8_t> badCrcPng = hugePng;
    for (auto* p : {&hugePng, &overflowPng, &zeroPng}) fixHeaderCrc(*p);
    // 30 rows by 41 columns: unequal sides show up a swap of width and height.
    const auto jpeg = test::jpegFile(cv::Mat(30, 41, CV_8UC3, cv::Scalar::all(128)));
    const auto smallPng = png(2, 2);
    const std::vector<Case> cases = {
        {"jpeg", jpeg, 0, 41, 30},
        {"png", png(7, 5), 0, 7, 5},
        {"png claiming 100000 x 100000", hugePng, 413, 0, 0},
        {"png claiming 2^31-ish sides", overflowPng, 413, 0, 0},
        {"png with a zero side", zeroPng, 400, 0, 0},
        {"png whose header fails its check sum", badCrcPng, 400, 0, 0},
        {"jpeg claiming 30000 x 30000", jpegClaiming(30000, 30000, false), 413, 0, 0},
        {"same with a stray byte before the marker", jpegClaiming(30000, 30000, true), 413, 0, 0},
        {"jpeg cut inside its header", {jpeg.begin(), jpeg.begin() + 40}, 400, 0, 0},
        {"gif", bytesOf("GIF89a\x01\x00\x01\x00\x80\x00\x00"), 400, 0, 0},
        {"text", bytesOf("hello world"), 400, 0, 0},
        {"png signature only", {smallPng.begin(), smallPng.begin() + 8}, 400, 0, 0},
        {"two bytes", {0xFF, 0xD8}, 400, 0, 0},
    };
    for (const Case& c : cases) {
        try {
            // The claimed 30000 x 30000 is 900 million pixels against a limit of 25 million, while
            // the file itself is tiny; only its header can give that away.
            const PhotoHeader h = readPhotoHeader(c.bytes, 25'000'000);
            EXPECT_EQ(c.status, 0) << c.what;
            EXPECT_EQ(h.width, c.width) << c.what;
            EXPECT_EQ(h.height, c.height) << c.what;
        } catch (const RequestError& e) {
            // Accepted cases hold status 0, so an unexpected refusal fails here too.
            EXPECT_EQ(e.status(), c.status) << c.what << ": " << e.what();
        }
    }
}

TEST(ReadPhotoHeader, TheLimitIsInclusive) {
    // 10 x 10 is exactly the limit of 100 and passes; 10 x 11 = 110 does not.
    EXPECT_NO_THROW((void)readPhotoHeader(png(10, 10), 100));
    EXPECT_THROW((void)readPhotoHeader(png(10, 11), 100), RequestError);
}

}  // namespace
}  // namespace lumora::service
