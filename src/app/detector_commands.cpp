// The motion detector in the program: its Start and Stop buttons with the enable rules while
// it runs, what the detection cycle asks of the camera, the windows and the platform (sound,
// external program), and the controller's own events: the status texts and the transfer jobs'
// detection requests.

#include <algorithm>
#include <filesystem>

#include "app/program_controller.h"
#include "base/log.h"
#include "motion/relevant_mask.h"
#include "picture/avi_file.h"
#include "platform/program_launcher.h"
#include "platform/sound_player.h"
#include "video/take_picture.h"
#include "video/vg_camera.h"

namespace vigilaro {

// Messages are logged as warnings, caption first, instead of being shown.
void ControllerView::ShowMessage(const std::string& text, const std::string& caption) {
    LogWarning(LogCategory::App, caption + " " + text);
}

// inTick_ drops a tick that arrives while one is still running. Queued pictures are taken before
// the loop's detection step, cameras are watched after it, and events are delivered last, so
// everything the tick published goes out in the same tick.
void ProgramController::OnTimer() {
    if (inTick_) {
        return;
    }
    inTick_ = true;
    // Before the tick's detection step, so the detector tests on the tick it starts.
    StartDetectorWhenDue();
    TakeWaitingPictures();
    RunBrokerCommands();
    loop_.OnTimer(*this);
    WatchCameras();
    WatchOtherCameras();
    TakePersonChecks();
    // Disk checks start only once start-up is done, then run every kDiskCheckMs, timed from the
    // last CheckDisk; a failed picture also runs one.
    if (loop_.StartupDone() && diskWatch_.ElapsedMs(kDiskCheckMs)) {
        CheckDisk();
    }
    TickWebView();
    DeliverEvents();
    inTick_ = false;
}

// The question is skipped when areas are painted, and also for an active network camera without
// its first picture. Whatever the answer, the detector is then started.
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

// Loads the mask for the selected camera's frame size and counts any non-zero byte as painted;
// with no camera, no size is passed.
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

std::string ProgramController::ClipFileExtension() const {
    return ClipExtension(settings_, extraSettings_.clips.format);
}

void ProgramController::DetectorStarted() {
    // While the detector watches, the camera keeps the seconds a detection clip starts with.
    if (VG_camera0* cam = cameras_.SelectedCamera()) {
        cam->KeepPreEvent(static_cast<double>(extraSettings_.clips.preEventSeconds));
    }
    panel_.Enable(kDetectorStop);
    // Of these controls, only Stop stays usable while the detector runs; DetectorStopped
    // re-enables them.
    panel_.EnableAll(false, kDetectorStart, kAbout, kDetectorAdjust, kVideoSource, kVideoFormat,
                     kVideoDisplay, kVideoCompression, kFpsUp, kFpsDown, kStartAviRecord,
                     kSelectAviFile, kTakePicture, kSelectPictureFile, kViewPicture,
                     kTransferAdjust, kActivateTransfer, kSettings);
    Changed();
}

void ProgramController::DetectorStopped() {
    if (VG_camera0* cam = cameras_.SelectedCamera()) {
        cam->KeepPreEvent(0);
    }
    panel_.Enable(kDetectorStart);
    panel_.Disable(kDetectorStop);
    panel_.Enable(kStartAviRecord);
    panel_.Disable(kStopAviRecord);
    panel_.Enable(kSelectAviFile);
    // Rate and compression come back only for a capture camera.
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
    } else if (const auto* motion = std::get_if<MotionDetected>(&event)) {
        // With the person filter on and a picture to check, the transfers wait for the result only
        // when personFilterWait is set; otherwise they go at once while the check runs.
        if (PersonFilterFor(extraSettings_, motion->camera) && CheckForPerson(*motion) &&
            extraSettings_.events.personFilterWait) {
            return;  // the requests follow the check
        }
        RequestDetectionTransfers(*motion);
    }
}

