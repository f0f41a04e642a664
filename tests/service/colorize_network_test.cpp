// Colorization with a user-installed network: the loading and the pre- and post-processing
// contract, proven with a tiny network of the published one's input and output shape that the
// test writes itself (description, weights in Caffe's binary format, cluster centres in NumPy's).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "service/colorize_network.hpp"
#include "service/models.hpp"
#include "tests/service/service_test_support.hpp"

namespace fs = std::filesystem;
using namespace lumora;

namespace {

// Protocol-buffer wire format, just what a Caffe weights file needs.
std::string varint(std::uint64_t v) {
    std::string out;
    // The body runs before the test, so 0 still gives one byte.
    do {
        // Seven bits go out per byte, lowest first, with the high bit set while more follow: 313
        // becomes B9 02.
        out += static_cast<char>((v & 0x7f) | (v > 0x7f ? 0x80 : 0));
        v >>= 7;
    } while (v != 0);
    return out;
}
// The key holds the field number above a three-bit wire type, 2 for length-delimited. Field 7
// gives the single byte 3A; field 100 gives 802, which takes two bytes, A2 06.
std::string field(int number, const std::string& bytes) {  // length-delimited
    return varint(static_cast<std::uint64_t>(number) << 3 | 2) + varint(bytes.size()) + bytes;
}
// The floats are copied as they lie in memory, which matches the wire format on a little-endian
// machine. The number of values has to equal the product of the shape, for example 313 * 1 * 4 * 4
// = 5008.
std::string blob(const std::vector<std::int64_t>& shape, const std::vector<float>& data) {
    std::string dims, values(data.size() * sizeof(float), '\0');
    for (std::int64_t d : shape) dims += varint(static_cast<std::uint64_t>(d));
    std::memcpy(values.data(), data.data(), values.size());
    return field(7, field(1, dims)) + field(5, values);  // BlobProto: shape, data (packed)
}

// Two clusters the tiny network chooses between; every other centre is a grid point.
constexpr int kBright = 197, kDark = 307;
// Walks a grid 23 wide in steps of 10. Cluster 197 is column 13, row 8, so (20, -30); cluster 307
// is column 8, row 13, so (-30, 20). The two differ in both a and b, so a swapped cluster or a
// swapped axis shows up in the tests.
cv::Vec2f centreOf(int i) {
    return {static_cast<float>(i % 23 * 10 - 110), static_cast<float>(i / 23 * 10 - 110)};
}

// Of these layers only conv8_313 gets weights from writeTinyNetwork. The scale layer is filled
// with its constant, and the cluster centres that belong to class8_ab are in a file of their own.
constexpr const char* kTinyDescription = R"(name: "tiny colorization"
input: "data_l"
input_shape { dim: 1 dim: 1 dim: 224 dim: 224 }
layer { name: "conv8_313" type: "Convolution" bottom: "data_l" top: "conv8_313"
  convolution_param { num_output: 313 kernel_size: 4 stride: 4 } }
layer { name: "conv8_313_rh" type: "Scale" bottom: "conv8_313" top: "conv8_313_rh"
  scale_param { bias_term: false filler { type: "constant" value: 2.606 } } }
layer { name: "class8_313_rh" type: "Softmax" bottom: "conv8_313_rh" top: "class8_313_rh" }
layer { name: "class8_ab" type: "Convolution" bottom: "class8_313_rh" top: "class8_ab"
  convolution_param { num_output: 2 kernel_size: 1 stride: 1 } }
)";

