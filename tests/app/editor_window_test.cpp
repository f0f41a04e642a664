// The editor's window under QT_QPA_PLATFORM=offscreen with the real controller: pointer input
// mapped through zoom and pan, Ctrl+wheel zoom about the pointer, the menu and the panels where
// their actions put them, the removal overlay and suspended input, undo from the keyboard, and
// a whole pass from the main window's grid to one saved file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "app/qt/main_window.hpp"
#include "editor/brush.hpp"
#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"
#include "platform/log.hpp"
#include "platform/qt/qt_main_queue.hpp"
#include "platform/qt/qt_settings.hpp"
#include "platform/qt/qt_url_session.hpp"
#include "platform/system_info.hpp"
#include "tests/app/qt_test_support.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;

using test::application;

// Returns false when the time runs out and does not fail the test itself, so callers wrap it in an
// assertion where the outcome matters.
bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    return test::waitForEvents(done, ms);
}

// `button` is the one that changed and `held` are those down after the event: a move passes
// NoButton with LeftButton held, a release LeftButton with nothing held. sendEvent delivers
// synchronously, so the effect can be checked on the next line.
void mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons held,
           Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A left-button drag through `path` (widget coordinates).
void drag(QWidget* w, const std::vector<QPointF>& path) {
    // The path needs at least one point. A single point gives a press and a release with no move
    // between them.
    mouse(w, QEvent::MouseButtonPress, path.front(), Qt::LeftButton);
    for (std::size_t i = 1; i < path.size(); ++i) mouse(w, QEvent::MouseMove, path[i], Qt::LeftButton, Qt::NoButton);
    mouse(w, QEvent::MouseButtonRelease, path.back(), Qt::NoButton);
}

// `angle` is in eighths of a degree, so 120 is one notch; negative values turn the wheel down. The
// pixel delta is left empty, as with an ordinary mouse wheel.
void wheel(QWidget* w, QPointF at, int angle, Qt::KeyboardModifiers mods) {
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, mods, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(w, &e);
}

// 320 x 240: a smooth background with a dark square around (80, 120) and a bright disc
// around (240, 120), written as a PNG file.
fs::path writeTestPhoto(const fs::path& dir) {
    // The matrix takes rows first, hence 240 before 320. The integer divisions keep the gradient
    // gentle: the first channel goes from 80 to 159 across the width, the second from 110 to 169
    // down the height, the third from 160 down to 121.
    cv::Mat m(240, 320, CV_8UC4);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<uchar>(80 + x / 4), static_cast<uchar>(110 + y / 4),
                                              static_cast<uchar>(160 - x / 8), 255);
    // Covers columns 64 to 95 and rows 104 to 135; the thickness of -1 fills the shape.
    cv::rectangle(m, cv::Rect(64, 104, 32, 32), cv::Scalar(20, 20, 20, 255), -1);
    cv::circle(m, cv::Point(240, 120), 16, cv::Scalar(250, 240, 30, 255), -1);
    Image photo;
    photo.bitmap = m;
    const fs::path path = dir / "photo.png";
    writeImageFile(path, photo);
    return path;
}

// Grey level of the canvas at an image pixel.
int canvasAt(const EditorState& s, int x, int y) {
    // The tests read more than 200 as painted and less than 30 as blank.
    return cvMatGrayFromUIImage(s.canvasImg).at<uchar>(y, x);
}

// Base of both fixtures. prepare() swaps in a main queue, a log sink and user defaults that belong
// to the test, and finish() takes them out again, so each SetUp and TearDown has to call its half.
// `dir` is declared before `settings`, so the store is destroyed while its folder still exists.
struct Settled {
    QApplication& app = application();
    test::TempDir dir;
    QtMainQueue queue;
    std::unique_ptr<QtSettingsStore> settings;
    LogSink previousSink;

    void prepare() {
        setMainQueue(&queue);
        previousSink = setLogSink([](std::string_view) {});
        settings = std::make_unique<QtSettingsStore>(QString::fromStdString((dir / "settings.ini").string()));
        // The album lies inside the temporary folder, so saved files can be counted from zero and
        // disappear with the test.
        settings->setValue(kAlbumFolderSetting, (dir / "album").string());
        settings->setValue(kAlbumAuthorizationSetting, "3");
        // 4ll << 30 is 4294967296, stored as decimal text. The shift is done in long long because
        // that value does not fit in a 32-bit int.
        settings->setValue(kPhysicalMemorySetting, std::to_string(4ll << 30));
        // The store is handed over as a plain pointer and stays owned here, which is why finish()
        // clears it before the store can be destroyed.
        setUserDefaults(settings.get());
    }
    void finish() {
        while (QWidget* w = QApplication::activeModalWidget()) w->close();
        // Runs what closing the dialogs has queued while the queue and the defaults are still
        // installed; cleared first, that work would find neither.
        QCoreApplication::processEvents();
        setUserDefaults(nullptr);
        setMainQueue(nullptr);
        setLogSink(previousSink);
    }
    std::size_t albumFiles() const {
        std::error_code ec;
        // Before the first save the folder may not exist; the error_code overload then reports
        // that without throwing, and the count is 0.
        if (!fs::is_directory(dir / "album", ec)) return 0;
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir / "album")) n += e.is_regular_file() ? 1 : 0;
        return n;
    }
};

