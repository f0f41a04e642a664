// The window's own costs, offscreen: from construction to a usable grid, and presenting a
// 2048 x 1536 result (conversion for display, the screen's widgets, the first paint).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <opencv2/imgproc.hpp>

#include "app/qt/main_window.hpp"
#include "imaging/codec.hpp"
#include "platform/log.hpp"
#include "platform/qt/qt_main_queue.hpp"
#include "platform/qt/qt_settings.hpp"
#include "platform/qt/qt_url_session.hpp"

namespace {

using namespace lumora;

// Member order matters: the settings path is taken from dir, and members are destroyed in reverse,
// so the temporary folder goes last. The destructor body runs before any member is destroyed, so
// the main queue is unregistered while queue still exists.
struct Harness {
    QTemporaryDir dir;
    QtMainQueue queue;
    QtSettingsStore settings{dir.filePath(QStringLiteral("settings.ini"))};
    QtUrlSession session{QtUrlSessionOptions{}};
    Harness() { setMainQueue(&queue); }
    ~Harness() { setMainQueue(nullptr); }
};

// Handles events on the calling thread until done() is true, at most about 5 ms per round. There
// is no time limit, so the condition must be one that event handling can bring about.
void spinUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_WindowToGrid(benchmark::State& state) {
    Harness h;
    for (auto _ : state) {
        // The window is built and destroyed inside the loop, so both count; the harness outlives
        // it because the window holds pointers to its settings and session.
        MainWindow window(WindowOptions{{}, {}, &h.settings, &h.session});
        window.resize(1000, 760);
        window.show();
        spinUntil([&] { return window.controller().gridLoaded() &&
                               !window.mainScreen()->grid()->cells().empty(); });
        // Grabbing renders the screen into a pixmap, so the painting of the grid is measured too.
        benchmark::DoNotOptimize(window.mainScreen()->grab());
    }
}
BENCHMARK(BM_WindowToGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PresentResult2048(benchmark::State& state) {
    Harness h;
    Image photo = readImageFile(LUMORA_BENCH_SOURCE_DIR "/resources/samples/rocket.jpg");
    cv::resize(photo.bitmap, photo.bitmap, cv::Size(2048, 1536));
    MainWindow window(WindowOptions{{}, {}, &h.settings, &h.session});
    window.resize(1000, 760);
    window.show();
    // Waiting for the grid here keeps its loading out of the timed passes.
    spinUntil([&] { return window.controller().gridLoaded(); });
    for (auto _ : state) {
        auto screen = FinalResultViewController::create(ResultScreenServices{});
        // Each pass needs a new screen, since building its widgets is part of the measured cost.
        // The same photo serves as original and result.
        screen->setOimg(photo);
        screen->setResultImg(photo);
        window.presentResult(screen);
        benchmark::DoNotOptimize(window.grab());
    }
}
BENCHMARK(BM_PresentResult2048)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Qt reads this variable while QApplication is constructed, so it has to be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    lumora::setLogSink([](std::string_view) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
