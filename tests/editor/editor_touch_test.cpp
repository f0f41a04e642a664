// Touch input, brush, loupe and the screen's panels; the control models they use.
#include "editor/brush.hpp"
#include "tests/editor/editor_test_support.hpp"

namespace lumora::test {
namespace {

// Adds nothing to the shared fixture; the name only groups these tests. A test opens a photo,
// drives the controller c() with touches or button actions, then reads the outcome from state(),
// touch(), the control models and the pixels. Log text counts only from the point where a
// LogCapture is created, so its place in a test matters.
class EditorTouch : public EditorFixture {};

// Rows of column `x` at least half white (the stroke's width there).
int paintedRows(const cv::Mat& rgbx, int x) {
    // The comparison adds 0 or 1 for each row. Reading channel 0 alone is enough because the
    // strokes are white or black, and the 128 limit counts an anti-aliased edge pixel only when it
    // is at least half covered.
    int n = 0;
    for (int y = 0; y < rgbx.rows; ++y) n += rgbx.at<cv::Vec4b>(y, x)[0] >= 128;
    return n;
}

// The fill is a dark 40, 60, 80, not pure black. The cv::Mat constructor takes rows before
// columns, hence h before w.
Image blackPhoto(int w, int h) {
    return rgbaImage(cv::Mat(h, w, CV_8UC4, cv::Scalar(40, 60, 80, 255)));
}

TEST(Brush, AspectFitAndPointMapping) {
    // The scale is 375 / 1000 = 0.375, so the height becomes 750 * 0.375 = 281.25 and the rest is
    // split above and below: (375 - 281.25) / 2 = 46.875.
    const Rect fit = aspectFitRect({1000, 750}, {0, 0, 375, 375});
    EXPECT_EQ(fit, (Rect{0, 46.875, 375, 281.25}));
    // The top margin has to come off before scaling: (187.5 - 46.875) / 281.25 = 0.5, and half of
    // 750 is 375. Without that step y would come out too large.
    const Point p = mapToImagePixels({187.5, 187.5}, {375, 375}, fit, {1000, 750});
    EXPECT_NEAR(p.x, 500, 1e-4);
    EXPECT_NEAR(p.y, 375, 1e-4);
}

TEST(Brush, InsideIsStrict) {
    // The frame spans x 0 to 375 and y 100 to 475. The three rejected points lie exactly on the
    // left, bottom and right edges, so an edge counts as outside.
    const Rect f{0, 100, 375, 375};
    EXPECT_TRUE(strictlyInside({1, 101}, f));
    EXPECT_FALSE(strictlyInside({0, 200}, f));
    EXPECT_FALSE(strictlyInside({200, 475}, f));
    EXPECT_FALSE(strictlyInside({375, 200}, f));
}

TEST(Brush, StrokeColourTable) {
    struct Row {
        bool t5;
        int seg;
        bool t4;
        double colour;
    };
    // With t5 set, segment 1 gives black (0) and the other two rows give white, whatever t4 holds.
    // With t5 clear, black comes only from segment 0 with t4 clear; segments 1 and -1 stay white.
    for (const Row& r : {Row{true, 0, false, 1}, Row{true, 1, true, 0}, Row{true, -1, false, 1},
                         Row{false, 0, false, 0}, Row{false, 0, true, 1}, Row{false, 1, false, 1},
                         Row{false, -1, true, 1}})
        EXPECT_EQ(strokeColour(r.t5, r.seg, r.t4), r.colour) << r.t5 << r.seg << r.t4;
}

TEST(Brush, BrushTenPaintsATwentyPixelLineToHalfwayOnly) {
    cv::Mat canvas(100, 300, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    // A fast move from x 20 to x 120: painted from 20 to 70 with round caps of radius 10.
    paintStrokeSegment(canvas, {20, 50}, {20, 50}, {120, 50}, 10, 1.0);
    // Column 45 lies in the straight body between 20 and 70, so the full 2 * 10 rows are white.
    // Column 12 is 8 pixels before the start, where a cap of radius 10 is only about 2 * sqrt(100
    // - 64) = 12 rows high.
    EXPECT_EQ(paintedRows(canvas, 45), 20);
    EXPECT_GT(paintedRows(canvas, 12), 0);  // the round cap before the start
    EXPECT_LT(paintedRows(canvas, 12), 20);
    EXPECT_GT(paintedRows(canvas, 78), 0);  // the round cap past the half point
    EXPECT_EQ(paintedRows(canvas, 82), 0);  // nothing beyond half + brush
    EXPECT_EQ(paintedRows(canvas, 8), 0);   // nor before start - brush
    // Round caps: the end is a half disc, narrower than the body.
    EXPECT_LT(paintedRows(canvas, 77), 20);
}

TEST(Brush, PreviewDiameterFormula) {
    // Only the first argument differs between the two calls, and doubling it doubles the diameter:
    // 3.515625 * 2 = 7.03125. BrushPreviewDiametersAndFeather expects the same two numbers from
    // the controller.
    EXPECT_FLOAT_EQ(previewBrushDiameter(1.0, 375, 1.5f, 10, 2048), 3.515625f);
    EXPECT_FLOAT_EQ(previewBrushDiameter(2.0, 375, 1.5f, 10, 2048), 7.03125f);
}

TEST(Brush, ImageIsEqualToHasTheInvertedSense) {
    const Image a = blackPhoto(8, 8);
    Image b = blackPhoto(8, 8);
    EXPECT_FALSE(imageIsEqualTo(a, b));  // same bytes: "NO"
    // One changed pixel is enough to turn the answer to true, so a caller must read true as "the
    // images differ".
    b.bitmap.at<cv::Vec4b>(3, 3) = cv::Vec4b(255, 255, 255, 255);
    EXPECT_TRUE(imageIsEqualTo(a, b));
}

TEST_F(EditorTouch, FastMovesThroughTheControllerPaintTheHalfSegments) {
    open(blackPhoto(300, 100));
    ASSERT_TRUE(state().canvasActive);
    ASSERT_FALSE(c().Tool05.hidden);
    // The second point of touchAt is where the finger was before. Each move paints the first half
    // of its own segment: 20 to 70 for the first and 120 to 170 for the second, which leaves a gap
    // between them.
    c().touchBegan(touchAt({20, 50}, {20, 50}));
    c().touchMoved(touchAt({120, 50}, {20, 50}));
    c().touchMoved(touchAt({220, 50}, {120, 50}));
    // Capturing starts here so that "Can remove" must come from the end of the touch and not from
    // an earlier move.
    LogCapture logs;
    c().touchEnded(touchAt({220, 50}, {120, 50}));
    const cv::Mat canvas = opaqueBitmap(state().canvasImg);
    ASSERT_EQ(canvas.size(), cv::Size(300, 100));
    EXPECT_EQ(paintedRows(canvas, 45), 20);
    EXPECT_EQ(paintedRows(canvas, 95), 0);  // between 70 + 10 and 120 - 10: unpainted
    EXPECT_EQ(paintedRows(canvas, 145), 20);
    EXPECT_TRUE(state().maskEdited);
    EXPECT_TRUE(c().repairBtnTool05.enabled);
    EXPECT_TRUE(c().repairBtn.enabled);
    EXPECT_TRUE(c().showToolSelector.hidden);  // repair panel shown
    EXPECT_DOUBLE_EQ(c().undoBtn.alpha, 0.0);
    EXPECT_TRUE(logs.contains("Can remove"));
    EXPECT_TRUE(c().loupeView.hidden);
    // A stroke that painted something drops its snapshot at the end. ATapPaintsNothing checks the
    // opposite case, where the snapshot is kept.
    EXPECT_TRUE(touch().strokeBeforeImg.empty());
}

TEST_F(EditorTouch, ATapPaintsNothing) {
    open(blackPhoto(300, 100));
    // The comparison uses the displayed image, so it would also catch a dot drawn at the finger
    // without any movement.
    const cv::Mat before = opaqueBitmap(c().mainImgV.image);
    LogCapture logs;
    c().touchBegan(touchAt({50, 50}, {50, 50}));
    EXPECT_FALSE(c().loupeView.hidden);  // the loupe shows during the touch
    c().touchEnded(touchAt({50, 50}, {50, 50}));
    EXPECT_EQ(maxAbsDiff(opaqueBitmap(c().mainImgV.image), before), 0);
    EXPECT_FALSE(logs.contains("Can remove"));
    EXPECT_FALSE(c().repairBtnTool05.enabled);
    EXPECT_FALSE(touch().strokeBeforeImg.empty());  // the snapshots stay
}

TEST_F(EditorTouch, LoupeShowsThePhotoAroundTheFingerAtScreenScale) {
    // Left half red, right half blue.
    cv::Mat px(100, 300, CV_8UC4, cv::Scalar(230, 20, 20, 255));
    px(cv::Rect(150, 0, 150, 100)).setTo(cv::Scalar(20, 20, 230, 255));
    open(rgbaImage(px));
    // Reads the loupe image anew on each call, because every new touch puts another picture there.
    // The middle pixel stands for the spot under the finger.
    const auto centre = [&] {
        const cv::Mat& l = c().loupeView.image.bitmap;
        return l.at<cv::Vec4b>(l.rows / 2, l.cols / 2);
    };
    c().touchBegan(touchAt({60, 50}, {60, 50}));
    const int side = c().loupeView.image.pixelWidth();
    EXPECT_GT(side, 1);
    EXPECT_EQ(c().loupeView.image.pixelHeight(), side);
    const cv::Vec4b onRed = centre();
    // The photo's red half has 230 against 20, a difference of 210. Asking for only 60 leaves room
    // for scaling and for whatever is drawn over the magnified photo.
    EXPECT_GT(onRed[0], onRed[2] + 60) << onRed;
    // The first touch has to end before the next one begins; cancelling does that without
    // finishing a stroke.
    c().touchCancelled(touchAt({60, 50}, {60, 50}));
    c().touchBegan(touchAt({240, 50}, {240, 50}));
    const cv::Vec4b onBlue = centre();
    EXPECT_GT(onBlue[2], onBlue[0] + 60) << onBlue;
    c().touchCancelled(touchAt({240, 50}, {240, 50}));
}

TEST_F(EditorTouch, ErasingEverythingOnTheRepairCanvasCannotRemove) {
    open(blackPhoto(300, 100));
    // Something white must be on the canvas first, otherwise the final sum of 0 would hold without
    // any erasing.
    stroke({{40, 50}, {140, 50}, {140, 50}});
    c().tool05segment.setSelectedIndex(1);  // black
    state().brushSize = 30;
    LogCapture logs;
    // A move paints only the first half of its segment, so the eraser goes in short steps of 40
    // with a larger brush, letting the round caps close the gaps. The path runs from 20 to 180 and
    // so overshoots both ends of the white stroke.
    stroke({{20, 50}, {60, 50}, {100, 50}, {140, 50}, {180, 50}, {180, 50}});
    EXPECT_TRUE(logs.contains("summ 0"));
    EXPECT_TRUE(logs.contains("Cannot remove"));
    EXPECT_FALSE(c().repairBtnTool05.enabled);
    EXPECT_FALSE(c().showToolSelector.hidden);
    EXPECT_TRUE(c().addBtn.enabled);
}

TEST_F(EditorTouch, ZoomModeNeitherPaintsNorShowsTheLoupeButClosesTheMenu) {
    open(blackPhoto(300, 100));
    // Setting the index does not run the action by itself, so zoomChange is called by hand, as the
    // control would on a tap. Segment 0 is the zoom mode.
    c().zoomSeg.setSelectedIndex(0);
    c().zoomChange();
    ASSERT_TRUE(state().zoomMode);
    c().openMenu();
    // 93 is the open position of the menu and 4 the closed one. The menu must be open here, or the
    // later check for 4 would prove nothing.
    ASSERT_EQ(c().toolsTopConst.constant, 93);
    const cv::Mat before = opaqueBitmap(c().mainImgV.image);
    stroke({{40, 50}, {140, 50}, {240, 50}});
    EXPECT_EQ(c().toolsTopConst.constant, 4);
    EXPECT_TRUE(c().loupeView.hidden);
    EXPECT_EQ(maxAbsDiff(opaqueBitmap(c().mainImgV.image), before), 0);
}

TEST_F(EditorTouch, TouchesOutsideTheScrollViewAndWhileSuspendedAreIgnored) {
    open(blackPhoto(300, 100));
    const cv::Mat before = opaqueBitmap(c().mainImgV.image);
    TouchPoint outside{{10, 10}, {10, 10}, {10, 10}};  // above the scroll view
    c().touchBegan(outside);
    c().touchMoved(outside);
    c().touchEnded(outside);
    // The stroke falls between disableUI and enableUI, so it has to be dropped completely and not
    // replayed once input is back. The touch after enableUI then checks that a cancel hides the
    // loupe.
    c().disableUI();
    stroke({{40, 50}, {140, 50}});
    c().enableUI();
    EXPECT_EQ(maxAbsDiff(opaqueBitmap(c().mainImgV.image), before), 0);
    c().touchBegan(touchAt({50, 50}, {50, 50}));
    c().touchCancelled(touchAt({50, 50}, {50, 50}));
    EXPECT_TRUE(c().loupeView.hidden);
}

TEST_F(EditorTouch, AMoveWithoutCanvasStartsAFreshPass) {
    open(blackPhoto(300, 100));
    stroke({{40, 50}, {140, 50}, {140, 50}});
    // The removal ends the pass and brings the photo back to full alpha. That is the state in
    // which a move can arrive with no canvas to paint on.
    removeNow();
    ASSERT_DOUBLE_EQ(c().mainImgV.alpha, 1.0);
    LogCapture logs;
    // No touchBegan comes first. The move itself has to set up the canvas, which shows as the
    // photo dimmed to 0.25 and canvasActive set again.
    c().touchMoved(touchAt({60, 50}, {50, 50}));
    EXPECT_TRUE(logs.contains("setupped03"));
    EXPECT_DOUBLE_EQ(c().mainImgV.alpha, 0.25);
    EXPECT_TRUE(state().canvasActive);
}

TEST_F(EditorTouch, BrushPreviewDiametersAndFeather) {
    open(blackPhoto(300, 100));
    // The frames are fixed by hand so that the result does not depend on the fixture's layout.
    // Width 375, resolution 2048, brush 10 and the height ratio 600 / 400 = 1.5 match the
    // arguments in PreviewDiameterFormula.
    c().view.frame = {0, 0, 375, 600};
    c().mainImgV.frame = {0, 0, 375, 400};
    state().res = 2048;
    state().brushSize = 10;
    c().scrollV.setZoomScale(1.0);
    EXPECT_FLOAT_EQ(c().previewDiameter(), 3.515625f);
    c().scrollV.setZoomScale(2.0);
    EXPECT_FLOAT_EQ(c().previewDiameter(), 7.03125f);

    state().brushSize = 60;
    // With tool04 hidden the preview has a hard edge. That picture is the input for the expected
    // blur, so it must be taken before the panel is shown.
    c().tool04.hidden = true;
    const cv::Mat sharp = c().getPreviewBrush().bitmap;
    c().tool04.hidden = false;
    // Both values must give a 5 by 5 kernel: 4 is even and goes up to 5, while 5 is already odd.
    // The limit of 0 below demands identical pixels.
    for (double inner : {4.0, 5.0}) {
        c().tool04Inner.setValue(inner);
        const cv::Mat feathered = c().getPreviewBrush().bitmap;
        cv::Mat expected;
        cv::GaussianBlur(sharp, expected, cv::Size(5, 5), 0, 0);
        ASSERT_EQ(feathered.size(), sharp.size());
        EXPECT_LE(maxAbsDiff(feathered, expected), 0) << inner;
    }
}

TEST_F(EditorTouch, BrushSliderShowsThePreviewAndRestoresTheLoupe) {
    open(blackPhoto(300, 100));
    const Rect home = c().loupeView.frame;
    c().tool02.hidden = false;
    // The slider value is cut to a whole number, so 23.9 gives 23 and not 24.
    c().brushSlid.setValue(23.9);
    c().brushChanger();
    EXPECT_EQ(state().brushSize, 23);
    EXPECT_FALSE(c().loupeView.hidden);
    // During sliding the loupe serves as the preview and sits 8 points above the tool01 panel. Its
    // own frame was saved in home because brushChangeEnd has to put it back exactly.
    EXPECT_DOUBLE_EQ(c().loupeView.frame.y, c().tool01.frame.y - home.height - 8);
    EXPECT_DOUBLE_EQ(c().gridView.alpha, 0);
    c().brushChangeEnd();
    EXPECT_TRUE(c().loupeView.hidden);
    EXPECT_EQ(c().loupeView.frame, home);
    EXPECT_DOUBLE_EQ(c().gridView.alpha, 1);
    // The other three sliders feed the same brushSize with the same cut, 7.7 to 7. All three leave
    // 7 behind, so the second and third rounds cannot tell a working action from one that does
    // nothing.
    for (auto [slider, action] :
         {std::pair{&c().brushSliderSmooth, &aViewController::changeBrushSizeSmoother},
          std::pair{&c().tool04Brush, &aViewController::tool04BrushChange},
          std::pair{&c().tool05Brush, &aViewController::tool05BrushChange}}) {
        slider->setValue(7.7);
        (c().*action)();
        EXPECT_EQ(state().brushSize, 7);
    }
}

TEST_F(EditorTouch, MenuToggleAndPanelSlide) {
    open(blackPhoto(300, 100));
    ASSERT_EQ(c().toolsTopConst.constant, 4);
    // Clears the records left by opening the photo, so that last() can only find the animation of
    // this toggle.
    c().animations.clear();
    c().showTools();
    EXPECT_EQ(c().toolsTopConst.constant, 93);
    EXPECT_EQ(c().showToolSelector.title, "\u2193");
    // This has to be an ASSERT because the next line dereferences the record. Opening takes 0.3 s
    // and closing 0.2 s.
    ASSERT_NE(c().animations.last("toolsTopConst", "constant"), nullptr);
    EXPECT_EQ(c().animations.last("toolsTopConst", "constant")->duration, 0.3);
    c().showTools();
    EXPECT_EQ(c().toolsTopConst.constant, 4);
    EXPECT_EQ(c().showToolSelector.title, "\u2191");
    EXPECT_EQ(c().animations.last("toolsTopConst", "constant")->duration, 0.2);

    // The action is a toggle: the first call moves both panels to -230 and the second back to 0,
    // with the selector hidden and shown along with them.
    c().hideToolsAction();
    EXPECT_EQ(c().tool01c.constant, -230);
    EXPECT_EQ(c().tool02c.constant, -230);
    EXPECT_TRUE(c().showToolSelector.hidden);
    c().hideToolsAction();
    EXPECT_EQ(c().tool01c.constant, 0);
    EXPECT_FALSE(c().showToolSelector.hidden);
    // While the mask is edited by hand the selector stays hidden when the panels return.
    c().editCurrentMask();
    c().hideToolsAction();
    c().hideToolsAction();
    EXPECT_EQ(c().tool02c.constant, 0);
    EXPECT_TRUE(c().showToolSelector.hidden);
}

TEST_F(EditorTouch, ToolSwitchingShowsOnePanel) {
    open(blackPhoto(300, 100));
    // Each switch must hide the panel of the tool before it. The menu position differs by tool as
    // well: 4 after tool04enable and 93 after tool03enable.
    c().tool04enable();
    EXPECT_FALSE(c().tool04.hidden);
    EXPECT_TRUE(c().Tool05.hidden);
    EXPECT_EQ(c().toolsTopConst.constant, 4);
    c().tool03enable();
    EXPECT_TRUE(c().tool04.hidden);
    EXPECT_TRUE(c().Tool05.hidden);
    EXPECT_TRUE(state().canvasActive);
    EXPECT_EQ(c().toolsTopConst.constant, 93);
    c().tool05enable();
    EXPECT_FALSE(c().Tool05.hidden);
    EXPECT_FALSE(state().zoomMode);
    EXPECT_FALSE(c().repairBtnTool05.enabled);
}

TEST_F(EditorTouch, RemovalOverlayAndInputSuspension) {
    open(blackPhoto(300, 100));
    c().applyMask();
    ASSERT_TRUE(c().loadOverlay.has_value());
    EXPECT_EQ(c().loadOverlay->title.text, defaultLocalizedString("rep"));
    EXPECT_EQ(c().loadOverlay->loading.text, defaultLocalizedString("loading"));
    EXPECT_EQ(c().loadOverlay->frame, c().view.frame);
    EXPECT_FALSE(c().maskBtn.enabled);
    EXPECT_TRUE(c().ignoringInteractionEvents());
    // Queue time moves only when the test advances it. At 0.99 s the overlay must still be up; the
    // next 0.01 s completes one second, and the queue is then drained until input is accepted
    // again.
    mq->advance(0.99);
    EXPECT_TRUE(c().loadOverlay.has_value());
    mq->advance(0.01);
    ASSERT_TRUE(mq->drainUntil([&] { return !c().ignoringInteractionEvents(); }));
    EXPECT_FALSE(c().loadOverlay.has_value());
}

TEST_F(EditorTouch, AppearanceZoomAndPopover) {
    c().viewDidLoad();
    // The button stays disabled after loading and is expected to be enabled once a photo is set
    // and the view has appeared, so the order of these calls matters.
    EXPECT_FALSE(c().tool01btn.enabled);
    EXPECT_EQ(c().scrollV.maximumZoomScale, 6.0);
    c().setToEditImg(blackPhoto(300, 100));
    c().topPhotoLabel.hidden = false;
    c().viewDidAppear();
    EXPECT_TRUE(c().tool01btn.enabled);
    const AnimationRecord* arrow = c().animations.last("arrowUp", "frame");
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(arrow->duration, 1.0);
    EXPECT_EQ(arrow->damping, 0.2);
    EXPECT_EQ(arrow->velocity, 5.0);
    EXPECT_EQ(arrow->options, 0x30000u);
    EXPECT_EQ(c().zoomSeg.selectedIndex(), 1);

    c().popoverBtnAction();
    ASSERT_EQ(popovers.size(), 1u);
    EXPECT_EQ(popovers[0].identifier, "pop");
    EXPECT_EQ(popovers[0].preferredContentSize, (Size{300, 60}));
    EXPECT_EQ(popovers[0].sourceRect, (Rect{80, 100, 0, 0}));
    EXPECT_EQ(aViewController::adaptivePresentationStyleForPresentationController(), -1);
    c().zoomSeg.setSelectedIndex(0);
    c().zoomChange();
    LogCapture logs;
    // Dismissing the popover takes scrolling from the current segment: index 0 (zoom) turns it on,
    // index 1 (paint) turns it off again.
    c().popoverPresentationControllerDidDismissPopover();
    EXPECT_TRUE(c().scrollV.userInteractionEnabled);
    EXPECT_TRUE(logs.contains("zoom 1 and userint 1"));
    c().zoomSeg.setSelectedIndex(1);
    c().zoomChange();
    c().popoverPresentationControllerDidDismissPopover();
    EXPECT_FALSE(c().scrollV.userInteractionEnabled);
}

TEST_F(EditorTouch, RatingSetsRatedEvenOnNo) {
    c().rateAppa();
    EXPECT_TRUE(settings.boolForKey("rated"));
    ASSERT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(alerts.presented[0].title, defaultLocalizedString("rateQ"));
    EXPECT_EQ(alerts.presented[0].message, defaultLocalizedString("rateA"));
    // "rated" is already set before any answer is given. Answering No leads to a second alert
    // about contact and requests no review.
    ASSERT_TRUE(alerts.tap(0, "No"));
    ASSERT_EQ(alerts.presented.size(), 2u);
    EXPECT_EQ(alerts.presented[1].message, defaultLocalizedString("contactH"));
    EXPECT_EQ(reviews, 0);
    // Index 0 still means the first alert, so its other answer can be tried without asking again.
    // Only this answer raises the review count.
    ASSERT_TRUE(alerts.tap(0, defaultLocalizedString("yes")));
    EXPECT_EQ(reviews, 1);
}

TEST(Controls, ModelsKeepTheirRanges) {
    ProgressBar bar;
    bar.setValue(1.7);
    EXPECT_EQ(bar.value(), 1.0);
    bar.setValue(-3);
    EXPECT_EQ(bar.value(), 0.0);
    Slider s("s", 1, 100, 10);
    s.setValue(500);
    EXPECT_EQ(s.value(), 100);
    SegmentedControl seg("seg", 2);
    seg.setSelectedIndex(5);
    // An index past the two segments becomes -1, meaning nothing is selected, and is not clamped
    // to the last segment as a slider value would be.
    EXPECT_EQ(seg.selectedIndex(), -1);
    Button b;
    b.setEnabledLook(false);
    EXPECT_FALSE(b.enabled);
    EXPECT_DOUBLE_EQ(b.alpha, 0.7);
    b.setEnabledLook(true);
    EXPECT_DOUBLE_EQ(b.alpha, 1.0);
    AnimationLog log;
    LayoutConstraint k("k", 4);
    // The constant takes its final value at once and the log only records the animation. That is
    // why tests can read positions without advancing time.
    k.animateConstant(log, 93, 0.3);
    EXPECT_EQ(k.constant, 93);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].duration, 0.3);
}

}  // namespace
}  // namespace lumora::test
