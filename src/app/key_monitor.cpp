/*
 * Tracks the Esc key for a timer that polls it. Key press and release events reach eventFilter,
 * which updates two flags. The owner's tick calls TakeEscDown to read the flags and clear the
 * latched press. An optional window rule decides which presses count; a release always counts.
 */
#include "app/key_monitor.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>

namespace vigilaro {

KeyMonitor::KeyMonitor(QObject* parent) : QObject(parent) {}

// A held key keeps returning true, because only the latch is cleared. For a tap between two ticks,
// escDown_ is false and the latch is true, so the first call returns true and the next returns
// false.
bool KeyMonitor::TakeEscDown() {
    const bool down = escDown_ || escPressedSinceTick_;
    escPressedSinceTick_ = false;
    return down;
}

bool KeyMonitor::ShiftAndCtrlDown() {
    const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
    return (m & Qt::ShiftModifier) && (m & Qt::ControlModifier);
}

// With a rule, only a widget whose top-level window the rule accepts counts, so an object that is
// not a widget never counts.
bool KeyMonitor::CountsIn(QObject* watched) const {
    if (!escWindow_) {
        return true;
    }
    const auto* widget = qobject_cast<QWidget*>(watched);
    return widget && escWindow_(widget->window());
}

bool KeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && !key->isAutoRepeat()) {
            const bool press = event->type() == QEvent::KeyPress;
            // A release anywhere ends the press, wherever it began.
            if (!press || CountsIn(watched)) {
                escDown_ = press;
                // The latch is only ever set here on a press; a release leaves it for TakeEscDown
                // to clear.
                escPressedSinceTick_ = escPressedSinceTick_ || escDown_;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vigilaro
