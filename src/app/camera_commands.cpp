// The main window's camera controls: preview, driver dialogs, preview window modes, frame
// rate, clip recording and picture taking, with the enable rules each of them sets.

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/program_controller.h"
#include "base/log.h"
#include "base/path.h"
#include "picture/avi_file.h"
#include "picture/conversions.h"
#include "platform/program_launcher.h"
#include "video/take_picture.h"
#include "video/vg_camera.h"
#include "video/vg_ipcamera.h"

namespace vigilaro {

namespace {

// "14:03:09"
std::string ClockText(const std::tm& when) {
    // Sixteen characters hold the eight of hh:mm:ss and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", when.tm_hour, when.tm_min, when.tm_sec);
    return text;
}

// The name without its last four characters (".bmp", ".avi").
std::string WithoutExtension(const std::string& name) {
    // A name of fewer than four characters gives an empty base, so the name built from it is only
    // the number and the extension.
    return name.size() >= 4 ? name.substr(0, name.size() - 4) : std::string();
}

// Pads the counter to at least three digits and shows a counter of 0 as 1: base "clip", counter 7
// and ".avi" give "clip007.avi", and counter 1234 gives "clip1234.avi".
std::string Numbered(const std::string& base, uint32_t counter, const char* extension) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03lu",
                  static_cast<unsigned long>(counter == 0 ? 1 : counter));
    return base + digits + extension;
}

}  // namespace

// Fits a path to a panel label. Names of up to 33 characters stay whole. A longer name keeps
// enough of its start to make 30 characters together with the file part, then "..." and the file
// part: a 40-character name whose file part is "cam.avi" becomes its first 23 characters, "..."
// and "cam.avi", 33 in all. A file part of 30 or more characters is shown alone.
std::string ShortenedName(const std::string& name) {
    constexpr size_t kLabel = 33;
    constexpr size_t kKeep = 30;
    if (name.size() <= kLabel) {
        return name;
    }
    const std::string file = FileNamePart(name);
    if (file.size() < kKeep) {
        return name.substr(0, kKeep - file.size()) + "..." + file;
    }
    return file;
}

// With numbering on, the last four characters of the set name are replaced by aviCounter_ and the
// clip format's extension; otherwise WithClipExtension puts that extension on the set name.
std::string ProgramController::AviName() const {
    if (settings_.avi_numbered) {
        return Numbered(WithoutExtension(settings_.avi_file_name), aviCounter_,
                        ClipFileExtension().c_str());
    }
    return WithClipExtension(settings_.avi_file_name, ClipFileExtension().c_str());
}

void ProgramController::ShowAviName() {
    panel_.SetText(kAviNameLabel, ShortenedName(AviName()));
    Changed();
}

void ProgramController::ShowPictureName() {
    // The label shows model_.pictureCounter as it is; OnTakePicture builds the real file name
    // through NumberedPictureName.
    const char* extension = settings_.pic_convert_jpg ? ".jpg" : ".bmp";
    const std::string base = WithoutExtension(settings_.pic_file_name);
    const std::string name = settings_.pic_numbered
                                 ? Numbered(base, model_.pictureCounter, extension)
                                 : base + extension;
    panel_.SetText(kPictureNameLabel, ShortenedName(name));
    Changed();
}

void ProgramController::ShowFps() {
    panel_.SetText(kFpsLabel, std::to_string(settings_.view_fps));
}

bool ProgramController::LeaveFullScreen() {
    VG_camera0* cam = cameras_.SelectedCamera();
    return cam && cam->LeaveFullScreen();
}

bool ProgramController::PreviewCaptionShown() const {
    VG_camera0* cam = cameras_.SelectedCamera();
    return cam && cam->holder && cam->holder->IsCaptionShown();
}

void ProgramController::ShowTitle(const std::string& title) {
    if (VG_camera0* cam = cameras_.SelectedCamera()) {
        cam->SetPreviewTitle(title);
    }
}

// Switching is allowed only when a camera is selected and no transfer, detector or clip recording
// is using it.
bool ProgramController::CameraSwitchAllowed() {
    return !state_.transferOn && !DetectorRunning() && !state_.aviRecording &&
           cameras_.HasSelectedCamera();
}

