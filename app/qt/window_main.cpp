// lumora: the desktop application.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>

#include "app/qt/main_window.hpp"
#include "imaging/library_logs.hpp"
#include "platform/log.hpp"
#include "platform/qt/qt_main_queue.hpp"
#include "platform/qt/qt_settings.hpp"
#include "platform/qt/qt_url_session.hpp"
#include "remote/remote_settings.hpp"

// Sets up the Qt application, reads the command line, and installs the process-wide services
// before any window exists. The queue, settings and URL session are locals of main, and the window
// borrows pointers to the last two, so they must outlive it. Control then stays in the event loop
// until the application quits, and its exit status is returned.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumora"));
    QApplication::setOrganizationName(QStringLiteral("Lumora"));
    QApplication::setApplicationVersion(QStringLiteral(LUMORA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("lumora"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Lumora: restore your photos."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption effect(QStringLiteral("effect"),
                              QStringLiteral("Run effect ID (0-7) on PHOTO at start."),
                              QStringLiteral("ID"));
    QCommandLineOption verbose(QStringList{QStringLiteral("verbose")},
                               QStringLiteral("Print the diagnostic log on stderr."));
    parser.addOption(effect);
    parser.addOption(verbose);
    parser.addPositionalArgument(QStringLiteral("PHOTO"), QStringLiteral("A photo for --effect."), QStringLiteral("[PHOTO]"));
    // Handles --help, --version and unknown options by printing and exiting, so nothing below runs
    // for them. The name and version set above must already be in place for that output.
    parser.process(app);
    if (!parser.isSet(verbose)) lumora::setLogSink([](std::string_view) {});
    lumora::routeLibraryLogs(parser.isSet(verbose));

    lumora::QtMainQueue queue;
    lumora::setMainQueue(&queue);
    lumora::QtSettingsStore settings;
    lumora::setUserDefaults(&settings);
    const lumora::RemoteSettings remote = lumora::remoteSettingsFromEnvironment();
    lumora::QtUrlSession session(lumora::QtUrlSessionOptions{remote.caFile});

    // The inner scope destroys the window before the global pointers are cleared below, so its
    // destructor still finds the queue and settings in place.
    int status = 0;
    {
        lumora::MainWindow window(lumora::WindowOptions{remote, lumora::appLinksFromEnvironment(), &settings, &session});
        window.show();
        if (parser.isSet(effect)) {
            bool ok = false;
            const int fx = parser.value(effect).toInt(&ok);
            // A failed toInt also yields 0, which is a valid ID, so ok has to be tested as well:
            // "abc" fails on ok, "8" on the range.
            if (!ok || fx < 0 || fx > 7 || parser.positionalArguments().size() != 1) {
                std::fprintf(stderr, "lumora: --effect needs an ID from 0 to 7 and one PHOTO\n");
                return 2;
            }
            const QString photo = parser.positionalArguments().first();
            // The window is the timer's context object, so Qt drops the call if the window is
            // destroyed first. The values are captured by copy because this block ends before the
            // timer fires.
            QTimer::singleShot(300, &window, [&window, fx, photo] { window.takeInFile(fx, photo); });
        }
        status = QApplication::exec();
    }
    lumora::setUserDefaults(nullptr);
    lumora::setMainQueue(nullptr);
    return status;
}
