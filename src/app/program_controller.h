#pragma once
// The program's engine room, without Qt: it does the main timer's work (startup, keys, the
// recording title, transfers, detection, network cameras), owns the program model (settings
// record, run state, camera table, network camera list, mask), the event bus, the detector and
// the transfer jobs, and reaches the main window only through ControllerView and the events of
// its bus. So the whole tick runs, and is tested, without widgets and with the injected clock.
// The main window displays and forwards. Main thread only.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/main_panel.h"
#include "app/program_model.h"
#include "app/timer_loop.h"
#include "base/event_bus.h"
#include "base/stopwatch.h"
#include "motion/camera_watch.h"
#include "motion/detection_cycle.h"
#include "motion/disk_guard.h"
#include "motion/person_filter.h"
#include "motion/protocol.h"
#include "motion/watch_pool.h"
#include "net/transfer_jobs.h"
#include "net/web_server.h"
#include "platform/dialup.h"
#include "settings/settings_file.h"
#include "settings/toml_settings.h"
#include "settings/watch_switches.h"
#include "video/camera_table.h"
#include "video/settings_sheet_actions.h"

namespace vigilaro {

class MqttPublisher;
class WebhookSender;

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

    // A preview window without a place of its own: beside the main window, not over it. At a
    // first start (panelMayMove) the main window may move aside to make room.
    virtual void PlaceBesideMainWindow(PreviewHolder& /*holder*/, bool /*panelMayMove*/ = false) {}
    // The preview window lies over the main window.
    virtual bool CoversMainWindow(const PreviewHolder& /*holder*/) const { return false; }

    // The panel's enable states, texts or switches changed.
    virtual void PanelChanged() {}
    // A save-file dialog; nullopt when cancelled. filter is "(*.avi)" style text.
    virtual std::optional<std::string> ChooseSaveFile(const std::string& /*initial*/,
                                                      const std::string& /*extension*/,
                                                      const std::string& /*filter*/) {
        return std::nullopt;
    }

    // A message box with an OK button; without a display it is logged instead.
    virtual void ShowMessage(const std::string& text, const std::string& caption);
    // A question with Yes and No; without a display (or a window) the answer is No.
    virtual bool AskYesNo(const std::string& /*text*/, const std::string& /*caption*/) {
        return false;
    }
    // The sheets and the picture viewer, each run modally; until a window provides one,
    // nothing opens. A sheet edits the copy it is given; the controller applies it afterwards.
    virtual void ShowSettingsSheet(Settings& /*edited*/) {}
    virtual void ShowDetectorSheet(Settings& /*edited*/) {}
    // "Select Relevant Areas" on the selected camera, modally.
    virtual void ShowAreaSelection() {}
    // The File-transfer sheet edits the [mail] and [ftp] choices of vigilaro.toml in extra too.
    virtual void ShowTransferSheet(Settings& /*edited*/, ExtraSettings& /*extra*/) {}
    virtual void ShowPicture(const std::string& /*path*/) {}
    // The AVI player with a clip, playing, without waiting for it to close; true when the
    // player opened (it reports a clip it cannot play itself).
    virtual bool ShowClip(const std::string& /*path*/) { return false; }
    virtual void ShowAbout() {}
    // File transfer: a warning that does not wait for the user (dial-up missing at startup).
    // The status window follows the TransferStatus events.
    virtual void ShowTransferWarning(const std::string& /*text*/) {}
};