// The editor alone, hosted in a plain window with the application's album, alerts and picker.
class EditorWindowTest : public ::testing::Test, protected Settled {
  protected:
    // prepare() comes first because the album is built on *settings.
    void SetUp() override {
        prepare();
        host = std::make_unique<QWidget>();
        host->resize(1000, 760);
        alerts = std::make_unique<QtAlertPresenter>(host.get());
        picker = std::make_unique<QtPhotoPicker>(host.get());
        album = std::make_unique<WindowAlbum>(*settings, host.get());
    }
    void TearDown() override {
        // finish() runs while the host and the editor still exist, so open dialogs are closed and
        // pending events handled before their widgets go.
        finish();
        host.reset();
        QCoreApplication::processEvents();
    }
    void open() {
        EditorWindowServices s;
        s.model = model;
        s.picker = picker.get();
        s.album = album.get();
        s.alerts = alerts.get();
        s.settings = settings.get();
        s.dismiss = [this] { ++dismissed; };
        // Created with the host as its parent, which deletes it; `editor` is therefore a plain
        // pointer and is not to be used after host.reset().
        editor = new EditorWindow(std::move(s), host.get());
        editor->setGeometry(0, 0, 1000, 760);
        host->show();
        editor->show();
        editor->appear(readImageFile(writeTestPhoto(dir.path())));
        QCoreApplication::processEvents();
        // Brings opening animations to their end, so the canvas size that widgetPointFor() reads
        // is final.
        editor->settleAnimations();
    }
    aViewController& c() { return editor->controller(); }
    EditorState& state() { return model->editing; }
    EditorCanvas* canvas() { return editor->canvas(); }

    // Where an image pixel lies in the canvas at zoom z and content offset o, from the layout
    // alone: the photo fits the canvas, centred.
    QPointF widgetPointFor(QPointF pixel, double z, QPointF o) {
        // Worked out here and not asked of the canvas, so a mistake in the canvas's own mapping
        // shows as a mismatch. On a 960 x 480 canvas s is min(3, 2) = 2 and the photo starts at
        // (160, 0). Pixel (160, 120) lies at (480, 240) at zoom 1; at zoom 3 with offset (960,
        // 480) it is 1440 - 960 and 720 - 480, the same point.
        const double cw = canvas()->width(), ch = canvas()->height();
        const double s = std::min(cw / 320.0, ch / 240.0);
        const QPointF fitOrigin((cw - 320 * s) / 2, (ch - 240 * s) / 2);
        return (fitOrigin + pixel * s) * z - o;
    }
    // An ASSERT in a helper leaves the helper, not the test: after a timeout the failure is
    // recorded and the caller goes on.
    void waitForInput() { ASSERT_TRUE(waitFor([&] { return !c().ignoringInteractionEvents(); })); }

    // Shared with the editor window, so tests can read through state() what the controller has
    // done.
    std::shared_ptr<EditorModel> model = std::make_shared<EditorModel>();
    std::unique_ptr<QWidget> host;
    std::unique_ptr<QtAlertPresenter> alerts;
    std::unique_ptr<QtPhotoPicker> picker;
    std::unique_ptr<WindowAlbum> album;
    EditorWindow* editor = nullptr;
    int dismissed = 0;
};

