// The window tests' shared parts: one offscreen QApplication for the binary, and a wait that
// keeps Qt's event loop turning until a condition holds.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <functional>

namespace lumora::test {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "lumora_window_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// True once `done` holds; false after `ms` milliseconds of real time.
inline bool waitForEvents(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

}  // namespace lumora::test
