// The main window's own controls: the three sheets with the enable states kept around them,
// the picture viewer, and the permanent picture mode's hold on the camera buttons.

#include "app/program_controller.h"
#include "base/atomic_file.h"
#include "net/net_commands.h"
#include "picture/conversions.h"
#include "video/vg_camera.h"

namespace vigilaro {

void ProgramController::SaveAndDisableControls() {
    for (int id : kSavedAroundSheets) {
        savedDisabled_[id] = !panel_.IsEnabled(id);
        panel_.Disable(id);
    }
    Changed();
}

void ProgramController::RestoreControls() {
    for (int id : kSavedAroundSheets) {
        panel_.Enable(id, !savedDisabled_[id]);
    }
    Changed();
}

void ProgramController::OnDetectorAdjust() {
    SaveAndDisableControls();
    Settings edited = BeginSheetEdit();
    watchEdit_ = CameraWatchChoices();
    view_.ShowDetectorSheet(edited);
    EndSheetEdit(edited);
    ApplyWatchChoices(watchEdit_);
    RestoreControls();
    bus_.Publish(SettingsChanged{});
}

void ProgramController::OnTransferAdjust() {
    // The sheet can be asked for again while it is open (a second path to it): one is enough.
    if (state_.transferSheetOpen) {
        return;
    }
    SaveAndDisableControls();
    state_.transferSheetOpen = true;
    Settings edited = BeginSheetEdit();
    // The jobs read vigilaro.toml on each run, and a trusted certificate may have been added
    // since the start: the sheet shows the file as it is now.
    extraSettings_.mail = ReadMailExtra();
    extraSettings_.ftp = ReadFtpExtra();
    ExtraSettings extra = extraSettings_;
    view_.ShowTransferSheet(edited, extra);
    EndSheetEdit(edited);
    StoreTransferSecurity(extra);
    state_.transferSheetOpen = false;
    RestoreControls();
    bus_.Publish(SettingsChanged{});
}

void ProgramController::OnSettings() {
    // The list is kept as it was, so Cancel on the IP-Cam page can bring it back.
    BeforeSettingsSheet();
    Settings edited = BeginSheetEdit();
    eventsEdit_ = extraSettings_.events;
    webEdit_ = extraSettings_.web;
    view_.ShowSettingsSheet(edited);
    EndSheetEdit(edited);
    ApplyEvents(eventsEdit_);
    ApplyWeb(webEdit_);
    AfterSettingsSheet();
    ReapplyCameraState();
    bus_.Publish(SettingsChanged{});
}

void ProgramController::StoreTransferSecurity(const ExtraSettings& edited) {
    const MailExtra& mail = extraSettings_.mail;
    const FtpExtra& ftp = extraSettings_.ftp;
    if (edited.mail.security == mail.security &&
        edited.mail.trustedFingerprints == mail.trustedFingerprints &&
        edited.ftp.security == ftp.security &&
        edited.ftp.trustedFingerprints == ftp.trustedFingerprints) {
        return;  // a file the user must mend first is not touched when nothing changed
    }
    std::string why;
    if (!vigilaro::StoreTransferSecurity(kExtraSettingsFileName, edited.mail, edited.ftp, why)) {
        view_.ShowMessage("The encryption settings could not be saved: " + why, "Warning !");
        return;
    }
    extraSettings_.mail = edited.mail;
    extraSettings_.ftp = edited.ftp;
}

Settings ProgramController::BeginSheetEdit() {
    sheetBase_ = settings_;
    return settings_;
}

void ProgramController::ApplySheetEdit(const Settings& edited) {
    if (!sheetBase_) {
        return;
    }
    ApplyEditedFields(settings_, *sheetBase_, edited);
    *sheetBase_ = edited;
}

void ProgramController::EndSheetEdit(const Settings& edited) {
    ApplySheetEdit(edited);
    sheetBase_.reset();
}

void ProgramController::ReapplyCameraState() {
    // The sheet may have chosen another driver: the buttons follow the camera as it is now.
    if (VG_camera0* cam = cameras_.SelectedCamera()) {
        cam->IsPreviewOn() ? OnRunVideo() : OnHaltVideo();
        (cam->holder && cam->holder->IsHidden()) ? OnHideWindow() : OnShowWindow();
    }
    ShowAviName();
    ShowPictureName();
}

void ProgramController::OnViewPicture() {
    // Disabled while the viewer runs, so a second click cannot open it twice.
    panel_.Disable(kViewPicture);
    Changed();
    const std::string name = LastPictureName(settings_, model_.pictureCounter);
    if (FileExists(name)) {
        view_.ShowPicture(name);
    } else {
        view_.ShowMessage("Can't find picture: " + name + " !", "Warning !");
    }
    panel_.Enable(kViewPicture);
    Changed();
}

void ProgramController::OnViewAvi() {
    if (view_.ShowClip(AviName())) {
        panel_.Disable(kStartAviRecord);
        Changed();
    }
}

void ProgramController::OnAviPlayerClosed() {
    // Only where recording is allowed at all: the detector or the permanent picture mode may
    // have taken the camera meanwhile.
    if (cameras_.SelectedCamera() != nullptr && !detector_.Running() && !state_.aviRecording &&
        !state_.ppmButtonsLocked) {
        panel_.Enable(kStartAviRecord);
        Changed();
    }
}

}  // namespace vigilaro