TEST_F(EditorWindowTest, AMouseStrokeReachesTheControllerAtTheRightPointsAtZoomOneAndThreeAfterAPan) {
    open();
    ASSERT_FALSE(c().Tool05.hidden) << "the editor opens on the repair brush, ready to paint";
    ASSERT_EQ(state().brushSize, 10);
    struct Case {
        double zoom;
        int wheelPan;  // wheel steps down before the stroke
        double y;      // image row of the stroke
        double x0, x1;
    };
    // Both cases run in one editor, so the second starts from the zoom and the canvas the first
    // left. Its stroke is short and close to the middle column, 160, because at zoom 3 only part
    // of the photo is in view.
    for (const Case& k : {Case{1, 0, 60, 40, 100}, Case{3, 2, 150, 150, 175}}) {
        SCOPED_TRACE(k.zoom);
        const QPointF centre(canvas()->width() / 2.0, canvas()->height() / 2.0);
        canvas()->zoomAbout(k.zoom, centre);
        for (int i = 0; i < k.wheelPan; ++i) wheel(canvas(), centre, -120, Qt::NoModifier);
        // Zooming about the centre from zoom 1 leaves the offset at (z - 1) x centre; each wheel
        // step down pans 48 pixels.
        const QPointF offset = centre * (k.zoom - 1) + QPointF(0, 48.0 * k.wheelPan);
        EXPECT_DOUBLE_EQ(c().scrollV.zoomScale(), k.zoom);
        EXPECT_NEAR(c().scrollV.contentOffset.x, offset.x(), 1e-6);
        EXPECT_NEAR(c().scrollV.contentOffset.y, offset.y(), 1e-6);

        std::vector<QPointF> path;
        // Steps of 5 land exactly on x1: 40 to 100 gives 13 points, 150 to 175 gives 6. The check
        // on the previous point, x1 - 5, relies on this.
        for (double x = k.x0; x <= k.x1; x += 5) path.push_back(widgetPointFor({x, k.y}, k.zoom, offset));
        // The events are sent one by one and not through drag(), because the loupe and the touch
        // points have to be checked while the button is down.
        mouse(canvas(), QEvent::MouseButtonPress, path.front(), Qt::LeftButton);
        EXPECT_FALSE(c().loupeView.hidden) << "touch began shows the loupe";
        for (std::size_t i = 1; i < path.size(); ++i)
            mouse(canvas(), QEvent::MouseMove, path[i], Qt::LeftButton, Qt::NoButton);
        // The last move's point, in image pixels and in the editor's coordinates.
        EXPECT_NEAR(model->touch.cur.x, k.x1, 0.5);
        EXPECT_NEAR(model->touch.cur.y, k.y, 0.5);
        EXPECT_NEAR(model->touch.prev.x, k.x1 - 5, 0.5);
        // The path is in canvas coordinates; adding the canvas's position turns the point into
        // editor coordinates.
        const QPointF inView = path.back() + QPointF(canvas()->pos());
        EXPECT_NEAR(model->touch.loupeCenter.x, inView.x(), 1e-6);
        EXPECT_NEAR(model->touch.loupeCenter.y, inView.y(), 1e-6);
        mouse(canvas(), QEvent::MouseButtonRelease, path.back(), Qt::NoButton);
        EXPECT_TRUE(c().loupeView.hidden) << "touch ended hides the loupe";
        EXPECT_TRUE(model->touch.strokeBeforeImg.empty()) << "the stroke was taken as a change";
        EXPECT_TRUE(c().repairBtnTool05.enabled);

        // Painted where the pointer went, and nowhere near.
        const int middle = static_cast<int>((k.x0 + k.x1) / 2);
        EXPECT_GT(canvasAt(state(), middle, static_cast<int>(k.y)), 200);
        // 25 rows away is well clear of a stroke made with brush size 10. In the second case these
        // are rows 125 and 175, also far from the first stroke on row 60.
        EXPECT_LT(canvasAt(state(), middle, static_cast<int>(k.y) + 25), 30);
        EXPECT_LT(canvasAt(state(), middle, static_cast<int>(k.y) - 25), 30);
    }
}

TEST_F(EditorWindowTest, CtrlWheelZoomsAboutThePointerAndStopsAtSix) {
    open();
    struct Step {
        QPointF at;
        int notches;
        double zoom;
    };
    // Each notch multiplies the zoom by 1.25 and the steps build on one another: 1.25, then two
    // more notches to 1.25^3 = 1.953125, one back to 1.25^2 = 1.5625, three on to 1.25^5 =
    // 3.0517578125. Twenty more would go far past the limit, so the last step ends at 6.
    const Step steps[] = {{{120, 90}, 1, 1.25}, {{700, 400}, 2, 1.953125}, {{500, 300}, -1, 1.5625},
                          {{300, 200}, 3, 3.0517578125}, {{800, 150}, 20, 6.0}};
    for (const Step& s : steps) {
        // The content point under the pointer is taken before and after the wheel; zooming about
        // the pointer means that it does not move.
        const QPointF before = canvas()->toContent(s.at);
        wheel(canvas(), s.at, 120 * s.notches, Qt::ControlModifier);
        EXPECT_NEAR(c().scrollV.zoomScale(), s.zoom, 1e-9);
        const QPointF after = canvas()->toContent(s.at);
        EXPECT_NEAR(after.x(), before.x(), 1e-6) << "zoom " << s.zoom;
        EXPECT_NEAR(after.y(), before.y(), 1e-6) << "zoom " << s.zoom;
    }
    EXPECT_EQ(editor->statusLine()->text().left(9), QStringLiteral("Zoom 600%"));
    // A plain wheel pans instead and leaves the zoom alone.
    const QPointF offset = canvas()->offset();
    wheel(canvas(), {400, 300}, -120, Qt::NoModifier);
    EXPECT_DOUBLE_EQ(c().scrollV.zoomScale(), 6.0);
    EXPECT_NEAR(canvas()->offset().y(), offset.y() + 48, 1e-6);
}