// The 313 centres as NumPy writes them: version 1 header padded to 64 bytes, then the values.
template <typename T>
std::string npyFile(const std::string& descr, const std::string& shape, int count) {
    std::string header = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
    // The 10 counts the magic, version and length bytes before the header, and 63 leaves room for
    // the newline. For "<i8" and "(313, 2)" the text is 61 long, so 56 spaces are added and the
    // values start at byte 128.
    header.append(63 - (10 + header.size()) % 64, ' ');
    header += '\n';
    // The explicit length keeps the final zero byte of the version, where a plain C string would
    // end.
    std::string out = std::string("\x93NUMPY\x01\x00", 8);
    out += static_cast<char>(header.size() & 0xff);
    out += static_cast<char>(header.size() >> 8);
    out += header;
    // Values alternate a and b, row by row, so 313 pairs need a count of 626. The count is
    // separate from the shape text so that a test can make the two disagree.
    for (int i = 0; i < count; ++i) {
        const T v = static_cast<T>(centreOf(i / 2)[i % 2]);
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    return out;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A network that picks kBright where the input "L - 50" is positive and kDark where it is
// negative: a 4 x 4 stride-4 convolution (224 -> 56) averaging the input into those two logits.
void writeTinyNetwork(const fs::path& dir) {
    writeFile(dir / service::kColorizeNetworkDescription, kTinyDescription);
    std::vector<float> weights(313 * 16, 0.0f), bias(313, 0.0f);
    // At L = 80 the input is 30, giving logits of 30 for kBright, -30 for kDark and 0 for the
    // rest. After scaling, the softmax puts practically all its weight on one cluster, so the
    // result is that centre and not a blend.
    for (int t = 0; t < 16; ++t) {
        weights[kBright * 16 + t] = 1.0f / 16;
        weights[kDark * 16 + t] = -1.0f / 16;
    }
    // Fields 1, 2 and 7 are the layer's name, type and blobs. The name has to match the one in the
    // description, and the weights blob has to come before the bias.
    const std::string layer = field(1, "conv8_313") + field(2, "Convolution") +
                              field(7, blob({313, 1, 4, 4}, weights)) + field(7, blob({313}, bias));
    writeFile(dir / service::kColorizeNetworkWeights, field(100, layer));  // NetParameter.layer
    writeFile(dir / service::kColorizeNetworkCentres, npyFile<std::int64_t>("<i8", "(313, 2)", 626));
}

// Grey, bright on the left (L about 80) and dark on the right (L about 21).
cv::Mat twoToneGrey() {
    cv::Mat grey(240, 320, CV_8UC3, cv::Scalar::all(200));
    grey(cv::Rect(160, 0, 160, 240)).setTo(cv::Scalar::all(50));
    return grey;
}

cv::Vec3f meanLab(const cv::Mat& bgr) {
    cv::Mat unit, lab;
    // Float input in 0..1 makes OpenCV return L in 0..100 and a, b around zero, the same units as
    // centreOf. An 8-bit conversion would scale L and shift a and b by 128.
    bgr.convertTo(unit, CV_32F, 1.0 / 255);
    cv::cvtColor(unit, lab, cv::COLOR_BGR2Lab);
    const cv::Scalar m = cv::mean(lab);
    return {static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2])};
}

TEST(ColorizeNetwork, LightnessGoesInOffsetBy50AndTheChosenClusterComesOutAtThePhotosSize) {
    test::TempDir dir;
    writeTinyNetwork(dir.path());
    service::ModelStore models(dir.path(), dir.path());
    const cv::Mat grey = twoToneGrey();
    const cv::Mat out = service::colorizeWithNetwork(grey, models);
    ASSERT_EQ(out.size(), grey.size());
    ASSERT_EQ(out.type(), CV_8UC3);
    // Inside each half, away from where the enlarged (a, b) blend.
    struct Half {
        cv::Rect area;
        int cluster;
    };
    // The tones meet at column 160, so the areas stop at 140 and start again at 180, leaving 20
    // columns out on each side.
    for (const Half& h : {Half{{0, 0, 140, 240}, kBright}, Half{{180, 0, 140, 240}, kDark}}) {
        const cv::Vec3f got = meanLab(out(h.area)), was = meanLab(grey(h.area));
        EXPECT_NEAR(got[0], was[0], 1.0) << "the photo's own lightness is kept";
        EXPECT_NEAR(got[1], centreOf(h.cluster)[0], 3.0) << "a, cluster " << h.cluster;
        EXPECT_NEAR(got[2], centreOf(h.cluster)[1], 3.0) << "b, cluster " << h.cluster;
    }
    EXPECT_EQ(models.loaded().size(), 1u);
    // A second call with the same store has to reuse the loaded network, so the count stays at 1.
    service::colorizeWithNetwork(grey, models);
    EXPECT_EQ(models.loaded().size(), 1u) << "loaded once";
}

