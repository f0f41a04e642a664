// The application's own client (lumora-cli run) against lumora-service over HTTPS.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "service/damage_detector.hpp"
#include "service/service.hpp"
#include "tests/service/service_test_support.hpp"

namespace lumora::service {
namespace {

// The client reaches the fixed ports 5015 and 5001 on this process's own loopback address.
struct ClientPass {
    test::TempDir dir;
    std::unique_ptr<test::RunningService> service;

    explicit ClientPass(std::string modelDir = {}) {
        ServiceConfig config = test::testServiceConfig();
        config.modelDir = std::move(modelDir);
        config.port = 5015;
        config.colorizePort = 5001;
        config.statusPort = 0;
        config.statusText = "0,0";
        service = std::make_unique<test::RunningService>(config);
    }

    test::RunResult run(int effect, const std::filesystem::path& photo,
                        const std::filesystem::path& out) {
        const std::string host = test::serviceLoopbackAddress();
        return test::runProgram(
            {"/usr/bin/env", "LUMORA_PRIMARY_HOST=" + host, "LUMORA_COLORIZE_BACKUP_HOST=" + host,
             "LUMORA_BACKUP_HOST=" + host,
             "LUMORA_WEBSITE_HOST=" + host + ":" + std::to_string((*service)->statusPort()),
             "LUMORA_CA_FILE=" + test::serviceCertificates().ca.cert.string(),
             test::cliPath().string(), "run", "--effect", std::to_string(effect), photo.string(),
             "-o", out.string()});
    }
};

TEST(ClientEndToEnd, EnhancePhotoComesBackAtTheSizeTheClientSent) {
    ClientPass pass;
    const auto photo = test::fixture("service/tuning/coffee.png");
    const auto out = pass.dir / "enhanced.png";
    const auto r = pass.run(6, photo, out);
    ASSERT_EQ(r.status, 0) << r.err;
    const cv::Mat in = cv::imread(photo.string());
    const cv::Mat result = cv::imread(out.string());
    ASSERT_FALSE(in.empty()) << "fixture did not load";
    ASSERT_FALSE(result.empty());
    // The result screen shows the reply scaled so its longer side is 2048.
    EXPECT_EQ(std::max(result.cols, result.rows), 2048);
    EXPECT_NEAR(double(result.cols) / result.rows, double(in.cols) / in.rows, 0.01);
    bool logged = false;
    for (const std::string& line : pass.service->logLines())
        logged |= line.find("\"POST /globalimprove\" 200") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(ClientEndToEnd, RepairDamageInpaintsTheScratchTheServiceFound) {
    ClientPass pass;
    cv::Mat clean = cv::imread(test::fixture("service/tuning/coffee.png").string());
    ASSERT_FALSE(clean.empty()) << "fixture did not load";
    cv::Mat photo = clean.clone();
    cv::line(photo, {20, 40}, {photo.cols - 30, photo.rows - 60}, {245, 245, 245}, 2, cv::LINE_AA);
    // The service's mask for this photo, as the detector makes it in this process.
    const cv::Mat found = detectDamage(photo);
    cv::Mat scratch;
    cv::absdiff(photo, clean, scratch);
    cv::cvtColor(scratch, scratch, cv::COLOR_BGR2GRAY);
    const cv::Mat foundScratch = found & (scratch > 40);
    ASSERT_GT(cv::countNonZero(foundScratch), 200) << "the detector missed the scratch";

    const auto damaged = pass.dir / "damaged.png";
    ASSERT_TRUE(cv::imwrite(damaged.string(), photo));
    const auto out = pass.dir / "repaired.png";
    const auto r = pass.run(5, damaged, out);
    ASSERT_EQ(r.status, 0) << r.err;
    cv::Mat result = cv::imread(out.string());
    ASSERT_FALSE(result.empty());
    // The result screen shows the repair enlarged to a longer side of 2048.
    EXPECT_EQ(std::max(result.cols, result.rows), 2048);
    cv::resize(result, result, photo.size(), 0, 0, cv::INTER_AREA);
    cv::Mat greyPhoto, greyResult;
    cv::cvtColor(photo, greyPhoto, cv::COLOR_BGR2GRAY);
    cv::cvtColor(result, greyResult, cv::COLOR_BGR2GRAY);
    // Where the service found the scratch, the repair is far darker than the white line was...
    EXPECT_GT(cv::mean(greyPhoto, foundScratch)[0] - cv::mean(greyResult, foundScratch)[0], 40.0)
        << "the scratch the service found is still there";
    // ...and away from anything it found, the photo is as it was (up to the enlargement).
    cv::Mat near;
    cv::dilate(found, near, cv::getStructuringElement(cv::MORPH_ELLIPSE, {13, 13}));
    cv::Mat difference;
    cv::absdiff(greyPhoto, greyResult, difference);
    EXPECT_LT(cv::mean(difference, ~near)[0], 3.0) << "the repair changed what was not found";
}

TEST(ClientEndToEnd, AnEffectWithoutItsModelShowsTheConnectionAlert) {
    test::TempDir noModels;
    ClientPass pass(noModels.path().string());
    const auto r = pass.run(2, test::fixture("service/tuning/coffee.png"), pass.dir / "x.png");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("There was a problem with the connection"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(pass.dir / "x.png"));
}

}  // namespace
}  // namespace lumora::service