TEST_F(EditorWindowTest, TheMenuAndThePanelsGoWhereTheirActionsPutThem) {
    open();
    // QRect::bottom() is the last row inside the rectangle, so the first row below the bar is one
    // more.
    const int barBottom = editor->findChild<QWidget*>(QStringLiteral("topBar"))->geometry().bottom() + 1;
    QPushButton* toggle = editor->button("showToolSelector");
    // With its lower edge level with the bar's, the closed menu is covered by the bar.
    const int menuClosedTop = barBottom - editor->toolMenu()->height();
    ASSERT_EQ(c().toolsTopConst.constant, 4);
    EXPECT_EQ(editor->toolMenu()->y(), menuClosedTop) << "closed, the menu hides behind the bar";

    struct MenuCase {
        double constant, duration;
        int top;
        const char* title;
    };
    // The order matters: the first click opens the menu and the second closes it again, each
    // starting from where the last one ended.
    for (const MenuCase& m : {MenuCase{93, 0.3, barBottom + 4, "Tools ↓"}, MenuCase{4, 0.2, menuClosedTop, "Tools ↑"}}) {
        QTest::mouseClick(toggle, Qt::LeftButton);
        EXPECT_EQ(c().toolsTopConst.constant, m.constant);
        const AnimationRecord* r = c().animations.last("toolsTopConst", "constant");
        ASSERT_NE(r, nullptr);
        EXPECT_DOUBLE_EQ(r->duration, m.duration);
        EXPECT_DOUBLE_EQ(editor->tracks().scheduledSeconds("toolsTopConst.constant"), m.duration)
            << "the window plays the recorded duration";
        // Until the animation has been brought to its end, y() could still be a position on the
        // way.
        editor->settleAnimations();
        EXPECT_EQ(editor->toolMenu()->y(), m.top);
        EXPECT_EQ(toggle->text(), QString::fromUtf8(m.title));
    }

    // In a window 760 high this is 760 - 26 - 150 = 584.
    const int panelInTop = editor->height() - 26 - 150;
    struct PanelCase {
        double constant, duration;
        bool toggleShown;
    };
    // The first click sends the panel away and the second brings it back. With -230 its top is 584
    // + 230 = 814, below the window's edge at 760; with 0 it is 584 again.
    for (const PanelCase& p : {PanelCase{-230, 0.3, false}, PanelCase{0, 0.2, true}}) {
        QTest::mouseClick(editor->button("hideTools"), Qt::LeftButton);
        EXPECT_EQ(c().tool01c.constant, p.constant);
        EXPECT_EQ(c().tool02c.constant, p.constant);
        EXPECT_DOUBLE_EQ(c().animations.last("tool01c", "constant")->duration, p.duration);
        EXPECT_DOUBLE_EQ(editor->tracks().scheduledSeconds("tool01c.constant"), p.duration);
        editor->settleAnimations();
        EXPECT_EQ(editor->panelTop(), panelInTop - static_cast<int>(p.constant));
        EXPECT_EQ(toggle->isVisible(), p.toggleShown);
        // The image area reaches down to the panel's handle.
        const int handleTop = std::min(editor->panelTop(), editor->height() - 26) - 22;
        EXPECT_EQ(canvas()->geometry().bottom() + 1, handleTop);
    }

    // The tool buttons: the panel they show and where the menu ends.
    struct ToolCase {
        const char* button;
        const char* panel;
        double menu;
    };
    // Tool05 comes twice, reached once from tool04 and once from blur. It leaves the menu open at
    // 93, while the others close it to 4. The constants are compared and not positions, so no
    // animation has to be settled.
    for (const ToolCase& t : {ToolCase{"tool04btn", "tool04", 4}, ToolCase{"tool05Btn", "Tool05", 93},
                              ToolCase{"tool03btn", "blur", 4}, ToolCase{"tool05Btn", "Tool05", 93}}) {
        QTest::mouseClick(editor->button(t.button), Qt::LeftButton);
        EXPECT_EQ(editor->shownPanel(), t.panel) << t.button;
        EXPECT_TRUE(editor->panel(t.panel)->isVisible()) << t.button;
        EXPECT_EQ(c().toolsTopConst.constant, t.menu) << t.button;
    }
}

