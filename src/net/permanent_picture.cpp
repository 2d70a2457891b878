#include "net/permanent_picture.h"

#include <algorithm>
#include <cstdio>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/path.h"
#include "picture/conversions.h"

namespace vigilaro {

bool PermanentPictureJob::Uploading() const {
    const Settings& s = jobs_.settings();
    return s.ppm_send_gif || s.ppm_send_jpg;
}

void PermanentPictureJob::Start() {
    TransferHost& host = jobs_.host();
    if (!host.TransferTimeActive() || job_.running) {
        return;
    }
    if (!host.HasSelectedCamera()) {
        return;
    }
    const Settings& s = jobs_.settings();
    if (s.ppm_stop_after) {
        stopTime_ = host.Now() + s.ppm_stop_s;
    }
    job_.step = 0;
    job_.running = true;
    job_.waiting = nullptr;
    job_.stepWatch.Start();
    DoStep();
}

bool PermanentPictureJob::Step() {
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
    job_.stepWatch.Start();
    return DoStep();
}

bool PermanentPictureJob::DoStep() {
    const Settings& s = jobs_.settings();
    TransferHost& host = jobs_.host();
    CWebWorld& dial = jobs_.dialUp();
    const bool uploading = Uploading();
    job_.runOk = true;
    switch (job_.step) {
        case 0:
            if (s.ppm_dial_before_send || uploading) {
                jobs_.ShowStatusForRun();
            }
            nextPictureTime_ = 0;
            job_.attempt = 1;
            job_.step = 1;
            return true;
        case 1:
            if (jobs_.Dials(s.ppm_dial_before_send)) {
                jobs_.Status("Attempt to connect no. " + std::to_string(job_.attempt));
                jobs_.Status("Dial up !");
            } else {
                jobs_.SayWhenNoDialUp(s.ppm_dial_before_send);
            }
            job_.step = 2;
            return true;
        case 2:
            job_.step = 3;
            if (jobs_.Dials(s.ppm_dial_before_send)) {
                jobs_.Await<TransferJobs::NetResult>(job_, jobs_.DialWithSettings(),
                                                     [this](TransferJobs::NetResult& r) {
                                                         if (!r.ok) {
                                                             jobs_.SetTransferError(r.message);
                                                         }
                                                     });
            }
            return true;
        case 3:
            if (dial.IsConnected() || !jobs_.Dials(s.ppm_dial_before_send)) {
                if (dial.IsConnected()) {
                    jobs_.Status("Connection OK !");
                }
                if (uploading) {
                    jobs_.Status("Logon to FTP server !");
                }
                job_.tries = 3;
                job_.step = 4;
                return true;
            }
            jobs_.Status(jobs_.TransferErrorText());
            if (job_.attempt < s.dial_attempts) {
                job_.pauseCount = 0;
                job_.attempt++;
                job_.step = 200;
                return true;
            }
            job_.step = 100;
            job_.runOk = false;
            return false;
        case 200:
            if (job_.pauseCount >= std::max(1, s.dial_pause_s)) {
                job_.step = 1;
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
        case 4:
            if (!uploading) {
                job_.step = 7;
                return true;
            }
            jobs_.Await<TransferJobs::NetResult>(job_, jobs_.FtpLogOnWithSettings(),
                                                 [this](TransferJobs::NetResult& r) {
                                                     if (r.ok) {
                                                         jobs_.ftpLoggedOn = true;
                                                         jobs_.Status("Logon OK !");
                                                         job_.step = 5;
                                                         return;
                                                     }
                                                     if (--job_.tries <= 0) {
                                                         jobs_.SetTransferError(r.message);
                                                         jobs_.Status(r.message, LogLevel::Warning);
                                                         job_.step = 100;
                                                         job_.runOk = false;
                                                     }
                                                 });
            return true;
        case 5:
            if (s.ftp_dir.empty()) {
                job_.step = 7;
            } else {
                cwdCommand_ = "CWD " + s.ftp_dir;
                jobs_.Status("Change directory !");
                job_.step = 6;
            }
            return true;
        case 6:
            jobs_.Await<TransferJobs::NetResult>(job_, jobs_.FtpCommand(cwdCommand_),
                                                 [this](TransferJobs::NetResult& r) {
                                                     if (r.ok) {
                                                         jobs_.Status("Change directory OK !");
                                                         job_.step = 7;
                                                         return;
                                                     }
                                                     jobs_.SetTransferError(r.message);
                                                     jobs_.Status(r.message, LogLevel::Warning);
                                                     jobs_.PostLogOff();
                                                     jobs_.ftpLoggedOn = false;
                                                     job_.step = 100;
                                                     job_.runOk = false;
                                                 });
            return true;
        case 7:
            TakeAndMaybeUpload();
            return true;
        case 8:
            UploadCopies(0);
            return true;
        case 505:
            Reconnect();
            return true;
        case 9:
            if (uploading) {
                jobs_.PostLogOff();
                jobs_.ftpLoggedOn = false;
                jobs_.Status("Logout from FTP server !");
            }
            job_.step = 100;
            return true;
        case 100: {
            auto finish = [this, &s, &host, uploading] {
                if (uploading) {
                    jobs_.Status("Finish !");
                }
                if (s.ppm_restart_after) {
                    restartTime_ = host.Now() + s.ppm_restart_s;
                    job_.step = 101;
                } else {
                    job_.running = false;
                    job_.step = 1000;
                }
                if (uploading) {
                    jobs_.HideStatus();
                }
            };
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
                            job_.runOk = false;
                        }
                        finish();
                    });
                return true;
            }
            finish();
            return true;
        }
        case 101:
            if (host.Now() >= restartTime_) {
                if (s.ppm_stop_after) {
                    stopTime_ = host.Now() + s.ppm_stop_s;
                }
                job_.step = 0;
            }
            return true;
        default:
            job_.running = false;
            return false;
    }
}

void PermanentPictureJob::TakeAndMaybeUpload() {
    const Settings& s = jobs_.settings();
    TransferHost& host = jobs_.host();
    const int64_t now = host.Now();
    if (s.ppm_stop_after && now >= stopTime_) {
        job_.step = 9;
        return;
    }
    if (now < retryPictureTime_) {
        return;
    }
    if (s.ppm_every) {
        if (now < nextPictureTime_) {
            return;
        }
        nextPictureTime_ = now + std::max(1, s.ppm_interval_s);
    }
    bool taken = true;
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
        pictureFailures_ = std::min(pictureFailures_ + 1, 6);
        retryPictureTime_ = now + std::min(60, 1 << pictureFailures_);
        return;
    }
    if (pictureFailures_ > 0) {
        jobs_.Status("Pictures are written again to " + s.ppm_pic_file);
        pictureFailures_ = 0;
        retryPictureTime_ = 0;
    }
    if (Uploading()) {
        job_.step = 8;
    }
}

// Uploads the GIF copy (index 0) and then the JPG copy (index 1), each when asked for and
// present, one worker operation after the other.
void PermanentPictureJob::UploadCopies(int index) {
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
        // Every picture of the loop: in the log only when debugging.
        jobs_.Status("Upload: " + local + " ", LogLevel::Debug);
        jobs_.Await<TransferJobs::NetResult>(job_, jobs_.UploadFile(FileNamePart(local), local),
                                             [this, index](TransferJobs::NetResult& r) {
                                                 if (!r.ok) {
                                                     jobs_.SetTransferError(r.message);
                                                     jobs_.Status(r.message, LogLevel::Warning);
                                                     jobs_.ftpLoggedOn = false;
                                                 }
                                                 UploadCopies(index + 1);
                                             });
        return;
    }
    job_.step = jobs_.ftpLoggedOn ? 7 : 505;
}

void PermanentPictureJob::Reconnect() {
    const std::string dir = jobs_.settings().ftp_dir;
    auto logOn = jobs_.FtpLogOnWithSettings();
    auto cwd = jobs_.FtpCommand("CWD " + dir);
    jobs_.Await<TransferJobs::NetResult>(
        job_,
        [logOn, cwd, dir] {
            TransferJobs::NetResult r = logOn();
            if (r.ok && !dir.empty()) {
                r = cwd();
            }
            return r;
        },
        [this](TransferJobs::NetResult& r) {
            jobs_.ftpLoggedOn = r.ok;
            job_.step = 8;
        });
}

void PermanentPictureJob::Stop() {
    const Settings& s = jobs_.settings();
    const bool uploading = Uploading();
    const bool inFlight = static_cast<bool>(job_.waiting);
    job_.running = false;
    job_.waiting = nullptr;
    if (uploading) {
        jobs_.Status("Transfer stopped !!");
    }
    if (jobs_.ftpLoggedOn) {
        jobs_.Status("Logout from FTP server !");
        jobs_.ftpLoggedOn = false;
        jobs_.PostLogOff();
    } else if (inFlight && uploading) {
        jobs_.PostLogOff();
    }
    if (s.ppm_dial_before_send && jobs_.dialUp().IsConnected()) {
        jobs_.Status("Hang up !");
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
