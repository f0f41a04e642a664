// The real window under QT_QPA_PLATFORM=offscreen: grid reflow, the information card, whole
// passes from the grid to a saved file, drop and paste, the unsaved-result prompt, and a
// remote effect against the fixture server with the overlay's stages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <set>

#include "app/qt/main_window.hpp"
#include "platform/qt/qt_main_queue.hpp"
#include "platform/qt/qt_settings.hpp"
#include "tests/remote/remote_test_support.hpp"
#include "tests/app/qt_test_support.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;

using test::application;

// Waits in real time with a generous default and reports a timeout as false, so callers wrap it in
// ASSERT_TRUE when they depend on the condition.
bool waitFor(const std::function<bool()>& done, int ms = 30000) {
    return test::waitForEvents(done, ms);
}

fs::path samplePhoto() {
    return test::sourceDir() / "resources/samples/rocket.jpg";
}

// Members are built in order: app comes first so that a QApplication exists before the queue and
// any widget. The window comes last, so it is destroyed before the settings and the queue it works
// with.
struct WindowTest : ::testing::Test {
    QApplication& app = application();
    test::TempDir dir;
    QtMainQueue queue;
    std::unique_ptr<QtSettingsStore> settings;
    std::unique_ptr<MainWindow> window;

    void SetUp() override {
        // Must come before open(), because the window's start-up work is queued on the main queue.
        // Settings and album both live in the temporary directory, so a run does not touch the
        // user's own.
        setMainQueue(&queue);
        settings = std::make_unique<QtSettingsStore>(QString::fromStdString((dir / "settings.ini").string()));
        settings->setValue(kAlbumFolderSetting, (dir / "album").string());
        settings->setValue(kAlbumAuthorizationSetting, "3");
    }
    // Called by the test and not by SetUp, so that a test can first change settings or install a
    // server handler. Without a session it falls back to the fixture session.
    void open(RemoteSettings remote = {}, UrlSession* session = nullptr) {
        if (!session) session = &test::fixtureSession();
        AppLinks links;
        links.supportEmail = "help@lumora.test";
        window = std::make_unique<MainWindow>(WindowOptions{remote, links, settings.get(), session});
        window->resize(1000, 760);
        window->show();
        // The grid loads in a later turn of the queue. Tests index cells() directly, so they may
        // go on once cells exist.
        ASSERT_TRUE(waitFor([&] { return window->controller().gridLoaded() &&
                                         !window->mainScreen()->grid()->cells().empty(); }));
    }
    // The order matters. Open modal dialogs are closed first, one by one, and then the window
    // goes. Remaining events are delivered while the main queue is still installed, and the queue
    // is unset at the end, before the member itself is destroyed.
    void TearDown() override {
        while (QWidget* w = QApplication::activeModalWidget()) w->close();
        window.reset();
        QCoreApplication::processEvents();
        setMainQueue(nullptr);
    }
    std::size_t albumFiles() const {
        std::error_code ec;
        // The album folder may not exist when nothing has been saved. That counts as zero files,
        // whereas a directory_iterator on a missing folder would throw.
        if (!fs::is_directory(dir / "album", ec)) return 0;
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir / "album")) n += e.is_regular_file() ? 1 : 0;
        return n;
    }
    // The alert on screen: waits for it, checks its title, clicks `button` (when given).
    ::testing::AssertionResult answerAlert(const std::string& title, const QString& button) {
        if (!waitFor([&] { return window->alerts().current() != nullptr; }, 10000))
            return ::testing::AssertionFailure() << "no alert appeared, expected " << title;
        QMessageBox* box = window->alerts().current();
        if (box->text().toStdString() != title)
            return ::testing::AssertionFailure() << "alert \"" << box->text().toStdString()
                                                 << "\" instead of \"" << title << "\"";
        // An empty button leaves the alert on screen, so that a test can read its text and answer
        // it with a second call.
        if (button.isEmpty()) return ::testing::AssertionSuccess();
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == button) {
                b->click();
                // Waits until the alert is gone or replaced by the next one. Otherwise a following
                // answerAlert could find this same box and fail on its title. The old pointer is
                // just compared here, not dereferenced.
                waitFor([&] { return window->alerts().current() != box; }, 5000);
                // Gives handlers queued by the click a few turns to run. Returning right
                // afterwards also ends the loop over the buttons of a box that may no longer
                // exist.
                QTest::qWait(20);
                return ::testing::AssertionSuccess();
            }
        }
        return ::testing::AssertionFailure() << "no button " << button.toStdString();
    }
    // Drives the real file dialog instead of calling the picker's callback. It returns void
    // because ASSERT_TRUE can be used only in such functions.
    void pickInChooser(const fs::path& photo) {
        ASSERT_TRUE(waitFor([&] { return window->picker().dialog() != nullptr; }));
        QFileDialog* chooser = window->picker().dialog();
        chooser->selectFile(QString::fromStdString(photo.string()));
        // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(chooser)->accept();
    }
    // Needs an open window with no result screen showing; an old screen would satisfy the final
    // wait at once. The limit is 60 s because a real dehaze pass runs here.
    void runDehazeToResult() {
        QTest::mouseClick(window->mainScreen()->grid()->cells()[7], Qt::LeftButton);
        pickInChooser(samplePhoto());
        ASSERT_TRUE(waitFor([&] { return window->resultScreen() != nullptr; }, 60000));
    }
};