TEST_F(EditorWindowTest, ARemovalShowsItsOverlayWithInputSuspendedAndCtrlZUndoesIt) {
    open();
    const QPointF o(0, 0);
    std::vector<QPointF> path;
    // Row 120 from column 60 to 100 crosses the whole dark square, which spans columns 64 to 95.
    for (double x = 60; x <= 100; x += 4) path.push_back(widgetPointFor({x, 120}, 1, o));
    drag(canvas(), path);
    const Image source = state().srcImg;

    QTest::mouseClick(editor->button("repairBtn2"), Qt::LeftButton);
    // Nothing waits between the click and these checks, so the overlay and the suspended input
    // have to be in place when the click returns.
    ASSERT_TRUE(c().ignoringInteractionEvents());
    QWidget* overlay = editor->loadOverlayWidget();
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), editor->rect());
    EXPECT_EQ(overlay->findChild<QLabel*>(QStringLiteral("loadOverlayTitle"))->text(),
              QString::fromStdString(defaultLocalizedString("rep")));
    EXPECT_EQ(overlay->findChild<QLabel*>(QStringLiteral("loadOverlayLoading"))->text(),
              QString::fromStdString(defaultLocalizedString("loading")));
    EXPECT_TRUE(editor->findChild<QWidget*>(QStringLiteral("inputShield"))->isVisible());
    // Strokes and keys are dropped while the removal runs.
    const Image canvasBefore = state().canvasImg;
    // drag() sends its events straight to the canvas, past the shield lying over it, so the shield
    // alone would not stop this stroke. Shared pixels afterwards show that the canvas image was
    // not even replaced.
    drag(canvas(), {widgetPointFor({200, 40}, 1, o), widgetPointFor({260, 40}, 1, o)});
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(state().canvasImg.sharesPixelsWith(canvasBefore));
    EXPECT_TRUE(c().loupeView.hidden);

    waitForInput();
    // Brings the widgets up to date with the controller before their visibility is read.
    editor->sync();
    EXPECT_FALSE(overlay->isVisible());
    ASSERT_FALSE(state().resultImg.empty());
    // The history holds the photo and the result; undoing below takes it back to 1.
    ASSERT_EQ(state().aOfImgs->size(), 2u);
    // Two pixels inside the square on each side, so its edges do not enter the comparison.
    const cv::Rect square(66, 106, 28, 28);
    const cv::Mat before = source.bitmap(square), removed = state().resultImg.bitmap(square);
    // NORM_INF is the largest difference in any channel. The background there is about 100, 140
    // and 150 against 20 in the square, so a proper fill differs by far more than 60.
    EXPECT_GT(cv::norm(before, removed, cv::NORM_INF), 60) << "the dark square is filled";
    EXPECT_TRUE(editor->button("undoBtn")->isEnabled());
    EXPECT_TRUE(editor->hasUnsavedResult());

    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(state().aOfImgs->size(), 1u);
    EXPECT_TRUE(c().mainImgV.image.sharesPixelsWith(state().aOfImgs->front()));
    EXPECT_LT(cv::norm(before, c().mainImgV.image.bitmap(square), cv::NORM_INF), 12) << "the square is back";
    EXPECT_FALSE(editor->button("undoBtn")->isEnabled());
    EXPECT_FALSE(editor->hasUnsavedResult()) << "undone to the photo: nothing to lose";
}

// The retouch tools from their panels: paint, apply, and each step undone from the keyboard.
TEST_F(EditorWindowTest, BlurBrushFromItsPanelAndUndo) {
    open();
    QTest::mouseClick(editor->button("tool03btn"), Qt::LeftButton);
    ASSERT_EQ(editor->shownPanel(), "blur");
    // Assigning a cv::Mat shares its pixels, so without clone() the reference could change along
    // with the work image.
    const cv::Mat before = state().workMat.clone();
    // The history may not exist before the first step; that counts as 0 steps.
    const std::size_t steps = state().aOfImgs ? state().aOfImgs->size() : 0;
    std::vector<QPointF> path;
    for (double x = 40; x <= 200; x += 4) path.push_back(widgetPointFor({x, 60}, 1, {0, 0}));
    drag(canvas(), path);
    QTest::mouseClick(editor->button("GaussApplier"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return state().aOfImgs && state().aOfImgs->size() == steps + 1; }));
    EXPECT_GT(cv::norm(state().workMat, before, cv::NORM_INF), 0);
    // Unpainted rows keep their exact values.
    EXPECT_EQ(cv::norm(state().workMat.rowRange(0, 10), before.rowRange(0, 10), cv::NORM_INF), 0);
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(state().aOfImgs->size(), steps);
}