void ProgramController::OnQuit() {
    // The detector's clip is closed and its sound stopped; vglr.dat still records that it ran.
    if (detector_.Running()) {
        detectorRanAtQuit_ = true;
        detector_.StopDetector();
    }
    StopJobsAtQuit();
    // A clip still being recorded is closed before ClipRecorded, which publishes it only if its
    // file now exists.
    if (VG_camera0* cam = cameras_.SelectedCamera(); cam && state_.aviRecording) {
        cam->StopRecording();
        state_.aviRecording = false;
    }
    ClipRecorded();
    // Only the first capture camera's window position is kept; with no capture camera the saved
    // position returns to 0, 0.
    if (VG_camera* first = cameras_.FirstCaptureCamera()) {
        int x = 0, y = 0;
        first->GetWindowPos(x, y);
        settings_.view_preview_x = x;
        settings_.view_preview_y = y;
    } else {
        settings_.view_preview_x = 0;
        settings_.view_preview_y = 0;
    }
    WriteIpCams();
    StopWebView();
    // The protocol's last lines are written before the bus stops.
    DeliverEvents();
    bus_.Shutdown(EventBus::Pending::Deliver);
}

void ProgramController::WatchCameras() {
    // Runs once per timer tick. framesSeen_ keeps, per camera name, the frame or picture count
    // from the previous look, and capture and network cameras share it.
    const uint64_t now = ClockNowMs();
    // Gives the camera's offline time in milliseconds, at least one second: a setting of 0 or less
    // gives 1000 ms, and 30 gives 30000 ms.
    const auto offlineAfterMs = [this](const std::string& camera) {
        return static_cast<uint64_t>(
                   std::max<int64_t>(OfflineAfterSecondsFor(extraSettings_, camera), 1)) *
               1000;
    };
    for (const auto& cam : cameras_.capture) {
        if (!cam) {
            continue;
        }
        const std::string name = cam->GetName();
        const CaptureBackend* backend = cam->Backend();
        // A camera without a backend counts as absent.
        const bool present = backend && backend->DevicePresent();
        // Frames arrive only while the preview runs: with it off, silence says nothing.
        bool delivered = !cam->IsPreviewOn();
        if (backend) {
            const uint64_t frames = cam->Backend()->Frames().Sequence();
            // The first look at a camera records its count and counts as a delivery, because there
            // is no earlier count to compare with.
            auto [seen, added] = framesSeen_.try_emplace(name, frames);
            delivered = delivered || added || seen->second != frames;
            seen->second = frames;
        }
        // cameraWatch_ turns presence, delivery and the limit into a change; CameraChanged acts
        // only on Lost and Back.
        CameraChanged(name, cameraWatch_.Look(name, present, delivered, now, offlineAfterMs(name)));
    }
    for (const auto& cam : cameras_.ip) {
        const auto* ip = dynamic_cast<const VG_IPcamera*>(cam.get());
        if (!ip) {
            continue;
        }
        const std::string name = cam->GetName();
        // Only a picture downloaded since the last look counts: the one held from before
        // says nothing about the camera now, whether or not this tick's download has ended.
        const uint64_t pictures = ip->PicturesDelivered();
        auto [seen, added] = framesSeen_.try_emplace(name, pictures);
        // A camera that holds no picture never counts as delivering, not even on its first look.
        const bool delivered = ip->HasPicture() && (added || seen->second != pictures);
        seen->second = pictures;
        // A camera fetched less often than the offline time is not lost between two fetches.
        const uint64_t limitMs =
            std::max<uint64_t>(offlineAfterMs(name), 2000ull * static_cast<uint64_t>(ip->interval));
        // Network cameras are always passed as present, so only missing pictures can make them
        // lost. Their limit is the larger of the offline time and 2000 ms per unit of interval: an
        // offline time of 30 s and an interval of 60 give 120000 ms.
        CameraChanged(name, cameraWatch_.Look(name, true, delivered, now, limitMs));
    }
}

