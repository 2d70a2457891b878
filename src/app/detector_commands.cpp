// The motion detector in the program: its Start and Stop buttons with the enable rules while
// it runs, what the detection cycle asks of the camera, the windows and the platform (sound,
// external program), and the controller's own events: the status texts and the transfer jobs'
// detection requests.

#include <algorithm>
#include <filesystem>

#include "app/program_controller.h"
#include "base/log.h"
#include "motion/relevant_mask.h"
#include "platform/program_launcher.h"
#include "platform/sound_player.h"
#include "video/take_picture.h"
#include "video/vg_camera.h"

namespace vigilaro {

void ControllerView::ShowMessage(const std::string& text, const std::string& caption) {
    LogWarning(LogCategory::App, caption + " " + text);
}

void ProgramController::OnTimer() {
    if (inTick_) {
        return;
    }
    inTick_ = true;
    // Before the tick's detection step, so the detector tests on the tick it starts.
    StartDetectorWhenDue();
    TakeWaitingPictures();
    loop_.OnTimer(*this);
    WatchCameras();
    DeliverEvents();
    inTick_ = false;
}

void ProgramController::OnDetectorStart() {
    // Without a painted area the detector cannot start: rather than only saying so, offer the
    // window that paints them. No starts it as before, which refuses with its message (or,
    // for a network camera still waiting for its first picture, starts and waits).
    if (!AreasPainted() && !(SelectedIsActiveIpCamera() && !CameraHasPicture()) &&
        view_.AskYesNo("No area of the picture is selected for the motion detection.\n"
                       "Select the areas now ?",
                       "Start Motion Detector")) {
        view_.ShowAreaSelection();
    }
    detectorStartPending_ = false;  // the user's own start or stop overrides the startup's
    detector_.StartDetector();
    DeliverEvents();
    Changed();
}

bool ProgramController::AreasPainted() {
    Mask mask;
    LoadMask(mask, CameraFrameSize());
    return std::any_of(mask.bytes.begin(), mask.bytes.end(), [](uint8_t b) { return b != 0; });
}

void ProgramController::OnDetectorStop() {
    detectorStartPending_ = false;
    detector_.StopDetector();
    DeliverEvents();
    Changed();
}

void ProgramController::DetectorStarted() {
    panel_.Enable(kDetectorStop);
    panel_.EnableAll(false, kDetectorStart, kAbout, kDetectorAdjust, kVideoSource, kVideoFormat,
                     kVideoDisplay, kVideoCompression, kFpsUp, kFpsDown, kStartAviRecord,
                     kSelectAviFile, kTakePicture, kSelectPictureFile, kViewPicture,
                     kTransferAdjust, kActivateTransfer, kSettings);
    Changed();
}

void ProgramController::DetectorStopped() {
    panel_.Enable(kDetectorStart);
    panel_.Disable(kDetectorStop);
    panel_.Enable(kStartAviRecord);
    panel_.Disable(kStopAviRecord);
    panel_.Enable(kSelectAviFile);
    if (cameras_.SelectedIsCaptureCamera()) {
        panel_.EnableAll(true, kFpsUp, kFpsDown, kVideoCompression);
    }
    panel_.EnableAll(true, kAbout, kDetectorAdjust, kTakePicture, kSelectPictureFile, kViewPicture,
                     kTransferAdjust, kActivateTransfer, kSettings);
    UpdateVideoDialogButtons();
    // While the file transfer is switched on its sheet stays closed.
    if (state_.transferOn) {
        panel_.Disable(kTransferAdjust);
    }
    Changed();
}

void ProgramController::OnEvent(const Event& event) {
    if (const auto* status = std::get_if<DetectorStatus>(&event)) {
        panel_.SetText(kDifferenceLabel, DifferenceText(status->difference));
        panel_.SetText(kDetectedLabel, DetectedText(status->detected));
        panel_.SetText(kTestedLabel, TestedText(status->tested));
        Changed();
    } else if (std::holds_alternative<MotionDetected>(event)) {
        // Once per detection; the jobs take the requests up on their next tick.
        if (settings_.md_act_mail) {
            RequestDetectionMail();
        }
        if (settings_.md_act_ftp) {
            RequestDetectionFtp();
        }
    }
}

std::optional<FrameSize> ProgramController::CameraFrameSize() {
    VG_camera0* cam = cameras_.SelectedCamera();
    if (!cam) {
        return std::nullopt;
    }
    uint16_t width = 0;
    uint16_t height = 0;
    cam->GetDetectionFrameSize(width, height);
    return FrameSize{width, height};
}

bool ProgramController::GrabToFileNamed(const std::string& file) {
    VG_camera0* cam = cameras_.SelectedCamera();
    return cam && cam->GrabForDetection(file);
}

bool ProgramController::CameraFrameReady() {
    VG_camera0* cam = cameras_.SelectedCamera();
    return !cam || cam->FrameReady();
}

bool ProgramController::SelectedIsActiveIpCamera() {
    return cameras_.SelectedIsActiveIpCamera();
}

bool ProgramController::CameraHasPicture() {
    // An active network camera that has not shown its first picture yet has nothing to compare.
    VG_camera0* cam = cameras_.SelectedCamera();
    return cam == nullptr || !cam->WaitingForFirstPicture();
}

bool ProgramController::StartRecording(const std::string& file) {
    VG_camera0* cam = cameras_.SelectedCamera();
    if (!cam || !cam->StartRecording(file)) {
        return false;
    }
    recordWatch_.Start();  // the preview title counts the clip's time
    return true;
}

void ProgramController::StopRecording() {
    if (VG_camera0* cam = cameras_.SelectedCamera()) {
        cam->StopRecording();
    }
}

bool ProgramController::IsRecording() {
    VG_camera0* cam = cameras_.SelectedCamera();
    return cam && cam->IsRecording();
}

void ProgramController::ShowNameAsTitle() {
    if (VG_camera0* cam = cameras_.SelectedCamera()) {
        cam->ShowNameAsTitle();
    }
}

void ProgramController::RestoreProgramFolder() {
    if (state_.programFolder.empty()) {
        return;
    }
    std::error_code ec;
    std::filesystem::current_path(state_.programFolder, ec);
    if (ec) {
        LogWarning(LogCategory::App, "cannot return to " + state_.programFolder);
    }
}

void ProgramController::BringVideoToFront() {
    VG_camera0* cam = cameras_.SelectedCamera();
    if (!cam || !cam->holder) {
        return;
    }
    // Raising it as a topmost window puts it above the others; without Preview On Top it then
    // leaves the topmost state and stays where it was raised to.
    cam->holder->SetTopMost();
    if (!panel_.previewOnTop) {
        cam->holder->SetNotTopMost();
    }
    if (PreviewWindow* window = cam->holder->Window()) {
        window->Repaint();
    }
}

void ProgramController::PlaySound(const std::string& file, bool loop) {
    PlaySoundFile(file, loop);
}

void ProgramController::StopSound() {
    vigilaro::StopSound();
}

bool ProgramController::SoundPlaying() {
    return vigilaro::SoundPlaying();
}

bool ProgramController::TakePicture(const std::string& file) {
    const bool taken = vigilaro::TakePicture(cameras_.SelectedCamera(), settings_, file);
    RestoreProgramFolder();
    if (!taken) {
        NoteLowDisk(file);
    }
    return taken;
}

void ProgramController::NoteLowDisk(const std::string& file) {
    const int64_t minimumMb = extraSettings_.events.diskFreeMinMb;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(file, ec).parent_path();
    const std::filesystem::space_info space = std::filesystem::space(folder, ec);
    if (minimumMb > 0 && !ec && space.available < uint64_t(minimumMb) * 1024 * 1024) {
        bus_.Publish(DiskLow{folder.string(), space.available});
    }
}

void ProgramController::RunProgram(const std::string& commandLine) {
    LaunchProgram(commandLine);
}

void ProgramController::RequestDetectionMail() {
    state_.pendingDetectionMail = true;
    LogInfo(LogCategory::App, "detection: e-mail requested");
}

void ProgramController::RequestDetectionFtp() {
    state_.pendingDetectionFtp = true;
    LogInfo(LogCategory::App, "detection: FTP upload requested");
}

}  // namespace vigilaro
