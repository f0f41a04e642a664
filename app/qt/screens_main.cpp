// lumora-screens OUTDIR: renders each of the window's screens to a PNG file, driving the real
// window through a dehaze pass on a sample photo. Runs headless with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

#include "app/qt/main_window.hpp"
#include "platform/log.hpp"
#include "platform/qt/qt_main_queue.hpp"
#include "platform/qt/qt_settings.hpp"
#include "platform/qt/qt_url_session.hpp"

namespace {

// Polls done() while running the event loop in slices of up to 20 ms, so timers, paints and queued
// work go on during the wait. The condition is tested before the clock, so one that is already
// true returns true without running any events, and one that turns true in the last slice still
// counts. False means that ms ran out.
bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The condition can't come true, so this runs events for the whole of ms and drops the false
// result. It gives animations and repaints time before a grab.
void settle(int ms) {
    waitFor([] { return false; }, ms);
}

// Sends one left-button event straight to the widget and returns once it is handled, which is why
// the event can live on the stack. A move names no button as its cause, so a drag shows only in
// `held`; a release passes Qt::NoButton there.
void mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons held) {
    QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Presses on the image area and drags through `path` (fractions of its size); `release` ends it.
void stroke(lumora::EditorWindow* e, const std::vector<QPointF>& path, bool release) {
    QWidget* c = e->canvas();
    // Fractions become widget pixels at the canvas's current size, so a path keeps its place in
    // the canvas whatever the window size.
    auto at = [c](QPointF f) { return QPointF(f.x() * c->width(), f.y() * c->height()); };
    mouse(c, QEvent::MouseButtonPress, at(path.front()), Qt::LeftButton);
    for (std::size_t i = 1; i < path.size(); ++i) {
        const QPointF a = at(path[i - 1]), b = at(path[i]);
        // Eight even moves per segment, the last landing exactly on b. A path of three points
        // therefore sends 16 moves, and one of a single point sends none.
        for (int k = 1; k <= 8; ++k) mouse(c, QEvent::MouseMove, a + (b - a) * (k / 8.0), Qt::LeftButton);
    }
    if (release) mouse(c, QEvent::MouseButtonRelease, at(path.back()), Qt::NoButton);
}

// The sync() brings the editor's widgets in line with what the action changed in the controller,
// before the next grab or click.
void click(lumora::EditorWindow* e, const char* outlet) {
    e->button(outlet)->click();
    e->sync();
}

// Returns at once if the controller isn't ignoring input, otherwise waits up to 60 seconds for it
// to accept input again.
bool idle(lumora::EditorWindow* e) {
    return waitFor([e] { return !e->controller().ignoringInteractionEvents(); }, 60000);
}

// Waits up to 5 seconds for an alert and clicks the button whose text matches exactly, case
// included. If no alert comes, it carries on without reporting anything.
void answerAlert(lumora::MainWindow& window, const char* button) {
    waitFor([&] { return window.alerts().current() != nullptr; }, 5000);
    if (QMessageBox* box = window.alerts().current())
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QLatin1String(button)) b->click();
    settle(100);
}