TEST_F(WindowTest, GridReflowsByThe500PointRule) {
    open();
    EffectGrid* grid = window->mainScreen()->grid();
    struct Case {
        int width;
        double itemWidth;
        bool twoColumns;
    };
    // Two columns share the width less 32: (501 - 32) / 2 = 234.5 and (900 - 32) / 2 = 434. Widget
    // widths are whole pixels, so the tolerance of 0.5 accepts either 234 or 235 for the first.
    for (const Case& c : {Case{500, 500, false}, Case{501, 234.5, true}, Case{900, 434, true}}) {
        grid->setGeometry(0, 0, c.width, 2000);  // tall enough for no scroll bar
        QCoreApplication::processEvents();
        const QRect first = grid->cells()[0]->geometry();
        const QRect second = grid->cells()[1]->geometry();
        EXPECT_NEAR(first.width(), c.itemWidth, 0.5) << "grid " << c.width;
        EXPECT_EQ(first.height(), 200);
        // The second cell lies in the same row as the first exactly when there are two columns.
        EXPECT_EQ(second.y() == first.y(), c.twoColumns) << "grid " << c.width;
    }
}

TEST_F(WindowTest, InformationCardShowsTheEffectsTitleTextAndLargeImage) {
    open();
    window->mainScreen()->grid()->cells()[7]->infoButton()->click();
    InfoCardDialog* card = nullptr;
    // The predicate stores the dialog while it polls, so card is set as soon as the wait succeeds.
    ASSERT_TRUE(waitFor([&] { return (card = window->findChild<InfoCardDialog*>()) != nullptr; }));
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Dehaze Photo"));
    EXPECT_EQ(card->infoLabel()->text().toStdString(), effectInfo(7)->description);
    EXPECT_EQ(card->card.mainImg, "lgdehazeimg.jpg");
    // The check above compares just the name; this one shows that the image was really found and
    // loaded.
    EXPECT_FALSE(card->mainImg()->pixmap().isNull());
    card->close();
}