void ProgramController::CameraChanged(const std::string& camera, CameraWatch::Change change) {
    const std::tm now = LocalTime();
    if (change == CameraWatch::Change::Lost) {
        // The seconds in these texts are the setting as it stands, not the one-second minimum that
        // WatchCameras applies.
        const std::string seconds = std::to_string(OfflineAfterSecondsFor(extraSettings_, camera));
        const std::string text = "Camera " + camera + " is offline: no picture for " + seconds +
                                 " s or its device is gone.";
        LogWarning(LogCategory::App, text);
        // A loss goes to the log and the bus, and optionally to an external program and to a text
        // e-mail queued with the jobs.
        bus_.Publish(CameraLost{camera});
        bus_.Publish(DetectorNote{text, now});
        if (!extraSettings_.events.offlineProgram.empty()) {
            LaunchProgram(extraSettings_.events.offlineProgram);
        }
        if (extraSettings_.events.offlineMail) {
            jobs_->RequestTextMail(
                {"Camera " + camera + " offline", "camera " + camera + " offline since " +
                                                      ClockText(now) + " (no picture for " +
                                                      seconds + " s or its device is gone)"});
        }
    } else if (change == CameraWatch::Change::Back) {
        const std::string text = "Camera " + camera + " is back.";
        LogInfo(LogCategory::App, text);
        bus_.Publish(CameraBack{camera});
        if (extraSettings_.events.offlineMail) {
            jobs_->RequestTextMail(
                {"Camera " + camera + " back", "camera " + camera + " back at " + ClockText(now)});
        }
        VG_camera0* selected = cameras_.SelectedCamera();
        // The reference is replaced only when the detector runs on the camera that came back; the
        // text then goes with TakeNewReference instead of a separate DetectorNote.
        if (detector_.Running() && selected && selected->GetName() == camera) {
            // What changed while it was away is no detection.
            detector_.TakeNewReference(text + " The reference picture is taken anew.");
        } else {
            bus_.Publish(DetectorNote{text, now});
        }
    }
}

void ProgramController::OnRunVideo() {
    if (VG_camera0* cam = cameras_.SelectedCamera()) {
        cam->PreviewOn();
    }
    panel_.Disable(kRunVideo);
    panel_.Enable(kHaltVideo);
    // Only a capture camera's running state is stored in the settings.
    if (cameras_.SelectedIsCaptureCamera()) {
        settings_.view_video_running = true;
    }
    Changed();
}

void ProgramController::OnHaltVideo() {
    if (VG_camera0* cam = cameras_.SelectedCamera()) {
        cam->PreviewOff();
    }
    panel_.Disable(kHaltVideo);
    panel_.Enable(kRunVideo);
    if (cameras_.SelectedIsCaptureCamera()) {
        settings_.view_video_running = false;
    }
    Changed();
}

void ProgramController::OnVideoSource() {
    if (VG_camera0* cam = cameras_.SelectedCamera()) {
        cam->VideoSourceDialog();
    }
}

void ProgramController::OnVideoFormat() {
    // The mask is saved before the dialog and loaded again for the frame size afterwards, since
    // the format dialog may change the size.
    SaveMask(model_.mask);
    if (VG_camera0* cam = cameras_.SelectedCamera()) {
        cam->VideoFormatDialog();
    }
    LoadMask(model_.mask, CameraFrameSize());
}

void ProgramController::OnVideoDisplay() {
    if (VG_camera0* cam = cameras_.SelectedCamera()) {
        cam->VideoDisplayDialog();
    }
}

void ProgramController::OnVideoCompression() {
    if (VG_camera0* cam = cameras_.SelectedCamera()) {
        cam->VideoCompressionDialog();
    }
}

void ProgramController::UpdateVideoDialogButtons() {
    VG_camera0* cam = cameras_.SelectedCamera();
    const CaptureCaps caps = cam ? cam->GetCaps() : CaptureCaps{};
    // Each dialog button follows the selected camera's caps, and with no camera all three are off;
    // the compression button is left as it is.
    panel_.Enable(kVideoSource, cam && caps.hasVideoSourceDialog);
    panel_.Enable(kVideoFormat, cam && caps.hasVideoFormatDialog);
    panel_.Enable(kVideoDisplay, cam && caps.hasVideoDisplayDialog);
    Changed();
}

void ProgramController::OnShowWindow() {
    if (VG_camera0* cam = cameras_.SelectedCamera(); cam && cam->holder) {
        cam->holder->Show(true);
    }
    panel_.Disable(kShowWindow);
    panel_.EnableAll(true, kHideWindow, kPreviewOnTop);
    // Only-preview and full-screen stay off while a clip records; OnStopAviRecord turns them on
    // again.
    if (!state_.aviRecording) {
        panel_.EnableAll(true, kOnlyPreview, kFullscreen);
    }
    if (cameras_.SelectedIsCaptureCamera()) {
        settings_.view_preview_shown = true;
    }
    Changed();
}

void ProgramController::OnHideWindow() {
    if (VG_camera0* cam = cameras_.SelectedCamera(); cam && cam->holder) {
        cam->holder->Show(false);
    }
    panel_.Enable(kShowWindow);
    panel_.EnableAll(false, kHideWindow, kOnlyPreview, kFullscreen, kPreviewOnTop);
    if (cameras_.SelectedIsCaptureCamera()) {
        settings_.view_preview_shown = false;
    }
    Changed();
}

