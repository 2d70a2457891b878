#include "app/program_controller.h"

#include <utility>

#include "base/log.h"
#include "base/main_thread.h"
#include "net/mqtt_publisher.h"
#include "net/webhooks.h"
#include "video/ipcam_list.h"
#include "video/vg_camera.h"

namespace vigilaro {

ProgramController::ProgramController(ControllerView& view, std::string workFolder)
    : view_(view),
      workFolder_(std::move(workFolder)),
      model_(*this),
      detector_(*this, settings_, model_.mask) {
    AssertMainThread();
    SetConstructionValues(settings_);
    detector_.SetEventBus(&bus_);
    cameras_.SetEventBus(&bus_);
    // A tick's events are drained at its end: the queue holds many ticks' worth.
    ownEvents_ = bus_.Subscribe(
        "controller", 256, [this](const Event& event) { OnEvent(event); }, Delivery::Poll);
    dialUp_ = CreateDialUp();
    CreateTransferJobs({});
}

ProgramController::~ProgramController() {
    // A quit does not wait for a webhook receiver's answers and pauses.
    if (webhooks_) {
        webhooks_->Stop();
    }
    StopWebView();
    // Before the subscribers go (their end discards what they hold): what is on its way is
    // written.
    bus_.Shutdown(EventBus::Pending::Deliver);
    // The cameras and their windows go while the jobs and the detector that use them exist.
    cameras_.Release();
}

void ProgramController::CompleteStartup() {
    view_.LeaveStartupTopmost();

    // The program keeps both folders to 200 characters.
    state_.startFolder = workFolder_.substr(0, 200);
    state_.programFolder = state_.startFolder;

    CheckDialUp();

    StartCameras();
    StartWebView();
    RunStartupOptions();
    StartEventsOut();
    view_.StartupCompleted();
}

bool ProgramController::LoadAllSettings() {
    SetTransferDefaults(settings_);
    SetDetectorDefaults(settings_);
    SetPictureDefaults(settings_);
    settings_.view_fps = 20;
    const LoadResult loaded = LoadSettings(settings_, *this);
    if (loaded.fileFound) {
        LogInfo(LogCategory::Settings, "settings read from " + std::string(kSettingsFileName));
    }
    // What cannot be read is reported and a damaged file kept aside; the defaults hold then.
    ReadExtraSettings(kExtraSettingsFileName, extraSettings_);
    const EventsExtra& events = extraSettings_.events;
    detector_.SetLightGuard(
        {events.lightGuard, events.lightGuardChangedPct, events.lightGuardBrightnessStep});
    return loaded.fileFound;
}

void ProgramController::ApplyEvents(const EventsExtra& edited) {
    if (edited == extraSettings_.events) {
        return;
    }
    extraSettings_.events = edited;
    detector_.SetLightGuard(
        {edited.lightGuard, edited.lightGuardChangedPct, edited.lightGuardBrightnessStep});
    if (!WriteExtraSettings(kExtraSettingsFileName, extraSettings_)) {
        LogWarning(LogCategory::Settings,
                   std::string(kExtraSettingsFileName) + " could not be written");
    }
}

void ProgramController::StartCameras() {
    cameras_.Clear();
    cameraWatch_ = {};
    framesSeen_.clear();
    state_.hasCaptureCamera = cameras_.CreateStartupCamera();
    if (state_.hasCaptureCamera) {
        const bool stored = LoadAllSettings();
        cameras_.SelectDriverByName(settings_.cam_driver_name);
        UpdateVideoDialogButtons();
        OnStopAviRecord();
        detector_.StopDetector();  // buttons and counters at rest
        settings_.view_video_running ? OnRunVideo() : OnHaltVideo();
        settings_.view_preview_shown ? OnShowWindow() : OnHideWindow();
        VG_camera* cam = cameras_.FirstCaptureCamera();
        if (cam->holder) {
            cam->holder->MovePreviewTo(settings_.view_preview_x, settings_.view_preview_y);
        }
        ShowFps();
        cam->SetPreviewRate(settings_.view_fps);
        cam->SetPreviewSize(settings_.view_user_size, settings_.view_user_width,
                            settings_.view_user_height);
        LoadMask(model_.mask, CameraFrameSize());
        settings_.avi_audio ? cam->AudioOn() : cam->AudioOff();
        cam->SetRecordingRate(settings_.avi_fps);
        if (settings_.start_hidden) {
            HideMainWindowToTray();
        }
        if (cam->holder) {
            cam->holder->captionShown = settings_.view_preview_caption;
            cam->holder->FitToPicture();
            // Nothing stored yet (0, 0 is also what is kept without a capture camera): the
            // first window would cover the main window. Without "last position" the main window
            // starts at its own place, which the preview's stored place may now cover: both are
            // placed as at a first start.
            const bool coversPanel =
                !settings_.start_last_position && view_.CoversMainWindow(*cam->holder);
            if (!stored || (settings_.view_preview_x == 0 && settings_.view_preview_y == 0) ||
                coversPanel) {
                view_.PlaceBesideMainWindow(*cam->holder, !stored || coversPanel);
            }
        }
    } else {
        const bool stored = LoadAllSettings();
        if (PreviewHolder* notice = cameras_.noDeviceHolder.get()) {
            if (settings_.start_hide_dummy) {
                notice->Show(false);
            } else {
                view_.PlaceBesideMainWindow(*notice, !stored);
            }
        }
    }
    ShowAviName();
    ShowPictureName();
    detector_.UpdateStatus();
    StartIpCameras();
    const bool ipCameras = cameras_.ipCreated > 0;
    if (state_.hasCaptureCamera || ipCameras) {
        if (settings_.start_fullscreen) {
            OnShowWindow();
            OnRunVideo();
            OnFullscreen();
        }
        panel_.previewOnTop = settings_.view_preview_on_top;
        panel_.previewOnTop ? cameras_.SetAllTopMost() : cameras_.SetAllNotTopMost();
    }
    if (cameras_.SelectedIsCaptureCamera()) {
        settings_.view_video_running ? OnRunVideo() : OnHaltVideo();
        settings_.view_preview_shown ? OnShowWindow() : OnHideWindow();
    }
    if (!state_.hasCaptureCamera && !ipCameras) {
        UpdateButtons();
    }
    Changed();
}

void ProgramController::RunStartupOptions() {
    // Only the first option that applies runs: a detector started at startup leaves the
    // transfers to the regular ticks.
    if (cameras_.HasSelectedCamera() && settings_.start_detector) {
        // The camera gets half a second to deliver its first frames for the reference: the
        // detector starts on the first tick after that (StartDetectorWhenDue).
        detectorStartPending_ = true;
        detectorStartWatch_.Start();
    } else if (state_.transferOn) {
        StartTransferAtStartup();
    }
}

void ProgramController::StartDetectorWhenDue() {
    if (!detectorStartPending_ || !detectorStartWatch_.ElapsedMs(kDetectorStartDelayMs)) {
        return;
    }
    detectorStartPending_ = false;
    LogInfo(LogCategory::App, "starting the motion detector (start_detector)");
    OnDetectorStart();
}

bool ProgramController::SaveNow(const std::string& path) {
    if (!StartupDone()) {
        return false;
    }
    const bool saved = SaveSettings(settings_, *this, path);
    if (saved) {
        bus_.Publish(SettingsChanged{});
    }
    return saved;
}

void ProgramController::HideMainWindowToTray() {
    if (!view_.HideMainWindow()) {
        return;
    }
    state_.mainHidden = true;
    settings_.view_main_hidden = true;
}

void ProgramController::ToggleMainWindow() {
    if (state_.mainHidden) {
        BringMainWindowForward();
    } else {
        HideMainWindowToTray();
    }
}

void ProgramController::BringMainWindowForward() {
    view_.ShowMainWindow();
    state_.mainHidden = false;
    settings_.view_main_hidden = false;
}

}  // namespace vigilaro
