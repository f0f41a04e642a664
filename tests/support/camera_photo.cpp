/*
 * Builds a small JPEG carrying known metadata and checks whether a processed file still has it.
 * The two static tables feed both sides: cameraJpeg writes them with Exiv2, and
 * expectCameraMetadata compares them with what readBack collects from the finished bytes, so
 * editing a table changes the photo and the expectation together. Images are encoded and parsed in
 * memory; the colour profile is what comes from disk.
 */
#include "tests/support/camera_photo.hpp"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/test_support.hpp"

namespace lumora::test {

std::vector<std::uint8_t> wideGamutProfile() {
    return readBytes(kWideGamutProfile);
}

cv::Mat asymmetricPattern(int width, int height) {
    cv::Mat m(height, width, CV_8UC3);
    // Multiplying before dividing keeps the integer ramps from collapsing to 0: at width 80 blue
    // runs from 40 to 40 + 160 * 79 / 80 = 198.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m.at<cv::Vec3b>(y, x) = {static_cast<uchar>(40 + 160 * x / width),
                                     static_cast<uchar>(60 + 150 * y / height), 170};
    // Thickness -1 fills the block. At 80 by 40 it covers columns 10 to 29 and rows 5 to 12; a
    // width under 4 or a height under 5 rounds it away.
    cv::rectangle(m, cv::Rect(width / 8, height / 8, width / 4, height / 5), cv::Scalar(10, 20, 30),
                  -1);
    return m;
}

const std::vector<CameraTag>& cameraTags() {
    // Values are compared as text after a round trip, so rationals stay unreduced: "28/10" must
    // not become "14/5".
    static const std::vector<CameraTag> tags = {
        {"Exif.Image.Make", "Lumora Test Optics"},
        {"Exif.Image.Model", "LT-1 Mark II"},
        {"Exif.Photo.LensModel", "LT 24-70mm f/2.8"},
        {"Exif.Photo.ExposureTime", "1/250"},
        {"Exif.Photo.FNumber", "28/10"},
        {"Exif.Photo.ISOSpeedRatings", "400"},
        {"Exif.Photo.DateTimeOriginal", "2023:06:14 10:31:07"},
        {"Exif.GPSInfo.GPSLatitudeRef", "N"},
        {"Exif.GPSInfo.GPSLatitude", "48/1 51/1 2396/100"},
        {"Exif.GPSInfo.GPSLongitudeRef", "E"},
        {"Exif.GPSInfo.GPSLongitude", "2/1 17/1 4008/100"},
        {"Exif.Image.Copyright", "(c) 2023 Ada Example"},
        {"Exif.Image.ImageDescription", "Harbour at dawn"},
        {"Exif.Image.XResolution", "300/1"},
        {"Exif.Image.YResolution", "300/1"},
        {"Exif.Image.ResolutionUnit", "2"},
        {"Xmp.dc.creator", "Ada Example"},
        {"Xmp.photoshop.City", "Paris"},
    };
    return tags;
}

const std::vector<std::string>& cameraKeywords() {
    static const std::vector<std::string> keywords = {"harbour", "dawn", "boats"};
    return keywords;
}

namespace {

std::vector<std::uint8_t> ioBytes(Exiv2::Image& image) {
    Exiv2::BasicIo& io = image.io();
    // Reading starts at the current position, so rewind first or the front of the file may be
    // missed. The bytes are copied out because the buffer is freed on return.
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf buf = io.read(static_cast<long>(io.size()));
    return {buf.pData_, buf.pData_ + buf.size_};
}

}  // namespace

