// lumora-cli run --effect ID INPUT -o OUTPUT for the five effects of the processing service
// (0, 1, 2, 5, 6): the whole pass as the main screen runs it. Intake, the service-status
// check, the dispatch, the request, the reply (with the damage repair for 5) and the result
// step; the image the result screen would show is written to OUTPUT. Hosts and the extra CA
// come from LUMORA_PRIMARY_HOST, LUMORA_COLORIZE_BACKUP_HOST, LUMORA_BACKUP_HOST,
// LUMORA_WEBSITE_HOST and LUMORA_CA_FILE. While waiting, the stage text and bar are drawn on
// stderr when it is a terminal. A failure prints the alert's text and exits with status 1.
#ifdef LUMORA_HAVE_QT_PLATFORM

#include <QCoreApplication>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "cli/common.hpp"
#include "effects/dispatch.hpp"
#include "platform/photo_services.hpp"
#include "platform/qt/qt_main_queue.hpp"
#include "platform/qt/qt_url_session.hpp"
#include "remote/remote_main_screen.hpp"

namespace lumora::cli {
namespace {

// Keeps the first alert; a presented alert ends the pass.
class CliAlerts : public AlertPresenter {
  public:
    void present(Alert alert) override {
        if (!first) first = std::move(alert);
        QCoreApplication::quit();
    }
    std::optional<Alert> first;
};

void drawProgress(const ProgressBar& bar, const Label& text) {
    constexpr int width = 30;
    const int filled = static_cast<int>(bar.value() * width);
    std::string line(static_cast<std::size_t>(width), ' ');
    for (int i = 0; i < filled; ++i) line[static_cast<std::size_t>(i)] = '#';
    std::fprintf(stderr, "\r\033[K%-14s [%s] %3d%%", text.text.c_str(), line.c_str(),
                 static_cast<int>(bar.value() * 100.0));
    std::fflush(stderr);
}

int runRemote(const RunArgs& args) {
    const EffectId fx = args.effect;
    if (args.inputs.size() != 1) throw UsageError("needs exactly one INPUT photo");
    const std::string& input = args.inputs[0];
    const OutputTarget target = resolveOutput(args.output, input, args.inputs);
    (void)readInput(input);  // a bad photo is reported by name before anything is sent

    static int argc = 1;
    static char name[] = "lumora-cli";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QtMainQueue queue;
    setMainQueue(&queue);
    struct Restore {
        ~Restore() { setMainQueue(nullptr); }
    } restore;

    const RemoteSettings settings = remoteSettingsFromEnvironment();
    QtUrlSession session(QtUrlSessionOptions{settings.caFile});
    CliAlerts alerts;
    FilePhotoPicker picker;
    picker.queuePick(inputAsFile(input));
    RemoteMainScreen screen(settings, session, alerts);
    EffectDispatcher dispatcher(screen, picker, alerts);
    screen.attach(dispatcher);

    std::optional<Image> result;
    std::exception_ptr failure;
    screen.setResultHandler([&](const Image&, const Image& shown) { result = shown; });
    screen.setOverlayHiddenHandler([] { QCoreApplication::quit(); });
    const bool showProgress = stderrIsTerminal();
    if (showProgress)
        screen.progress().setTickObserver(
            [&] { drawProgress(screen.loadingBar, screen.loadingtxt2); });

    queue.async([&] {
        try {
            dispatcher.collectionViewDidSelectItem(fx);
        } catch (...) {
            failure = std::current_exception();
            QCoreApplication::quit();
        }
    });
    app.exec();
    screen.progress().stopLoader();
    if (showProgress) std::fprintf(stderr, "\r\033[K");
    if (failure) std::rethrow_exception(failure);

    if (alerts.first) {
        // The alert's text as the window shows it; its second line, when there is one, names
        // the host and the cause, so it keeps a line of its own.
        std::string text = displayName(input) + ": " + alerts.first->title + ": " +
                            alerts.first->message;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        std::size_t start = 0;
        for (std::size_t end; start <= text.size(); start = end + 1) {
            end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::fprintf(stderr, "lumora-cli run: %s\n", text.substr(start, end - start).c_str());
        }
        return 1;
    }
    if (!result) throw std::runtime_error(displayName(input) + ": the service sent no result");
    writeAndReport(target, *result);
    return 0;
}

const RunRegistrar reg(EffectRoute::RemoteService,
                       [](CLI::App&) -> RunBody { return runRemote; });

}  // namespace
}  // namespace lumora::cli

#endif  // LUMORA_HAVE_QT_PLATFORM
