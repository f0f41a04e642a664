// lumora-screens OUTDIR: renders each of the window's screens to a PNG file, driving the real
// window through a dehaze pass on a sample photo. Runs headless with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QDir>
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

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void settle(int ms) {
    waitFor([] { return false; }, ms);
}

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
    if (argc != 3) {
        std::fprintf(stderr, "usage: lumora-screens OUTDIR PHOTO\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString photo = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out);
    lumora::setLogSink([](std::string_view) {});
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
        if (window.alerts().current()) window.alerts().current()->accept();
        settle(200);
    }
    lumora::setUserDefaults(nullptr);
    lumora::setMainQueue(nullptr);
    return failures == 0 ? 0 : 1;
}
