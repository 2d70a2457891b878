#pragma once
// The main control window: captionless, with cut corners. Its 100 ms timer drives the program
// controller, which does the work; the window displays and forwards. Startup finishes on the
// first tick, when the window is already on screen.

#include <QPointer>
#include <QRegion>
#include <QTimer>

#include "app/program_controller.h"
#include "platform/window_drag.h"
#include "ui/certificate_dialog.h"
#include "ui/control_look.h"
#include "ui/ftp_status.h"

#include <map>
#include <optional>
#include <set>

class QAbstractButton;
class QLabel;
class QPushButton;
class QSystemTrayIcon;
class QMenu;

namespace vigilaro {

class KeyMonitor;

inline constexpr const char* kProgramTitle = "Vigilaro 7.2";

class CVigilaroDlg : public CBitmapDialog, public ControllerView {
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

    void ToggleMainWindow() { controller_.ToggleMainWindow(); }
    void BringMainWindowForward() { controller_.BringMainWindowForward(); }
    // Help (F1): opens the manual in the desktop's viewer.
    void OnHelp();
    static QString ManualAddress();
    void HideMainWindowToTray() { controller_.HideMainWindowToTray(); }
    bool HasTrayIcon() const;
    bool IsStartupDone() const { return controller_.StartupDone(); }
    ProgramController& Controller() { return controller_; }
    // The octagonal outline: the client area with its corners cut off by 5 pixels.
    QRegion OutlineRegion() const;
    // Where a window of this size goes beside the panel: right of it, else left of it, inside
    // the area (the screen without its panels and docks).
    static QPoint BesidePanel(const QRect& panel, const QSize& window, const QRect& area);
    // Where the panel goes so that the window fits beside it, the two centred in the area;
    // nullopt when it fits already or cannot.
    static std::optional<QPoint> PanelMadeRoom(const QRect& panel, const QSize& window,
                                               const QRect& area);

    // ControllerView
    bool EscDown() override;
    bool ShiftAndCtrlDown() override;
    void LeaveStartupTopmost() override;
    bool HideMainWindow() override;
    void ShowMainWindow() override;
    WindowRect MainWindowRect() const override;
    void MoveMainWindow(const WindowRect& rect) override;
    void PlaceBesideMainWindow(PreviewHolder& holder, bool panelMayMove) override;
    bool CoversMainWindow(const PreviewHolder& holder) const override;
    void StartupCompleted() override { emit startupCompleted(); }
    void PanelChanged() override;
    std::optional<std::string> ChooseSaveFile(const std::string& initial,
                                              const std::string& extension,
                                              const std::string& filter) override;
    void ShowMessage(const std::string& text, const std::string& caption) override;
    void ShowAbout() override;
    void ShowSettingsSheet(Settings& edited) override;
    void ShowDetectorSheet(Settings& edited) override;
    void ShowAreaSelection() override;
    // "Select Relevant Areas" on the selected camera and the program's mask, over owner.
    void SelectAreas(QWidget* owner);
    bool AskYesNo(const std::string& text, const std::string& caption) override;
    void ShowPicture(const std::string& path) override;
    bool ShowClip(const std::string& path) override;
    void ShowTransferSheet(Settings& edited, ExtraSettings& extra) override;
    void ShowTransferWarning(const std::string& text) override;
    // The transfer status window (null until a run first shows it).
    FTP_Status* StatusWindow() const { return statusWindow_.Window(); }

    // The control with this number (a button or a label), for tests.
    QWidget* Control(int id) const;
    // The question about the certificate a transfer or camera was refused for, while it is open.
    CertificateDialog* CertificateQuestion() const { return certificateQuestion_; }

signals:
    void startupCompleted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // The AVI player went away (kAviPlayerClosed).
    void customEvent(QEvent* event) override;

private:
    void ApplyOutline();
    void BuildControls();
    QPushButton* AddButton(int id, const QString& text, void (ProgramController::*handler)());
    QLabel* AddLabel(int id);
    // While Preview On Top is on, the panel stays on top as well, or the previews would hide it
    // for good.
    void ApplyOnTop(bool on);
    void AddTrayIcon();
    void RemoveTrayIcon();
    // The events the window shows, drained on its timer.
    void OnEvent(const Event& event);
    // Asks once per server and certificate whether to trust it; the answer is kept for the run.
    void AskAboutCertificate(const CertificateRefused& refused);

    QTimer timer_;
    KeyMonitor* keys_ = nullptr;
    ProgramController controller_;
    QPushButton* quitButton_ = nullptr;
    std::map<int, QWidget*> controls_;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    bool destroyed_ = false;
    WindowDrag drag_;
    TransferStatusWindow statusWindow_;
    // "section host fingerprint" of each certificate asked about (answered or not) this run.
    std::set<std::string> certificatesAsked_;
    QPointer<CertificateDialog> certificateQuestion_;
    EventBus::Subscription events_;  // ends before what its handler uses
};

}  // namespace vigilaro
