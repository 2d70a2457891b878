#pragma once
// The transfer jobs: the FTP job (uploads the files of a list and of a folder), the e-mail job
// (one message with attachments to the addresses of email_to.dat) and the permanent picture
// mode job (permanent_picture.h). Each is a step machine advanced by StepJobs from the 100 ms
// main timer; they report through status lines and reach the windows and cameras through
// TransferHost, so they run in tests without widgets.
//
// The window stays alive: the one blocking operation of a step (a logon, a command, an
// upload, the whole SMTP exchange, a dial or a hang-up) runs on the jobs' worker thread with
// its own copy of the settings it needs, and the rest of that step runs on the main thread
// once the result is in. Until then StepJobs returns true on every tick without stepping, so
// the schedule and the detector keep holding exactly as while a step blocked, while the timer
// goes on painting the preview and serving the buttons.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/events.h"
#include "base/log.h"
#include "base/stopwatch.h"
#include "net/ftp_client.h"
#include "net/ftp_sequence.h"
#include "platform/dialup.h"
#include "settings/settings_record.h"

namespace vigilaro {

class PermanentPictureJob;

// What the jobs need of the program around them. Main thread only.
class TransferHost {
public:
    virtual ~TransferHost() = default;

    // The status window: shown for a run (created when needed, then cleared), hidden, and one
    // line (dropped while the window was never shown). The jobs never call these when
    // tr_hide_status_window is set.
    virtual void ShowStatusWindow() = 0;
    virtual void HideStatusWindow() = 0;
    virtual void AddStatusLine(const std::string& line) = 0;

    virtual bool HasSelectedCamera() = 0;
    // The selected camera's picture into path with date, time and text, its GIF and JPEG
    // copies as the picture settings ask, the BMP removed when pic_remove_bmp says so. False
    // when no picture could be taken or written.
    virtual bool TakePicture(const std::string& path) = 0;
    // The GIF and JPEG copies of an existing BMP, as the picture settings ask.
    virtual void ConvertPicture(const std::string& bmpPath) = 0;
    // The selected camera records seconds of AVI into path.
    virtual void StartRecordingFor(const std::string& path, int seconds) = 0;
    // The same of another (watched) camera, by the name it shows; false or nothing when it is
    // gone.
    virtual bool TakeCameraPicture(const std::string& /*camera*/, const std::string& /*path*/) {
        return false;
    }
    virtual void RecordCameraFor(const std::string& /*camera*/, const std::string& /*path*/,
                                 int /*seconds*/) {}

    virtual bool DetectorRunning() = 0;
    // The file transfer's active time window at the present minute.
    virtual bool TransferTimeActive() = 0;
    // Calendar time in whole seconds.
    virtual int64_t Now() = 0;
    // A file went up or an e-mail out, or did not.
    virtual void ReportTransfer(const TransferDone& /*result*/) {}
    // A server's certificate was refused: the user may want to trust it.
    virtual void ReportCertificateRefused(const CertificateRefused& /*refusal*/) {}
};

// Runs blocking operations one at a time, in the order posted, on a thread of its own.
class JobWorker {
public:
    JobWorker();
    // Waits for what is queued (each operation ends within its network time-out).
    ~JobWorker();
    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;

