/*
 * Runs the FTP steps the jobs share. Each network operation is built as a closure that holds the
 * shared client and copies of the settings it needs, then handed to jobs_.Await to run on the
 * worker. Its Result comes back in a continuation that sets status lines, the transfer error and
 * loggedOn_ before calling the caller's then, once on every path. LogOff and Stop post the logoff
 * to the worker and return without waiting. loggedOn_ is main-thread state; only Abandon touches
 * the client from another thread.
 */
#include "net/ftp_sequence.h"

#include <utility>

#include "base/path.h"
#include "net/ftp_client.h"
#include "net/net_commands.h"
#include "net/transfer_jobs.h"

namespace vigilaro {

// Holding the client by shared_ptr lets each closure posted to the worker keep its own reference
// to it.
FtpSequence::FtpSequence(TransferJobs& jobs, int timeoutMs)
    : jobs_(jobs), timeoutMs_(timeoutMs), client_(std::make_shared<CFtpClient>()) {}

// The host, port, user, password and time-out are captured by value when the closure is built, so
// the worker uses those values even if the settings change afterwards.
std::function<FtpSequence::Result()> FtpSequence::LogOnWithSettings() {
    const Settings& s = jobs_.settings();
    // vigilaro.toml is read on each logon, so a fingerprint the user just added counts.
    return [client = client_, host = s.ftp_host, port = s.ftp_port, user = s.ftp_user,
            password = s.ftp_password, timeout = timeoutMs_, tls = ReadFtpExtra()] {
        client->SetTimeout(timeout);
        ApplyFtpSecurity(tls, *client);
        // With logonType 0, the direct logon, the firewall fields only repeat the host's own
        // values, and the account is empty.
        const bool ok =
            client->LogOn(host, port, user, password, "", host, user, password, port, 0);
        // The TLS outcome goes back with the result so the main thread can report a refused
        // certificate.
        return Result{ok, client->Message(), client->LastTlsOutcome()};
    };
}

std::function<FtpSequence::Result()> FtpSequence::Command(const std::string& command) {
    return [client = client_, command] {
        const bool ok = client->Command(command);
        return Result{ok, client->Message()};
    };
}

void FtpSequence::PostLogOff() {
    // Nothing waits for the logoff to finish.
    jobs_.Worker().Post([client = client_] { client->LogOff(); });
}

void FtpSequence::LogOn(JobState& job, const Wording& wording,
                        std::function<void(LogOnOutcome)> then) {
    // job is captured by reference, so it must outlive the worker's result. wording is copied, but
    // its strings are pointers the caller must keep alive.
    jobs_.Await<Result>(job, LogOnWithSettings(),
                        [this, &job, wording, then = std::move(then)](Result& r) {
                            if (r.ok) {
                                loggedOn_ = true;
                                jobs_.Status(wording.logOnOk);
                                then(LogOnOutcome::LoggedOn);
                                return;
                            }
                            // This runs on every failed try, so each try whose TLS outcome
                            // RefusalEvent turns into a certificate refusal is reported to the
                            // host.
                            if (CertificateRefused refused;
                                RefusalEvent("ftp", jobs_.settings().ftp_host, r.tls, refused)) {
                                jobs_.host().ReportCertificateRefused(refused);
                            }
                            if (wording.logOnRetry) {
                                jobs_.Status(wording.logOnRetry);
                            }
                            // Example: with job.tries at 3, the first two failures leave 2 and 1
                            // and ask for another try, and the third leaves 0 and fails the job.
                            // The retry line is shown even after that last failure.
                            if (--job.tries > 0) {
                                then(LogOnOutcome::TryAgain);
                                return;
                            }
                            jobs_.SetTransferError(r.message);
                            jobs_.Status(r.message, LogLevel::Warning);
                            job.runOk = false;
                            then(LogOnOutcome::Failed);
                        });
}

bool FtpSequence::AnnounceChangeDirectory(const Wording& wording) {
    if (jobs_.settings().ftp_dir.empty()) {
        return false;
    }
    jobs_.Status(wording.changeDirectory);
    return true;
}

void FtpSequence::ChangeDirectory(JobState& job, const Wording& wording,
                                  std::function<void(bool)> then) {
    // The folder is read from the settings when the request is built, not on the worker.
    jobs_.Await<Result>(job, Command("CWD " + jobs_.settings().ftp_dir),
                        [this, &job, wording, then = std::move(then)](Result& r) {
                            if (r.ok) {
                                jobs_.Status(wording.changeDirectoryOk);
                                then(true);
                                return;
                            }
                            jobs_.SetTransferError(r.message);
                            jobs_.Status(r.message, LogLevel::Warning);
                            // A refused CWD logs off on the worker and clears loggedOn_, so a
                            // later Stop does not post a second logoff.
                            PostLogOff();
                            loggedOn_ = false;
                            job.runOk = false;
                            then(false);
                        });
}

void FtpSequence::Upload(JobState& job, const std::string& localPath, const Wording& wording,
                         std::function<void(bool)> then) {
    jobs_.Status("Upload: " + localPath + " ", wording.uploadLevel);
    const std::string remoteName = FileNamePart(localPath);
    auto work = [client = client_, remoteName, localPath, unique = jobs_.settings().tr_unique_names,
                 passive = jobs_.settings().ftp_passive] {
        // The temporary-name path is taken only when tr_unique_names is set and UsesTemporaryName
        // accepts this remote name.
        if (unique && UsesTemporaryName(remoteName)) {
            // A viewer of the server folder sees the old picture or the whole new one, never
            // a part of it.
            if (!client->Upload("dummy.dat", localPath, passive)) {
                return Result{false, client->Message()};
            }
            // The file arrived only once it has its name: a failed step is a failed upload,
            // so the local file is kept. DELE may find no old file (550), which is fine: RNTO
            // then tells whether the name could be taken.
            if (!client->Command("DELE " + remoteName) &&
                (client->ReplyClass() != 5 || !client->Connected())) {
                return Result{false, "Delete " + remoteName + " failed: " + client->Message()};
            }
            // RNFR must answer 3xx, since the server then waits for RNTO. A 2xx reply, which makes
            // Command return true, counts as a failure like any other class.
            if (client->Command("RNFR dummy.dat") || client->ReplyClass() != 3) {
                return Result{false, "Rename dummy.dat failed: " + client->Message()};
            }
            if (!client->Command("RNTO " + remoteName)) {
                return Result{false, "Rename to " + remoteName + " failed: " + client->Message()};
            }
            return Result{true, client->Message()};
        }
        const bool ok = client->Upload(remoteName, localPath, passive);
        return Result{ok, client->Message()};
    };
    // this is captured, so the sequence must outlive the worker's result.
    jobs_.Await<Result>(job, std::move(work), [this, localPath, then = std::move(then)](Result& r) {
        if (!r.ok) {
            jobs_.SetTransferError(r.message);
            jobs_.Status(r.message, LogLevel::Warning);
        }
        // Both jobs' uploads, the FTP job's and the picture mode's, go out as one event each.
        jobs_.host().ReportTransfer(
            {TransferDone::Kind::Ftp, localPath, r.ok, r.ok ? "" : r.message});
        then(r.ok);
    });
}

void FtpSequence::Reconnect(JobState& job, std::function<void(bool)> then) {
    const std::string dir = jobs_.settings().ftp_dir;
    auto logOn = LogOnWithSettings();
    auto cwd = Command("CWD " + dir);
    // Logon and CWD run back to back in one worker task. A failed logon's result is returned as it
    // is, and CWD is skipped when no folder is set.
    jobs_.Await<Result>(
        job,
        [logOn, cwd, dir] {
            Result r = logOn();
            if (r.ok && !dir.empty()) {
                r = cwd();
            }
            return r;
        },
        [this, then = std::move(then)](Result& r) {
            // loggedOn_ follows the combined result, so a logon that worked followed by a CWD that
            // failed leaves it false.
            loggedOn_ = r.ok;
            then(r.ok);
        });
}

void FtpSequence::LogOff(const Wording& wording) {
    PostLogOff();
    loggedOn_ = false;
    jobs_.Status(wording.loggedOff);
}

void FtpSequence::Stop(bool operationInFlight) {
    // Only a session known to be logged on gets the status line.
    if (loggedOn_) {
        jobs_.Status("Logout from FTP server !");
        loggedOn_ = false;
        PostLogOff();
    } else if (operationInFlight) {
        // A logon on its way may still succeed: it must not leave the session open.
        PostLogOff();
    }
}

void FtpSequence::Abandon() {
    // This is called straight from the caller's thread, not posted, so it can end an operation
    // that is blocking the worker.
    client_->Abandon();
}

}  // namespace vigilaro