TEST_F(EditorWindowTest, ReplicatorLiftDragTurnMirrorAndPlace) {
    open();
    QTest::mouseClick(editor->button("tool04btn"), Qt::LeftButton);
    ASSERT_EQ(editor->shownPanel(), "tool04");
    const cv::Mat before = state().workMat.clone();
    std::vector<QPointF> stroke;
    for (double x = 60; x <= 100; x += 4) stroke.push_back(widgetPointFor({x, 120}, 1, {0, 0}));
    drag(canvas(), stroke);
    QTest::mouseClick(editor->button("applytool04btn"), Qt::LeftButton);
    // Lifting the copy is waited for, as placement mode need not be on when the click returns.
    ASSERT_TRUE(waitFor([&] { return state().placementMode; }));
    editor->sync();
    EXPECT_TRUE(editor->button("endApplyTool04")->isVisible());
    EXPECT_TRUE(editor->slider("rotationSlider")->isVisible());
    EXPECT_FALSE(editor->slider("tool04Brush")->isVisible());

    // The copy follows the mouse by the distance moved, in view points.
    const QPointF from = widgetPointFor({80, 120}, 1, {0, 0});
    // The second move ends at (60, 20) from the press, and that is what the frame must show. These
    // are view points, not image pixels, so the fit scale does not enter.
    drag(canvas(), {from, from + QPointF(30, 10), from + QPointF(60, 20)});
    EXPECT_NEAR(c().tmp3.frame.x, 60, 1e-6);
    EXPECT_NEAR(c().tmp3.frame.y, 20, 1e-6);

    editor->slider("rotationSlider")->setValue(30);
    EXPECT_EQ(c().rotationAngle(), 30);
    // The angle can be read at once, but the mirror button has to be waited for: a click on a
    // disabled button does nothing.
    ASSERT_TRUE(waitFor([&] { return editor->button("mirrorLeft")->isEnabled(); }));
    QTest::mouseClick(editor->button("mirrorLeft"), Qt::LeftButton);
    EXPECT_EQ(c().tmp3.frame.x, 0) << "a mirror puts the copy back at its origin";
    // The mirror has put the copy back at its origin, so it is moved away again before it is
    // placed.
    drag(canvas(), {from, from + QPointF(60, 20)});

    // Counted just before placing, so that lifting, turning and mirroring cannot affect the
    // expected step.
    const std::size_t steps = state().aOfImgs->size();
    QTest::mouseClick(editor->button("endApplyTool04"), Qt::LeftButton);
    EXPECT_FALSE(state().placementMode);
    EXPECT_EQ(state().aOfImgs->size(), steps + 1);
    EXPECT_GT(cv::norm(state().workMat, before, cv::NORM_INF), 0);
    EXPECT_FALSE(editor->button("endApplyTool04")->isVisible());
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(state().aOfImgs->size(), steps);
}

TEST_F(EditorWindowTest, RepairShowsTheEnginesPercentageAndEndsAsOneStep) {
    open();
    ASSERT_EQ(editor->shownPanel(), "Tool05");
    std::vector<QPointF> path;
    // Runs along row 120 through the centre of the bright disc, which lies at (240, 120) with
    // radius 16.
    for (double x = 150; x <= 260; x += 4) path.push_back(widgetPointFor({x, 120}, 1, {0, 0}));
    drag(canvas(), path);
    const std::size_t steps = state().aOfImgs ? state().aOfImgs->size() : 0;
    QTest::mouseClick(editor->button("repairBtnTool05"), Qt::LeftButton);
    ASSERT_TRUE(editor->repairOverlayWidget()->isVisible());
    bool percentShown = false;
    // The condition also serves as an observer: at each poll it looks for a visible label with the
    // percentage and remembers having seen one, since the overlay is gone by the time the wait
    // ends.
    ASSERT_TRUE(waitFor([&] {
        // The overlay, its progress and the text are tested in this order because each may be
        // missing before the first percentage arrives.
        if (c().repairOverlay && c().repairOverlay->progress &&
            !c().repairOverlay->progress->text.empty()) {
            editor->sync();
            const QString text = QString::fromStdString(c().repairOverlay->progress->text);
            for (QLabel* l : editor->repairOverlayWidget()->findChildren<QLabel*>())
                if (l->isVisible() && l->text() == text && text.endsWith('%')) percentShown = true;
        }
        return !c().repairOverlay.has_value();
    }));
    editor->sync();
    EXPECT_TRUE(percentShown);
    EXPECT_FALSE(editor->repairOverlayWidget()->isVisible());
    EXPECT_EQ(state().aOfImgs->size(), steps + 1);
    EXPECT_TRUE(c().view.userInteractionEnabled);
}

