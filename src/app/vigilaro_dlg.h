#pragma once
// The main control window: captionless, with cut corners, driving the program with its 100 ms
// timer. Startup finishes on the first tick, when the window is already on screen.

#include <QDialog>
#include <QRegion>
#include <QTimer>

#include "app/timer_loop.h"
#include "settings/settings_file.h"

class QPushButton;
class QSystemTrayIcon;
class QMenu;

namespace vigilaro {

class KeyMonitor;

inline constexpr const char* kProgramTitle = "Vigilaro 7.2";

class CVigilaroDlg : public QDialog, public TimerLoopHost, public SettingsHost {
    Q_OBJECT
public:
    explicit CVigilaroDlg(QWidget* owner = nullptr);
    ~CVigilaroDlg() override;

    // Runs once before the window is shown: timer, outline, first settings, tray icon.
    void OnInitDialog();
    // Quit: the Quit button, the tray menu's "QUIT", SIGTERM and SIGINT.
    void OnOK();
    // Esc and Enter never close the window.
    void reject() override {}
    // Timer stopped, tray icon removed, settings written. Runs once, whichever way the
    // program ends.
    void OnDestroy();
    // Writes vglr.dat without ending anything (once startup has loaded it).
    void WriteSettingsNow();

    void ToggleMainWindow();
    // Help (F1): opens the manual in the desktop's viewer.
    void OnHelp();
    static QString ManualAddress();
    void HideMainWindowToTray();
    bool HasTrayIcon() const;
    bool IsStartupDone() const { return loop_.StartupDone(); }
    // The octagonal outline: the client area with its corners cut off by 5 pixels.
    QRegion OutlineRegion() const;

    // TimerLoopHost
    void CompleteStartup() override;
    bool EscDown() override;
    bool ShiftAndCtrlDown() override;
    bool MainHidden() const override;
    void HideMainWindow() override { HideMainWindowToTray(); }
    bool TransferOn() const override;

    // SettingsHost
    void SetTransferSwitch(bool on) override;
    bool TransferSwitch() const override;
    WindowRect MainWindowRect(const Settings& s) const override;
    void MoveMainWindow(const WindowRect& rect) override;

signals:
    void startupCompleted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OnTimer();
    void ApplyOutline();
    void RunStartupOptions();
    void AddTrayIcon();
    void RemoveTrayIcon();

    QTimer timer_;
    TimerLoop loop_;
    KeyMonitor* keys_ = nullptr;
    QPushButton* quitButton_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    bool destroyed_ = false;
};

}  // namespace vigilaro