class ProgramController : public TimerLoopHost,
                          public SettingsHost,
                          public CameraHost,
                          public DetectorHost {
public:
    // workFolder is the folder the program runs in (the start folder of the file dialogs).
    ProgramController(ControllerView& view, std::string workFolder);
    ~ProgramController() override;

    // One tick of the 100 ms main timer. It never waits: what takes time (the detector's start,
    // an alarm sound) is a step taken on a later tick. A tick that arrives while one is still
    // running (a message box's event loop) is skipped: ticks are not queued up.
    void OnTimer();
    bool StartupDone() const { return loop_.StartupDone(); }

    // Writes vglr.dat without ending anything. Before the first tick the record holds only
    // defaults, and saving them would overwrite the user's settings: then nothing is written.
    bool SaveNow(const std::string& path = kSettingsFileName);

    void ToggleMainWindow() override;
    void HideMainWindowToTray();
    // Shown, raised and activated, also from the tray (a second start of the program asks).
    void BringMainWindowForward();

    ProgramModel& Model() { return model_; }
    Settings& settings() { return settings_; }
    // vigilaro.toml as read at start; [mail] and [ftp] as the File-transfer sheet last read or
    // wrote them. A rewrite would drop the comments of a file written by hand, so it is written
    // only when a feature changes a key.
    const ExtraSettings& extraSettings() const { return extraSettings_; }
    ProgramState& state() { return state_; }
    CameraTable& Cameras() { return cameras_; }
    const MainPanel& Panel() const { return panel_; }

    // Quit: a running recording stops, the preview's place is kept for the next start, and the
    // events still on their way are delivered before the bus stops.
    void OnQuit();

    // The web view (web_commands.cpp), when [web] enabled: started with the cameras, fed and
    // obeyed on every tick, stopped at quit. The certificate's fingerprint; empty without TLS.
    void StartWebView();
    void StopWebView();
    const std::string& WebFingerprint() const { return webFingerprint_; }
    // What the Settings sheet shows for the certificate: the running view's fingerprint, else that
    // of the certificate file the view would use, else why there is none (one is made at start).
    std::string WebCertificateShown() const;

    // What happened in the program (base/events.h). The window reads its share through Poll
    // subscriptions drained on its timer.
    EventBus& Bus() { return bus_; }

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

    // The main window's own controls: the sheets, the viewer, About and "_".
    // Each sheet edits a copy of the settings, which ApplySheetEdit takes over when the sheet
    // closes (OK or Cancel: pages left before a Cancel keep their values) and before a test
    // button of the sheet runs a job.
    void OnSettings();
    void OnDetectorAdjust();
    void OnTransferAdjust();
    void OnViewPicture();
    // Plays the clip the main window names (the last one recorded). While the player is open
    // no new clip may be recorded over it; OnAviPlayerClosed allows it again.
    void OnViewAvi();
    void OnAviPlayerClosed();
    void ApplySheetEdit(const Settings& edited);
    // The copy of vigilaro.toml's [events] that the Settings sheet's Events page edits, and
    // taking it over: the guards follow it and vigilaro.toml is written when it changed.
    EventsExtra& EventsEdit() { return eventsEdit_; }
    void ApplyEvents(const EventsExtra& edited);
    // The Settings sheet's copy of [web]; applying a changed one writes vigilaro.toml and
    // restarts the web view (web_commands.cpp).
    WebExtra& WebEdit() { return webEdit_; }
    void ApplyWeb(const WebExtra& edited);
    // The detector sheet's list of the cameras the program knows with their watch switches,
    // made before the sheet opens; taking it over writes vigilaro.toml when a switch changed,
    // and the next tick watches accordingly (watch_commands.cpp).
    std::vector<WatchChoice>& WatchEdit() { return watchEdit_; }
    std::vector<WatchChoice> CameraWatchChoices();
    void ApplyWatchChoices(const std::vector<WatchChoice>& edited);
    // What the sheet shows: the file of the users, the address of the running view.
    std::string WebUsersPath() const;
    const std::string& WebAddress() const { return webAddress_; }
    // Writes the [mail] and [ftp] choices the File-transfer sheet edited to vigilaro.toml when
    // the sheet changed them (a message says why it could not).
    void StoreTransferSecurity(const ExtraSettings& edited);
    // What the Settings sheet does to the cameras.
    SettingsSheetActions& SheetActions() { return sheetActions_; }
    void OnAbout() { view_.ShowAbout(); }
    void OnHideMain() { HideMainWindowToTray(); }
    // File transfer (transfer_commands.cpp). OnActivateTransfer toggles the switch 1067.
    void OnActivateTransfer();
    // False without pppd: only dial-up is missing (the sheet says so; the jobs use the network).
    bool DialUpAvailable() const { return dialUp_->Available(); }
    // The test and stop buttons of the File-transfer sheet.
    bool TransferNowForTesting();
    bool SendMailNowForTesting();
    void StopTransfer();
    TransferJobs& Jobs() { return *jobs_; }
    CWebWorld& DialUp() { return *dialUp_; }
    // Tests put a dial-up back end (and shorter network time-outs) in place before the first
    // tick.
    void UseDialUp(std::unique_ptr<CWebWorld> dialUp, TransferTimeouts timeouts = {});
    // Tests measure free space with a probe of their own.
    void UseFreeSpaceProbe(std::unique_ptr<FreeSpaceProbe> probe);
    // The disk guard's check, on the timer every kDiskCheckMs and when a picture could not be
    // written.
    void CheckDisk();

    void UpdateButtons();
    void UpdateVideoDialogButtons();
    void ShowAviName();
    void ShowPictureName();
    // The AVI name Start AVI Record writes next (numbered with the AVI counter).
    std::string AviName() const;

    // The motion detector's controls: Start 1040 and Stop 1041.
    void OnDetectorStart();
    void OnDetectorStop();
    const MotionDetector& Detector() const { return detector_; }
    // The watched cameras besides the selected one, each with its state, while the detector
    // runs ("Yard: watching   Gate: motion"); empty when none is watched.
    enum class WatchState { Watching, Motion, Offline };
    const std::map<std::string, WatchState>& WatchStates() const { return watchStates_; }
    std::string WatchStatusText() const;
    // Waits until the watched cameras' comparisons under way have ended; the next tick reports
    // them (tests).
    void DrainWatchedCameras() {
        if (watchPool_) {
            watchPool_->Drain();
        }
    }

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
    bool HasSelectedCamera() const override { return cameras_.HasSelectedCamera(); }
    bool LeaveFullScreen() override;
    void ShowUnselectedPreviews() override { cameras_.ShowUnselectedPreviews(); }
    bool PreviewCaptionShown() const override;
    void ShowTitle(const std::string& title) override;
    bool AviRecording() const override { return state_.aviRecording; }
    std::string RecordingTime() const override { return recordWatch_.Text(); }
    // Also what vglr.dat records as md_running_at_exit: after the quit stopped it, the detector
    // still counts as running.
    bool DetectorRunning() const override { return detector_.Running() || detectorRanAtQuit_; }
    bool DetectorAviRecordingPhase() const override { return detector_.RecordingPhase(); }
    void DetectionStep() override { detector_.DetectionStep(); }
    bool StepJobs() override;
    void ScheduleJobs(bool atStartup) override;

    // Network cameras (ipcam_commands.cpp): every camera's tick, the list at start-up and at
    // exit, and around the Settings sheet (its IP-Cam page edits the model's list).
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

    // DetectorHost
    std::optional<FrameSize> CameraFrameSize() override;
    bool GrabToFileNamed(const std::string& file) override;
    bool CameraFrameReady() override;
    bool SelectedIsActiveIpCamera() override;
    bool CameraHasPicture() override;
    bool StartRecording(const std::string& file) override;
    std::string ClipFileExtension() const override;
    void StopRecording() override;
    bool IsRecording() override;
    void ShowNameAsTitle() override;
    void SetAviRecording(bool on) override { state_.aviRecording = on; }
    void RestoreProgramFolder() override;
    void ShowMessage(const std::string& text, const std::string& caption) override {
        view_.ShowMessage(text, caption);
    }
    void DetectorStarted() override;
    void DetectorStopped() override;
    void BringVideoToFront() override;
    void PlaySound(const std::string& file, bool loop) override;
    void StopSound() override;
    bool SoundPlaying() override;
    bool TakePicture(const std::string& file) override;
    void RunProgram(const std::string& commandLine) override;
    bool ActionsWaitForPerson(const std::vector<std::string>& files) override;
    std::string CameraName() override;

private:
    // The events the controller reads itself, on the main thread: at the end of each tick and
    // of the detector's buttons.
    void DeliverEvents() { ownEvents_.Drain(); }
    void OnEvent(const Event& event);
    // Publishes CameraLost when a camera is gone or delivered no picture for the set time, and
    // CameraBack when it delivers again (the detector then takes a new reference).
    void WatchCameras();
    // watch_commands.cpp
    bool Watched(VG_camera0& cam) const;
    // vigilaro.toml's [watch] table and stream rows as extraSettings_ holds them; its other
    // keys stay as the file has them.
    void WriteWatchSwitches();
    // vigilaro.toml as the file holds it now with change laid over; false (logged) when it was
    // not written, as for a damaged file that could not be kept aside.
    bool WriteExtraSettingsPart(const std::function<void(ExtraSettings&)>& change);
    void WatchOtherCameras();
    void WatchedCameraFired(VG_camera0& cam, const WatchResult& result);
    void StopWatchingOthers();
    void ShowWatchStates();
    void CameraChanged(const std::string& camera, CameraWatch::Change change);
    // The clip of Start AVI Record has ended: its ClipWritten.
    void ClipRecorded();
    // A picture could not be written: DiskLow when its disk has less room than the guard's
    // minimum.
    void NoteLowDisk(const std::string& file);
    void RequestDetectionMail();
    void RequestDetectionFtp();
    // The detection's e-mail and FTP, as the detector sheet asks: the selected camera's as
    // requests the jobs take up, a watched camera's with its own pictures.
    void RequestDetectionTransfers(const MotionDetected& motion);
    void RunStartupOptions();
    // The detector start at startup, once the camera has had its time for the first frames.
    void StartDetectorWhenDue();
    // Take A Picture's pictures, once the camera has a frame or has had kFrameWaitMs for it.
    void TakeWaitingPictures();
    void StartCameras();
    // True when vglr.dat was there to read.
    bool LoadAllSettings();
    void ShowFps();
    // The selected camera's mask has at least one area marked.
    bool AreasPainted();
    // Around the detector and transfer sheets: the controls are disabled while the sheet is
    // open, and afterwards each is enabled again unless it was disabled before.
    void SaveAndDisableControls();
    void RestoreControls();
    // The copy a sheet edits, and taking it over when the sheet has closed.
    Settings BeginSheetEdit();
    void EndSheetEdit(const Settings& edited);
    // After the Settings sheet: the buttons follow the selected camera's preview again.
    void ReapplyCameraState();
    void Changed() { view_.PanelChanged(); }
    void CreateTransferJobs(TransferTimeouts timeouts);
    void StartTransferAtStartup();
    void CheckDialUp();
    void UpdatePpmLock();
    void StopJobsAtQuit();
    // MQTT and webhooks as vigilaro.toml asks (events_out.cpp); the broker's commands are
    // carried out on the tick.
    void StartEventsOut();
    void RunBrokerCommands();

    ControllerView& view_;
    std::string workFolder_;
    ProgramModel model_;
    // The parts of the model the commands use most.
    Settings& settings_ = model_.settings;
    ProgramState& state_ = model_.state;
    CameraTable& cameras_ = model_.cameras;
    ExtraSettings extraSettings_;
    EventsExtra eventsEdit_;
    WebExtra webEdit_;
    std::vector<WatchChoice> watchEdit_;
    TimerLoop loop_;
    MainPanel panel_;
    Stopwatch recordWatch_;
    uint32_t aviCounter_ = 0;
    bool inTick_ = false;
    EventBus bus_;  // before everything that publishes on it
    MotionDetector detector_;
    bool detectorRanAtQuit_ = false;
    static constexpr uint64_t kDetectorStartDelayMs = 500;
    bool detectorStartPending_ = false;
    Stopwatch detectorStartWatch_;
    static constexpr uint64_t kFrameWaitMs = 500;
    std::deque<std::string> waitingPictures_;
    std::string recordingClip_;  // the clip of Start AVI Record while it runs
    Stopwatch pictureWaitWatch_;
    std::map<int, bool> savedDisabled_;
    SettingsSheetActions sheetActions_{cameras_};
    // The record as the open sheet's copy started (or was last applied); empty without a sheet.
    std::optional<Settings> sheetBase_;
    // The dial-up link outlives the jobs that use it.
    std::unique_ptr<CWebWorld> dialUp_;
    std::unique_ptr<TransferHost> transferHost_;
    std::unique_ptr<TransferJobs> jobs_;
    // The subscribers end before the bus and what they use.
    CameraWatch cameraWatch_;
    std::unique_ptr<WatchPool> watchPool_;
    std::map<std::string, WatchState> watchStates_;
    std::map<std::string, int32_t> watchDetections_;  // per watched camera, counted from 1
    // The frame count each capture camera's preview had at the last look.
    std::map<std::string, uint64_t> framesSeen_;
    std::unique_ptr<FreeSpaceProbe> freeSpace_ = std::make_unique<StatvfsProbe>();
    std::unique_ptr<DiskGuard> diskGuard_ = std::make_unique<DiskGuard>(*freeSpace_);
    // The person filter's worker, made when the filter is first used.
    std::unique_ptr<PersonChecker> personChecker_;
    // The detections whose pictures are being checked, in the order the checks were handed
    // in, which is the order their results come in (a picture name may come again before its
    // last check ended).
    struct PersonWaiting {
        MotionDetected motion;
        bool held = false;  // the actions that can wait wait for the outcome
    };
    std::deque<PersonWaiting> personWaiting_;
    // The detection's picture the person filter looks at: a BMP or JPEG among its files (or
    // the JPEG copy of its BMP), absolute; empty when there is none.
    static std::string PersonCheckPicture(const std::vector<std::string>& files);
    // Hands the detection's picture to the person filter's worker; false without a picture.
    bool CheckForPerson(const MotionDetected& motion);
    void TakePersonChecks();
    static constexpr uint64_t kDiskCheckMs = 30000;
    Stopwatch diskWatch_ = [] {
        Stopwatch w;
        w.Clear();  // the first check comes with the first tick after startup
        return w;
    }();
    ProtocolWriter protocol_{bus_};
    EventBus::Subscription ownEvents_;
    std::unique_ptr<MqttPublisher> mqtt_;
    std::unique_ptr<WebhookSender> webhooks_;
    void TickWebView();
    std::unique_ptr<WebHub> webHub_;
    EventBus::Subscription webEvents_;
    std::unique_ptr<WebServer> webServer_;
    std::string webFingerprint_;
    std::string webAddress_;
    Stopwatch webStatusWatch_;
    bool webStatusSent_ = false;
};

}  // namespace vigilaro