TEST_F(EditorWindowTest, EscapeCancelsTheStrokeAndBracketsChangeTheBrush) {
    open();
    const QPointF o(0, 0);
    // Kept to show that Escape puts back the very same pixels and not a repainted copy.
    const Image blank = c().mainImgV.image;
    // No release is sent before Escape, so the stroke is still open when it is cancelled.
    mouse(canvas(), QEvent::MouseButtonPress, widgetPointFor({150, 60}, 1, o), Qt::LeftButton);
    for (double x = 155; x <= 200; x += 5)
        mouse(canvas(), QEvent::MouseMove, widgetPointFor({x, 60}, 1, o), Qt::LeftButton, Qt::NoButton);
    ASSERT_GT(canvasAt(state(), 175, 60), 200);
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_TRUE(c().loupeView.hidden);
    EXPECT_TRUE(c().mainImgV.image.sharesPixelsWith(blank)) << "the canvas from before the stroke";
    EXPECT_LT(canvasAt(state(), 175, 60), 30);
    // The button comes up after the cancel, as it would in real use. This late release must not
    // complete the stroke, or the repair button would become enabled.
    mouse(canvas(), QEvent::MouseButtonRelease, widgetPointFor({200, 60}, 1, o), Qt::NoButton);
    EXPECT_FALSE(c().repairBtnTool05.enabled) << "the cancelled stroke never ended";

    // [ and ] step the brush slider of the panel on screen and fire its action.
    struct Key {
        Qt::Key key;
        int size;
    };
    // Starts from brush size 10, so the keys give 11, 12 and 11. State, controller and visible
    // slider are compared separately, as one could change without the others.
    for (const Key& k : {Key{Qt::Key_BracketRight, 11}, Key{Qt::Key_BracketRight, 12}, Key{Qt::Key_BracketLeft, 11}}) {
        QTest::keyClick(editor, k.key);
        EXPECT_EQ(state().brushSize, k.size);
        EXPECT_EQ(c().tool05Brush.value(), k.size);
        EXPECT_EQ(editor->slider("tool05Brush")->value(), k.size);
    }
    // Holding backslash shows the photo as it was.
    QTest::keyPress(editor, Qt::Key_Backslash);
    EXPECT_TRUE(canvas()->comparing());
    QTest::keyRelease(editor, Qt::Key_Backslash);
    EXPECT_FALSE(canvas()->comparing());
}

// ---- through the main window -------------------------------------------------------------------

class EditorFromMainWindow : public ::testing::Test, protected Settled {
  protected:
    void SetUp() override {
        prepare();
        session = std::make_unique<QtUrlSession>();
        window = std::make_unique<MainWindow>(WindowOptions{{}, {}, settings.get(), session.get()});
        window->resize(1000, 760);
        window->show();
        // A test starts once the grid is loaded, so files are taken in by a window that is ready.
        ASSERT_TRUE(waitFor([&] { return window->controller().gridLoaded(); }));
    }
    void TearDown() override {
        finish();
        window.reset();
        QCoreApplication::processEvents();
    }
    ::testing::AssertionResult answer(const std::string& title, const QString& button) {
        // Waits up to 10 seconds for an alert, compares its text with `title` and clicks the
        // button with the given label. The result carries the reason, so a failed assertion says
        // whether the alert, its text or the button was missing.
        if (!waitFor([&] { return window->alerts().current() != nullptr; }, 10000))
            return ::testing::AssertionFailure() << "no alert, expected " << title;
        QMessageBox* box = window->alerts().current();
        if (box->text().toStdString() != title)
            return ::testing::AssertionFailure() << "alert " << box->text().toStdString();
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == button) {
                b->click();
                // After the click the box may be deleted, so it is compared as a pointer and not
                // read again; returning from here also keeps the loop off its buttons.
                waitFor([&] { return window->alerts().current() != box; }, 5000);
                QTest::qWait(20);
                return ::testing::AssertionSuccess();
            }
        }
        return ::testing::AssertionFailure() << "no button " << button.toStdString();
    }
    void clickAndWait(const char* outlet) {
        EditorWindow* e = window->editor();
        ASSERT_TRUE(e->button(outlet)->isVisible()) << outlet;
        ASSERT_TRUE(e->button(outlet)->isEnabled()) << outlet;
        QTest::mouseClick(e->button(outlet), Qt::LeftButton);
        // Checked straight after the click. Without it the wait below would succeed at once if the
        // click had started nothing.
        ASSERT_TRUE(e->controller().ignoringInteractionEvents()) << outlet << " starts long work";
        ASSERT_TRUE(waitFor([&] { return !e->controller().ignoringInteractionEvents(); })) << outlet;
        e->sync();
    }

    // Declared before the window, so the window, which holds a pointer to the session, is
    // destroyed first. The settings live in the base class and outlast both.
    std::unique_ptr<QtUrlSession> session;
    std::unique_ptr<MainWindow> window;
};

