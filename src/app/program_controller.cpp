#include "app/program_controller.h"

#include <utility>

#include "base/log.h"
#include "base/main_thread.h"

namespace vigilaro {

ProgramController::ProgramController(ControllerView& view, std::string workFolder,
                                     Settings& settings, ProgramState& state)
    : view_(view), workFolder_(std::move(workFolder)), settings_(settings), state_(state) {
    AssertMainThread();
    state_.mainHidden = false;
    state_.transferOn = false;
    SetConstructionValues(settings_);
}

void ProgramController::CompleteStartup() {
    view_.LeaveStartupTopmost();

    // The program keeps both folders to 200 characters.
    state_.startFolder = workFolder_.substr(0, 200);
    state_.programFolder = state_.startFolder;

    // Seam for the dial-up issue: check the dial-up back end, disable the file-transfer
    // controls when it is missing.

    // Seam for the camera issue: ClearCameraTable, CreateStartupCamera, and with a capture
    // camera the driver, preview and mask steps around LoadSettings.
    SetTransferDefaults(settings_);
    SetDetectorDefaults(settings_);
    state_.detectorRunning = false;
    SetPictureDefaults(settings_);
    settings_.view_fps = 20;
    const LoadResult loaded = LoadSettings(settings_, *this);
    if (loaded.fileFound) {
        LogInfo(LogCategory::Settings, "settings read from " + std::string(kSettingsFileName));
    }
    // Seam for the camera issue: start_hide_dummy hides the no-device window; file names and
    // detector status texts in their labels; ipcam.dat; camera selection and buttons.

    RunStartupOptions();
    view_.StartupCompleted();
}

void ProgramController::RunStartupOptions() {
    // Seam for the detector issue: with a selected camera and start_detector, wait 500 ms and
    // start the detector (this option takes precedence).
    if (settings_.tr_ppm_on && state_.transferOn) {
        // Seam for the transfer issue: StartPicModeJob, lock the camera buttons.
        LogInfo(LogCategory::App, "file transfer active at startup: permanent picture mode");
    } else if (state_.transferOn) {
        // Seam for the transfer issue: ScheduleJobs(true), disable the transfer Adjust button.
        LogInfo(LogCategory::App, "file transfer active at startup: timed transfers");
    }
}

bool ProgramController::SaveNow(const std::string& path) {
    if (!StartupDone()) {
        return false;
    }
    return SaveSettings(settings_, *this, path);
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
        view_.ShowMainWindow();
        state_.mainHidden = false;
        settings_.view_main_hidden = false;
    } else {
        HideMainWindowToTray();
    }
}

}  // namespace vigilaro