void ProgramController::RequestDetectionTransfers(const MotionDetected& motion) {
    if (!settings_.md_act_mail && !settings_.md_act_ftp) {
        return;
    }
    // The selected camera's detections only set pending flags, so repeated detections before the
    // jobs' tick lead to one request of each kind.
    if (motion.camera == CameraName()) {
        // Once per detection; the jobs take the requests up on their next tick.
        if (settings_.md_act_mail) {
            RequestDetectionMail();
        }
        if (settings_.md_act_ftp) {
            RequestDetectionFtp();
        }
        return;
    }
    // A watched camera: its runs carry its own pictures (not the clip, still being written).
    std::vector<std::string> pictures;
    for (const std::string& file : motion.files) {
        // Only picture files are passed on; clip names in the list are left out.
        if (file.ends_with(".bmp") || file.ends_with(".jpg") || file.ends_with(".gif")) {
            pictures.push_back(file);
        }
    }
    jobs_->RequestCameraDetection(motion.camera, pictures, settings_.md_act_mail,
                                  settings_.md_act_ftp);
    LogInfo(LogCategory::App, "detection at " + motion.camera + ": " +
                                  (settings_.md_act_mail ? "e-mail " : "") +
                                  (settings_.md_act_ftp ? "FTP " : "") + "requested");
}

// For each file in order, tries the file itself, then the same name with ".jpg" in place of its
// last four characters. The first that ends in .bmp or .jpg and is a regular file is returned as
// an absolute path, so "ev1.avi" yields "ev1.jpg" if that exists. Filesystem errors count as not
// found, and no match gives an empty string.
std::string ProgramController::PersonCheckPicture(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        const std::string base = file.size() > 4 ? file.substr(0, file.size() - 4) : file;
        for (const std::string& candidate : {file, base + ".jpg"}) {
            std::error_code ec;
            if ((candidate.ends_with(".bmp") || candidate.ends_with(".jpg")) &&
                std::filesystem::is_regular_file(candidate, ec)) {
                return std::filesystem::absolute(candidate, ec).string();
            }
        }
    }
    return {};
}

bool ProgramController::ActionsWaitForPerson(const std::vector<std::string>& files) {
    return PersonFilterFor(extraSettings_, CameraName()) &&
           extraSettings_.events.personFilterWait && !PersonCheckPicture(files).empty();
}

bool ProgramController::CheckForPerson(const MotionDetected& motion) {
    const std::string picture = PersonCheckPicture(motion.files);
    if (picture.empty()) {
        return false;
    }
    // The checker is made on first use and kept.
    if (!personChecker_) {
        personChecker_ = std::make_unique<PersonChecker>(CreateHogPersonDetector());
    }
    // Waiting entries are queued in the order the checks are asked for, and TakePersonChecks pairs
    // each result with the front entry.
    personWaiting_.push_back({motion, extraSettings_.events.personFilterWait});
    personChecker_->Check(picture, extraSettings_.events.personFilterBoxes);
    return true;
}

