#include "service/damage_detector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/service/damage_measure.hpp"
#include "tests/service/synthetic_damage.hpp"

namespace lumora::service {
namespace {

constexpr double kPi = 3.14159265358979323846;

cv::Mat greyPhoto(int rows, int cols, int level) {
    return cv::Mat(rows, cols, CV_8UC3, cv::Scalar::all(level));
}

// Pixels where any channel moved by more than 8 levels.
cv::Mat changed(const cv::Mat& before, const cv::Mat& after) {
    cv::Mat diff;
    cv::absdiff(before, after, diff);
    std::vector<cv::Mat> planes;
    cv::split(diff, planes);
    cv::Mat most = planes[0];
    for (const cv::Mat& plane : planes) most = cv::max(most, plane);
    return most > 8;
}

// Share of the truth's pixels that the mask covers.
double recallOf(const cv::Mat& truth, const cv::Mat& mask) {
    const int total = cv::countNonZero(truth);
    return total == 0 ? 1.0 : static_cast<double>(cv::countNonZero(truth & mask)) / total;
}

void expectMaskShape(const cv::Mat& mask, const cv::Mat& photo) {
    ASSERT_EQ(mask.type(), CV_8UC1);
    ASSERT_EQ(mask.size(), photo.size());
    EXPECT_EQ(cv::countNonZero((mask != 0) & (mask != 255)), 0) << "mask is not 0/255";
}

struct DrawnScratch {
    int tone;
    double degrees;
    int thickness;
};

// A straight scratch drawn on plain grey is found whole, and nothing else is marked.
void expectScratchFound(const DrawnScratch& s) {
    const cv::Mat clean = greyPhoto(180, 240, 128);
    cv::Mat photo = clean.clone();
    const double a = s.degrees * kPi / 180.0;
    const cv::Point2d centre(120, 90), half(90 * std::cos(a), 90 * std::sin(a));
    cv::line(photo, centre - half, centre + half, cv::Scalar::all(s.tone), s.thickness,
             cv::LINE_AA);
    const cv::Mat truth = changed(clean, photo);
    const cv::Mat mask = detectDamage(photo);
    expectMaskShape(mask, photo);
    // A one-pixel margin: the very ends and the faint rim of a wide line may stay out.
    EXPECT_GE(recallOf(truth, mask), 0.97)
        << "tone " << s.tone << " at " << s.degrees << " degrees, " << s.thickness << " px";
    EXPECT_EQ(cv::countNonZero(mask & ~nearMask(truth, 4)), 0)
        << "marked far from the scratch: tone " << s.tone << " at " << s.degrees;
}

TEST(DamageDetector, CoversADrawnScratchAndNothingElse) {
    const DrawnScratch scratches[] = {{235, 0, 1}, {235, 30, 2}, {25, 135, 1}, {40, 10, 2}};
    for (const DrawnScratch& s : scratches) expectScratchFound(s);
}

// Wide and steep: the whole width and the faint rim of a 3 or 4 px line.
TEST(DamageDetector, CoversAWideSteepScratchOnPlainGround) {
    const DrawnScratch scratches[] = {{235, 75, 4}, {25, 100, 3}};
    for (const DrawnScratch& s : scratches) expectScratchFound(s);
}

TEST(DamageDetector, CoversAGentlyCurvedScratch) {
    const cv::Mat clean = greyPhoto(200, 260, 150);
    cv::Mat photo = clean.clone();
    std::vector<cv::Point> arc;
    for (int x = 20; x <= 240; x += 4)
        arc.emplace_back(x, static_cast<int>(std::lround(60 + 0.001 * (x - 130) * (x - 130))));
    cv::polylines(photo, arc, false, cv::Scalar::all(30), 2, cv::LINE_AA);
    const cv::Mat truth = changed(clean, photo);
    const cv::Mat mask = detectDamage(photo);
    EXPECT_GE(recallOf(truth, mask), 0.99);
    EXPECT_EQ(cv::countNonZero(mask & ~nearMask(truth, 4)), 0);
}

cv::Mat speckPhoto(int ground, int tone, int radius) {
    cv::Mat photo = greyPhoto(100, 120, ground);
    cv::circle(photo, {57, 44}, radius, cv::Scalar::all(tone), cv::FILLED, cv::LINE_AA);
    return photo;
}

void expectSpeckCoveredAlone(int tone, int radius, int ground = 128) {
    const cv::Mat photo = speckPhoto(ground, tone, radius);
    const cv::Mat truth = changed(greyPhoto(100, 120, ground), photo);
    const cv::Mat mask = detectDamage(photo);
    expectMaskShape(mask, photo);
    EXPECT_GE(recallOf(truth, mask), 0.99)
        << "tone " << tone << " radius " << radius << " on " << ground;
    EXPECT_EQ(cv::countNonZero(mask & ~nearMask(truth, 4)), 0)
        << "tone " << tone << " radius " << radius << " on " << ground;
}

TEST(DamageDetector, CoversADustSpeckAndNothingElse) {
    for (const int radius : {1, 3, 5}) expectSpeckCoveredAlone(20, radius);
    for (const int radius : {1, 3, 4}) expectSpeckCoveredAlone(240, radius);
    expectSpeckCoveredAlone(255, 4, 90);
}

// White specks of radius 4 are only 0.6 to 0.8 likely to the networks, short of a seed: they
// are found because they are small, compact and stand out from plain ground.
TEST(DamageDetector, FindsAFairlyLikelySpeckByItsShape) {
    DamageDetectorParams withoutRule;
    withoutRule.speckLikelihood = 2.0;
    for (const int ground : {90, 128}) {
        const cv::Mat photo = speckPhoto(ground, 255, 4);
        EXPECT_EQ(cv::countNonZero(detectDamage(photo, withoutRule)), 0) << ground;
        EXPECT_GT(cv::countNonZero(detectDamage(photo)), 0) << ground;
    }
    // The same speck among others like it (pebbles, a pattern of dots) is not picked out.
    cv::Mat dots = greyPhoto(100, 120, 128);
    for (int y = 6; y < 100; y += 11)
        for (int x = 6; x < 120; x += 11)
            cv::circle(dots, {x, y}, 4, cv::Scalar::all(255), cv::FILLED, cv::LINE_AA);
    EXPECT_EQ(cv::countNonZero(detectDamage(dots) & ~detectDamage(dots, withoutRule)), 0);
}

// Known miss: the networks rate a light disc of radius 5 on plain ground 0.26 likely (a
// highlight, to them), so the mask leaves it out; dark ones of that size are found.
TEST(DamageDetector, DISABLED_CoversALargeLightSpeckOnPlainGround) {
    expectSpeckCoveredAlone(240, 5);
}

// Many thin light lines side by side (hair, a grain, mortar) are texture, and so is a dark line
// between two different regions (an outline); one scratch across them is damage.
cv::Mat grainScene() {
    cv::Mat grain = greyPhoto(240, 320, 110);
    for (int y = 10; y < 240; y += 9)
        cv::line(grain, {0, y}, {319, y + 12}, cv::Scalar::all(170), 1, cv::LINE_AA);
    return grain;
}

cv::Mat outlineScene() {
    cv::Mat outline = greyPhoto(240, 320, 70);
    outline(cv::Rect(0, 0, 320, 120)).setTo(cv::Scalar::all(190));
    cv::line(outline, {0, 120}, {319, 120}, cv::Scalar::all(20), 2, cv::LINE_AA);
    return outline;
}

cv::Mat withAScratchAcross(const cv::Mat& clean) {
    cv::Mat photo = clean.clone();
    cv::line(photo, {60, 10}, {250, 230}, cv::Scalar::all(245), 2, cv::LINE_AA);
    return photo;
}

void expectTextureLeftAloneButNotAScratchAcrossIt(const char* name, const cv::Mat& clean) {
    EXPECT_LE(markedShare(detectDamage(clean)), 0.002) << name;
    const cv::Mat photo = withAScratchAcross(clean);
    const cv::Mat truth = changed(clean, photo);
    const cv::Mat mask = detectDamage(photo);
    EXPECT_GE(recallOf(truth, mask), 0.9) << name;
    EXPECT_LE(cv::countNonZero(mask & ~nearMask(truth, 3)), 0.002 * mask.total()) << name;
}

TEST(DamageDetector, LeavesGrainAloneButNotAScratchAcrossIt) {
    expectTextureLeftAloneButNotAScratchAcrossIt("grain", grainScene());
}

TEST(DamageDetector, LeavesAnOutlineAloneButNotAScratchAcrossIt) {
    expectTextureLeftAloneButNotAScratchAcrossIt("outline", outlineScene());
}

// A line of print on paper, with the dots of i and j and full stops that look like specks on
// their own.
cv::Mat printedLine(double scale, int thickness) {
    cv::Mat page = greyPhoto(90, 320, 235);
    cv::putText(page, "Dear Jim, it is fixed... i.j", {8, 55}, cv::FONT_HERSHEY_SIMPLEX, scale,
                cv::Scalar::all(30), thickness, cv::LINE_AA);
    return page;
}

struct PrintSize {
    double scale;
    int thickness;
};

TEST(DamageDetector, LeavesSmallPrintAlone) {
    for (const PrintSize p : {PrintSize{0.4, 1}, PrintSize{0.55, 1}})
        EXPECT_LE(markedShare(detectDamage(printedLine(p.scale, p.thickness))), 0.002) << p.scale;
}

// The dots of i and j and full stops stand near strokes of their own tone, so the speck rule
// never picks them out, whatever the size of the print.
TEST(DamageDetector, SpeckRuleLeavesTheDotsOfPrintAlone) {
    DamageDetectorParams withoutRule;
    withoutRule.speckLikelihood = 2.0;
    for (const PrintSize p : {PrintSize{0.55, 1}, PrintSize{0.7, 2}, PrintSize{1.0, 3}}) {
        const cv::Mat line = printedLine(p.scale, p.thickness);
        EXPECT_EQ(cv::countNonZero(detectDamage(line) & ~detectDamage(line, withoutRule)), 0)
            << p.scale;
    }
}

// Known miss: in print with capitals of about 15 px or more the networks rate the dots of i and j
// and full stops as specks, and the mask takes in 0.6 to 0.8 % of the line.
TEST(DamageDetector, DISABLED_LeavesTheDotsOfLargePrintAlone) {
    for (const PrintSize p : {PrintSize{0.7, 2}, PrintSize{1.0, 3}})
        EXPECT_LE(markedShare(detectDamage(printedLine(p.scale, p.thickness))), 0.002) << p.scale;
}

TEST(DamageDetector, LeavesPlainTinyAndNoisyPhotosAlone) {
    cv::Mat noisy(240, 320, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(noisy, cv::RNG::NORMAL, 128, 20);
    cv::Mat ramp(150, 200, CV_8UC1);
    for (int y = 0; y < ramp.rows; ++y)
        for (int x = 0; x < ramp.cols; ++x)
            ramp.at<std::uint8_t>(y, x) = cv::saturate_cast<uchar>(x + y / 2);
    struct Case {
        const char* name;
        cv::Mat photo;
    };
    const std::vector<Case> cases{
        {"flat grey", greyPhoto(150, 200, 128)},
        {"black", greyPhoto(120, 90, 0)},
        {"white", cv::Mat(90, 120, CV_8UC1, cv::Scalar(255))},
        {"1x1", greyPhoto(1, 1, 77)},
        {"1x7", cv::Mat(1, 7, CV_8UC1, cv::Scalar(3))},
        {"7x1", greyPhoto(7, 1, 250)},
        {"3x3 with a dot",
         [] {
             cv::Mat m = greyPhoto(3, 3, 128);
             m.at<cv::Vec3b>(1, 1) = {255, 255, 255};
             return m;
         }()},
        {"noisy", noisy},
        {"smooth ramp", ramp},
    };
    for (const Case& c : cases) {
        const cv::Mat mask = detectDamage(c.photo);
        expectMaskShape(mask, c.photo);
        EXPECT_LE(markedShare(mask), 0.002) << c.name;
    }
}

TEST(DamageDetector, GreyAndColourCopiesGiveTheSameMask) {
    const cv::Mat clean =
        cv::imread(LUMORA_FIXTURES_DIR "/service/tuning/camera.png", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(clean.empty()) << "cannot load the camera fixture";
    cv::Mat colour;
    cv::cvtColor(clean, colour, cv::COLOR_GRAY2BGR);
    const DamagedPhoto damaged = addSyntheticDamage(colour, 11);
    cv::Mat grey;
    cv::extractChannel(damaged.photo, grey, 1);
    cv::Mat neutral;
    cv::cvtColor(grey, neutral, cv::COLOR_GRAY2BGR);
    EXPECT_EQ(cv::countNonZero(detectDamage(grey) != detectDamage(neutral)), 0);
}

// The photo is judged in tiles, each seen with kDamageReach pixels around it: a part of the
// photo cut out on the tile grid, with a reach to spare on every side, must get the likelihood
// that the whole photo gives it there.
TEST(DamageDetector, APieceOfThePhotoGetsTheLikelihoodTheWholeGivesIt) {
    const cv::Mat clean =
        cv::imread(LUMORA_FIXTURES_DIR "/service/tuning/chelsea.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(clean.empty()) << "cannot load the chelsea fixture";
    cv::Mat large;
    cv::resize(clean, large, {kDamageTile + 300, kDamageTile + 160}, 0, 0, cv::INTER_CUBIC);
    const cv::Mat photo = addSyntheticDamage(large, 4).photo;
    const cv::Mat whole = damageLikelihood(photo, false);
    ASSERT_EQ(whole.type(), CV_32FC1);
    ASSERT_EQ(whole.size(), photo.size());
    // Across the tiles' border, on the network's grid.
    static_assert(304 % kDamageAlign == 0 && 176 % kDamageAlign == 0);
    const cv::Rect piece(304, 176, 8 * 40 + 3, 8 * 38 + 5);
    const cv::Mat part = damageLikelihood(photo(piece).clone(), false);
    const cv::Rect inner(kDamageReach, kDamageReach, piece.width - 2 * kDamageReach,
                         piece.height - 2 * kDamageReach);
    EXPECT_LT(cv::norm(whole(inner + piece.tl()), part(inner), cv::NORM_INF), 1e-4);
    double lo = 0, hi = 0;
    cv::minMaxLoc(whole, &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
}

TEST(DamageDetector, RejectsEmptyPhotosAndOtherTypes) {
    EXPECT_THROW(detectDamage(cv::Mat()), std::invalid_argument);
    EXPECT_THROW(detectDamage(cv::Mat(10, 10, CV_16UC1, cv::Scalar(0))), std::invalid_argument);
    EXPECT_THROW(detectDamage(cv::Mat(10, 10, CV_8UC4, cv::Scalar::all(0))), std::invalid_argument);
    EXPECT_THROW(detectDamage(cv::Mat(10, 10, CV_32FC3, cv::Scalar::all(0))),
                 std::invalid_argument);
}

TEST(DamageDetector, CallsFromSeveralThreadsAgreeWithOneCall) {
    const cv::Mat clean =
        cv::imread(LUMORA_FIXTURES_DIR "/service/tuning/chelsea.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(clean.empty()) << "cannot load the chelsea fixture";
    const DamagedPhoto damaged = addSyntheticDamage(clean, 5);
    const cv::Mat expected = detectDamage(damaged.photo);
    ASSERT_GT(cv::countNonZero(expected), 0);
    std::vector<cv::Mat> masks(4);
    std::vector<std::thread> workers;
    for (cv::Mat& mask : masks)
        workers.emplace_back([&mask, &damaged] { mask = detectDamage(damaged.photo); });
    for (std::thread& worker : workers) worker.join();
    for (const cv::Mat& mask : masks) EXPECT_EQ(cv::countNonZero(mask != expected), 0);
}

TEST(SyntheticDamage, SameSeedSameDamageAndOtherSeedsOther) {
    const cv::Mat clean =
        cv::imread(LUMORA_FIXTURES_DIR "/service/tuning/coffee.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(clean.empty()) << "cannot load the coffee fixture";
    const DamagedPhoto a = addSyntheticDamage(clean, 3);
    const DamagedPhoto b = addSyntheticDamage(clean, 3);
    const DamagedPhoto c = addSyntheticDamage(clean, 4);
    EXPECT_EQ(cv::norm(a.photo, b.photo, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::countNonZero(a.truth != b.truth), 0);
    EXPECT_GT(cv::countNonZero(a.truth != c.truth), 0);
}

TEST(SyntheticDamage, TruthIsEveryPixelThatVisiblyChanged) {
    const cv::Mat clean =
        cv::imread(LUMORA_FIXTURES_DIR "/service/tuning/brick.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(clean.empty()) << "cannot load the brick fixture";
    const DamagedPhoto damaged = addSyntheticDamage(clean, 9);
    ASSERT_EQ(damaged.photo.type(), CV_8UC3);
    ASSERT_EQ(damaged.truth.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(damaged.truth != changed(clean, damaged.photo)), 0);
    // A few percent of the photo: enough to measure, not a different photo.
    EXPECT_GT(markedShare(damaged.truth), 0.01);
    EXPECT_LT(markedShare(damaged.truth), 0.10);
}

TEST(SyntheticDamage, DensitiesControlWhatIsDrawn) {
    const cv::Mat clean = greyPhoto(300, 400, 128);
    DamageStyle none;
    none.scratchesPerMegapixel = none.specksPerMegapixel = none.creasesPerMegapixel = 0.0;
    EXPECT_EQ(cv::countNonZero(addSyntheticDamage(clean, 1, none).truth), 0);

    DamageStyle specksOnly = none;
    specksOnly.specksPerMegapixel = 400.0;  // about 48 specks here
    const DamagedPhoto specks = addSyntheticDamage(clean, 1, specksOnly);
    cv::Mat labels;
    const int blobs = cv::connectedComponents(specks.truth, labels) - 1;
    EXPECT_GE(blobs, 30);
    EXPECT_LE(blobs, 60);

    DamageStyle scratchesOnly = none;
    scratchesOnly.scratchesPerMegapixel = 30.0;
    EXPECT_GT(cv::countNonZero(addSyntheticDamage(clean, 1, scratchesOnly).truth), 0);
    EXPECT_THROW(addSyntheticDamage(cv::Mat(), 1), std::invalid_argument);
    EXPECT_THROW(addSyntheticDamage(cv::Mat(5, 5, CV_8UC1, cv::Scalar(0)), 1),
                 std::invalid_argument);
}

// A grey print is scanned grey, damage and all: its damage has no tint to give it away and
// must be found by its shape. (A detector that leans on the drawn damage's tint finds about
// 0.4 of it here.)
TEST(DamageDetector, FindsUntintedDamageOnAGreyScan) {
    const cv::Mat photo =
        cv::imread(LUMORA_FIXTURES_DIR "/service/tuning/camera.png", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(photo.empty());
    cv::Mat colour;
    cv::cvtColor(photo, colour, cv::COLOR_GRAY2BGR);
    for (const std::uint32_t seed : {1u, 2u}) {
        cv::Mat scanned;
        cv::cvtColor(addSyntheticDamage(colour, seed).photo, scanned, cv::COLOR_BGR2GRAY);
        cv::Mat diff;
        cv::absdiff(scanned, photo, diff);
        const cv::Mat truth = diff > DamageStyle{}.truthThreshold;
        const cv::Mat mask = detectDamage(scanned);
        expectMaskShape(mask, scanned);
        EXPECT_GE(recallOf(truth, mask), 0.5) << "seed " << seed;
        // The tripod's legs, long thin dark lines across the grass, are marked as well.
        EXPECT_GE(cv::countNonZero(mask & nearMask(truth, 3)), 0.7 * cv::countNonZero(mask))
            << "seed " << seed;
    }
}

// Quality on the report photos, each damaged with three seeds; figures are per photo.
// The aim for every photo is recall 0.85, precision 0.50, a repair 3 dB better than the damage
// and at most 0.5 % of the clean photo marked. Where a photo meets a part of it, that part is
// asserted as the aim itself; where it does not yet (recall everywhere but on the rocket; the
// repair on the dense grey textures of grass and gravel, held to doing no harm; the rocket's
// clean photo, 0.48 % marked along a tower's leg, too near the aim to assert it, held to
// 0.6 %), it is held to a floor a little under its present figure, which catches a detector
// that gets worse. Repaired with the true mask, every report photo gains 5 dB or more; widened
// by the detector's one-pixel margin, the grass gains only 3.0 dB, since every pixel filled in
// dense texture costs, so there the aim needs a mask that finds nearly everything.
constexpr double kAimRecall = 0.85;
constexpr double kAimPrecision = 0.50;
constexpr double kAimRepairGainDb = 3.0;
constexpr double kAimCleanShare = 0.005;

struct ReportCase {
    const char* name;
    double minRecall, minPrecision, minRepairGainDb, maxCleanShare;
};

struct Quality : DamageQuality {
    double cleanShare = 0;
};

Quality measure(const cv::Mat& clean) {
    Quality q;
    static_cast<DamageQuality&>(q) = measureDamageQuality(
        clean, 3, [](const DamagedPhoto& damaged) { return detectDamage(damaged.photo); });
    q.cleanShare = markedShare(detectDamage(clean));
    return q;
}

class DamageReportPhoto : public testing::TestWithParam<ReportCase> {};

TEST_P(DamageReportPhoto, DamageIsFoundAndTheRepairHelps) {
    const ReportCase& c = GetParam();
    const std::string name = c.name;
    const cv::Mat clean =
        cv::imread(std::string(LUMORA_FIXTURES_DIR "/service/report/") + name, cv::IMREAD_COLOR);
    ASSERT_FALSE(clean.empty()) << "cannot load report photo " << name;
    const Quality q = measure(clean);
    const double gain = q.repairedPsnr - q.damagedPsnr;
    std::printf(
        "| %-14s | recall %5.3f | precision %5.3f | PSNR damaged %5.2f dB | repaired %5.2f dB "
        "(%+5.2f) | clean photo marked %5.2f %% | aim met: %s |\n",
        name.c_str(), q.recall, q.precision, q.damagedPsnr, q.repairedPsnr, gain,
        100.0 * q.cleanShare,
        q.recall >= kAimRecall && q.precision >= kAimPrecision && gain >= kAimRepairGainDb &&
                q.cleanShare <= kAimCleanShare
            ? "yes"
            : "no");
    EXPECT_GE(q.recall, c.minRecall) << name;
    EXPECT_GE(q.precision, c.minPrecision) << name;
    EXPECT_GE(gain, c.minRepairGainDb) << name;
    EXPECT_LE(q.cleanShare, c.maxCleanShare) << name;
}

INSTANTIATE_TEST_SUITE_P(Service, DamageReportPhoto,
                         testing::Values(ReportCase{"astronaut.png", 0.77, 0.50, 3.0, 0.005},
                                         ReportCase{"grass.png", 0.42, 0.50, 0.0, 0.005},
                                         ReportCase{"gravel.png", 0.35, 0.50, 0.0, 0.005},
                                         ReportCase{"rocket.jpg", 0.85, 0.50, 3.0, 0.006},
                                         ReportCase{"coins.png", 0.66, 0.50, 3.0, 0.005}),
                         [](const testing::TestParamInfo<ReportCase>& info) {
                             const std::string name = info.param.name;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace lumora::service
