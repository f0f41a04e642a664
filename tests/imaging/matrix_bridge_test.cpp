/*
 * Moves small images between Image and cv::Mat and through the resizing helpers, then compares
 * exact channel values, types and sizes. Inputs are mostly flat colours from solid(), so a swapped
 * channel or a lost opaque fill shows in one pixel; decoded fixtures stand in where a grey,
 * palette or upright file is needed. Two ways out of a matrix are kept apart: UIImageFromCVMat
 * swaps channels 0 and 2, MatToUIImage leaves them in place. The tests share no state and can run
 * in any order.
 */
#include "imaging/matrix_bridge.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "imaging/codec.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

using test::fixture;

Image solid(int w, int h, cv::Vec4b rgba) {
    Image img;
    // cv::Mat takes rows before columns, hence h before w. hasAlpha keeps its default, so a test
    // with transparent pixels has to set it as well.
    img.bitmap = cv::Mat(h, w, CV_8UC4, cv::Scalar(rgba[0], rgba[1], rgba[2], rgba[3]));
    return img;
}

// The weights go by channel position, not by colour. Pure red gives 255 * 0.114 = 29.07, stored as
// 29, and pure blue 255 * 0.299 = 76.2, stored as 76. Putting the channels in their usual order
// first would swap these two results.
TEST(MatrixBridge, GreyWeightsFollowTheBgrFormulaOnRgbxData) {
    struct Case {
        cv::Vec4b rgba;
        int grey;
    };
    // Channel 0 (red) weighs 0.114, green 0.587, channel 2 (blue) 0.299.
    for (const Case& c :
         {Case{{255, 0, 0, 255}, 29}, Case{{0, 0, 255, 255}, 76}, Case{{0, 255, 0, 255}, 150},
          Case{{255, 255, 255, 255}, 255}, Case{{0, 0, 0, 255}, 0}}) {
        const cv::Mat grey = cvMatGrayFromUIImage(solid(3, 2, c.rgba));
        ASSERT_EQ(grey.type(), CV_8UC1);
        // at() takes row then column, so (1, 2) is the last pixel of the 3 x 2 image.
        EXPECT_EQ(grey.at<uchar>(1, 2), c.grey) << c.rgba;
    }
}

TEST(MatrixBridge, CvMatWithImageGivesRgbxWithOpaqueFiller) {
    const cv::Mat m = cvMatWithImage(solid(4, 3, {10, 20, 30, 255}));
    ASSERT_EQ(m.type(), CV_8UC4);
    EXPECT_EQ(m.size(), cv::Size(4, 3));
    EXPECT_EQ(m.at<cv::Vec4b>(2, 3), cv::Vec4b(10, 20, 30, 255));
    // A continuous matrix has no gaps between rows, so its pixels can be walked as one block.
    EXPECT_TRUE(m.isContinuous());
}

// Alpha 0 scales the colour to black and alpha 255 leaves it as it was; in both cases the fourth
// channel comes out as 255, so no transparency reaches the matrix.
TEST(MatrixBridge, TransparentPixelsEnterAMatrixOverBlack) {
    Image img = solid(2, 1, {200, 100, 50, 0});
    img.hasAlpha = true;
    img.bitmap.at<cv::Vec4b>(0, 1) = {200, 100, 50, 255};
    const cv::Mat m = cvMatWithImage(img);
    EXPECT_EQ(m.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 255));
    EXPECT_EQ(m.at<cv::Vec4b>(0, 1), cv::Vec4b(200, 100, 50, 255));
}

TEST(MatrixBridge, GreyPhotoGivesOneChannelAndGreyIsThatMatrix) {
    const Image grey = readImageFile(fixture("grey.png"));
    const cv::Mat m = cvMatWithImage(grey);
    ASSERT_EQ(m.type(), CV_8UC1);
    const cv::Mat g = cvMatGrayFromUIImage(grey);
    EXPECT_EQ(test::maxAbsDiff(g, m), 0.0);
    EXPECT_EQ(test::maxAbsDiff(g, grey.bitmap), 0.0);
}