// `name` needs its extension, since the image format is taken from it. Failure is returned rather
// than ending the run, so callers can count it and go on to the next screen.
bool save(QWidget* w, const QString& dir, const char* name) {
    const QString path = dir + QLatin1Char('/') + QLatin1String(name);
    if (!w->grab().save(path)) {
        std::fprintf(stderr, "lumora-screens: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // QApplication has already removed the options it knows, such as -platform, from argc, so 3
    // means the program name, OUTDIR and PHOTO.
    if (argc != 3) {
        std::fprintf(stderr, "usage: lumora-screens OUTDIR PHOTO\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString photo = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out);
    lumora::setLogSink([](std::string_view) {});
    // Settings and the album both live in this temporary folder, which is deleted on exit, so a
    // run leaves the user's own untouched.
    QTemporaryDir scratch;
    lumora::QtMainQueue queue;
    lumora::setMainQueue(&queue);
    lumora::QtSettingsStore settings(scratch.filePath(QStringLiteral("settings.ini")));
    settings.setValue(lumora::kAlbumFolderSetting, scratch.filePath(QStringLiteral("album")).toStdString());
    settings.setValue(lumora::kAlbumAuthorizationSetting, "3");
    lumora::setUserDefaults(&settings);
    const lumora::RemoteSettings remote = lumora::remoteSettingsFromEnvironment();
    lumora::QtUrlSession session(lumora::QtUrlSessionOptions{remote.caFile});
    int failures = 0;
    {
        // The window lives in an inner block so that it is destroyed before the settings and queue
        // it relies on are unregistered below.
        lumora::MainWindow window(lumora::WindowOptions{remote, lumora::appLinksFromEnvironment(), &settings, &session});
        window.resize(1000, 760);
        window.show();
        waitFor([&] { return window.controller().gridLoaded(); }, 5000);
        settle(400);
        failures += !save(&window, out, "main.png");

        window.resize(480, 760);
        settle(200);
        failures += !save(&window, out, "main-narrow.png");
        window.resize(1000, 760);
        settle(200);

        window.mainScreen()->grid()->cells()[7]->infoButton()->click();
        settle(300);
        // A dialog that isn't found is skipped and doesn't add to `failures`.
        if (auto* card = window.findChild<lumora::InfoCardDialog*>()) {
            failures += !save(card, out, "info-card.png");
            card->close();
        }
        window.openInfoScreen();
        settle(300);
        if (auto* info = window.findChild<lumora::InfoDialog*>()) {
            failures += !save(info, out, "info.png");
            info->close();
        }
        settle(200);

        // The overlay as a remote pass shows it while the service works.
        lumora::ViewController& vc = window.controller();
        // Sets the controller's outlets by hand with no pass running. Only `hidden` is put back
        // afterwards; the 0.42 and the text stay as set here.
        vc.loadingInd().hidden = false;
        vc.loadingBar().setValue(0.42);
        vc.loadingtxt2().text = "Processing";
        settle(200);
        failures += !save(&window, out, "overlay.png");
        vc.loadingInd().hidden = true;
        settle(200);

        window.takeInFile(7, photo);
        if (!waitFor([&] { return window.resultScreen() != nullptr; }, 60000)) {
            std::fprintf(stderr, "lumora-screens: the dehaze pass did not finish\n");
            return 1;
        }
        settle(1200);
        failures += !save(&window, out, "result.png");
        // Emits the signal instead of calling click(), which would press and release in one go and
        // leave no time to grab the compare view.
        emit window.resultScreen()->compareButton()->pressed();
        settle(100);
        failures += !save(&window, out, "result-compare.png");
        emit window.resultScreen()->compareButton()->released();
        window.resultScreen()->saveButton()->click();
        waitFor([&] { return window.alerts().current() != nullptr; }, 5000);
        settle(300);
        if (window.alerts().current()) failures += !save(window.alerts().current(), out, "saved-alert.png");
        window.alerts().current()->accept();
        settle(300);
        // Accepting the first alert may bring up a second, which has to go before the panel is
        // closed.
        if (window.alerts().current()) window.alerts().current()->accept();
        settle(200);
        window.resultScreen()->controller().closePanel();
        settle(300);

        // The object-removal editor, through its tools.
        window.takeInFile(3, photo);
        // Read with no wait, so takeInFile must have opened the editor by the time it returns. The
        // pointer is used to the end of the block, so the editor must stay open until then.
        lumora::EditorWindow* e = window.editor();
        if (!e) {
            std::fprintf(stderr, "lumora-screens: the editor did not open\n");
            return 1;
        }
        settle(1200);
        failures += !save(&window, out, "editor.png");
        click(e, "showToolSelector");
        settle(500);
        failures += !save(&window, out, "editor-menu.png");

        click(e, "tool01btn");
        answerAlert(window, "Ok");
        settle(400);
        click(e, "maskBtn");
        settle(300);
        // Grabbed before idle() to catch the mask while it is being worked out; editor-mask.png
        // shows the finished one.
        failures += !save(&window, out, "editor-mask-working.png");
        idle(e);
        settle(300);
        failures += !save(&window, out, "editor-mask.png");
        // Back to hand painting: a stroke over the left tower, the loupe under way.
        click(e, "tool02btn");
        answerAlert(window, "Ok");
        settle(400);
        click(e, "showToolSelector");
        settle(400);
        // The button stays down so the grab catches the stroke in progress. The release sent after
        // it, at the path's last point, ends the stroke.
        stroke(e, {{0.375, 0.30}, {0.372, 0.55}, {0.370, 0.80}}, false);
        settle(100);
        failures += !save(&window, out, "editor-stroke.png");
        mouse(e->canvas(), QEvent::MouseButtonRelease, QPointF(0.370 * e->canvas()->width(), 0.80 * e->canvas()->height()),
              Qt::NoButton);
        e->sync();
        click(e, "repairBtn2");
        settle(300);
        failures += !save(&window, out, "editor-removing.png");
        idle(e);
        settle(400);
        failures += !save(&window, out, "editor-result.png");

        // The repair brush over the right tower.
        click(e, "tool05Btn");
        settle(400);
        click(e, "showToolSelector");
        settle(400);
        stroke(e, {{0.635, 0.35}, {0.635, 0.60}}, true);
        e->sync();
        click(e, "repairBtnTool05");
        // Kept short so the grab comes while the repair may still be running.
        settle(40);
        failures += !save(&window, out, "editor-repair.png");
        idle(e);
        settle(400);

        // The replicator: paint, lift, move the copy.
        click(e, "tool04btn");
        settle(400);
        stroke(e, {{0.45, 0.25}, {0.50, 0.30}, {0.47, 0.35}}, true);
        e->sync();
        click(e, "applytool04btn");
        settle(1200);
        // Drags the lifted copy left by 0.17 of the canvas width and down by 0.15 of its height.
        stroke(e, {{0.47, 0.30}, {0.30, 0.45}}, true);
        e->sync();
        settle(200);
        failures += !save(&window, out, "editor-replicator.png");
        click(e, "endApplyTool04");
        idle(e);
        settle(300);

        e->canvas()->zoomAbout(2.5, QPointF(e->canvas()->width() * 0.45, e->canvas()->height() * 0.35));
        e->sync();
        settle(200);
        failures += !save(&window, out, "editor-zoomed.png");
        click(e, "popoverBtn");
        settle(300);
        if (e->popover()->isVisible()) failures += !save(e->popover(), out, "editor-options.png");
        e->popover()->hide();
        settle(100);
    }
    // Both hooks hold pointers to locals of main, so they are cleared before those objects go out
    // of scope.
    lumora::setUserDefaults(nullptr);
    lumora::setMainQueue(nullptr);
    // Only failed saves count here; a grab skipped because its widget wasn't showing still allows
    // 0.
    return failures == 0 ? 0 : 1;
}
