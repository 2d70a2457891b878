// The main window's file-transfer controls (Activate File Transfer 1067, Adjust 1068), the
// transfer jobs on the main timer, the permanent picture mode's lock on the camera buttons,
// and the test buttons of the File-transfer sheet.

#include <chrono>
#include <cstdio>

#include "app/program_controller.h"
#include "base/log.h"
#include "motion/time_window.h"
#include "picture/conversions.h"
#include "video/camera_table.h"
#include "video/take_picture.h"
#include "video/vg_camera0.h"

namespace vigilaro {

namespace {

// The jobs' view of the program: the status window and the results as events on the bus, the
// cameras through the camera table.
class ControllerTransferHost : public TransferHost {
public:
    ControllerTransferHost(EventBus& bus, Settings& settings, CameraTable& cameras,
                           const MotionDetector& detector)
        : bus_(bus), settings_(settings), cameras_(cameras), detector_(detector) {}

    void ShowStatusWindow() override {
        bus_.Publish(TransferStatus{TransferStatus::Kind::Show, {}});
    }
    void HideStatusWindow() override {
        bus_.Publish(TransferStatus{TransferStatus::Kind::Hide, {}});
    }
    void AddStatusLine(const std::string& line) override {
        bus_.Publish(TransferStatus{TransferStatus::Kind::Line, line});
    }
    void ReportTransfer(const TransferDone& result) override { bus_.Publish(result); }
    void ReportCertificateRefused(const CertificateRefused& refusal) override {
        bus_.Publish(refusal);
    }
    bool HasSelectedCamera() override { return cameras_.HasSelectedCamera(); }
    bool TakePicture(const std::string& path) override {
        return vigilaro::TakePicture(cameras_.SelectedCamera(), settings_, path);
    }
    void ConvertPicture(const std::string& bmpPath) override {
        vigilaro::ConvertPicture(bmpPath, settings_);
    }
    void StartRecordingFor(const std::string& path, int seconds) override {
        if (VG_camera0* cam = cameras_.SelectedCamera()) {
            cam->StartRecordingFor(path, seconds);
        }
    }
    bool TakeCameraPicture(const std::string& camera, const std::string& path) override {
        VG_camera0* cam = cameras_.CameraNamed(camera);
        return cam && vigilaro::TakePicture(cam, settings_, path);
    }
    void RecordCameraFor(const std::string& camera, const std::string& path, int seconds) override {
        if (VG_camera0* cam = cameras_.CameraNamed(camera); cam && !cam->IsRecording()) {
            cam->StartRecordingFor(path, seconds);
        }
    }
    bool DetectorRunning() override { return detector_.Running(); }
    bool TransferTimeActive() override {
        return TimeActiveAt(TransferWindow(settings_), LocalMinuteOfDay());
    }
    int64_t Now() override {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

private:
    EventBus& bus_;
    Settings& settings_;
    CameraTable& cameras_;
    const MotionDetector& detector_;
};

}  // namespace

void ProgramController::CreateTransferJobs(TransferTimeouts timeouts) {
    jobs_.reset();
    transferHost_ = std::make_unique<ControllerTransferHost>(bus_, settings_, cameras_, detector_);
    jobs_ = std::make_unique<TransferJobs>(settings_, *transferHost_, *dialUp_, timeouts);
}

void ProgramController::UseDialUp(std::unique_ptr<CWebWorld> dialUp, TransferTimeouts timeouts) {
    jobs_.reset();
    dialUp_ = std::move(dialUp);
    CreateTransferJobs(timeouts);
}

void ProgramController::CheckDialUp() {
    // Only dial-up needs pppd: FTP, e-mail and the picture mode use the network the machine
    // has. A run that asks for dial-up says so in its status lines and the log.
    if (!dialUp_->Available()) {
        LogInfo(LogCategory::Net, std::string(kDialUpNotAvailable) +
                                      " File transfers use the existing network connection.");
    }
}

bool ProgramController::StepJobs() {
    const bool busy = jobs_->StepJobs(state_.pendingDetectionMail, state_.pendingDetectionFtp);
    if (state_.ppmButtonsLocked && !jobs_->PicModeRunning()) {
        // A picture mode without restart has ended by itself: the camera is free again.
        UpdatePpmLock();
        Changed();
    }
    return busy;
}

void ProgramController::ScheduleJobs(bool atStartup) {
    jobs_->ScheduleJobs(atStartup);
}

void ProgramController::StartTransferAtStartup() {
    if (settings_.start_detector && HasSelectedCamera()) {
        // The detector goes first; the timed transfers follow from the regular ticks.
        return;
    }
    if (settings_.tr_ppm_on) {
        LogInfo(LogCategory::App, "file transfer active at startup: permanent picture mode");
        jobs_->StartPicModeJob();
        // Locked only when it did start (a camera, inside the time window).
        UpdatePpmLock();
    } else {
        LogInfo(LogCategory::App, "file transfer active at startup: timed transfers");
        jobs_->ScheduleJobs(true);
        panel_.Disable(kTransferAdjust);
    }
    Changed();
}

void ProgramController::UpdatePpmLock() {
    if (jobs_->PicModeRunning()) {
        state_.ppmButtonsLocked = true;
        UpdateButtons();
    } else if (state_.ppmButtonsLocked) {
        state_.ppmButtonsLocked = false;
        UpdateButtons();
    }
}

void ProgramController::OnActivateTransfer() {
    state_.transferOn = !state_.transferOn;
    if (state_.transferOn) {
        if (settings_.tr_ppm_on) {
            jobs_->StartPicModeJob();
        }
        panel_.Disable(kTransferAdjust);
        panel_.Disable(kSettings);
    } else {
        jobs_->StopJobs();
        panel_.Enable(kTransferAdjust);
        panel_.Enable(kSettings);
    }
    UpdatePpmLock();
    Changed();
}

bool ProgramController::TransferNowForTesting() {
    if (jobs_->FtpRunning()) {
        return false;
    }
    return jobs_->StartFtpJob();
}

bool ProgramController::SendMailNowForTesting() {
    if (jobs_->MailRunning()) {
        return false;
    }
    return jobs_->StartMailJob();
}

void ProgramController::StopTransfer() {
    jobs_->StopFtpJob();
}

void ProgramController::StopJobsAtQuit() {
    // Everything still running ends here, whatever started it; the worker finishes what it
    // has (each operation within its time-out) before the program ends.
    jobs_->StopJobs();
    jobs_->StopFtpJob();
    if (dialUp_->IsConnected()) {
        jobs_->PostHangUp();
    }
}

}  // namespace vigilaro
