#pragma once
// Widget tests: one QApplication for the test program, and waiting for events to happen.

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

namespace vigilaro::test {

// Created once and left alive until the process ends: destroying it after main() crashes in Qt.
inline void EnsureQApplication() {
    static int argc = 1;
    static char name[] = "vigilaro_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    (void)app;
}

template <typename Pred>
bool ProcessEventsUntil(Pred done, int limitMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

inline void PressKey(QWidget& w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
    QApplication::sendEvent(&w, &release);
}

}  // namespace vigilaro::test