void ProgramController::TakePersonChecks() {
    if (!personChecker_) {
        return;
    }
    while (std::optional<PersonCheck> check = personChecker_->TakeResult()) {
        // A result with no waiting entry is reported with a default one that holds no actions.
        PersonWaiting waiting;
        if (!personWaiting_.empty()) {
            waiting = std::move(personWaiting_.front());
            personWaiting_.pop_front();
        }
        std::string text = "Person check of " + check->picture + ": ";
        if (check->persons < 0) {
            text += "not checked (" + check->problem + ")";
        } else {
            text += std::to_string(check->persons) + (check->persons == 1 ? " person" : " persons");
        }
        // Without a check the user would miss an alarm: then the actions go as without filter.
        const bool send = check->persons != 0;
        // A count below zero means the check failed, and that counts as sending, the same as a
        // person found.
        if (waiting.held) {
            text += send ? ", the held actions follow." : ", so no program, no e-mail and no FTP.";
            if (send) {
                // The held actions follow: first the detection program, then the transfers.
                detector_.StartDetectionProgram();
                RequestDetectionTransfers(waiting.motion);
            }
        }
        LogInfo(LogCategory::App, text);
        bus_.Publish(DetectorNote{text, LocalTime()});
        PersonChecked checked;
        checked.camera = waiting.motion.camera;
        checked.number = waiting.motion.number;
        checked.when = waiting.motion.when;
        checked.picture = check->picture;
        checked.persons = check->persons;
        for (const PersonBox& b : check->boxes) {
            checked.boxes.push_back({b.x, b.y, b.width, b.height});
        }
        checked.actionsWaited = waiting.held;
        bus_.Publish(std::move(checked));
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

// With no selected camera this reports ready, so the picture queue does not wait for a frame.
bool ProgramController::CameraFrameReady() {
    VG_camera0* cam = cameras_.SelectedCamera();
    return !cam || cam->FrameReady();
}

bool ProgramController::SelectedIsActiveIpCamera() {
    return cameras_.SelectedIsActiveIpCamera();
}

// With no selected camera this also counts as having a picture.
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
    // The folder goes back to state_.programFolder after every attempt, whether or not the picture
    // was taken.
    RestoreProgramFolder();
    // A failed picture runs a disk check at once.
    if (!taken) {
        NoteLowDisk(file);
    }
    return taken;
}

void ProgramController::NoteLowDisk(const std::string& /*file*/) {
    CheckDisk();
}

void ProgramController::UseFreeSpaceProbe(std::unique_ptr<FreeSpaceProbe> probe) {
    // The old guard is released before freeSpace_ is replaced, and a new guard is built on the new
    // probe.
    diskGuard_.reset();
    freeSpace_ = std::move(probe);
    diskGuard_ = std::make_unique<DiskGuard>(*freeSpace_);
}

void ProgramController::CheckDisk() {
    diskWatch_.Start();
    const EventsExtra& events = extraSettings_.events;
    DiskGuardLimits limits;
    // Megabyte settings become bytes by a shift of 20, with negative values clamped to 0: 500
    // gives 524288000 bytes, and -1 gives 0.
    limits.freeMinBytes = static_cast<uint64_t>(std::max<int64_t>(events.diskFreeMinMb, 0)) << 20;
    limits.ownMaxBytes = static_cast<uint64_t>(std::max<int64_t>(events.ownFilesMaxMb, 0)) << 20;
    // The program folder is checked, or the work folder when none is set.
    const std::string folder = state_.programFolder.empty() ? workFolder_ : state_.programFolder;
    const DiskCheck check = diskGuard_->Check(settings_, folder, limits);
    // The note gives the count and the first entry of check.deleted as the oldest.
    if (!check.deleted.empty()) {
        bus_.Publish(DetectorNote{"Disk guard: " + std::to_string(check.deleted.size()) +
                                      " old pictures and clips deleted, the oldest " +
                                      check.deleted.front() + ".",
                                  LocalTime()});
    }
    if (check.raiseLow) {
        LogWarning(LogCategory::App, "disk low: " + check.lowFolder + " has " +
                                         std::to_string(check.lowFreeBytes >> 20) + " MiB free");
        bus_.Publish(DiskLow{check.lowFolder, check.lowFreeBytes});
        bus_.Publish(DetectorNote{"Disk low: " + check.lowFolder + " has " +
                                      std::to_string(check.lowFreeBytes >> 20) +
                                      " MiB free, less than the guard's minimum.",
                                  LocalTime()});
    }
}

void ProgramController::RunProgram(const std::string& commandLine) {
    LaunchProgram(commandLine);
}

void ProgramController::RequestDetectionMail() {
    // Only the flag is set here, and the jobs pick it up on their next tick.
    state_.pendingDetectionMail = true;
    LogInfo(LogCategory::App, "detection: e-mail requested");
}

void ProgramController::RequestDetectionFtp() {
    state_.pendingDetectionFtp = true;
    LogInfo(LogCategory::App, "detection: FTP upload requested");
}

}  // namespace vigilaro