std::vector<std::uint8_t> cameraJpeg(const cv::Mat& stored, int orientation,
                                     const std::vector<std::uint8_t>& profile) {
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", stored, jpeg, {cv::IMWRITE_JPEG_QUALITY, 100});
    std::vector<std::uint8_t> thumb;
    cv::Mat small;
    cv::resize(stored, small, {8, 8});
    cv::imencode(".jpg", small, thumb);

    // Exiv2 works on this memory without copying it until it writes, so `jpeg` has to outlive
    // `image`.
    auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
    image->readMetadata();
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    for (const CameraTag& t : cameraTags()) {
        // Searching backwards from position 0 can only match there, which makes this a prefix
        // test. Exiv2 parses the text into the tag's own type.
        if (t.key.rfind("Exif.", 0) == 0) exif[t.key] = t.value;
        if (t.key.rfind("Xmp.", 0) == 0) xmp[t.key] = t.value;
    }
    // The casts choose the stored EXIF type: a 16-bit short here, 32-bit longs for the dimensions.
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
    exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(stored.cols);
    exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(stored.rows);
    xmp["Xmp.tiff.Orientation"] = std::to_string(orientation);
    // This adds the thumbnail's tags to `exif`, so it must come before setExifData copies them
    // into the image.
    Exiv2::ExifThumb(exif).setJpegThumbnail(thumb.data(), static_cast<long>(thumb.size()));
    Exiv2::IptcData iptc;
    for (const std::string& k : cameraKeywords()) {
        Exiv2::StringValue v(k);
        // Keywords repeat, so each is appended as its own dataset; assigning by key would keep
        // replacing the first.
        iptc.add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &v);
    }
    image->setExifData(exif);
    image->setXmpData(xmp);
    image->setIptcData(iptc);
    if (!profile.empty()) {
        Exiv2::DataBuf icc(profile.data(), static_cast<long>(profile.size()));
        image->setIccProfile(icc);
    }
    image->writeMetadata();
    return ioBytes(*image);
}

std::string ReadBack::first(const std::string& key) const {
    const auto it = tags.find(key);
    // An absent key and an empty value both give "", so callers cannot tell them apart.
    return it == tags.end() || it->second.empty() ? std::string() : it->second.front();
}

ReadBack readBack(const std::vector<std::uint8_t>& file) {
    ReadBack out;
    auto image = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
    image->readMetadata();
    // Keys start with their family name, so the three kinds share one map without clashing.
    // Repeated keys append in file order, giving three entries for the keywords.
    for (const auto& d : image->exifData()) out.tags[d.key()].push_back(d.toString());
    for (const auto& d : image->xmpData()) out.tags[d.key()].push_back(d.toString());
    for (const auto& d : image->iptcData()) out.tags[d.key()].push_back(d.toString());
    if (image->iccProfileDefined())
        out.iccProfile.assign(image->iccProfile()->pData_,
                              image->iccProfile()->pData_ + image->iccProfile()->size_);
    Exiv2::ExifThumbC thumb(image->exifData());
    out.hasThumbnail = thumb.copy().size_ > 0;
    return out;
}

// Expects a processed file: cameraJpeg's direct output fails here because it still holds a
// thumbnail. Orientation and pixel dimensions are not compared.
void expectCameraMetadata(const std::vector<std::uint8_t>& file, bool withProfile,
                          const std::string& what) {
    const ReadBack r = readBack(file);
    for (const CameraTag& t : cameraTags())
        EXPECT_EQ(r.first(t.key), t.value) << what << ": " << t.key;
    const auto kw = r.tags.find("Iptc.Application2.Keywords");
    // Missing keywords count as an empty list, so the check reports a mismatch instead of
    // dereferencing end(). Order and number matter too.
    EXPECT_EQ(kw == r.tags.end() ? std::vector<std::string>() : kw->second, cameraKeywords())
        << what << ": IPTC keywords";
    if (withProfile)
        EXPECT_EQ(r.iccProfile, wideGamutProfile()) << what << ": the profile's bytes";
    else
        EXPECT_TRUE(r.iccProfile.empty()) << what << ": a profile appeared";
    EXPECT_FALSE(r.hasThumbnail) << what << ": the source's thumbnail would show the old pixels";
}

}  // namespace lumora::test
