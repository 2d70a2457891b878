/*
 * Moves a window with the mouse. Press records where the button went down. Once the pointer has
 * travelled the platform's drag distance, Move asks the window system to move the window, or else
 * keeps an offset and moves the window itself on each later Move; Release ends either case.
 */
#include "platform/window_drag.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace vigilaro {

void WindowDrag::Press(QPoint global) {
    dragOffset_.reset();
    pressedAt_ = global;
}

bool WindowDrag::Move(QWidget& window, const QMouseEvent& event) {
    // When the left button is no longer held, the press or drag is dropped, so a missed release
    // does not leave the window following the pointer.
    if (!(event.buttons() & Qt::LeftButton)) {
        Release();
    }
    const QPoint pointer = event.globalPosition().toPoint();
    if (pressedAt_ &&
        (pointer - *pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
        // Without a window manager to do the move, the window follows the mouse itself.
        if (!window.windowHandle() || !window.windowHandle()->startSystemMove()) {
            dragOffset_ = *pressedAt_ - window.frameGeometry().topLeft();
        }
        pressedAt_.reset();
    }
    if (dragOffset_) {
        window.move(pointer - *dragOffset_);
    }
    // Once the window system has taken over the move, both are empty and this returns false.
    return pressedAt_ || dragOffset_;
}

void WindowDrag::Release() {
    pressedAt_.reset();
    dragOffset_.reset();
}

}  // namespace vigilaro