    void Post(std::function<void()> work);
    // Blocks until nothing is queued or running (tests and shutdown).
    void WaitIdle();
    // The same for at most ms milliseconds; true when idle.
    bool WaitIdleFor(int ms);
    bool Idle();

private:
    void Run();  // the worker thread

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool ending_ = false;
    std::thread thread_;
};

// The steps of the three jobs' step machines. A job performs one step a tick (the FTP and
// e-mail jobs every 500 ms; the permanent picture mode every tick, and once a second while it
// dials). A step that hands an operation to the worker stays where it is until the result is
// in; the result then chooses the next step. A stop request (the FTP page's Stop button, the
// file transfer switched off, quit) is honoured at every step, one waiting for the worker
// included: the job ends at once and the result is dropped; a session logged on, or one whose
// logon may still be on the worker, is logged off and a link dialled for the run hung up,
// both queued behind the operation, which ends within its network time-out.
//
//   step              next on success                      next on failure
//   FTP job
//   Start             AnnounceDial (picture, folder pattern taken)
//   AnnounceDial      Dial
//   Dial              CheckDial (dials only when dial-up is asked for and set up)
//   CheckDial         LogOn (connected, or no dial)        DialPause while dial attempts remain,
//                                                          else HangUp
//   DialPause         AnnounceDial after dial_pause_s
//   LogOn             ChooseDirectory                      LogOn again, HangUp after 3 tries
//   ChooseDirectory   ChangeDirectory; OpenList without ftp_dir
//   ChangeDirectory   OpenList                             HangUp (logged off)
//   OpenList          UploadListed; FirstFolderFile for an empty list
//   UploadListed      UploadListed while entries remain, else FirstFolderFile (a failed
//                     upload is reported and the run goes on, as in UploadFolderFile)
//   FirstFolderFile   UploadFolderFile; LogOff without a folder pattern or a match
//   UploadFolderFile  UploadFolderFile while files match, else LogOff
//   LogOff            HangUp
//   HangUp            Done (hangs up a link dialled for the run; a failed hang-up fails the run)
//   E-mail job
//   Start             WaitForClip when a clip is asked for, else TakePicture
//   WaitForClip       TakePicture once the clip's seconds and two more have passed
//   TakePicture       AnnounceDial
//   AnnounceDial, Dial, CheckDial, DialPause as in the FTP job, CheckDial passing to AnnounceSend
//   AnnounceSend      Send
//   Send              HangUp (sent, refused, no recipient) RetryPause while tries remain (3),
//                                                          else HangUp
//   RetryPause        Send after 500 ms
//   HangUp            Done
//   Permanent picture mode
//   Start             AnnounceDial
//   AnnounceDial, Dial, CheckDial, DialPause as in the FTP job (own lines and dial switch)
//   LogOn             ChooseDirectory; TakePicture when     LogOn again, HangUp after 3 tries
//                     nothing is uploaded
//   ChooseDirectory   ChangeDirectory; TakePicture without ftp_dir
//   ChangeDirectory   TakePicture                          HangUp (logged off)
//   TakePicture       UploadCopies after a new picture when uploading, else TakePicture again;
//                     LogOff once the cycle's time is up
//   UploadCopies      TakePicture                          Reconnect when an upload broke the
//                                                          session
//   Reconnect         UploadCopies, whatever the logon came to
//   LogOff            HangUp
//   HangUp            WaitForRestart when a restart is set, else Done
//   WaitForRestart    Start at the restart time
enum class JobStep : int16_t {
    Start,
    // Dial-up, all three jobs.
    AnnounceDial,
    Dial,
    CheckDial,
    DialPause,
    // The FTP session (FtpSequence), FTP job and permanent picture mode.
    LogOn,
    ChooseDirectory,
    ChangeDirectory,
    LogOff,
    // FTP job.
    OpenList,
    UploadListed,
    FirstFolderFile,
    UploadFolderFile,
    UploadCameraPicture,
    // E-mail job.
    WaitForClip,
    AnnounceSend,
    Send,
    RetryPause,
    // E-mail job and permanent picture mode.
    TakePicture,
    // Permanent picture mode.
    UploadCopies,
    Reconnect,
    WaitForRestart,
    // The end of a run, all three jobs.
    HangUp,
    Done,
};

// One step machine's state, kept between steps.
struct JobState {
    bool running = false;
    JobStep step = JobStep::Start;
    int16_t attempt = 1;
    int16_t pauseCount = 0;
    int16_t tries = 3;
    std::string listFile;
    bool detectionMode = false;
    // A detection run for a watched camera other than the selected one: its name and the
    // pictures of its detection, which go along with the listed files. Empty for the selected
    // camera's runs.
    std::string camera;
    std::deque<std::string> cameraPictures;
    Stopwatch stepWatch;
    Stopwatch pauseWatch;
    // The rest of a step waiting for its worker result: runs it and returns true once the
    // result is in, false while the worker is still busy.
    std::function<bool()> waiting;
    // False once a step of this run has failed (the run then ends); the permanent picture
    // mode keeps it per step.
    bool runOk = true;
};

// A watched camera's detection waiting for its e-mail or FTP run.
struct CameraDetection {
    std::string camera;
    std::vector<std::string> pictures;
};

// Timing knobs of the network and dial operations (tests shorten them).
struct TransferTimeouts {
    int netTimeoutMs = kDefaultNetTimeoutMs;
};

class TransferJobs {
public:
    TransferJobs(Settings& settings, TransferHost& host, CWebWorld& dialUp,
                 TransferTimeouts timeouts = {});
    ~TransferJobs();
    TransferJobs(const TransferJobs&) = delete;
    TransferJobs& operator=(const TransferJobs&) = delete;