void ProgramController::OnFullscreen() {
    if (VG_camera0* cam = cameras_.SelectedCamera()) {
        // The window's place is stored before it goes full screen, so the settings keep the normal
        // window's position.
        cam->GetWindowPos(settings_.view_preview_x, settings_.view_preview_y);
        cam->FullScreen();
    }
}

void ProgramController::OnOnlyPreview() {
    if (VG_camera0* cam = cameras_.SelectedCamera()) {
        cam->GetWindowPos(settings_.view_preview_x, settings_.view_preview_y);
        cam->OnlyPreview();
    }
}

void ProgramController::OnFpsUp() {
    // The preview rate stays between 1 and 60, both included.
    if (settings_.view_fps < 60) {
        ++settings_.view_fps;
    }
    ShowFps();
    if (VG_camera0* cam = cameras_.SelectedCamera()) {
        cam->SetPreviewRate(settings_.view_fps);
    }
    Changed();
}

void ProgramController::OnFpsDown() {
    if (settings_.view_fps > 1) {
        --settings_.view_fps;
    }
    ShowFps();
    if (VG_camera0* cam = cameras_.SelectedCamera()) {
        cam->SetPreviewRate(settings_.view_fps);
    }
    Changed();
}

void ProgramController::OnStartAviRecord() {
    // The counter goes up before the name is made, so the clip and the label use the new number;
    // it goes up even if recording then fails.
    if (settings_.avi_numbered) {
        ++aviCounter_;
    }
    const std::string name = AviName();
    // Any old file of that name is removed first. If recording does not start, only the label is
    // refreshed.
    std::remove(name.c_str());
    VG_camera0* cam = cameras_.SelectedCamera();
    if (cam && cam->StartRecording(name)) {
        state_.aviRecording = true;
        recordingClip_ = name;
        panel_.Disable(kStartAviRecord);
        panel_.Enable(kStopAviRecord);
        // While a clip records, every control that could change the camera or start another use of
        // it is disabled.
        panel_.EnableAll(false, kOnlyPreview, kFullscreen, kDetectorStart, kAbout, kDetectorAdjust,
                         kVideoSource, kVideoFormat, kVideoDisplay, kVideoCompression, kFpsUp,
                         kFpsDown, kSelectAviFile, kTakePicture, kSelectPictureFile, kViewPicture,
                         kTransferAdjust, kActivateTransfer, kSettings);
        recordWatch_.Start();
    }
    ShowAviName();
}

void ProgramController::OnStopAviRecord() {
    if (VG_camera0* cam = cameras_.SelectedCamera()) {
        cam->StopRecording();
    }
    // ClipRecorded publishes the finished clip before the state and the buttons return to idle.
    ClipRecorded();
    state_.aviRecording = false;
    panel_.Enable(kStartAviRecord);
    panel_.Disable(kStopAviRecord);
    panel_.EnableAll(true, kOnlyPreview, kFullscreen, kDetectorStart, kAbout, kDetectorAdjust,
                     kFpsUp, kFpsDown, kSelectAviFile, kTakePicture, kSelectPictureFile,
                     kViewPicture, kVideoCompression, kTransferAdjust, kActivateTransfer,
                     kSettings);
    // Source, format and display are re-enabled by the camera's caps rather than all at once.
    UpdateVideoDialogButtons();
}

void ProgramController::ClipRecorded() {
    // A clip that could not be written (no frame came) is removed by the camera: nothing to say.
    if (!recordingClip_.empty() && std::filesystem::exists(recordingClip_)) {
        bus_.Publish(ClipWritten{recordingClip_});
    }
    recordingClip_.clear();
}

// substr(1) drops the extension's dot and gives the dialog its default suffix.
void ProgramController::OnSelectAviFile() {
    // Either kind may be chosen; the recording takes the extension of the clip format.
    if (auto chosen = view_.ChooseSaveFile(settings_.avi_file_name, ClipFileExtension().substr(1),
                                           kClipFileFilter)) {
        settings_.avi_file_name = *chosen;
    }
    ShowAviName();
}

void ProgramController::OnSelectPictureFile() {
    if (auto chosen = view_.ChooseSaveFile(settings_.pic_file_name, "bmp", "(*.bmp)")) {
        settings_.pic_file_name = *chosen;
    }
    ShowPictureName();
}

