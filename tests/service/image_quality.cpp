/*
 * Scores one photo against another, or a photo by itself, and shrinks photos by whole factors.
 * Each score widens the pixels to floating point first, then reduces a per-pixel map to one number
 * by a sum, a mean or a standard deviation. The structural score works on grey values, the two
 * chroma scores on the a and b planes of Lab. The functions share no state and leave their inputs
 * unchanged.
 */
#include "tests/service/image_quality.hpp"

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace lumora::test {
namespace {

cv::Mat luma(const cv::Mat& image) {
    cv::Mat grey;
    if (image.channels() == 3)
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    else
        grey = image;
    cv::Mat f;
    // Products of 8-bit values would saturate at 255, so the callers' squares and blurs need
    // doubles.
    grey.convertTo(f, CV_64F);
    return f;
}

cv::Mat labOf(const cv::Mat& bgr) {
    cv::Mat f, lab;
    // For float input OpenCV expects BGR in 0..1 and gives a and b as signed values around 0, so
    // grey has chroma 0.
    bgr.convertTo(f, CV_32F, 1.0 / 255.0);
    cv::cvtColor(f, lab, cv::COLOR_BGR2Lab);
    return lab;
}

}  // namespace

double psnrDb(const cv::Mat& reference, const cv::Mat& test, const cv::Mat& mask) {
    if (reference.size() != test.size() || reference.type() != test.type())
        throw std::invalid_argument("psnrDb: the images differ in size or type");
    cv::Mat diff;
    cv::absdiff(reference, test, diff);
    diff.convertTo(diff, CV_64F);
    diff = diff.mul(diff);
    // setTo clears the squared differences outside the mask in place, so they add nothing to the
    // sum. A Scalar holds four channel sums, which bounds the channel count.
    const cv::Scalar sum = cv::sum(mask.empty() ? diff : diff.setTo(0, mask == 0));
    const double count =
        static_cast<double>(mask.empty() ? reference.total() : cv::countNonZero(mask)) * reference.channels();
    // A mask that selects nothing gives 0 / 1 = 0 here, and so the 99 of identical images.
    const double mse = (sum[0] + sum[1] + sum[2] + sum[3]) / std::max(count, 1.0);
    // An error of 1 in every sample gives an mse of 1 and about 48.1 dB; the cut-off keeps a zero
    // mse out of the division.
    return mse <= 1e-10 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

double ssimLuma(const cv::Mat& reference, const cv::Mat& test) {
    const double c1 = std::pow(0.01 * 255, 2), c2 = std::pow(0.03 * 255, 2);
    const cv::Mat x = luma(reference), y = luma(test);
    const auto blur = [](const cv::Mat& m) {
        cv::Mat out;
        cv::GaussianBlur(m, out, {11, 11}, 1.5);
        return out;
    };
    const cv::Mat mx = blur(x), my = blur(y);
    // The variance in each window is the mean of the squares less the square of the mean.
    const cv::Mat sxx = blur(x.mul(x)) - mx.mul(mx);
    const cv::Mat syy = blur(y.mul(y)) - my.mul(my);
    const cv::Mat sxy = blur(x.mul(y)) - mx.mul(my);
    cv::Mat num = (2 * mx.mul(my) + c1).mul(2 * sxy + c2);
    cv::Mat den = (mx.mul(mx) + my.mul(my) + c1).mul(sxx + syy + c2);
    cv::Mat ssim;
    cv::divide(num, den, ssim);
    return cv::mean(ssim)[0];
}

double colourfulness(const cv::Mat& bgr) {
    cv::Mat f;
    bgr.convertTo(f, CV_64FC3);
    std::vector<cv::Mat> c;
    cv::split(f, c);  // B, G, R
    const cv::Mat rg = c[2] - c[1];
    const cv::Mat yb = 0.5 * (c[2] + c[1]) - c[0];
    cv::Scalar mrg, srg, myb, syb;
    cv::meanStdDev(rg, mrg, srg);
    cv::meanStdDev(yb, myb, syb);
    return std::hypot(srg[0], syb[0]) + 0.3 * std::hypot(mrg[0], myb[0]);
}

double chromaError(const cv::Mat& reference, const cv::Mat& test) {
    std::vector<cv::Mat> a, b;
    cv::split(labOf(reference), a);
    cv::split(labOf(test), b);
    cv::Mat da = a[1] - b[1], db = a[2] - b[2], dist;
    cv::magnitude(da, db, dist);
    return cv::mean(dist)[0];
}

double chromaDifference(const cv::Mat& reference, const cv::Mat& test) {
    std::vector<cv::Mat> a, b;
    cv::split(labOf(reference), a);
    cv::split(labOf(test), b);
    cv::Mat ca, cb;
    cv::magnitude(a[1], a[2], ca);
    cv::magnitude(b[1], b[2], cb);
    // Colours of equal chroma and opposite hue count as equal here, while chromaError would see
    // twice their chroma.
    return cv::mean(cv::abs(ca - cb))[0];
}

cv::Mat shrinkArea(const cv::Mat& image, int factor) {
    // Integer division comes first: 103 columns with a factor of 4 keep 25 * 4 = 100. The factor
    // must not exceed either side, or the crop is empty.
    const cv::Mat crop = image(cv::Rect(0, 0, image.cols / factor * factor, image.rows / factor * factor));
    cv::Mat out;
    cv::resize(crop, out, {crop.cols / factor, crop.rows / factor}, 0, 0, cv::INTER_AREA);
    return out;
}

}  // namespace lumora::test