TEST(MatrixBridge, PlatformConversionTakesPaletteAsRgbxAndGreyAsOneChannel) {
    cv::Mat m;
    UIImageToMat(readImageFile(fixture("palette.png")), m, false);
    EXPECT_EQ(m.type(), CV_8UC4);
    std::vector<cv::Mat> planes;
    cv::split(m, planes);
    // The comparison yields a mask that is non-zero where the filler differs from 255, so a count
    // of 0 means that the whole plane is opaque.
    EXPECT_EQ(cv::countNonZero(planes[3] != 255), 0);
    // The same m is passed again while it still holds four channels: the conversion must replace
    // its type, not just its pixels.
    UIImageToMat(readImageFile(fixture("grey.png")), m, false);
    EXPECT_EQ(m.type(), CV_8UC1);
}

TEST(MatrixBridge, BgrxReadsBackCorrectlyThroughTheEditorsConversionOnly) {
    // A BGRX matrix holding pure red.
    const cv::Mat bgrx(2, 2, CV_8UC4, cv::Scalar(0, 0, 255, 255));
    const Image viaEditor = UIImageFromCVMat(bgrx);
    EXPECT_EQ(viaEditor.bitmap.at<cv::Vec4b>(0, 0),
              cv::Vec4b(255, 0, 0, 255));  // RGBA: red, opaque
    EXPECT_EQ(viaEditor.orientation, Orientation::Up);
    EXPECT_EQ(viaEditor.scale, 1.0);
    const Image viaPlatform = MatToUIImage(bgrx);
    EXPECT_EQ(viaPlatform.bitmap.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 255, 255));  // shows blue
}

