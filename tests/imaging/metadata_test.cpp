// Metadata and colour profile through decode and encode: camera JPEGs built with Exiv2, every
// orientation, JPEG and PNG outputs, photos without a profile, damaged metadata blocks.
#include "imaging/metadata.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/codec.hpp"
#include "imaging/internal/codec_extras.hpp"
#include "imaging/matrix_bridge.hpp"
#include "imaging/stored_format.hpp"
#include "tests/support/camera_photo.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The sides differ so that a missed quarter turn shows in the size alone: orientation 6 turns 48 x
// 32 into 32 x 48.
constexpr int kStoredWidth = 48;
constexpr int kStoredHeight = 32;
// Two passes of JPEG at quality 100 with full-resolution chroma.
constexpr double kJpegTolerance = 6.0;

// The orientation is applied before the alpha channel is dropped, so results can be compared with
// referenceUpright() pixel by pixel. The bitmap must have four channels; cvtColor throws on a grey
// one.
cv::Mat uprightRgb(const Image& img) {
    cv::Mat rgb;
    cv::cvtColor(normalizedImage(img).bitmap, rgb, cv::COLOR_RGBA2RGB);
    return rgb;
}

// OpenCV's reader turns the pixels by the tag itself: an independent reference.
cv::Mat referenceUpright(const Bytes& file) {
    // IMREAD_COLOR on its own applies the EXIF orientation. With IMREAD_IGNORE_ORIENTATION added,
    // the pixels would come back as stored and could no longer serve as the upright reference.
    cv::Mat bgr = cv::imdecode(file, cv::IMREAD_COLOR), rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

// The length comes from strlen, so the marker cannot hold a zero byte; find() below takes a length
// for those. A match anywhere in the file counts, not just at the start of a segment or chunk.
bool contains(const Bytes& file, const char* marker) {
    const std::size_t n = std::strlen(marker);
    return std::search(file.begin(), file.end(), marker, marker + n) != file.end();
}

Bytes cameraPhoto(int orientation, bool withProfile) {
    const Bytes profile = withProfile ? test::wideGamutProfile() : Bytes{};
    if (withProfile) {
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void. If the profile is missing, the failure is recorded and the photo is still
        // built, with an empty profile.
        EXPECT_FALSE(profile.empty()) << "missing " << test::kWideGamutProfile;
    }
    return test::cameraJpeg(test::asymmetricPattern(kStoredWidth, kStoredHeight), orientation,
                            profile);
}

Bytes encodeKeeping(const Image& img, ImageFormat format) {
    // get() only lends the metadata, which img keeps alive during the call. It is null when the
    // image has none.
    return encodeImage(img, format, img.metadata.get());
}

// ---- routes: decode, encode, and again --------------------------------------------------------

struct Route {
    const char* name;
    // Output formats in the order they are written. The list must not be empty, since the test
    // calls back() on it to learn the format of the final file.
    std::vector<ImageFormat> hops;
    bool withProfile;
};

// GoogleTest finds this overload through the namespace of Route and prints the name in place of
// the raw bytes of the struct.
void PrintTo(const Route& r, std::ostream* os) {
    *os << r.name;
}

class CameraPhotoRoutes : public ::testing::TestWithParam<Route> {};

TEST_P(CameraPhotoRoutes, KeepEveryTagAndTheProfileWithUprightPixelsAndOrientation1) {
    const Route& route = GetParam();
    const Bytes source = cameraPhoto(6, route.withProfile);
    Bytes file = source;
    // Each round decodes what the round before wrote, so a tag dropped at any hop is missing at
    // the end, and JPEG losses add up.
    for (ImageFormat format : route.hops) {
        const Image img = decodeImage(file, route.name);
        ASSERT_TRUE(img.metadata) << "the decoder read no metadata";
        file = encodeKeeping(img, format);
    }
    const bool lastIsPng = route.hops.back() == ImageFormat::Png;
    ASSERT_EQ(sniffFormat(file), lastIsPng ? StoredFormat::Png : StoredFormat::Jpeg);

    test::expectCameraMetadata(file, route.withProfile, route.name);
    const test::ReadBack r = test::readBack(file);
    // The pixels have been turned, so both copies of the orientation must say 1, or a viewer would
    // turn them a second time. The EXIF dimensions follow the turned pixels: the stored height,
    // 32, becomes the width.
    EXPECT_EQ(r.first("Exif.Image.Orientation"), "1");
    EXPECT_EQ(r.first("Xmp.tiff.Orientation"), "1");
    EXPECT_EQ(r.first("Exif.Photo.PixelXDimension"), std::to_string(kStoredHeight));
    EXPECT_EQ(r.first("Exif.Photo.PixelYDimension"), std::to_string(kStoredWidth));
    if (!route.withProfile) {
        // JPEG marks an embedded profile with ICC_PROFILE and PNG with an iCCP chunk. Looking for
        // both covers whichever format the route ends in.
        EXPECT_FALSE(contains(file, "ICC_PROFILE"));
        EXPECT_FALSE(contains(file, "iCCP"));
    }
    // The format's own resolution field agrees with the EXIF one.
    const internal::CodecExtras extras =
        lastIsPng ? internal::readPngExtras(file) : internal::readJpegExtras(file);
    ASSERT_TRUE(extras.resolution) << "no JFIF density / pHYs";
    // A value not given per inch is taken as per centimetre. PNG stores whole pixels per metre, so
    // 300 per inch becomes 11811 per metre, or 118.11 * 2.54 = 299.9994 on the way back; the
    // tolerance of 0.5 absorbs this.
    const double perInch = extras.resolution->unit == Resolution::Unit::Inch
                               ? extras.resolution->x
                               : extras.resolution->x * 2.54;
    EXPECT_NEAR(perInch, 300.0, 0.5);
    EXPECT_EQ(extras.iccProfile, route.withProfile ? test::wideGamutProfile() : Bytes{});

    const Image out = decodeImage(file, "output");
    EXPECT_EQ(out.orientation, Orientation::Up);
    // The reference is made from the camera file, not from the output, so an error in the encoder
    // cannot hide in both sides of the comparison.
    const cv::Mat reference = referenceUpright(source);
    ASSERT_EQ(uprightRgb(out).size(), reference.size()) << "not turned upright";
    // One JPEG hop anywhere brings in the tolerance. With PNG hops alone, the pixels must equal
    // OpenCV's own decode of the source exactly.
    const bool lossless = std::all_of(route.hops.begin(), route.hops.end(),
                                      [](ImageFormat f) { return f == ImageFormat::Png; });
    EXPECT_LE(test::maxAbsDiff(uprightRgb(out), reference), lossless ? 0.0 : kJpegTolerance);
}

// The last argument turns each route's name into part of the test name, so names must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    JpegAndPng, CameraPhotoRoutes,
    ::testing::Values(Route{"ToJpeg", {ImageFormat::Jpeg}, true},
                      Route{"ToPng", {ImageFormat::Png}, true},
                      Route{"ToPngThenJpeg", {ImageFormat::Png, ImageFormat::Jpeg}, true},
                      Route{"ToJpegThenPng", {ImageFormat::Jpeg, ImageFormat::Png}, true},
                      Route{"NoProfileToJpeg", {ImageFormat::Jpeg}, false},
                      Route{"NoProfileToPng", {ImageFormat::Png}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- every orientation ------------------------------------------------------------------------

class EveryOrientation : public ::testing::TestWithParam<int> {};

// Each orientation is encoded from two inputs, the photo as decoded and its upright redraw, and
// into both formats. All four files must show the same upright picture and carry the tag 1.
TEST_P(EveryOrientation, IsAppliedToThePixelsAndResetTo1) {
    const int o = GetParam();
    const Bytes source = cameraPhoto(o, true);
    const Image img = decodeImage(source, "camera photo");
    // The values of Orientation are the EXIF numbers themselves, so the cast needs no table.
    ASSERT_EQ(static_cast<int>(img.orientation), o);
    const cv::Mat reference = referenceUpright(source);
    // The decoder leaves the pixels as they lie in the file and only records the orientation. This
    // copy skips the turn on purpose, to show later that the output differs from it.
    const cv::Mat stored = [&] {
        cv::Mat rgb;
        cv::cvtColor(img.bitmap, rgb, cv::COLOR_RGBA2RGB);
        return rgb;
    }();
    // The pipeline hands over an upright redraw; the decoded photo itself must do as well.
    for (const Image& input : {img, normalizedImage(img)}) {
        for (ImageFormat format : {ImageFormat::Jpeg, ImageFormat::Png}) {
            const bool png = format == ImageFormat::Png;
            // Both inputs get the photo's metadata, but the turn has to follow the input's own
            // orientation: turning the upright redraw by the photo's value would rotate it twice.
            const Bytes file = encodeImage(input, format, img.metadata.get());
            EXPECT_EQ(test::readBack(file).first("Exif.Image.Orientation"), "1")
                << "orientation " << o << (png ? " to PNG" : " to JPEG");
            const Image out = decodeImage(file, "output");
            EXPECT_EQ(out.orientation, Orientation::Up);
            const cv::Mat got = uprightRgb(out);
            ASSERT_EQ(got.size(), reference.size()) << "orientation " << o;
            EXPECT_LE(test::maxAbsDiff(got, reference), png ? 0.0 : kJpegTolerance)
                << "orientation " << o << (png ? " to PNG" : " to JPEG");
            // Orientations 5 to 8 swap the sides, so the size check above already catches a
            // missing turn. For 2 to 4 the size stays the same, and only the asymmetric pattern
            // tells a turned picture from a stored one. Orientation 1 is left out because there
            // the two are equal.
            if (o != 1 && got.size() == stored.size()) {
                EXPECT_GT(test::maxAbsDiff(got, stored), 50.0) << "written as stored";
            }
        }
    }
}
// The end of Range is exclusive, so this runs 1 to 8.
INSTANTIATE_TEST_SUITE_P(OneToEight, EveryOrientation, ::testing::Range(1, 9));

// ---- what is carried, and where it is not written ---------------------------------------------

TEST(PhotoMetadata, RedrawsOfThePhotoCarryItAndEncodersWriteItOnlyWhenAsked) {
    const Image img = decodeImage(cameraPhoto(6, true), "camera photo");
    ASSERT_TRUE(img.metadata);
    // These comparisons are between pointers: a redraw shares the photo's metadata object and does
    // not hold an equal copy.
    EXPECT_EQ(normalizedImage(img).metadata, img.metadata);
    EXPECT_EQ(imageWithImage(img, {10, 15}).metadata, img.metadata);
    EXPECT_EQ(dupImg(img).metadata, img.metadata);
    EXPECT_EQ(jpegCopy(img).metadata, img.metadata);
    EXPECT_EQ(img.metadata->iccProfile, test::wideGamutProfile());
    ASSERT_TRUE(img.metadata->resolution);
    EXPECT_EQ(*img.metadata->resolution, (Resolution{300.0, 300.0, Resolution::Unit::Inch}));

    // Bytes encoded without being handed metadata (an upload to the service) stay bare.
    for (const Bytes& bare : {encodeJpeg(img), encodePng(img)}) {
        const test::ReadBack r = test::readBack(bare);
        EXPECT_TRUE(r.first("Exif.GPSInfo.GPSLatitude").empty());
        EXPECT_TRUE(r.first("Exif.Image.Make").empty());
        EXPECT_TRUE(r.iccProfile.empty());
    }
}

TEST(PhotoMetadata, AnEffectResultIsWrittenWithTheSourceFileMetadata) {
    test::TempDir dir;
    const Bytes source = cameraPhoto(6, true);
    test::writeBytes(dir / "camera.jpg", source);
    // An effect makes a new upright image; it knows nothing of the file it came from.
    const Image result = MatToUIImage(referenceUpright(source));
    ASSERT_FALSE(result.metadata);
    for (const char* name : {"out.jpg", "out.png"}) {
        // The result is already upright while the camera file says 6. The tags are taken from that
        // file, but the orientation must be written as 1 to match the result's pixels.
        writeImageFileKeepingMetadata(dir / name, result, dir / "camera.jpg");
        const Bytes file = test::readBytes(dir / name);
        test::expectCameraMetadata(file, true, name);
        EXPECT_EQ(test::readBack(file).first("Exif.Image.Orientation"), "1");
    }
    // A source that cannot be read costs the metadata, not the file.
    writeImageFileKeepingMetadata(dir / "alone.jpg", result, dir / "missing.jpg");
    const Image alone = readImageFile(dir / "alone.jpg");
    EXPECT_FALSE(alone.metadata);
    // A width of 32 shows that the upright pixels were saved although no metadata could be read.
    EXPECT_EQ(alone.pixelWidth(), kStoredHeight);
}

TEST(PhotoMetadata, AProfileForOtherPixelsIsLeftOutAndTheTagsStay) {
    const Image colour = decodeImage(cameraPhoto(1, true), "camera photo");
    ASSERT_TRUE(colour.metadata);
    // A grey image written with the RGB photo's metadata (a mask, say).
    Image grey;
    grey.bitmap = cv::Mat(20, 30, CV_8UC1, cv::Scalar(90));
    grey.colorModel = ColorModel::Gray;
    for (ImageFormat format : {ImageFormat::Jpeg, ImageFormat::Png}) {
        // The profile describes RGB values and has no meaning for one channel, so the encoder
        // drops it. The other tags do not depend on the pixel layout and are kept.
        const test::ReadBack r = test::readBack(encodeImage(grey, format, colour.metadata.get()));
        EXPECT_TRUE(r.iccProfile.empty()) << "an RGB profile on grey pixels";
        EXPECT_EQ(r.first("Exif.Image.Make"), "Lumora Test Optics");
    }
}

// Having no metadata takes two forms: the reader returns an empty object, while a decoded image
// holds a null pointer, which is what callers test for.
TEST(PhotoMetadata, AnUntaggedPlainFileHasNone) {
    Bytes plain;
    cv::imencode(".png", test::asymmetricPattern(8, 8), plain);
    EXPECT_TRUE(readPhotoMetadata(plain).empty());
    EXPECT_FALSE(decodeImage(plain).metadata);
}

// ---- damaged metadata never fails the decode ----------------------------------------------------

std::size_t find(const Bytes& b, const char* marker, std::size_t n) {
    const auto it = std::search(b.begin(), b.end(), marker, marker + n);
    // A missing marker gives b.size(), not an error. The damage functions below add offsets to the
    // result and index with it, so they need the marker to be present.
    return it == b.end() ? b.size() : static_cast<std::size_t>(it - b.begin());
}

// Overwrites four bytes in place, highest byte first, so the file keeps its length and later
// segments stay where they are.
void putBE32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

struct Damage {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing. Each one edits
    // the file in place.
    void (*apply)(Bytes&);
    bool exifSurvives;  // otherwise the XMP and IPTC blocks must
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

class DamagedMetadata : public ::testing::TestWithParam<Damage> {};

// A broken block may cost its own contents, but not the picture or the blocks beside it. The
// damaged file must decode, save in both formats and decode again, with the metadata that was not
// hit still there.
TEST_P(DamagedMetadata, DecodesTheImageAndStillSaves) {
    const Damage& d = GetParam();
    Bytes file = cameraPhoto(6, true);
    d.apply(file);
    Image img;
    ASSERT_NO_THROW(img = decodeImage(file, d.name));
    // The stored size is expected in all cases, whether or not the orientation could still be
    // read, because decoding does not turn the pixels.
    EXPECT_EQ(img.pixelWidth(), kStoredWidth);
    EXPECT_EQ(img.pixelHeight(), kStoredHeight);
    const PhotoMetadata none;
    // The decoder may have kept nothing, in which case the pointer is null; the encoder then gets
    // an empty record.
    const PhotoMetadata* kept = img.metadata ? img.metadata.get() : &none;
    for (ImageFormat format : {ImageFormat::Jpeg, ImageFormat::Png}) {
        Bytes out;
        ASSERT_NO_THROW(out = encodeImage(img, format, kept)) << d.name;
        ASSERT_NO_THROW((void)decodeImage(out, "output")) << d.name;
        const test::ReadBack r = test::readBack(out);
        // If the EXIF block was hit, XMP and IPTC must come through; if another block was hit,
        // EXIF must.
        if (d.exifSurvives) {
            EXPECT_EQ(r.first("Exif.Image.Make"), "Lumora Test Optics") << d.name;
        } else {
            EXPECT_EQ(r.first("Xmp.dc.creator"), "Ada Example") << d.name;
            EXPECT_EQ(r.first("Iptc.Application2.Keywords"), "harbour") << d.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, DamagedMetadata,
    ::testing::Values(Damage{"IfdOffsetPastTheEnd",
                             [](Bytes& b) {
                                 // The TIFF header starts right after the six marker bytes. Its
                                 // bytes 4 to 7 hold the offset of the first directory, counted
                                 // from the header's start.
                                 const std::size_t tiff = find(b, "Exif\0\0", 6) + 6;
                                 // Works for either byte order: read from the low end, the same
                                 // four bytes give 0xf0ffff7f, which is also far past the end.
                                 putBE32(b, tiff + 4, 0x7ffffff0u);
                             },
                             false},
                      Damage{"IfdEntryCountHuge",
                             [](Bytes& b) {
                                 const std::size_t tiff = find(b, "Exif\0\0", 6) + 6;
                                 // The header opens with MM for big-endian or II for
                                 // little-endian, and the directory offset has to be read in that
                                 // order to find the entry count.
                                 const bool big = b[tiff] == 'M';
                                 const std::uint32_t ifd =
                                     big ? (b[tiff + 4] << 24) | (b[tiff + 5] << 16) |
                                               (b[tiff + 6] << 8) | b[tiff + 7]
                                         : (b[tiff + 7] << 24) | (b[tiff + 6] << 16) |
                                               (b[tiff + 5] << 8) | b[tiff + 4];
                                 // The directory begins with its two-byte entry count, and 0xffff
                                 // reads the same in both byte orders. At 12 bytes an entry, 65535
                                 // entries need 786420 bytes, more than a JPEG segment can hold.
                                 b[tiff + ifd] = 0xff;
                                 b[tiff + ifd + 1] = 0xff;
                             },
                             false},
                      Damage{"ExifCutShort",
                             [](Bytes& b) {
                                 // The APP1 segment ends after the TIFF header: IFD0 lies outside
                                 // it.
                                 const std::size_t app1 = find(b, "Exif\0\0", 6) - 4;
                                 // The segment length counts its own two bytes but not the marker
                                 // before it, so the segment ends at app1 + 2 + len.
                                 const std::size_t len = (b[app1 + 2] << 8) | b[app1 + 3];
                                 // What remains is 16 bytes: 2 of length, 6 of Exif marker and 8
                                 // of TIFF header. The length is rewritten to match, so the next
                                 // segment is still found and only the EXIF content is broken.
                                 b.erase(b.begin() + app1 + 2 + 16, b.begin() + app1 + 2 + len);
                                 b[app1 + 2] = 0;
                                 b[app1 + 3] = 16;
                             },
                             false},
                      Damage{"ProfileChunkNumberedWrong",
                             [](Bytes& b) { b[find(b, "ICC_PROFILE", 12) + 12] = 7; }, true},
                      Damage{"XmpNotXml",
                             [](Bytes& b) {
                                 const std::size_t at = find(b, "<x:xmpmeta", 10);
                                 // Overwriting 40 bytes without changing the count leaves the
                                 // segment length valid, so the damage stays inside the XML.
                                 std::fill_n(b.begin() + at, 40, static_cast<std::uint8_t>('<'));
                             },
                             true},
                      Damage{"IptcLengthHuge",
                             [](Bytes& b) {
                                 // The first dataset of the IPTC resource claims 32 kB.
                                 const std::size_t at = find(b, "8BIM\x04\x04", 6) + 12;
                                 // The offset of 12 skips the signature (4), the resource id (2),
                                 // an empty padded name (2) and the size (4); 0x1c then opens the
                                 // first dataset. A failed ASSERT_EQ returns from this lambda
                                 // only, and the test body goes on.
                                 ASSERT_EQ(b[at], 0x1c);
                                 // Bytes 3 and 4 of a dataset are its length, high byte first:
                                 // 0x7fff is 32767. The top bit stays clear because setting it
                                 // would mark an extended length field instead.
                                 b[at + 3] = 0x7f;
                                 b[at + 4] = 0xff;
                             },
                             true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumora
