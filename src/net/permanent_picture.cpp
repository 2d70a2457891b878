/*
 * Runs the permanent picture cycle as a step machine that is driven by repeated Step calls. Start
 * arms the machine and performs its first step. Step either resumes a worker operation held in
 * job_.waiting or calls DoStep, which moves job_.step through dialling, FTP logon and directory
 * change, the picture loop, logoff and hang-up. TakeAndMaybeUpload writes the picture file and,
 * when uploads are on, hands over to UploadCopies, which chains one FTP upload per copy through
 * completion callbacks. The deadlines stopTime_, restartTime_, nextPictureTime_ and
 * retryPictureTime_ are compared with host.Now(), and Stop ends a run at any step.
 */
#include "net/permanent_picture.h"

#include <algorithm>
#include <cstdio>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/path.h"
#include "picture/conversions.h"

namespace vigilaro {

// True when either copy is to be sent. When false, the job only takes pictures: it skips the FTP
// logon, the uploads and most status lines.
bool PermanentPictureJob::Uploading() const {
    const Settings& s = jobs_.settings();
    return s.ppm_send_gif || s.ppm_send_jpg;
}

void PermanentPictureJob::Start() {
    TransferHost& host = jobs_.host();
    // A call outside the transfer window, or during a run, does nothing, so calling Start
    // repeatedly never restarts a cycle midway.
    if (!host.TransferTimeActive() || job_.running) {
        return;
    }
    if (!host.HasSelectedCamera()) {
        return;
    }
    const Settings& s = jobs_.settings();
    // The stop deadline is armed once per cycle here; WaitForRestart arms it again for each later
    // cycle.
    if (s.ppm_stop_after) {
        stopTime_ = host.Now() + s.ppm_stop_s;
    }
    job_.step = JobStep::Start;
    job_.running = true;
    // A continuation left from an earlier run must not be resumed by the new one.
    job_.waiting = nullptr;
    job_.stepWatch.Start();
    // The Start step runs at once, and its result is not used.
    DoStep();
}

bool PermanentPictureJob::Step() {
    // The continuation is moved out and cleared before it is called. A false return means the
    // worker operation is unfinished, so the continuation is put back and the job counts as still
    // healthy. A true return reports runOk, which a callback may have set to false.
    if (job_.waiting) {
        std::function<bool()> waiting = std::move(job_.waiting);
        job_.waiting = nullptr;
        if (!waiting()) {
            job_.waiting = std::move(waiting);
            return true;
        }
        return job_.runOk;
    }
    const Settings& s = jobs_.settings();
    // While it dials (and pauses between dials) the job steps once a second.
    if (jobs_.Dials(s.ppm_dial_before_send) && !jobs_.dialUp().IsConnected() &&
        !job_.stepWatch.ElapsedMs(1000)) {
        return true;
    }
    // Restarting the watch makes the once-a-second gate above measure from this step.
    job_.stepWatch.Start();
    return DoStep();
}

namespace {

// The permanent picture mode's status lines.
constexpr FtpSequence::Wording kPicModeWording{
    "Logon OK !",
    nullptr,
    "Change directory !",
    "Change directory OK !",
    "Logout from FTP server !",
    LogLevel::Debug};  // every picture's upload: debugging only

}  // namespace

bool PermanentPictureJob::DoStep() {
    const Settings& s = jobs_.settings();
    TransferHost& host = jobs_.host();
    CWebWorld& dial = jobs_.dialUp();
    FtpSequence& ftp = jobs_.Ftp();
    const bool uploading = Uploading();
    // runOk is reset on every step. Only an exhausted dial (CheckDial) or a failed hang-up sets it
    // to false.
    job_.runOk = true;
    switch (job_.step) {
        case JobStep::Start:
            if (s.ppm_dial_before_send || uploading) {
                jobs_.ShowStatusForRun();
            }
            // A zero deadline lets the first picture of each cycle be taken at once when ppm_every
            // is set.
            nextPictureTime_ = 0;
            // Attempts are counted from 1 and compared with dial_attempts at CheckDial.
            job_.attempt = 1;
            job_.step = JobStep::AnnounceDial;
            return true;
        case JobStep::AnnounceDial:
            if (jobs_.Dials(s.ppm_dial_before_send)) {
                jobs_.Status("Attempt to connect no. " + std::to_string(job_.attempt));
                jobs_.Status("Dial up !");
            } else {
                jobs_.SayWhenNoDialUp(s.ppm_dial_before_send);
            }
            job_.step = JobStep::Dial;
            return true;
        case JobStep::Dial:
            // The step advances before the dial is awaited, so CheckDial runs once the worker's
            // result has come in. A failed dial leaves its text for CheckDial to show.
            job_.step = JobStep::CheckDial;
            if (jobs_.Dials(s.ppm_dial_before_send)) {
                jobs_.Await<TransferJobs::NetResult>(job_, jobs_.DialWithSettings(),
                                                     [this](TransferJobs::NetResult& r) {
                                                         if (!r.ok) {
                                                             jobs_.SetTransferError(r.message);
                                                         }
                                                     });
            }
            return true;
        case JobStep::CheckDial:
            // The run goes on when the link is up, or when this run does not dial at all.
            if (dial.IsConnected() || !jobs_.Dials(s.ppm_dial_before_send)) {
                if (dial.IsConnected()) {
                    jobs_.Status("Connection OK !");
                }
                if (uploading) {
                    jobs_.Status("Logon to FTP server !");
                }
                job_.tries = 3;
                job_.step = JobStep::LogOn;
                return true;
            }
            jobs_.Status(jobs_.TransferErrorText());
            // With dial_attempts 3, failures of attempts 1 and 2 each lead to a pause and a
            // redial. A failure of attempt 3 goes to HangUp, and Step returns false.
            if (job_.attempt < s.dial_attempts) {
                job_.pauseCount = 0;
                job_.attempt++;
                job_.step = JobStep::DialPause;
                return true;
            }
            job_.step = JobStep::HangUp;
            job_.runOk = false;
            return false;
        case JobStep::DialPause:
            // The job steps once a second while it dials: one countdown line a step.
            if (job_.pauseCount >= std::max(1, s.dial_pause_s)) {
                job_.step = JobStep::AnnounceDial;
                return true;
            }
            {
                char line[64];
                std::snprintf(line, sizeof line, "%d sec. to wait ",
                              std::max(1, s.dial_pause_s) - job_.pauseCount);
                jobs_.Status(line);
            }
            job_.pauseCount++;
            return true;
        case JobStep::LogOn:
            if (!uploading) {
                job_.step = JobStep::TakePicture;
                return true;
            }
            // An outcome other than LoggedOn or Failed leaves the step at LogOn, so the next step
            // calls LogOn again.
            ftp.LogOn(job_, kPicModeWording, [this](FtpSequence::LogOnOutcome outcome) {
                if (outcome == FtpSequence::LogOnOutcome::LoggedOn) {
                    job_.step = JobStep::ChooseDirectory;
                } else if (outcome == FtpSequence::LogOnOutcome::Failed) {
                    job_.step = JobStep::HangUp;
                }
            });
            return true;
        case JobStep::ChooseDirectory:
            // When AnnounceChangeDirectory returns false, no directory change is made and the
            // picture loop starts at once.
            job_.step = ftp.AnnounceChangeDirectory(kPicModeWording) ? JobStep::ChangeDirectory
                                                                     : JobStep::TakePicture;
            return true;
        case JobStep::ChangeDirectory:
            // A failed directory change goes straight to HangUp and skips LogOff.
            ftp.ChangeDirectory(job_, kPicModeWording, [this](bool ok) {
                job_.step = ok ? JobStep::TakePicture : JobStep::HangUp;
            });
            return true;
        case JobStep::TakePicture:
            // The job stays at TakePicture between pictures. Only TakeAndMaybeUpload moves it on,
            // to UploadCopies or LogOff.
            TakeAndMaybeUpload();
            return true;
        case JobStep::UploadCopies:
            UploadCopies(0);
            return true;
        case JobStep::Reconnect:
            // The reconnect's result is ignored: uploads resume either way, and UploadCopies
            // checks LoggedOn again afterwards.
            ftp.Reconnect(job_, [this](bool) { job_.step = JobStep::UploadCopies; });
            return true;
        case JobStep::LogOff:
            if (uploading) {
                ftp.LogOff(kPicModeWording);
            }
            job_.step = JobStep::HangUp;
            return true;
        case JobStep::HangUp: {
            // Both hang-up paths share this ending: either wait for the next cycle or end the job.
            auto finish = [this, &s, &host, uploading] {
                if (uploading) {
                    jobs_.Status("Finish !");
                }
                if (s.ppm_restart_after) {
                    restartTime_ = host.Now() + s.ppm_restart_s;
                    job_.step = JobStep::WaitForRestart;
                } else {
                    job_.running = false;
                    job_.step = JobStep::Done;
                }
                if (uploading) {
                    jobs_.HideStatus();
                }
            };
            // The job hangs up only a link that this job dials for and that is up.
            if (s.ppm_dial_before_send && dial.IsConnected()) {
                if (uploading) {
                    jobs_.Status("Hang up !");
                }
                jobs_.Await<TransferJobs::NetResult>(
                    job_, jobs_.HangUpLink(),
                    [this, uploading, finish](TransferJobs::NetResult& r) {
                        if (r.ok) {
                            if (uploading) {
                                jobs_.Status("Hang up OK !");
                            }
                        } else {
                            jobs_.SetTransferError(r.message);
                            if (uploading) {
                                jobs_.Status(r.message, LogLevel::Warning);
                            }
                            // A failed hang-up makes the Step that resumes this callback return
                            // false, after finish has run.
                            job_.runOk = false;
                        }
                        finish();
                    });
                return true;
            }
            finish();
            return true;
        }
        case JobStep::WaitForRestart:
            // This step is polled each time until the restart time. The stop deadline is then
            // counted from the restart, not from the old start.
            if (host.Now() >= restartTime_) {
                if (s.ppm_stop_after) {
                    stopTime_ = host.Now() + s.ppm_stop_s;
                }
                job_.step = JobStep::Start;
            }
            return true;
        // Done, and any unlisted step, stops the job and reports failure.
        default:
            job_.running = false;
            return false;
    }
}

void PermanentPictureJob::TakeAndMaybeUpload() {
    const Settings& s = jobs_.settings();
    TransferHost& host = jobs_.host();
    const int64_t now = host.Now();
    // The stop deadline is checked first, so a cycle ends on time even while picture retries are
    // backing off.
    if (s.ppm_stop_after && now >= stopTime_) {
        job_.step = JobStep::LogOff;
        return;
    }
    if (now < retryPictureTime_) {
        return;
    }
    if (s.ppm_every) {
        if (now < nextPictureTime_) {
            return;
        }
        // An interval of 0 or less counts as 1. The next picture time is set before the capture.
        nextPictureTime_ = now + std::max(1, s.ppm_interval_s);
    }
    bool taken = true;
    // Without a selected camera the file is converted instead, and it counts as taken.
    if (host.HasSelectedCamera()) {
        taken = host.TakePicture(s.ppm_pic_file);
    } else {
        host.ConvertPicture(s.ppm_pic_file);
    }
    if (!taken) {
        // Said once, not at every try; the tries come less and less often, up to once a
        // minute, and the old picture is not uploaded again meanwhile.
        if (pictureFailures_ == 0) {
            jobs_.Status(
                "No picture could be written to " + s.ppm_pic_file + "; uploads wait for a new one",
                LogLevel::Warning);
        }
        // The back-off is 2, 4, 8, 16, 32 and then 60 seconds (min(60, 64)). The count is capped
        // at 6, so the shift stays small.
        pictureFailures_ = std::min(pictureFailures_ + 1, 6);
        retryPictureTime_ = now + std::min(60, 1 << pictureFailures_);
        return;
    }
    if (pictureFailures_ > 0) {
        jobs_.Status("Pictures are written again to " + s.ppm_pic_file);
        pictureFailures_ = 0;
        retryPictureTime_ = 0;
    }
    // Without uploads the step stays at TakePicture, and the loop only writes pictures.
    if (Uploading()) {
        job_.step = JobStep::UploadCopies;
    }
}

// Uploads the GIF copy (index 0) and then the JPG copy (index 1), each when asked for and
// present, one worker operation after the other.
void PermanentPictureJob::UploadCopies(int index) {
    // index is where to resume. Each upload's callback calls back with index + 1, so the copies go
    // out one after another, and this call returns as soon as one upload has started. A missing or
    // unwanted copy is skipped.
    const Settings& s = jobs_.settings();
    for (; index < 2; ++index) {
        const bool wanted = index == 0 ? s.ppm_send_gif : s.ppm_send_jpg;
        if (!wanted) {
            continue;
        }
        const std::string local =
            ReplaceExtension(s.ppm_pic_file, index == 0 ? "gif" : "jpg").substr(0, 100);
        if (!FileExists(local)) {
            continue;
        }
        jobs_.Ftp().Upload(job_, local, kPicModeWording, [this, index](bool ok) {
            if (!ok) {
                // Forgetting the session makes LoggedOn false, so a reconnect follows once all
                // copies are done.
                jobs_.Ftp().ForgetSession();
            }
            UploadCopies(index + 1);
        });
        return;
    }
    // Once both copies are done, the job returns to the picture loop, or reconnects first when the
    // session was lost.
    job_.step = jobs_.Ftp().LoggedOn() ? JobStep::TakePicture : JobStep::Reconnect;
}

void PermanentPictureJob::Stop() {
    const Settings& s = jobs_.settings();
    const bool uploading = Uploading();
    // Whether an operation is in flight is read before job_.waiting is cleared below.
    const bool inFlight = static_cast<bool>(job_.waiting);
    job_.running = false;
    job_.waiting = nullptr;
    if (uploading) {
        jobs_.Status("Transfer stopped !!");
    }
    // Without uploads the operation in flight is a dial or a hang-up, never a logon.
    jobs_.Ftp().Stop(inFlight && uploading);
    if (s.ppm_dial_before_send && jobs_.dialUp().IsConnected()) {
        jobs_.Status("Hang up !");
        // The hang-up is posted, not awaited, since the job has already stopped stepping.
        jobs_.PostHangUp();
    }
    if (uploading) {
        jobs_.Status("Finish !");
    }
    if (uploading || s.ppm_dial_before_send) {
        jobs_.HideStatus();
    }
}

}  // namespace vigilaro