// Three channels gain an opaque fourth. The values 1, 2, 3 keep their order through MatToUIImage
// and come out as 3, 2, 1 through UIImageFromCVMat. Float and empty matrices are refused with
// std::invalid_argument.
TEST(MatrixBridge, ThreeAndOneChannelMatricesBecomeImages) {
    const cv::Mat rgb(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_EQ(MatToUIImage(rgb).bitmap.at<cv::Vec4b>(0, 0), cv::Vec4b(1, 2, 3, 255));
    EXPECT_FALSE(MatToUIImage(rgb).hasAlpha);
    EXPECT_EQ(UIImageFromCVMat(rgb).bitmap.at<cv::Vec4b>(0, 0), cv::Vec4b(3, 2, 1, 255));
    const cv::Mat grey(1, 1, CV_8UC1, cv::Scalar(9));
    EXPECT_EQ(MatToUIImage(grey).colorModel, ColorModel::Gray);
    EXPECT_THROW(MatToUIImage(cv::Mat(1, 1, CV_32FC1)), std::invalid_argument);
    EXPECT_THROW(UIImageFromCVMat(cv::Mat()), std::invalid_argument);
}

TEST(MatrixBridge, NonContinuousMatricesAreCopiedWhole) {
    const cv::Mat big(4, 4, CV_8UC4, cv::Scalar(5, 6, 7, 255));
    // The 2 x 2 window keeps its parent's row step of 16 bytes, so its own rows, 8 bytes each, do
    // not follow one another in memory.
    const cv::Mat roi = big(cv::Rect(1, 1, 2, 2));
    ASSERT_FALSE(roi.isContinuous());
    const Image img = UIImageFromCVMat(roi);
    EXPECT_EQ(img.bitmap.size(), cv::Size(2, 2));
    EXPECT_EQ(img.bitmap.at<cv::Vec4b>(1, 1), cv::Vec4b(7, 6, 5, 255));
}

TEST(MatrixBridge, NormalizedImageKeepsAnUprightImageItself) {
    const Image img = readImageFile(fixture("chelsea_o1.jpg"));
    // An upright image comes back with the same pixel buffer, without a redraw or a copy.
    EXPECT_TRUE(normalizedImage(img).sharesPixelsWith(img));
}

TEST(MatrixBridge, NormalizedImageTurnsARightOrientedPhotoUpright) {
    Image img = solid(4000, 3000, {1, 2, 3, 255});
    img.orientation = Orientation::Right;
    const Image up = normalizedImage(img);
    EXPECT_EQ(up.orientation, Orientation::Up);
    EXPECT_EQ(up.pixelWidth(), 3000);
    EXPECT_EQ(up.pixelHeight(), 4000);
}

struct SizeCase {
    int w, h;
    int ew, eh;
};
// GoogleTest prints the parameter with this operator when a case fails.
std::ostream& operator<<(std::ostream& os, const SizeCase& c) {
    return os << c.w << "x" << c.h;
}
class DupImg : public ::testing::TestWithParam<SizeCase> {};
TEST_P(DupImg, LongerSideBecomes2048SquaresToo) {
    const SizeCase c = GetParam();
    // Small images are enlarged too: 1000 x 500 is scaled by 2.048 to 2048 x 1024.
    const Image out = dupImg(solid(c.w, c.h, {9, 9, 9, 255}));
    EXPECT_EQ(out.pixelWidth(), c.ew);
    EXPECT_EQ(out.pixelHeight(), c.eh);
}
INSTANTIATE_TEST_SUITE_P(Sizes, DupImg,
                         ::testing::Values(SizeCase{1000, 500, 2048, 1024},
                                           SizeCase{300, 600, 1024, 2048},
                                           SizeCase{3000, 3000, 2048, 2048},
                                           SizeCase{4000, 3000, 2048, 1536},
                                           SizeCase{1, 1, 2048, 2048}));

TEST(SideFit, SinglePrecisionRuleSquaresIncluded) {
    struct Case {
        float w, h, m, ew, eh;
    };
    // Sizes stay fractional here: 1000 x 800 at a limit of 2048 gives a height of 800 * 2.048 =
    // 1638.4.
    for (const Case& c : {Case{4000, 3000, 2048, 2048, 1536}, Case{3000, 4000, 2048, 1536, 2048},
                          Case{2048, 1000, 2048, 2048, 1000}, Case{3000, 3000, 1024, 1024, 1024}, Case{300, 300, 768, 768, 768},
                          Case{600, 400, 768, 768, 512}, Case{1000, 800, 2048, 2048, 1638.4f}}) {
        const cv::Size2f s = sideFitSize(c.w, c.h, c.m);
        EXPECT_FLOAT_EQ(s.width, c.ew) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(s.height, c.eh) << c.w << "x" << c.h;
    }
    // 0/0 is not a number: landscape branch, no crash.
    const cv::Size2f nan = sideFitSize(0, 0, 2048);
    EXPECT_EQ(nan.width, 2048.0f);
}

// 10.5 goes up to 11 and 10.4 down to 10. A side never falls to zero: 0.2 becomes 1, although the
// nearest whole number is 0.
TEST(Redraw, FractionalSizesRoundToTheNearestWholePixel) {
    const Image src = solid(100, 100, {50, 60, 70, 255});
    struct Case {
        double w, h;
        int ew, eh;
    };
    for (const Case& c :
         {Case{10.5, 10.4, 11, 10}, Case{0.2, 3.0, 1, 3}, Case{682.6667, 2048, 683, 2048}}) {
        const Image out = imageWithImage(src, {c.w, c.h});
        EXPECT_EQ(out.pixelWidth(), c.ew);
        EXPECT_EQ(out.pixelHeight(), c.eh);
        EXPECT_EQ(out.bitmap.at<cv::Vec4b>(0, 0), cv::Vec4b(50, 60, 70, 255));  // flat stays flat
    }
}

// A redraw does not keep the single channel, so code that needs grey after resizing must convert
// again.
TEST(Redraw, GreyImagesAreRedrawnInColour) {
    const Image grey = readImageFile(fixture("grey.png"));
    const Image out = imageWithImage(grey, {90, 60});
    EXPECT_EQ(out.colorModel, ColorModel::Rgb);
    EXPECT_EQ(out.bitmap.type(), CV_8UC4);
}

}  // namespace
}  // namespace lumora