TEST(ColorizeNetwork, APhotoAlreadyInColourComesBackUnchanged) {
    test::TempDir dir;
    writeTinyNetwork(dir.path());
    service::ModelStore models(dir.path(), dir.path());
    cv::Mat colour(120, 160, CV_8UC3, cv::Scalar(30, 160, 220));
    colour(cv::Rect(0, 0, 80, 120)).setTo(cv::Scalar(200, 90, 20));
    const cv::Mat out = service::colorizeWithNetwork(colour, models);
    // NORM_INF is the largest difference in any channel of any pixel, so 0 means an identical
    // image.
    EXPECT_EQ(cv::norm(out, colour, cv::NORM_INF), 0.0);
    EXPECT_TRUE(models.loaded().empty()) << "nothing to load for it";
}

TEST(ColorizeNetwork, ClusterCentresAreReadFromEveryNumericLayoutNumPyWrites) {
    test::TempDir dir;
    const fs::path file = dir.path() / "centres.npy";
    // Every centre is a multiple of 10 and exact in all four types, so the values below can be
    // compared without a tolerance.
    for (const std::string& bytes : {npyFile<std::int64_t>("<i8", "(313, 2)", 626), npyFile<std::int32_t>("<i4", "(313, 2)", 626),
                                     npyFile<double>("<f8", "(313, 2)", 626), npyFile<float>("<f4", "(313, 2)", 626)}) {
        writeFile(file, bytes);
        const cv::Mat c = service::readClusterCentres(file);
        ASSERT_EQ(c.rows, 313);
        ASSERT_EQ(c.cols, 2);
        EXPECT_EQ(c.at<float>(kDark, 0), centreOf(kDark)[0]);
        EXPECT_EQ(c.at<float>(kDark, 1), centreOf(kDark)[1]);
    }
}