TEST_F(EditorFromMainWindow, AutomaticMaskRemoveUndoRemoveAgainAndSaveOneFile) {
    const fs::path photo = test::sourceDir() / "resources/samples/rocket.jpg";
    window->takeInFile(3, QString::fromStdString(photo.string()));
    ASSERT_NE(window->editor(), nullptr) << "effect 3 opens the editor";
    EditorWindow* e = window->editor();
    EXPECT_TRUE(e->isVisible());
    // A reference to the live model: later checks see the current state, but it must not be used
    // once the editor has closed.
    const EditorState& s = e->controller().model().editing;
    EXPECT_EQ(s.srcImg.pixelWidth(), 640);

    // The automatic mask is a tool switch: confirmed first.
    QTest::mouseClick(e->button("tool01btn"), Qt::LeftButton);
    ASSERT_TRUE(answer("Alert", QStringLiteral("Ok")));
    e->sync();
    ASSERT_EQ(e->shownPanel(), "tool01");

    clickAndWait("maskBtn");
    EXPECT_TRUE(s.canvasActive);
    EXPECT_GT(cv::countNonZero(cvMatGrayFromUIImage(s.canvasImg)), 0) << "the mask found outlines";
    clickAndWait("repairBtn");
    ASSERT_FALSE(s.resultImg.empty());
    // Kept so that the check after the undo can tell that this result is no longer the current
    // one.
    const Image first = s.resultImg;
    EXPECT_EQ(s.aOfImgs->size(), 2u);

    QTest::keyClick(e, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(s.aOfImgs->size(), 1u);
    EXPECT_FALSE(s.resultImg.sharesPixelsWith(first));

    // The second round starts from the undone state, so the history ends at 2 again and not at 3.
    clickAndWait("maskBtn");
    clickAndWait("repairBtn");
    ASSERT_FALSE(s.resultImg.empty());
    EXPECT_EQ(s.aOfImgs->size(), 2u);
    EXPECT_TRUE(e->hasUnsavedResult());

    QTest::keyClick(e, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(answer("Saved", QStringLiteral("Ok")));
    EXPECT_EQ(albumFiles(), 1u);
    EXPECT_FALSE(e->hasUnsavedResult());
    // The album was just counted to hold one file, so the first entry of the iterator is the saved
    // one.
    const Image saved = readImageFile((*fs::directory_iterator(dir / "album")).path());
    EXPECT_EQ(saved.pixelWidth(), 640);

    // Saved: the close button closes without asking, back to the grid.
    QTest::mouseClick(e->button("closepbtn"), Qt::LeftButton);
    // The editor goes some time after the click, so its end is waited for; the missing alert is
    // checked after that.
    EXPECT_TRUE(waitFor([&] { return window->editor() == nullptr; }, 5000));
    EXPECT_EQ(window->alerts().current(), nullptr);
    EXPECT_TRUE(window->controller().starTimerRunning());
}

TEST_F(EditorFromMainWindow, AnUnsavedResultAsksBeforeTheEditorCloses) {
    window->takeInFile(3, QString::fromStdString((test::sourceDir() / "resources/samples/rocket.jpg").string()));
    EditorWindow* e = window->editor();
    ASSERT_NE(e, nullptr);
    QWidget* canvas = e->canvas();
    std::vector<QPointF> path;
    // Plain canvas coordinates are enough here: any stroke across the photo at half height gives
    // the removal something to work on.
    for (int x = 300; x <= 420; x += 6) path.push_back({static_cast<double>(x), canvas->height() / 2.0});
    drag(canvas, path);
    clickAndWait("repairBtn2");
    ASSERT_TRUE(e->hasUnsavedResult());
    QTest::mouseClick(e->button("closepbtn"), Qt::LeftButton);
    ASSERT_TRUE(answer("Discard the result?", QStringLiteral("Cancel")));
    // After Cancel the window must still hold the same editor, so the second click asks about the
    // same result.
    EXPECT_EQ(window->editor(), e);
    QTest::mouseClick(e->button("closepbtn"), Qt::LeftButton);
    ASSERT_TRUE(answer("Discard the result?", QStringLiteral("Discard")));
    EXPECT_TRUE(waitFor([&] { return window->editor() == nullptr; }, 5000));
    // Discarding writes nothing; the count is 0 whether or not the album folder has been created.
    EXPECT_EQ(albumFiles(), 0u);
}

}  // namespace
}  // namespace lumora
