#pragma once
// Keeps the key states the main timer polls. Esc is seen by an application-wide event filter;
// a press is kept until a tick has seen it, so a short tap between two ticks is not lost.

#include <QObject>

namespace vigilaro {

class KeyMonitor : public QObject {
    Q_OBJECT
public:
    explicit KeyMonitor(QObject* parent = nullptr);

    // True when Esc is down or was pressed since the last call.
    bool TakeEscDown();
    static bool ShiftAndCtrlDown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool escDown_ = false;
    bool escPressedSinceTick_ = false;
};

}  // namespace vigilaro