void ProgramController::OnTakePicture() {
    if (!cameras_.HasSelectedCamera()) {
        return;
    }
    // The name is fixed when the button is pressed, so each press keeps its own number even if the
    // picture is taken later.
    const std::string name = settings_.pic_numbered
                                 ? NumberedPictureName(settings_, model_.pictureCounter)
                                 : settings_.pic_file_name;
    // A camera without a frame yet gets until a later tick; pictures asked for meanwhile
    // follow in their order.
    waitingPictures_.push_back(name);
    // The wait clock starts only for the first queued picture; later ones wait behind it.
    if (waitingPictures_.size() == 1) {
        pictureWaitWatch_.Start();
    }
    TakeWaitingPictures();
    ShowPictureName();
}

void ProgramController::TakeWaitingPictures() {
    while (!waitingPictures_.empty()) {
        // The front picture is taken once the camera has a frame or kFrameWaitMs has passed since
        // the clock last started; otherwise the queue waits for the next timer tick.
        if (!CameraFrameReady() && !pictureWaitWatch_.ElapsedMs(kFrameWaitMs)) {
            return;
        }
        if (TakePicture(waitingPictures_.front())) {
            bus_.Publish(PictureWritten{waitingPictures_.front()});
        }
        // A picture that could not be written is dropped all the same, and each one taken restarts
        // the wait for the next.
        waitingPictures_.pop_front();
        pictureWaitWatch_.Start();
    }
}

void ProgramController::OnPreviewOnTop() {
    panel_.previewOnTop = !panel_.previewOnTop;
    settings_.view_preview_on_top = panel_.previewOnTop;
    // At once, not only at the next start.
    panel_.previewOnTop ? cameras_.SetAllTopMost() : cameras_.SetAllNotTopMost();
    Changed();
}

void ProgramController::UpdateButtons() {
    VG_camera0* cam = cameras_.SelectedCamera();
    if (!cam) {
        panel_.EnableAll(false, kRunVideo, kHaltVideo, kShowWindow, kHideWindow, kPreviewOnTop,
                         kStartAviRecord, kStopAviRecord, kDetectorStart, kDetectorStop,
                         kDetectorAdjust, kVideoSource, kVideoFormat, kVideoDisplay,
                         kVideoCompression, kFpsUp, kFpsDown, kSelectAviFile, kTakePicture,
                         kSelectPictureFile, kViewPicture, kOnlyPreview, kFullscreen);
        Changed();
        return;
    }
    if (state_.ppmButtonsLocked) {
        // The permanent picture mode takes pictures with this camera: nothing may change it.
        panel_.EnableAll(false, kStartAviRecord, kFpsUp, kFpsDown, kSelectAviFile,
                         kVideoCompression, kDetectorStop, kDetectorStart, kDetectorAdjust, kAbout,
                         kVideoSource, kVideoFormat, kVideoDisplay, kTakePicture,
                         kSelectPictureFile, kViewPicture, kTransferAdjust, kSettings);
        Changed();
        return;
    }
    // For an active network camera the rate and compression buttons stay off, since nothing below
    // enables them.
    if (SelectedIsActiveIpCamera()) {
        panel_.EnableAll(false, kFpsUp, kFpsDown, kVideoCompression);
    }
    panel_.Enable(kDetectorStart);
    panel_.Disable(kDetectorStop);
    panel_.EnableAll(true, kDetectorAdjust, kAbout);
    UpdateVideoDialogButtons();
    panel_.EnableAll(true, kTakePicture, kSelectPictureFile, kViewPicture, kSettings);
    Changed();
}

// With no selected camera nothing changes, and the buttons keep their state.
void ProgramController::CamerasChanged() {
    VG_camera0* cam = cameras_.SelectedCamera();
    if (!cam) {
        return;
    }
    const bool ip = SelectedIsActiveIpCamera();
    panel_.Enable(kStartAviRecord);
    panel_.Disable(kStopAviRecord);
    panel_.EnableAll(!ip, kFpsUp, kFpsDown, kVideoCompression);
    panel_.Enable(kSelectAviFile);
    UpdateVideoDialogButtons();
    panel_.EnableAll(true, kDetectorStart, kDetectorAdjust, kAbout, kTakePicture,
                     kSelectPictureFile, kViewPicture, kSettings);
    // Run and Halt follow the new camera's preview state; Show is disabled, while Hide and the
    // window modes are enabled.
    panel_.Enable(kRunVideo, !cam->IsPreviewOn());
    panel_.Enable(kHaltVideo, cam->IsPreviewOn());
    panel_.Disable(kShowWindow);
    panel_.EnableAll(true, kHideWindow, kPreviewOnTop, kOnlyPreview, kFullscreen);
    Changed();
}

}  // namespace vigilaro
