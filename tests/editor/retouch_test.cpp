// The blur brush, the replicator and the repair tool's screen side: the arithmetic by value
// tables, the tools against the plain reference on real photos with anti-aliased strokes, the
// controller's wiring and the command line.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <algorithm>

#include "editor/retouch.hpp"
#include "inpaint/repair.hpp"
#include "tests/editor/editor_test_support.hpp"
#include "tests/reference/retouch_reference.hpp"

namespace lumora::test {
namespace {

// Drops the fourth channel. The blur tests compare colour with the reference this way and check
// opacity separately through allOpaque.
cv::Mat colourOf(const cv::Mat& bgrx) {
    cv::Mat bgr;
    cv::cvtColor(bgrx, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// Swaps red and blue so that an image can be compared directly with workMat, which is held blue
// first.
cv::Mat bgrxOf(const Image& image) {
    cv::Mat m = cvMatWithImage(image);
    cv::cvtColor(m, m, cv::COLOR_RGB2BGRA);
    return m;
}

// The working image of a photo file at `resolution`, as the editor loads it.
cv::Mat workingImage(const std::string& name, int resolution) {
    // Dividing by s makes the longer side equal to `resolution`. For a 1200 by 800 photo at 512, s
    // is 2.34375 and the target 512 by 341.33. A photo smaller than `resolution` has s below 1 and
    // is enlarged.
    const Image photo = readImageFile(fixture(name));
    const float w = static_cast<float>(photo.width()), h = static_cast<float>(photo.height());
    const float s = std::max(w, h) / static_cast<float>(resolution);
    return bgrxOf(imageWithImage(photo, cv::Size2d(w / s, h / s)));
}

// Brush strokes as a finger leaves them: thick anti-aliased lines with round ends.
cv::Mat strokes(cv::Size size, int seed) {
    // A fixed seed gives the same mask on every run of a build. The anti-aliased edges matter:
    // they bring in mask values between 0 and 255, where rounding in the blends shows. The upper
    // bound of uniform is excluded, so lines are 6 to 39 pixels thick.
    cv::Mat m = cv::Mat::zeros(size, CV_8UC1);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    for (int i = 0; i < 3; ++i) {
        const cv::Point a(rng.uniform(0, size.width), rng.uniform(0, size.height));
        const cv::Point b(rng.uniform(0, size.width), rng.uniform(0, size.height));
        cv::line(m, a, b, 255, rng.uniform(6, 40), cv::LINE_AA);
    }
    return m;
}

bool allOpaque(const cv::Mat& bgrx) {
    cv::Mat alpha;
    // The comparison yields a mask of the pixels that are not 255, so a count of zero means the
    // whole channel is opaque.
    cv::extractChannel(bgrx, alpha, 3);
    return cv::countNonZero(alpha != 255) == 0;
}

// ---- value tables ----------------------------------------------------------------------------

TEST(RetouchValues, KernelSidesFromSliderValues) {
    // The slider value is cut to a whole number and an even result goes up by one, since a
    // Gaussian kernel needs an odd side: 7.9 gives 7, 4 gives 5, and 0 gives 1, which does not
    // blur.
    const std::pair<double, int> cases[] = {{0, 1}, {1, 1}, {2, 3}, {4, 5}, {7, 7}, {7.9, 7},
                                            {100, 101}};
    for (const auto& [slider, side] : cases) EXPECT_EQ(retouchKernelSide(slider), side) << slider;
}

TEST(RetouchValues, BlurBlendTruncatesTheSinglePrecisionMix) {
    struct Case {
        uchar channel, blurred, mask, expected;
    };
    // The mix weighs the blurred value by mask / 255. For 200 and 100 at 128 it is 200 * 127/255 +
    // 100 * 128/255 = 99.61 + 50.20 = 149.80, and cutting the fraction gives 149. Rounding to
    // nearest would fail this row and the next.
    const Case cases[] = {
        {200, 100, 255, 100},  // middle of a stroke: the blurred value
        {200, 100, 128, 149},  // 149.8
        {100, 101, 128, 100},  // 100.5
        {37, 250, 0, 37},      // unpainted: exact
        {0, 255, 255, 255},
    };
    for (const Case& c : cases)
        EXPECT_EQ(blurBlend(c.channel, c.blurred, c.mask), c.expected)
            << int(c.channel) << "/" << int(c.blurred) << " at " << int(c.mask);
}

TEST(RetouchValues, PasteAlphaAndBlend) {
    // The opacity scales the copy's alpha and the fraction is cut: 255 * 0.5 = 127.5 gives 127,
    // and 3 * 0.5 = 1.5 gives 1.
    EXPECT_EQ(copyAlpha(255, 1.0), 255);
    EXPECT_EQ(copyAlpha(255, 0.5), 127);
    EXPECT_EQ(copyAlpha(3, 0.5), 1);
    // The arguments are the copy's value, its alpha and the value underneath. Alpha 255 and 0 must
    // return one side exactly, without losing a unit to the cut.
    EXPECT_EQ(pasteBlend(200, 255, 17), 200);  // opaque copy: exactly the copy
    EXPECT_EQ(pasteBlend(200, 0, 17), 17);
    // 127/255 of 200 plus 128/255 of 100 = 149.80...
    EXPECT_EQ(pasteBlend(200, 127, 100), 149);
    EXPECT_EQ(pasteBlend(100, 127, 200), 150);  // 49.80 + 100.39
}

TEST(RetouchValues, CopyOffsetsTruncateTowardZero) {
    struct Case {
        double origin, fitted;
        int pixels, expected;
    };
    // The offset is origin / fitted * pixels: 10.6 / 300 * 1200 = 42.4 gives 42, and -10.6 gives
    // -42, where rounding down would give -43. A fitted size of 0 yields 0, and a quotient too
    // large for a double is held at the image size, here 80.
    const Case cases[] = {{10.6, 300, 1200, 42},  {-10.6, 300, 1200, -42}, {300, 300, 1200, 1200},
                          {0.2, 300, 1200, 0},    {-0.2, 300, 1200, 0},    {5, 0, 1200, 0},
                          {1e300, 1e-300, 80, 80}};
    for (const Case& c : cases)
        EXPECT_EQ(copyOffsetPixels(c.origin, c.fitted, c.pixels), c.expected) << c.origin;
}

TEST(RetouchValues, BlurKeepsThePhotoOpaqueWhereTheMixWouldLowerIt) {
    // The filler channel mixed with itself drops to 254 for some masks; the tool keeps 255.
    int lowered = 0;
    for (int m = 0; m < 256; ++m) lowered += blurBlend(255, 255, static_cast<uchar>(m)) == 254;
    // Makes sure the problem exists at all. If no mask value lowered 255 to 254, the opacity check
    // at the end would pass without testing anything.
    ASSERT_GT(lowered, 0);
    const cv::Mat work = workingImage("editor/astronaut_200.jpg", 512);
    cv::Mat mask(work.size(), CV_8UC1);
    // The diagonal ramp puts every mask value from 0 to 255 somewhere in the image. The feather
    // side of 1 in the call below leaves those values as they are.
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x) mask.at<uchar>(y, x) = static_cast<uchar>((x + y) % 256);
    const cv::Mat out = blurThroughMask(mask, work, 9, 1);
    EXPECT_TRUE(allOpaque(out));
}

TEST(RetouchValues, SideOneChangesNothingWhereTheMaskIsSolid) {
    const cv::Mat work = workingImage("editor/astronaut_200.jpg", 512);
    // A kernel of side 1 returns the pixel itself, so both ends of the mask must give the photo
    // back exactly. Values in between are left out because the cut in the mix can lower a channel
    // by one.
    for (uchar level : {uchar(0), uchar(255)}) {
        cv::Mat mask(work.size(), CV_8UC1, cv::Scalar(level));
        EXPECT_EQ(maxAbsDiff(colourOf(blurThroughMask(mask, work, 1, 1)), colourOf(work)), 0)
            << int(level);
    }
}

TEST(RetouchValues, PastesOutsideTheImageChangeNothing) {
    const cv::Mat work = workingImage("editor/astronaut_200.jpg", 512);
    // The mask is not const because liftCopy feathers it in place.
    cv::Mat mask = strokes(work.size(), 3);
    const cv::Mat copy = liftCopy(mask, work, 5);
    // The first three offsets move the copy by exactly one full width or height, the smallest
    // shift that leaves no overlap. The last is about a billion pixels each way and checks that
    // the clipping copes with extreme values.
    for (const cv::Point off : {cv::Point(work.cols, 0), cv::Point(0, work.rows),
                                cv::Point(-work.cols, 3), cv::Point(1 << 30, -(1 << 30))})
        EXPECT_EQ(maxAbsDiff(pasteCopy(work, copy, off.x, off.y, 1.0), work), 0) << off;
    // Nothing lifted: nothing pasted.
    cv::Mat none = cv::Mat::zeros(work.size(), CV_8UC1);
    // The offset is 0 here, so the copy lies fully inside the image. Only its zero alpha keeps the
    // photo unchanged.
    EXPECT_EQ(maxAbsDiff(pasteCopy(work, liftCopy(none, work, 5), 0, 0, 1.0), work), 0);
}

TEST(RetouchValues, EmptyMaskTurnsAroundTheImageCentre) {
    const cv::Mat empty = cv::Mat::zeros(30, 41, CV_8UC1);
    // An empty mask has no weight to average, so the centre is used instead, in whole pixels: 41 /
    // 2 gives 20 and 30 / 2 gives 15.
    EXPECT_EQ(paintedCentroid(empty), cv::Point2f(20, 15));
    cv::Mat copy = cv::Mat::zeros(30, 41, CV_8UC4);
    // countNonZero accepts a single channel only, so reshape(1) lays the four channels side by
    // side. Turning an empty copy must not bring in any colour or alpha at the borders.
    EXPECT_EQ(cv::countNonZero(turnCopy(copy, paintedCentroid(empty), 33).reshape(1)), 0);
}

// ---- against the reference on real photos ----------------------------------------------------

struct PhotoCase {
    const char* photo;
    int resolution;
    int seed;
};
// Each photo runs at a different resolution and with its own stroke seed, so the comparisons cover
// three sizes of working image.
const PhotoCase kPhotos[] = {{"service/tuning/chelsea.png", 1024, 1},
                             {"service/report/rocket.jpg", 512, 2},
                             {"editor/astronaut_200.jpg", 2048, 3}};

TEST(RetouchReference, BlurMatchesByteForByte) {
    // The pairs are raw slider values for size and feather. They become kernel sides such as 11
    // and 15, 1 and 1 (no blur at all), 7 and 5, or 101 and 51.
    const std::pair<double, double> sliders[] = {{10, 15}, {1, 0}, {7.9, 4}, {100, 50}, {31, 2}};
    for (const PhotoCase& p : kPhotos) {
        const cv::Mat work = workingImage(p.photo, p.resolution);
        const cv::Mat painted = strokes(work.size(), p.seed);
        for (const auto& [size, feather] : sliders) {
            // Both sides feather their mask in place, so each needs its own clone. Plain cv::Mat
            // copies share pixels, and the mask would be feathered twice.
            cv::Mat mine = painted.clone(), theirs = painted.clone();
            const cv::Mat out =
                blurThroughMask(mine, work, retouchKernelSide(size), retouchKernelSide(feather));
            // The reference receives the slider values themselves, while the tool gets sides from
            // retouchKernelSide. A mistake in that conversion would therefore show up here too.
            const cv::Mat expected = oracle::blurBrush(theirs, work, size, feather);
            EXPECT_EQ(maxAbsDiff(colourOf(out), colourOf(expected)), 0)
                << p.photo << " size " << size << " feather " << feather;
            EXPECT_EQ(maxAbsDiff(mine, theirs), 0) << "the mask is feathered in place";
            EXPECT_TRUE(allOpaque(out));
        }
    }
}

TEST(RetouchReference, ReplicatorMatchesByteForByte) {
    struct Steps {
        bool turn;
        double angle;
        int flip;
        int dx, dy;
        double opacity, feather;
    };
    // A flip of -1 means no mirroring. The other values are cv::flip codes: 1 swaps left and
    // right, 0 swaps top and bottom.
    const Steps steps[] = {{false, 0, -1, 0, 0, 1.0, 4},   {true, 30.7, -1, 120, -40, 1.0, 9},
                           {true, 30.7, 1, -60, 25, 0.5, 0}, {true, -135.2, 0, 7, 300, 0.8, 21},
                           {false, 0, 0, -5, -5, 0.33, 4}};
    for (const PhotoCase& p : kPhotos) {
        const cv::Mat work = workingImage(p.photo, p.resolution);
        const cv::Mat painted = strokes(work.size(), p.seed + 10);
        for (const Steps& s : steps) {
            cv::Mat mask = painted.clone();
            cv::Mat lifted = liftCopy(mask, work, retouchKernelSide(s.feather));
            cv::Mat shown = lifted.clone();
            int stored = 0;
            if (s.turn) {
                // The turn itself uses the full angle, but only its whole part is kept for later:
                // 30.7 is stored as 30 and -135.2 as -135.
                shown = turnCopy(lifted, paintedCentroid(mask), static_cast<float>(s.angle));
                stored = static_cast<int>(static_cast<float>(s.angle));
            }
            if (s.flip >= 0) {
                // Mirroring starts again from the lifted copy, turned by the stored whole angle,
                // and replaces the picture made with 30.7. The turn has to come before the flips,
                // because the centroid belongs to the mask as it was painted. Without an earlier
                // turn the stored angle is 0.
                shown = turnCopy(lifted, paintedCentroid(mask), stored);
                cv::flip(mask, mask, s.flip);
                cv::flip(shown, shown, s.flip);
                cv::flip(lifted, lifted, s.flip);
            }
            const cv::Mat out = pasteCopy(work, shown, s.dx, s.dy, s.opacity);
            const cv::Mat expected = oracle::replicate(painted.clone(), work, s.feather, s.turn,
                                                       s.angle, s.flip, s.dx, s.dy, s.opacity);
            EXPECT_EQ(maxAbsDiff(out, expected), 0) << p.photo << " angle " << s.angle;
            // Guards against an empty comparison: two results that both left the photo alone would
            // be equal as well.
            EXPECT_GT(maxAbsDiff(out, work), 0) << "the paste changed something";
        }
    }
}

// ---- the controller --------------------------------------------------------------------------

class RetouchEditor : public EditorFixture {
  protected:
    void openPhoto() {
        open(readImageFile(fixture("editor/astronaut_200.jpg")));
        mq->drain();
        // A failed ASSERT in a helper returns from the helper only, and the test that called it
        // goes on.
        ASSERT_FALSE(state().workMat.empty());
    }
    // The tool mask the controller will read from its canvas.
    cv::Mat canvasMask() {
        // The canvas has its own size, so it is scaled to the working image before being read as
        // grey. Tests have to call this before the tool's job runs, since a finished pass leaves a
        // fresh canvas.
        const Image scaled = imageWithImage(
            state().canvasImg, cv::Size2d(state().workMat.cols, state().workMat.rows));
        return cvMatGrayFromUIImage(scaled);
    }
    void paint() {
        scrub(40, 150, 60);
        scrub(60, 120, 140);
        // An empty mask would let many comparisons succeed with nothing done, so the helper
        // insists that the strokes reached the canvas.
        ASSERT_GT(cv::countNonZero(canvasMask()), 0);
    }
    // The replicator on the photo with a painted pass, lifted; the working image as it was.
    cv::Mat liftPaintedCopy() {
        openPhoto();
        // The tool is chosen before painting so that the strokes land on its canvas. The working
        // image is cloned before the lift, and the drain then runs the lift, which does not happen
        // inside applyTool04.
        c().tool04enable();
        paint();
        const cv::Mat before = state().workMat.clone();
        c().applyTool04();
        mq->drain();
        return before;
    }
    // The controller keeps its copies red first for display, while the reference works blue first.
    cv::Mat rgbaToBgra(const cv::Mat& m) {
        cv::Mat out;
        cv::cvtColor(m, out, cv::COLOR_RGBA2BGRA);
        return out;
    }
};

TEST_F(RetouchEditor, BlurBrushAppliesOnALaterTurnAndAddsOneStep) {
    openPhoto();
    c().tool03enable();
    c().brushSliderSmooth.setValue(21.4);
    c().gaussInnerRadius.setValue(8);
    paint();
    const cv::Mat before = state().workMat.clone();
    // Both the mask and the clone of workMat must be taken before GaussApplier: the job replaces
    // the image and starts a new canvas, so neither input could be recovered afterwards.
    cv::Mat mask = canvasMask();
    const std::size_t steps = historySize();

    c().GaussApplier();
    EXPECT_EQ(maxAbsDiff(state().workMat, before), 0) << "nothing happens before the job runs";
    mq->drain();
    const cv::Mat expected = oracle::blurBrush(mask, before, 21.4, 8);
    EXPECT_EQ(maxAbsDiff(colourOf(state().workMat), colourOf(expected)), 0);
    EXPECT_GT(maxAbsDiff(state().workMat, before), 0);
    EXPECT_TRUE(allOpaque(state().workMat));
    EXPECT_EQ(historySize(), steps + 1);
    EXPECT_TRUE(state().maskMat.empty());
    // The finished pass clears its mask but leaves a canvas active, so the user can paint again at
    // once.
    EXPECT_TRUE(state().canvasActive);
    EXPECT_FALSE(c().setInitialBtn.hidden);
    EXPECT_EQ(maxAbsDiff(bgrxOf(state().resultImg), state().workMat), 0);

    // The next pass starts from the result; undo returns to the photo.
    c().tool03enable();
    EXPECT_EQ(maxAbsDiff(colourOf(state().workMat), colourOf(expected)), 0);
    // Undo brings back the photo as the history keeps it (a JPEG copy).
    c().undoPress();
    EXPECT_EQ(historySize(), steps);
    EXPECT_LE(maxAbsDiff(colourOf(state().workMat), colourOf(before)), 8);
    // The counterpart of the line above: the blurred result differs from the photo by more than
    // the 8 levels allowed for JPEG loss. Without this, an undo that did nothing could pass.
    EXPECT_GT(maxAbsDiff(colourOf(state().workMat), colourOf(expected)), 8);
}

TEST_F(RetouchEditor, BlurWithoutStrokesChangesNothingButAddsAStep) {
    openPhoto();
    c().tool03enable();
    const cv::Mat before = state().workMat.clone();
    const std::size_t steps = historySize();
    // An empty mask is not treated as an error. The job runs, returns the same pixels and still
    // records a step, unlike the repair tool, which adds none when nothing is painted.
    c().GaussApplier();
    mq->drain();
    EXPECT_EQ(maxAbsDiff(state().workMat, before), 0);
    EXPECT_EQ(historySize(), steps + 1);
}

TEST_F(RetouchEditor, LiftShowsTheFeatheredCopyAndFlashes) {
    openPhoto();
    c().tool04enable();
    c().tool04Inner.setValue(6.5);  // side 7
    paint();
    const cv::Mat before = state().workMat.clone();
    cv::Mat mask = canvasMask();
    c().applyTool04();
    EXPECT_FALSE(state().placementMode) << "the lift runs on a later turn";
    mq->drain();
    ASSERT_TRUE(state().placementMode);
    // The reference lift also feathers `mask` in place, so the later comparison with maskMat is
    // valid only after this call.
    const cv::Mat expected = oracle::lift(mask, before, 6.5);
    EXPECT_EQ(maxAbsDiff(rgbaToBgra(c().liftedCopy()), expected), 0);
    // Right after the lift the shown copy equals the lifted one. They part later: turning changes
    // only the shown copy, and the lifted one stays as the source for the next turn.
    EXPECT_EQ(maxAbsDiff(rgbaToBgra(c().shownCopy()), expected), 0);
    EXPECT_EQ(maxAbsDiff(state().maskMat, mask), 0) << "the tool mask is the feathered one";
    EXPECT_FALSE(c().tmp3.hidden);
    EXPECT_EQ(c().tmp3.frame.x, 0);
    EXPECT_EQ(c().tmp3.frame.y, 0);
    EXPECT_FALSE(c().centerBtn.hidden);
    EXPECT_TRUE(c().showToolSelector.hidden);
    EXPECT_TRUE(c().undoBtn.hidden);
    EXPECT_TRUE(c().tool04Brush.hidden);
    EXPECT_FALSE(c().rotationSlider.hidden);
    EXPECT_FALSE(c().mirrorUp.hidden);
    // The flash: out over 0.1 s, back over 0.8 s; the apply button waits for it.
    const AnimationRecord* back = c().animations.last("backimg", "alpha");
    ASSERT_NE(back, nullptr);
    EXPECT_DOUBLE_EQ(back->duration, 0.8);
    EXPECT_DOUBLE_EQ(back->delay, 0.1);
    EXPECT_FALSE(c().applytool04btn.enabled);
    EXPECT_FALSE(c().addBtn.enabled);
    // 0.1 s of delay plus 0.8 s of fading makes 0.9 s, the moment when the apply button comes
    // back.
    mq->advance(0.9);
    EXPECT_TRUE(c().applytool04btn.enabled);
    EXPECT_DOUBLE_EQ(c().applytool04btn.alpha, 1.0);
}

TEST_F(RetouchEditor, TurnThenMirrorKeepsTheTruncatedAngle) {
    liftPaintedCopy();
    const cv::Mat lifted = rgbaToBgra(c().liftedCopy());
    // Cloned because flipImage mirrors maskMat, while the expected turns below need the centroid
    // of the mask before mirroring.
    const cv::Mat mask = state().maskMat.clone();
    c().rotationSlider.setValue(30.7);
    c().rotateSliding();
    // The reported angle is cut to 30, yet the picture on screen is turned by the full 30.7.
    EXPECT_EQ(c().rotationAngle(), 30);
    EXPECT_EQ(maxAbsDiff(rgbaToBgra(c().shownCopy()),
                         oracle::turn(lifted, oracle::centroid(mask), 30.7f)),
              0);
    // The copy is moved and the view zoomed on purpose, so that the resets to 0 and 1.0 after
    // mirroring can be seen.
    c().tmp3.frame.x = 25;
    c().scrollV.setZoomScale(3.0);
    c().flipImage();
    // The expected picture is turned by 30, not 30.7, and always from the lifted copy. Turning the
    // shown copy again would add up the angles and blur it a little more each time.
    cv::Mat expected = oracle::turn(lifted, oracle::centroid(mask), 30);
    cv::flip(expected, expected, 1);
    EXPECT_EQ(maxAbsDiff(rgbaToBgra(c().shownCopy()), expected), 0);
    cv::Mat flippedLift, flippedMask;
    cv::flip(lifted, flippedLift, 1);
    cv::flip(mask, flippedMask, 1);
    // The lifted copy and the mask are mirrored along with the picture. If they were not, the next
    // turn would start from the old orientation and around the wrong centre.
    EXPECT_EQ(maxAbsDiff(rgbaToBgra(c().liftedCopy()), flippedLift), 0);
    EXPECT_EQ(maxAbsDiff(state().maskMat, flippedMask), 0);
    EXPECT_EQ(c().tmp3.frame.x, 0);
    EXPECT_DOUBLE_EQ(c().scrollV.zoomScale(), 1.0);
    EXPECT_FALSE(c().mirrorLeft.enabled);
    mq->advance(0.9);
    EXPECT_TRUE(c().mirrorLeft.enabled);
    EXPECT_TRUE(c().mirrorUp.enabled);
}

TEST_F(RetouchEditor, CommitInPlaceOnlyEverLowersByOne) {
    const cv::Mat before = liftPaintedCopy();
    c().tmp3.frame.x = 40;
    // The copy is first moved 40 points away so that the button has something to undo. The commit
    // that follows then pastes at offset 0.
    c().centerButton();
    EXPECT_EQ(c().tmp3.frame.x, 0);
    const std::size_t steps = historySize();
    const cv::Mat lifted = rgbaToBgra(c().liftedCopy());
    c().endApplyTool04();
    EXPECT_EQ(maxAbsDiff(state().workMat, oracle::paste(before, lifted, 0, 0, 1.0)), 0);
    // Subtracting 8-bit images stops at 0, so each direction needs its own difference. Pasting a
    // value over itself can lose one unit to the cut fraction but cannot gain any, so `lowered`
    // may reach 1 and `raised` must be empty.
    cv::Mat lowered = before - state().workMat;  // saturates at 0 where nothing was lowered
    cv::Mat raised = state().workMat - before;
    EXPECT_LE(maxAbsDiff(lowered, cv::Mat::zeros(before.size(), before.type())), 1);
    EXPECT_EQ(cv::countNonZero(raised.reshape(1)), 0);
    EXPECT_EQ(historySize(), steps + 1);
    EXPECT_FALSE(state().placementMode);
    EXPECT_FALSE(state().placementPrepared);
    EXPECT_TRUE(c().tmp3.hidden);
    EXPECT_FALSE(c().undoBtn.hidden);
    EXPECT_FALSE(c().tool04Brush.hidden);
    EXPECT_TRUE(c().rotationSlider.hidden);
    EXPECT_TRUE(c().addBtn.enabled);
    EXPECT_TRUE(state().maskMat.empty());
}

TEST_F(RetouchEditor, CommitUsesTheDraggedOriginAndTheOpacity) {
    const cv::Mat before = liftPaintedCopy();
    const cv::Mat lifted = rgbaToBgra(c().liftedCopy());
    // A real drag: 10.6 points right, 7.3 points up.
    const Point start{150, c().scrollV.frame.y + 150};
    c().touchBegan({{150, 150}, {150, 150}, start});
    c().touchMoved({{160.6, 142.7}, {150, 150}, {start.x + 10.6, start.y - 7.3}});
    c().touchEnded({{160.6, 142.7}, {160.6, 142.7}, {start.x + 10.6, start.y - 7.3}});
    EXPECT_NEAR(c().tmp3.frame.x, 10.6, 1e-9);
    EXPECT_NEAR(c().tmp3.frame.y, -7.3, 1e-9);
    c().tool04Alpha.setValue(0.5);
    c().endApplyTool04();
    const Rect fit = touch().fitRect;
    // Repeats the rule of copyOffsetPixels: screen points divided by the fitted size, times the
    // image size, cut toward zero. Casting the negative y offset therefore moves it toward 0.
    const int offx = static_cast<int>(10.6 / fit.width * before.cols);
    const int offy = static_cast<int>(-7.3 / fit.height * before.rows);
    // With an offset of 0 the comparison could not show that the drag was used at all.
    ASSERT_NE(offx, 0);
    ASSERT_NE(offy, 0);
    EXPECT_EQ(maxAbsDiff(state().workMat, oracle::paste(before, lifted, offx, offy, 0.5)), 0);
}

TEST_F(RetouchEditor, ACopyMovedAWholeWidthAwayChangesNothingButTheHistory) {
    const cv::Mat before = liftPaintedCopy();
    // An origin equal to the fitted width gives an offset of exactly one image width, the first
    // position with no overlap. The commit still counts as a step even though no pixel changes.
    c().tmp3.frame.x = aspectFitRect({c().mainImgV.image.width(), c().mainImgV.image.height()},
                                     c().mainImgV.bounds())
                           .width;
    const std::size_t steps = historySize();
    c().endApplyTool04();
    EXPECT_EQ(maxAbsDiff(state().workMat, before), 0);
    EXPECT_EQ(historySize(), steps + 1);
}

TEST_F(RetouchEditor, AnEmptyLiftTurnsMirrorsAndCommitsToNoChange) {
    openPhoto();
    c().tool04enable();
    const cv::Mat before = state().workMat.clone();
    c().applyTool04();
    mq->drain();
    ASSERT_TRUE(state().placementMode);
    c().rotationSlider.setValue(45);
    c().rotateSliding();
    // Turning and both mirror directions need a centre to work around. With nothing painted they
    // use the image centre, and the copy must stay fully transparent.
    c().flipImageUp();
    c().flipImage();
    cv::Mat alpha;
    cv::extractChannel(c().shownCopy(), alpha, 3);
    EXPECT_EQ(cv::countNonZero(alpha), 0);
    const std::size_t steps = historySize();
    c().endApplyTool04();
    EXPECT_EQ(maxAbsDiff(state().workMat, before), 0);
    EXPECT_EQ(historySize(), steps + 1);
    // A commit with nothing lifted does nothing at all.
    c().endApplyTool04();
    EXPECT_EQ(historySize(), steps + 1);
}

TEST_F(RetouchEditor, RepairShowsItsOverlayAndEndsWithOneStep) {
    openPhoto();
    c().tool05enable();
    paint();
    EXPECT_TRUE(c().repairBtnTool05.enabled);
    const cv::Mat before = state().workMat.clone();
    // Read before the repair starts, because the pass ends with an empty canvas, as checked
    // further down.
    const cv::Mat mask = canvasMask();
    const std::size_t steps = historySize();
    c().applyTool05();
    ASSERT_TRUE(c().repairOverlay);
    ASSERT_TRUE(c().repairOverlay->progress);
    EXPECT_EQ(c().repairOverlay->progress->frame.y, c().view.frame.height * 5 / 6);
    EXPECT_FALSE(c().view.userInteractionEnabled);
    // Touches are ignored while it runs.
    const cv::Mat canvasBefore = canvasMask();
    scrub(10, 60, 20);
    EXPECT_EQ(maxAbsDiff(canvasMask(), canvasBefore), 0);

    mq->advance(0.5);
    std::vector<std::string> labels;
    // The condition runs again and again while the queue is drained, so it also collects the
    // overlay's texts, skipping repeats of the last one. It checks that the overlay and its label
    // exist before reading, as both disappear when the job ends.
    ASSERT_TRUE(mq->drainUntil([&] {
        if (c().repairOverlay && c().repairOverlay->progress &&
            (labels.empty() || labels.back() != c().repairOverlay->progress->text))
            labels.push_back(c().repairOverlay->progress->text);
        return !c().repairOverlay;
    }));
    EXPECT_EQ(historySize(), steps + 1);
    EXPECT_TRUE(c().view.userInteractionEnabled);
    EXPECT_FALSE(c().repairBtnTool05.enabled);
    EXPECT_FALSE(c().showToolSelector.hidden);
    EXPECT_EQ(cv::countNonZero(canvasMask()), 0) << "a fresh canvas for the next pass";
    // The expected image comes from a direct call with the mask and image saved earlier, using the
    // same precision choice and resolution as the controller.
    const cv::Mat expected = repairImage(before, mask, gatherPrecision({}, c().precisionSelector.selectedIndex(), state().res), state().res);
    EXPECT_EQ(maxAbsDiff(state().workMat, expected), 0);
    bool percentSeen = false;
    for (const std::string& l : labels)
        percentSeen |= l.size() >= 2 && l.back() == '%' &&
                       std::all_of(l.begin(), l.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
    EXPECT_TRUE(percentSeen) << "the engine's percentage reached the overlay";
}

TEST_F(RetouchEditor, ReducedTransparencyRepairOverlayHasNoPercentage) {
    openPhoto();
    // Set before applyTool05, since the choice of overlay has to be known when it is built.
    c().reduceTransparency = [] { return true; };
    c().tool05enable();
    c().applyTool05();
    ASSERT_TRUE(c().repairOverlay);
    EXPECT_TRUE(c().repairOverlay->reduceTransparency);
    EXPECT_FALSE(c().repairOverlay->progress);
    const Rect v = c().view.frame;
    // The 100 by 100 indicator is centred, so half its side, 50, comes off each middle coordinate.
    EXPECT_EQ(c().repairOverlay->indicatorFrame, (Rect{v.width / 2 - 50, v.height / 2 - 50, 100, 100}));
    // Nothing painted: the overlay goes and nothing is added.
    const std::size_t steps = historySize();
    mq->advance(0.5);
    EXPECT_FALSE(c().repairOverlay);
    EXPECT_EQ(historySize(), steps);
    EXPECT_TRUE(c().view.userInteractionEnabled);
}

// ---- the command line ------------------------------------------------------------------------

TEST(RetouchCli, BlurAndReplicateMatchTheReference) {
    TempDir dir;
    const std::string name = "service/tuning/chelsea.png";
    const Image photo = readImageFile(fixture(name));
    // The mask at the photo's size, as a painted canvas file.
    const cv::Mat painted = strokes({static_cast<int>(photo.width()), static_cast<int>(photo.height())}, 7);
    writeImageFile(dir / "mask.png", UIImageFromCVMat(painted));
    const cv::Mat work = workingImage(name, 1024);
    // Rebuilds the mask the way the command has to: read from the file, scale to the working
    // image, turn to grey. Feeding the original strokes to the reference would skip the scaling
    // and give other edge values.
    cv::Mat canvas = cvMatGrayFromUIImage(imageWithImage(readImageFile(dir / "mask.png"),
                                                         cv::Size2d(work.cols, work.rows)));

    const RunResult blur = runCli({"blur", fixture(name).string(), "--mask",
                                       (dir / "mask.png").string(), "-o", (dir / "b.png").string(),
                                       "--size", "25", "--feather", "6", "--resolution", "1024"});
    ASSERT_EQ(blur.status, 0) << blur.err;
    // The reference blur feathers its mask in place, and `canvas` is needed again for the
    // replicate run, hence the clone.
    cv::Mat m1 = canvas.clone();
    const cv::Mat blurred = bgrxOf(readImageFile(dir / "b.png"));
    EXPECT_EQ(maxAbsDiff(colourOf(blurred), colourOf(oracle::blurBrush(m1, work, 25, 6))), 0);
    EXPECT_TRUE(allOpaque(blurred));

    const RunResult rep = runCli(
        {"replicate", fixture(name).string(), "--mask",
         (dir / "mask.png").string(), "-o", (dir / "r.png").string(), "--feather", "9", "--angle",
         "30.7", "--mirror", "left", "--offset", "-35,48", "--opacity", "0.6", "--resolution",
         "1024"});
    ASSERT_EQ(rep.status, 0) << rep.err;
    const cv::Mat replicated = bgrxOf(readImageFile(dir / "r.png"));
    // The command-line values appear here in the reference's terms: "--mirror left" is flip code
    // 1, and "-35,48" is an offset in pixels of the working image, not of the photo.
    EXPECT_EQ(maxAbsDiff(replicated,
                         oracle::replicate(canvas.clone(), work, 9, true, 30.7, 1, -35, 48, 0.6)),
              0);
    EXPECT_TRUE(allOpaque(replicated));
}

TEST(RetouchCli, BadArgumentsWriteNothing) {
    TempDir dir;
    const std::string photo = fixture("editor/astronaut_200.jpg").string();
    writeImageFile(dir / "mask.png", UIImageFromCVMat(strokes({200, 200}, 1)));
    writeImageFile(dir / "small.png", UIImageFromCVMat(strokes({50, 40}, 1)));
    const std::string mask = (dir / "mask.png").string(), out = (dir / "o.png").string();
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 2 marks arguments refused as such: an unknown mirror, an offset without exactly two
    // numbers, an opacity above 1, an angle that is not a number, a size of 0, an unsupported
    // resolution, output over the mask, or no mask. Status 1 is for well-formed arguments whose
    // mask does not fit the photo.
    const Case cases[] = {
        {{"replicate", photo, "--mask", mask, "-o", out, "--mirror", "down"}, 2},
        {{"replicate", photo, "--mask", mask, "-o", out, "--offset", "3"}, 2},
        {{"replicate", photo, "--mask", mask, "-o", out, "--offset", "3,4,5"}, 2},
        {{"replicate", photo, "--mask", mask, "-o", out, "--opacity", "1.5"}, 2},
        {{"replicate", photo, "--mask", mask, "-o", out, "--angle", "nan"}, 2},
        {{"blur", photo, "--mask", mask, "-o", out, "--size", "0"}, 2},
        {{"blur", photo, "--mask", mask, "-o", out, "--resolution", "700"}, 2},
        {{"blur", photo, "--mask", mask, "-o", mask}, 2},
        {{"blur", photo, "--mask", (dir / "small.png").string(), "-o", out}, 1},
        {{"blur", photo, "-o", out}, 2},
    };
    for (const Case& c : cases) {
        const RunResult r = runCli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back() << ": " << r.err;
        EXPECT_FALSE(r.err.empty());
        // All cases share one directory, so a file written by one case would also fail the cases
        // after it. The first failure is the one to look at.
        EXPECT_FALSE(std::filesystem::exists(out)) << c.args.back();
    }
}

}  // namespace
}  // namespace lumora::test
