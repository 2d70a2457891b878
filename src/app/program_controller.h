#pragma once
// The program's engine room, without Qt: it does the main timer's work (startup, keys, the
// recording title, transfers, detection, network cameras), keeps the program state and the
// settings record, and reaches the main window only through ControllerView. So the whole tick
// runs, and is tested, without widgets and with the injected clock. Main thread only.
//
// The camera table, the detector and the transfer jobs belong here as their code arrives; the
// main window displays and forwards.

#include <optional>
#include <string>

#include "app/main_panel.h"
#include "app/program_state.h"
#include "app/timer_loop.h"
#include "base/stopwatch.h"
#include "settings/settings_file.h"
#include "video/camera_table.h"

namespace vigilaro {

// What the controller needs of the main window. Tests give it a fake.
class ControllerView {
public:
    virtual ~ControllerView() = default;

    // Key states as the tick polls them: Esc down or pressed since the last poll.
    virtual bool EscDown() = 0;
    virtual bool ShiftAndCtrlDown() = 0;

    // Startup: the window leaves its topmost state once the first tick has begun.
    virtual void LeaveStartupTopmost() {}
    // Hides the main window; false when nothing could bring it back (no tray icon).
    virtual bool HideMainWindow() = 0;
    virtual void ShowMainWindow() = 0;

    virtual WindowRect MainWindowRect() const = 0;
    virtual void MoveMainWindow(const WindowRect& rect) = 0;

    // Startup has finished: settings loaded, startup options applied.
    virtual void StartupCompleted() {}

    // The panel's enable states, texts or switches changed.
    virtual void PanelChanged() {}
    // A save-file dialog; nullopt when cancelled. filter is "(*.avi)" style text.
    virtual std::optional<std::string> ChooseSaveFile(const std::string& /*initial*/,
                                                      const std::string& /*extension*/,
                                                      const std::string& /*filter*/) {
        return std::nullopt;
    }
};

class ProgramController : public TimerLoopHost, public SettingsHost, public CameraHost {
public:
    // workFolder is the folder the program runs in (the start folder of the file dialogs).
    ProgramController(ControllerView& view, std::string workFolder,
                      Settings& settings = ProgramSettings(),
                      ProgramState& state = TheProgramState());
    ~ProgramController() override;

    // One tick of the 100 ms main timer.
    void OnTimer() { loop_.OnTimer(*this); }
    bool StartupDone() const { return loop_.StartupDone(); }

    // Writes vglr.dat without ending anything. Before the first tick the record holds only
    // defaults, and saving them would overwrite the user's settings: then nothing is written.
    bool SaveNow(const std::string& path = kSettingsFileName);

    void ToggleMainWindow() override;
    void HideMainWindowToTray();

    Settings& settings() { return settings_; }
    ProgramState& state() { return state_; }
    const MainPanel& Panel() const { return panel_; }

    // Quit: a running recording stops, the preview's place is kept for the next start.
    void OnQuit();

    // The camera controls of the main window.
    void OnRunVideo();
    void OnHaltVideo();
    void OnVideoSource();
    void OnVideoFormat();
    void OnVideoDisplay();
    void OnVideoCompression();
    void OnShowWindow();
    void OnHideWindow();
    void OnFullscreen();
    void OnOnlyPreview();
    void OnFpsUp();
    void OnFpsDown();
    void OnStartAviRecord();
    void OnStopAviRecord();
    void OnSelectAviFile();
    void OnSelectPictureFile();
    void OnTakePicture();
    void OnPreviewOnTop();

    void UpdateButtons();
    void UpdateVideoDialogButtons();
    void ShowAviName();
    void ShowPictureName();
    // The AVI name Start AVI Record writes next (numbered with the AVI counter).
    std::string AviName() const;

    // CameraHost
    bool CameraSwitchAllowed() override;
    void CamerasChanged() override;

    // TimerLoopHost
    void CompleteStartup() override;
    bool EscDown() override { return view_.EscDown(); }
    bool ShiftAndCtrlDown() override { return view_.ShiftAndCtrlDown(); }
    bool MainHidden() const override { return state_.mainHidden; }
    void HideMainWindow() override { HideMainWindowToTray(); }
    bool TransferOn() const override { return state_.transferOn; }
    bool HasSelectedCamera() const override { return vigilaro::HasSelectedCamera(); }
    bool LeaveFullScreen() override;
    void ShowUnselectedPreviews() override { vigilaro::ShowUnselectedPreviews(); }
    bool PreviewCaptionShown() const override;
    void ShowTitle(const std::string& title) override;
    bool AviRecording() const override { return state_.aviRecording; }
    std::string RecordingTime() const override { return recordWatch_.Text(); }

    // Network cameras (ipcam_commands.cpp): every camera's tick, the list at start-up and at
    // exit, and around the Settings sheet (its IP-Cam page edits TheIpCamList()).
    void TickIpCameras() override;
    void StartIpCameras();
    bool WriteIpCams();
    void BeforeSettingsSheet();
    void AfterSettingsSheet();

    // SettingsHost
    void SetEffectiveSaveToDisk(bool on) override;
    void SetTransferSwitch(bool on) override { state_.transferOn = on; }
    bool TransferSwitch() const override { return state_.transferOn; }
    WindowRect MainWindowRect(const Settings&) const override { return view_.MainWindowRect(); }
    void MoveMainWindow(const WindowRect& rect) override { view_.MoveMainWindow(rect); }

private:
    void RunStartupOptions();
    void StartCameras();
    void LoadAllSettings();
    void ShowFps();
    void Changed() { view_.PanelChanged(); }

    ControllerView& view_;
    std::string workFolder_;
    Settings& settings_;
    ProgramState& state_;
    TimerLoop loop_;
    MainPanel panel_;
    Stopwatch recordWatch_;
    uint32_t aviCounter_ = 0;
};

}  // namespace vigilaro