    // One tick: at most one job advances (permanent picture mode, then FTP, then e-mail), or
    // a detection request starts its job. True while any job runs or one was just started.
    bool StepJobs(bool& pendingDetectionMail, bool& pendingDetectionFtp);
    // A short e-mail of the program's own (a camera offline or back): the e-mail settings'
    // server, sender and recipients with this subject and text and no attachment, sent by the
    // e-mail job when it is free, outside the transfer hours too. The oldest requests beyond
    // kMaxTextMails are dropped.
    struct TextMail {
        std::string subject;
        std::string body;
    };
    static constexpr size_t kMaxTextMails = 16;
    void RequestTextMail(TextMail mail);
    // A detection of a watched camera other than the selected one: its e-mail and/or FTP run
    // follows when the job is free (unlike the selected camera's request, it waits for a run
    // under way), with the camera's own pictures and the camera's name in the subject. A
    // camera already waiting gets the new pictures added; beyond kMaxCameraDetections waiting
    // cameras the oldest request is dropped.
    void RequestCameraDetection(const std::string& camera, const std::vector<std::string>& pictures,
                                bool mail, bool ftp);
    static constexpr size_t kMaxCameraDetections = 16;
    void ScheduleJobs(bool startup);
    // Start the job when it is not running (true when it started); perform one step when it
    // is (the step's success).
    bool StartFtpJob();
    bool StartMailJob();
    void StartPicModeJob();
    // The user switched the file transfer off.
    void StopJobs();
    // The FTP page's Stop button: ends the FTP job at whatever step it is.
    void StopFtpJob();

    bool FtpRunning() const { return ftp_.running; }
    bool MailRunning() const { return mail_.running; }
    bool PicModeRunning() const;
    bool AnyRunning() const { return FtpRunning() || MailRunning() || PicModeRunning(); }
    const JobState& FtpJob() const { return ftp_; }
    const JobState& MailJob() const { return mail_; }

    // Set before a start that serves a detection.
    bool detectionTrigger = false;
    bool ftpAutoStarted = false;
    bool mailAutoStarted = false;

    const std::string& TransferErrorText() const { return transferError_; }
    JobWorker& Worker() { return worker_; }

    // Shared with the permanent picture mode job. A status line goes to the status window
    // (unless hidden) and always to the log at level, so a run without a window shows
    // failures too.
    void Status(const std::string& line, LogLevel level = LogLevel::Info);
    void ShowStatusForRun();
    void HideStatus();
    Settings& settings() { return settings_; }
    TransferHost& host() { return host_; }
    CWebWorld& dialUp() { return dialUp_; }
    // Whether a run dials first: dial-up asked for (asked) and set up on this machine for the
    // phone setting (pppd and its peer).
    bool Dials(bool asked) const;
    // At a run's dial step: when dial-up is asked for but not set up here, the status window
    // says so at every run and the log at the first; the run goes on over the network the
    // machine already has (a computer without dial-up is online some other way, and a run that
    // sent nothing would only hide the fault).
    void SayWhenNoDialUp(bool asked);
    void SetTransferError(const std::string& text) { transferError_ = text; }
    // The FTP session both FTP-using jobs run.
    FtpSequence& Ftp() { return ftpSequence_; }