TEST_F(WindowTest, DehazeFromGridToOneSavedFileWithFeedbackOnce) {
    open();
    runDehazeToResult();
    ResultScreenWidget* result = window->resultScreen();
    EXPECT_TRUE(window->mainScreen()->overlay()->isHidden());
    EXPECT_FALSE(window->controller().starTimerRunning()) << "the sparkle stops while covered";
    const QSize shownResult = result->imageView()->pixmap().size();
    ASSERT_FALSE(shownResult.isEmpty());

    // Holding the compare control shows the original, releasing shows the result again.
    QTest::mousePress(result->compareButton(), Qt::LeftButton);
    // Shared pixels identify the image shown without comparing contents, which works because the
    // view refers to the image's buffer and does not copy it.
    EXPECT_TRUE(result->controller().mainImgV.image.sharesPixelsWith(result->controller().oimg));
    QTest::mouseRelease(result->compareButton(), Qt::LeftButton);
    EXPECT_TRUE(result->controller().mainImgV.image.sharesPixelsWith(result->controller().resultImg));
    // So does the space bar.
    QTest::keyPress(result, Qt::Key_Space);
    EXPECT_TRUE(result->controller().mainImgV.image.sharesPixelsWith(result->controller().oimg));
    QTest::keyRelease(result, Qt::Key_Space);
    EXPECT_TRUE(result->controller().mainImgV.image.sharesPixelsWith(result->controller().resultImg));

    // The settings file is new, so this is the first save and the full chain of three dialogs
    // follows.
    result->saveButton()->click();
    ASSERT_TRUE(answerAlert("Saved", QStringLiteral("Ok")));
    ASSERT_TRUE(answerAlert("Feedback", QStringLiteral("No")));
    ASSERT_TRUE(answerAlert("Support", QStringLiteral("No, thank you.")));
    EXPECT_EQ(albumFiles(), 1u);
    EXPECT_TRUE(settings->boolForKey("HadAlreadyRun"));

    // Saved: Esc closes without asking, and the grid's sparkle runs again.
    QTest::keyClick(window->resultScreen(), Qt::Key_Escape);
    // The screen may close in a later turn, so the sparkle is checked after it has gone.
    ASSERT_TRUE(waitFor([&] { return window->resultScreen() == nullptr; }));
    EXPECT_TRUE(window->controller().starTimerRunning());

    // A second pass and save: "Saved" only.
    runDehazeToResult();
    window->resultScreen()->saveButton()->click();
    ASSERT_TRUE(answerAlert("Saved", QStringLiteral("Ok")));
    // Leaves time for a wrongly queued "Feedback" to appear; checking straight after the click
    // could pass before it had a chance to.
    QTest::qWait(100);
    EXPECT_EQ(window->alerts().current(), nullptr);
    // The second save adds a file of its own and does not overwrite the first.
    EXPECT_EQ(albumFiles(), 2u);
}

TEST_F(WindowTest, AFailedWriteShowsTheErrorAndNoSaved) {
    // An album "folder" under a plain file cannot be made, whoever runs the test.
    test::writeBytes(dir / "not-a-folder", {1});
    // Set before open(), so that the window starts with the unusable folder already in its
    // settings.
    settings->setValue(kAlbumFolderSetting, (dir / "not-a-folder" / "album").string());
    open();
    runDehazeToResult();
    window->resultScreen()->saveButton()->click();
    // No button is given, so the alert stays up while its text is read; the next call dismisses
    // it.
    ASSERT_TRUE(answerAlert("Error", {}));
    EXPECT_NE(window->alerts().current()->informativeText().indexOf(QStringLiteral("could not be saved")), -1);
    ASSERT_TRUE(answerAlert("Error", QStringLiteral("Ok")));
    // The write failed, so the result still counts as unsaved and closing would ask.
    EXPECT_TRUE(window->resultScreen()->controller().hasUnsavedResult());
}

TEST_F(WindowTest, AnUnsavedResultAsksBeforeItIsClosed) {
    open();
    runDehazeToResult();
    // Esc and the close button must both lead to the question. The first round answers Cancel and
    // keeps the screen, the second answers Discard and closes it without writing a file.
    QTest::keyClick(window->resultScreen(), Qt::Key_Escape);
    ASSERT_TRUE(answerAlert("Discard the result?", QStringLiteral("Cancel")));
    EXPECT_NE(window->resultScreen(), nullptr);
    window->resultScreen()->closeButton()->click();
    ASSERT_TRUE(answerAlert("Discard the result?", QStringLiteral("Discard")));
    EXPECT_TRUE(waitFor([&] { return window->resultScreen() == nullptr; }));
    EXPECT_EQ(albumFiles(), 0u);
}

TEST_F(WindowTest, DroppedAndPastedPhotosStartTheEffectTheyLandOn) {
    open();
    EffectCellWidget* dehaze = window->mainScreen()->grid()->cells()[7];
    // Drag and drop events keep a pointer to the mime data and do not own it, so it must outlive
    // both sendEvent calls.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(samplePhoto().string()))});
    // The events are sent straight to the cell, as no real drag takes place. The enter event must
    // be accepted, since Qt delivers a drop only to a widget that accepted the drag.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dehaze, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dehaze, &drop);
    ASSERT_TRUE(waitFor([&] { return window->resultScreen() != nullptr; }, 60000));
    // The effect follows from the cell that received the drop: cells()[7] starts effect 7.
    EXPECT_EQ(window->controller().dispatcher().currentFx(), 7);
    // Closing through the controller skips the question about the unsaved result. The wait that
    // follows is needed because the next pass is detected by a new result screen appearing.
    window->resultScreen()->controller().closePanel();
    ASSERT_TRUE(waitFor([&] { return window->resultScreen() == nullptr; }));

    QImage pasted(320, 200, QImage::Format_RGB32);
    pasted.fill(QColor(90, 140, 200));
    QApplication::clipboard()->setImage(pasted);
    window->pasteInto(7);
    ASSERT_TRUE(waitFor([&] { return window->resultScreen() != nullptr; }, 60000));
    // 320 is the width of the pasted image, so the pass took the clipboard picture at its own
    // size.
    EXPECT_EQ(window->resultScreen()->controller().oimg.pixelWidth(), 320);

    // A file that is not a photo is refused with the intake's error.
    window->resultScreen()->controller().closePanel();
    ASSERT_TRUE(waitFor([&] { return window->resultScreen() == nullptr; }));
    // The name ends in .jpg but the bytes are plain text, so the refusal has to come from the
    // content and not from the extension.
    test::writeBytes(dir / "notes.jpg", {'h', 'e', 'l', 'l', 'o'});
    window->takeInFile(7, QString::fromStdString((dir / "notes.jpg").string()));
    ASSERT_TRUE(answerAlert("Error", QStringLiteral("Ok")));
    // The refused photo must not leave the grid covered by the overlay.
    EXPECT_TRUE(window->mainScreen()->overlay()->isHidden());
}

TEST_F(WindowTest, RemoteEffectShowsTheOverlayStagesAndTheServiceResult) {
    test::RemoteTestNetwork& net = test::remoteNetwork();
    // A slow service, so that the once-a-second stages show on the overlay.
    net.server->setServiceHandler([](const fixture::Hit& hit) {
        // A delay of 2.5 s leaves room for two of the one-second ticks. The default reply is then
        // returned, so the pass still ends in a normal result.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return fixture::defaultServiceReply(hit.path, hit.body);
    });
    open(test::fixtureSettings(), &test::fixtureSession());
    QTest::mouseClick(window->mainScreen()->grid()->cells()[6], Qt::LeftButton);
    pickInChooser(samplePhoto());
    std::set<std::string> stages;
    int bestBar = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            LoadingOverlay* o = window->mainScreen()->overlay();
            if (o->isVisible()) {
                // The predicate doubles as a sampler: it runs on each round of the wait and notes
                // the stage shown at that moment. A set suits this, because the same text is seen
                // many times.
                stages.insert(o->stage()->text().toStdString());
                // Keeps the highest value seen, since the bar may already be reset or hidden when
                // the result screen appears.
                bestBar = std::max(bestBar, o->bar()->value());
            }
            return window->resultScreen() != nullptr;
        },
        60000));
    // The server is shared through remoteNetwork(), so the slow handler is removed again before
    // other tests can meet it.
    net.server->setServiceHandler({});
    EXPECT_TRUE(stages.count("Connecting")) << "the overlay starts on Connecting";
    EXPECT_TRUE(stages.count("Loading photo")) << "the first tick after the status check";
    EXPECT_GE(bestBar, 130);
    ASSERT_TRUE(waitFor([&] { return window->mainScreen()->overlay()->isHidden(); }));
    const FinalResultViewController& screen = window->resultScreen()->controller();
    // Fatal, because an empty image would make the division by its height below meaningless.
    ASSERT_FALSE(screen.resultImg.empty());
    // The result screen shows the reply redrawn at the intake's size, in the photo's shape.
    EXPECT_NEAR(screen.resultImg.width() / screen.resultImg.height(),
                screen.oimg.width() / screen.oimg.height(), 0.01);
}

TEST_F(WindowTest, AnAlertAnsweredAsTheWindowClosesRunsNothingLater) {
    open();
    bool ran = false;
    window->alerts().present(Alert{"Question", "", Alert::Style::Alert,
                                   {AlertAction{"Go", AlertAction::Style::Default, [&] { ran = true; }}}});
    ASSERT_TRUE(waitFor([&] { return window->alerts().current() != nullptr; }));
    for (QAbstractButton* b : window->alerts().current()->buttons())
        if (b->text() == QStringLiteral("Go")) b->click();
    // The handler is queued for the next turn; the window (and its presenter) go first.
    window.reset();
    // The loop is turned after the window has gone, so a handler still queued would get its chance
    // to run here and set the flag.
    QCoreApplication::processEvents();
    QTest::qWait(20);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace lumora
