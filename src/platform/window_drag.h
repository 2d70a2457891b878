#pragma once
// Moving a window without a caption by dragging anywhere in it. The move starts only once the
// pointer has gone a few pixels with the left button held: a move started on the press itself
// would keep the window on the pointer after a mere click.

#include <QPoint>

#include <optional>

class QMouseEvent;
class QWidget;

namespace vigilaro {

class WindowDrag {
public:
    // The left button went down at this global position.
    void Press(QPoint global);
    // Follows a mouse move; true when the event belongs to a press or a move under way.
    bool Move(QWidget& window, const QMouseEvent& event);
    // The button is up: whatever was under way ends.
    void Release();

private:
    std::optional<QPoint> pressedAt_;   // the left button is down here, the window not moving yet
    std::optional<QPoint> dragOffset_;  // a move the window does itself
};

}  // namespace vigilaro
