/*
 * Gives a grey photo colour by running a Caffe network on its lightness and joining the predicted
 * (a, b) to that lightness. A photo that is already colourful returns early, before the model
 * store is touched. Otherwise the store supplies the network, and a callback passed along with the
 * request fills two layers from the cluster centres, which a small .npy reader parses and checks.
 * The lightness is taken twice: shrunk as the network's input, and at full size for the result, so
 * fine detail survives the coarse colour.
 */
#include "service/colorize_network.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "service/colorize.hpp"
#include "service/models.hpp"

namespace fs = std::filesystem;

namespace lumora::service {
namespace {

// The photo is squeezed to this square whatever its proportions; stretching the (a, b) planes back
// to the photo's size undoes the distortion.
constexpr int kNetworkSide = 224;
constexpr float kLogitScale = 2.606f;

// The text after `key` in a NumPy header ("{'descr': '<i8', 'fortran_order': False, ...}"),
// up to the next comma outside brackets; empty when the key is absent.
std::string headerValue(const std::string& header, const std::string& key) {
    auto at = header.find("'" + key + "'");
    if (at == std::string::npos) return {};
    at = header.find(':', at);
    if (at == std::string::npos) return {};
    std::string value;
    int depth = 0;
    // Commas inside brackets are kept and spaces dropped, so "'shape': (313, 2), }" yields
    // "(313,2)", the exact text the shape check compares with.
    for (std::size_t i = at + 1; i < header.size(); ++i) {
        const char c = header[i];
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if ((c == ',' && depth == 0) || c == '}') break;
        if (c != ' ' && c != '\'') value += c;
    }
    return value;
}

template <typename T>
void copyCentres(const std::string& data, cv::Mat& out) {
    // Values lie pair by pair: i = 5 goes to row 2, column 1. `data` must hold rows * 2 values of
    // T.
    for (int i = 0; i < out.rows * 2; ++i) {
        T v;
        std::memcpy(&v, data.data() + static_cast<std::size_t>(i) * sizeof(T), sizeof(T));
        out.at<float>(i / 2, i % 2) = static_cast<float>(v);
    }
}

}  // namespace

std::vector<fs::path> colorizeNetworkFiles(const fs::path& dir) {
    // The order matters: colorizeWithNetwork picks the files by index.
    return {dir / kColorizeNetworkDescription, dir / kColorizeNetworkWeights, dir / kColorizeNetworkCentres};
}

// The error messages lack a subject because colorizeWithNetwork hands them to missingError
// together with the path.
cv::Mat readClusterCentres(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot be opened");
    char magic[8];
    if (!in.read(magic, 8) || std::memcmp(magic, "\x93NUMPY", 6) != 0)
        throw std::runtime_error("is not a NumPy array file");
    std::uint32_t headerLength = 0;
    // Format version 1 stores the header length in two bytes, later versions in four, low byte
    // first: 0x76 0x00 is 118.
    if (magic[6] == 1) {
        unsigned char n[2];
        if (!in.read(reinterpret_cast<char*>(n), 2)) throw std::runtime_error("is cut short");
        headerLength = n[0] | (n[1] << 8);
    } else {
        unsigned char n[4];
        if (!in.read(reinterpret_cast<char*>(n), 4)) throw std::runtime_error("is cut short");
        headerLength = n[0] | (n[1] << 8) | (n[2] << 16) | (static_cast<std::uint32_t>(n[3]) << 24);
    }
    // Checked before the allocation, so a corrupt length cannot ask for gigabytes.
    if (headerLength > 4096) throw std::runtime_error("has an implausible header");
    std::string header(headerLength, '\0');
    if (!in.read(header.data(), headerLength)) throw std::runtime_error("is cut short");

    const std::string descr = headerValue(header, "descr");  // e.g. <i8
    if (descr.size() != 3 || descr[0] == '>' || (descr[1] != 'i' && descr[1] != 'f'))
        throw std::runtime_error("holds a type other than little-endian numbers");
    const char kind = descr[1];
    // '8' - '0' is 8; a character that is no digit gives a number the width check below refuses.
    const int width = descr[2] - '0';
    if (headerValue(header, "fortran_order") != "False") throw std::runtime_error("is not in C order");
    static_assert(kColorizeClusters == 313, "the shape below");
    if (headerValue(header, "shape") != "(313,2)") throw std::runtime_error("is not 313 (a, b) pairs");
    if (width != 4 && width != 8) throw std::runtime_error("holds numbers of an unexpected width");

    // For <i8 this is 313 * 2 * 8 = 5008 bytes.
    std::string data(static_cast<std::size_t>(kColorizeClusters) * 2 * width, '\0');
    if (!in.read(data.data(), static_cast<std::streamsize>(data.size()))) throw std::runtime_error("is cut short");
    cv::Mat centres(kColorizeClusters, 2, CV_32F);
    // Kind and width were checked above, so exactly one of these four lines runs.
    if (kind == 'i' && width == 4) copyCentres<std::int32_t>(data, centres);
    if (kind == 'i' && width == 8) copyCentres<std::int64_t>(data, centres);
    if (kind == 'f' && width == 4) copyCentres<float>(data, centres);
    if (kind == 'f' && width == 8) copyCentres<double>(data, centres);
    return centres;
}

cv::Mat colorizeWithNetwork(const cv::Mat& bgr, ModelStore& models) {
    if (bgr.empty() || bgr.type() != CV_8UC3)
        throw std::invalid_argument("colorize: needs a non-empty 8-bit BGR photo");
    if (colourfulnessOf(bgr) >= kColourfulAlready) return bgr.clone();

    const auto files = colorizeNetworkFiles(models.colorizeNetworkDir());
    const fs::path centresFile = files[2];
    ModelStore::Network& net = models.network(files[0], files[1], [&](cv::dnn::Net& n) {
        std::error_code ec;
        if (!fs::is_regular_file(centresFile, ec)) throw models.missingError(centresFile, "is missing");
        cv::Mat centres;
        try {
            centres = readClusterCentres(centresFile);
        } catch (const std::runtime_error& e) {
            throw models.missingError(centresFile, e.what());
        }
        // As a 1 x 1 convolution: 2 outputs, one weight per cluster.
        const int shape[] = {2, kColorizeClusters, 1, 1};
        // Transposed to 2 x 313, the memory holds every a first and then every b, which is the
        // order the convolution's weights need: output 0 sums the a values, output 1 the b values.
        const cv::Mat byOutput = centres.t();
        n.getLayer("class8_ab")->blobs.assign(1, byOutput.reshape(1, 4, shape));
        n.getLayer("conv8_313_rh")->blobs.assign(1, cv::Mat(1, kColorizeClusters, CV_32F, cv::Scalar(kLogitScale)));
    });

    cv::Mat unit, lab;
    // Float Lab conversion expects 0..1 and gives L in 0..100; from 8-bit input L would be scaled
    // to 0..255 and the shift by 50 would be wrong.
    bgr.convertTo(unit, CV_32F, 1.0 / 255.0);
    cv::cvtColor(unit, lab, cv::COLOR_BGR2Lab);
    cv::Mat small, smallLab, smallL;
    cv::resize(unit, small, {kNetworkSide, kNetworkSide}, 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(small, smallLab, cv::COLOR_BGR2Lab);
    cv::extractChannel(smallLab, smallL, 0);
    smallL -= 50.0;
    const cv::Mat ab = net.forward({{"", cv::dnn::blobFromImage(smallL)}}, {"class8_ab"}).front();
    if (ab.dims != 4 || ab.size[0] != 1 || ab.size[1] != 2)
        throw models.missingError(files[0], "gives no (a, b) output");

    const int h = ab.size[2], w = ab.size[3];
    std::vector<cv::Mat> planes(3);
    cv::extractChannel(lab, planes[0], 0);
    for (int c = 0; c < 2; ++c) {
        // A view into the network's output, not a copy; resize only reads it, and writes a plane
        // of its own.
        const cv::Mat plane(h, w, CV_32F, const_cast<float*>(ab.ptr<float>(0, c)));
        cv::resize(plane, planes[static_cast<std::size_t>(c) + 1], bgr.size(), 0, 0, cv::INTER_LINEAR);
    }
    cv::Mat outLab, outUnit, out;
    cv::merge(planes, outLab);
    cv::cvtColor(outLab, outUnit, cv::COLOR_Lab2BGR);
    outUnit.convertTo(out, CV_8U, 255.0);  // saturating: out-of-gamut colours are clipped
    return out;
}

}  // namespace lumora::service