    // Runs work on the worker and then, on the main thread, then with its result.
    template <class Result>
    void Await(JobState& job, std::function<Result()> work, std::function<void(Result&)> then);
    // A dial with the dial-up settings and a hang-up, each on the worker. The result carries
    // the dial-up error text as it stood after the operation.
    struct NetResult {
        bool ok = false;
        std::string message;
    };
    std::function<NetResult()> DialWithSettings();
    std::function<NetResult()> HangUpLink();
    void PostHangUp();

private:
    bool StepFtp();
    bool StepMail();
    // Dial-up phase of both jobs; true when the step was one of it.
    bool DialPhase(JobState& job, JobStep passedStep, const char* passedLine,
                   const std::function<void()>& onPassed);
    // HangUp's end: "Finish !", not running, the window hidden after an automatic run.
    void EndStep(JobState& job, bool& autoStarted);
    // The last step of a run: hangs up a link dialled for it (reporting okLine), then ends.
    void HangUpStep(JobState& job, const char* okLine, bool& autoStarted);
    void TakePictureForSending(const JobState& job, bool take, const std::string& path);
    // Starts the job's run for the first waiting camera detection; true when one started.
    bool StartCameraRun(JobState& job, std::deque<CameraDetection>& waiting);
    void BuildFolderPattern(bool detectionMode, bool mailJob);
    // The first (first true) or next file matching the folder pattern; empty when none.
    std::string MatchingFile(bool first);
    enum class UploadSource { List, Camera, Folder };
    void UploadOne(JobState& job, JobStep nextWhenMore, UploadSource source);
    void SendMailStep();
    bool RunJob(JobState& job, bool (TransferJobs::*step)());

    Settings& settings_;
    TransferHost& host_;
    CWebWorld& dialUp_;
    TransferTimeouts timeouts_;
    FtpSequence ftpSequence_;
    // Set at exit: an e-mail still being sent on the worker stops at its next chunk.
    std::shared_ptr<std::atomic<bool>> mailAbandoned_ = std::make_shared<std::atomic<bool>>(false);
    std::string transferError_;
    JobState ftp_;
    JobState mail_;
    Stopwatch ftpSchedule_;
    Stopwatch mailSchedule_;
    Stopwatch aviWatch_;
    Stopwatch retryWatch_;
    int aviSeconds_ = 0;
    std::string folderPattern_;
    struct FolderSearch;
    std::unique_ptr<FolderSearch> search_;
    std::string currentFile_;
    int16_t remaining_ = 0;
    bool cameraPicturesSent_ = false;  // in this FTP run
    std::unique_ptr<PermanentPictureJob> picMode_;
    std::deque<TextMail> textMails_;
    std::deque<CameraDetection> cameraMails_;
    std::deque<CameraDetection> cameraUploads_;
    // The text of the e-mail job's run; none for a run that sends the settings' mail.
    std::optional<TextMail> textMail_;
    bool noDialUpLogged_ = false;
    // Declared last: destroyed first, so its queued work ends before what it uses goes.
    JobWorker worker_;
};

template <class Result>
void TransferJobs::Await(JobState& job, std::function<Result()> work,
                         std::function<void(Result&)> then) {
    struct Slot {
        Result value{};
        std::mutex lock;
        bool done = false;
    };
    auto slot = std::make_shared<Slot>();
    worker_.Post([slot, work = std::move(work)] {
        Result r = work();
        std::lock_guard<std::mutex> g(slot->lock);
        slot->value = std::move(r);
        slot->done = true;
    });
    job.waiting = [slot, then = std::move(then)]() {
        {
            std::lock_guard<std::mutex> g(slot->lock);
            if (!slot->done) {
                return false;
            }
        }
        then(slot->value);
        return true;
    };
}

// The folder part of a pattern followed by name; the bare name when it has no folder part.
std::string FolderMatchPath(const std::string& pattern, const std::string& name);
// True when name matches a mask as the folder selections mean it: "*.*" (and "*") match every
// name, with or without a dot; otherwise shell wildcard matching.
bool MaskMatches(const std::string& mask, const std::string& name);
// The remote name's extension is one that goes up under the temporary name.
bool UsesTemporaryName(const std::string& remoteName);

}  // namespace vigilaro
