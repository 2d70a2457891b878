#pragma once
// The FTP sequence that the FTP job and the permanent picture mode both run: a logon with up to
// three tries, the change into the FTP folder, uploads under the temporary-name rule (the file
// goes up as dummy.dat; DELE, RNFR and RNTO then give it its name), and the logoff. Each network
// operation runs on the jobs' worker with its own copy of the settings it needs; its result is
// taken up on the main thread by the job's next tick. The callers differ only in the wording of
// their status lines, in what they upload and in the step that follows each result.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "net/tls_connection.h"

namespace vigilaro {

class CFtpClient;
class TransferJobs;
struct JobState;

class FtpSequence {
public:
    // A caller's status lines; the two jobs word them differently.
    struct Wording {
        const char* logOnOk;
        const char* logOnRetry;  // after each failed logon; null for none
        const char* changeDirectory;
        const char* changeDirectoryOk;
        const char* loggedOff;
        LogLevel uploadLevel;  // of the "Upload: <file>" line
    };
    enum class LogOnOutcome { LoggedOn, TryAgain, Failed };

    FtpSequence(TransferJobs& jobs, int timeoutMs);

    // A logon with the FTP settings. job.tries counts the tries left: when none is left, the
    // client's message is the transfer error and a warning line, and job.runOk is false.
    void LogOn(JobState& job, const Wording& wording, std::function<void(LogOnOutcome)> then);
    // True when the settings name a folder to change into, which the status line then says.
    bool AnnounceChangeDirectory(const Wording& wording);
    // CWD into the settings' folder. A refusal ends the session: the transfer error and a
    // warning line, the logoff, job.runOk false.
    void ChangeDirectory(JobState& job, const Wording& wording, std::function<void(bool)> then);
    // Uploads localPath under its file name. A failure leaves the client's message as the
    // transfer error and a warning line; what follows is the caller's.
    void Upload(JobState& job, const std::string& localPath, const Wording& wording,
                std::function<void(bool)> then);
    // Logon and CWD again, without status lines, after an upload that broke the session.
    void Reconnect(JobState& job, std::function<void(bool)> then);
    // Logs off (nothing waits for it) and says so.
    void LogOff(const Wording& wording);
    // A stop request at any step: a session logged on, or one whose logon may still be on the
    // worker (operationInFlight), is logged off behind it on the worker; nothing waits.
    void Stop(bool operationInFlight);
    bool LoggedOn() const { return loggedOn_; }
    // After an upload that failed: the session is taken as broken.
    void ForgetSession() { loggedOn_ = false; }
    // Any thread, at exit: the operation under way ends at once and every later one fails.
    void Abandon();

private:
    struct Result {
        Result() = default;
        Result(bool isOk, std::string text, TlsOutcome logOnTls = {})
            : ok(isOk), message(std::move(text)), tls(std::move(logOnTls)) {}
        bool ok = false;
        std::string message;
        TlsOutcome tls;  // of the logon
    };
    std::function<Result()> LogOnWithSettings();
    std::function<Result()> Command(const std::string& command);
    void PostLogOff();

    TransferJobs& jobs_;
    int timeoutMs_;
    // Used only on the worker thread once created.
    std::shared_ptr<CFtpClient> client_;
    bool loggedOn_ = false;
};

}  // namespace vigilaro
