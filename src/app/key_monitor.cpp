#include "app/key_monitor.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace vigilaro {

KeyMonitor::KeyMonitor(QObject* parent) : QObject(parent) {}

bool KeyMonitor::TakeEscDown() {
    const bool down = escDown_ || escPressedSinceTick_;
    escPressedSinceTick_ = false;
    return down;
}

bool KeyMonitor::ShiftAndCtrlDown() {
    const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
    return (m & Qt::ShiftModifier) && (m & Qt::ControlModifier);
}

bool KeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && !key->isAutoRepeat()) {
            escDown_ = event->type() == QEvent::KeyPress;
            escPressedSinceTick_ = escPressedSinceTick_ || escDown_;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vigilaro
