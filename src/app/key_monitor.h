#pragma once
// Keeps the key states the main timer polls. Esc is seen by an application-wide event filter;
// a press is kept until a tick has seen it, so a short tap between two ticks is not lost.
// Only a press in a window the owner names counts: Esc that closes a dialog, the About box or
// the tray menu is that window's own.

#include <QObject>

#include <functional>

class QWidget;

namespace vigilaro {

class KeyMonitor : public QObject {
    Q_OBJECT
public:
    explicit KeyMonitor(QObject* parent = nullptr);

    // Which top-level windows Esc counts in; without a rule, every window.
    void SetEscWindows(std::function<bool(const QWidget* window)> rule) {
        escWindow_ = std::move(rule);
    }

    // True when Esc is down or was pressed since the last call.
    bool TakeEscDown();
    static bool ShiftAndCtrlDown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool CountsIn(QObject* watched) const;

    bool escDown_ = false;
    bool escPressedSinceTick_ = false;
    std::function<bool(const QWidget*)> escWindow_;
};

}  // namespace vigilaro