TEST(ColorizeNetwork, ACentresFileThatIsNotTheExpectedArrayIsRefusedWithTheReason) {
    test::TempDir dir;
    const fs::path file = dir.path() / "centres.npy";
    std::string fortran = npyFile<std::int64_t>("<i8", "(313, 2)", 626);
    // The space after True keeps the header's length, so the length bytes and padding stay valid
    // and only the array order is wrong.
    fortran.replace(fortran.find("False"), 5, "True ");
    struct Case {
        std::string bytes, reason;
    };
    // Each case breaks one thing. The (2, 313) file holds the right number of values in the wrong
    // shape, and the last one declares 626 values but holds 600.
    const std::vector<Case> cases = {
        {"not numpy at all", "not a NumPy array"},
        {npyFile<std::int64_t>("<i8", "(313, 3)", 939), "(a, b) pairs"},
        {npyFile<std::int64_t>("<i8", "(2, 313)", 626), "(a, b) pairs"},
        {npyFile<std::int64_t>(">i8", "(313, 2)", 626), "little-endian"},
        {npyFile<std::int16_t>("<i2", "(313, 2)", 626), "width"},
        {fortran, "C order"},
        {npyFile<std::int64_t>("<i8", "(313, 2)", 600), "cut short"},
    };
    for (const Case& c : cases) {
        writeFile(file, c.bytes);
        try {
            service::readClusterCentres(file);
            // Reached only when nothing was thrown; without it an accepted file would pass
            // unnoticed.
            ADD_FAILURE() << "accepted; expected: " << c.reason;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// A bad centres file or a description without the network's layers is a missing model, named.
TEST(ColorizeNetwork, ANetworkThatDoesNotFitIsReportedByFile) {
    struct Case {
        const char* what;
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        void (*spoil)(const fs::path& dir);
        const char* file;
    };
    const Case cases[] = {
        {"centres", [](const fs::path& d) { writeFile(d / service::kColorizeNetworkCentres, "junk"); },
         service::kColorizeNetworkCentres},
        {"no centres", [](const fs::path& d) { fs::remove(d / service::kColorizeNetworkCentres); },
         service::kColorizeNetworkCentres},
        {"weights", [](const fs::path& d) { fs::remove(d / service::kColorizeNetworkWeights); },
         service::kColorizeNetworkWeights},
        {"layers", [](const fs::path& d) {
             std::string text = kTinyDescription;  // the (a, b) layer under another name
             // The loop ends because the new name does not contain the old one. The text still
             // parses, so what fails is the missing layer and not the syntax.
             for (auto at = text.find("class8_ab"); at != std::string::npos; at = text.find("class8_ab"))
                 text.replace(at, 9, "other_ab");
             writeFile(d / service::kColorizeNetworkDescription, text);
         },
         service::kColorizeNetworkDescription},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        // Each case starts from a complete network in a new directory, so the one spoiled file is
        // the only possible cause.
        writeTinyNetwork(dir.path());
        c.spoil(dir.path());
        service::ModelStore models(dir.path(), dir.path());
        try {
            service::colorizeWithNetwork(twoToneGrey(), models);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const service::ModelMissingError& e) {
            EXPECT_EQ(e.file().filename(), c.file) << c.what;
            EXPECT_FALSE(e.fetchedBySetup()) << c.what;
            EXPECT_NE(std::string(e.what()).find("--colorize-model"), std::string::npos) << e.what();
        }
    }
}

// Through the service: "/" answers with the network's colours; without its files, 503 naming
// the file and how to install it (not the set-up command, which does not fetch it).
TEST(ColorizeNetwork, TheServiceColorizesWithTheNetworkOrSaysWhichFileIsMissing) {
    test::TempDir installed, empty;
    writeTinyNetwork(installed.path());
    const auto body = test::requestBody(test::jpegFile(twoToneGrey()));
    {
        // The inner scope stops this service before the second one, which has no network files, is
        // started.
        service::ServiceConfig config = test::testServiceConfig();
        config.colorizeModel = installed.path().string();
        test::RunningService s(config);
        auto client = s.client(s->colorizePort());
        const auto r = client->Post("/", body, "application/json");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        // The photo travels as JPEG, so the colour tolerance is 4 here, against 3 in the direct
        // test.
        const cv::Vec3f left = meanLab(test::replyImage(r->body)(cv::Rect(0, 0, 140, 240)));
        EXPECT_NEAR(left[1], centreOf(kBright)[0], 4.0);
        EXPECT_NEAR(left[2], centreOf(kBright)[1], 4.0);
        // Asked after the colorize request, since that is what loads the network listed under
        // models_loaded.
        const auto health = nlohmann::json::parse(s.client(s->servicePort())->Get("/health")->body);
        EXPECT_EQ(health["effects"]["/"], "installed");
        const std::string loaded = health["models_loaded"].dump();
        EXPECT_NE(loaded.find(service::kColorizeNetworkDescription), std::string::npos) << loaded;
    }
    service::ServiceConfig config = test::testServiceConfig();
    config.colorizeModel = empty.path().string();
    test::RunningService s(config);
    const auto r = s.client(s->colorizePort())->Post("/", body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    const auto j = nlohmann::json::parse(r->body);
    // With the whole directory empty, the description is the file the reply has to name.
    EXPECT_NE(j["model_file"].get<std::string>().find(service::kColorizeNetworkDescription), std::string::npos);
    EXPECT_NE(j["error"].get<std::string>().find("installed by hand"), std::string::npos) << r->body;
    EXPECT_FALSE(j.contains("setup")) << r->body;
    const auto health = nlohmann::json::parse(s.client(s->servicePort())->Get("/health")->body);
    EXPECT_EQ(health["effects"]["/"], "model missing");
}

}  // namespace
