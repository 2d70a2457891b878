/*
 * Runs the FTP upload job and the e-mail job as step machines that StepJobs advances, at most one
 * step per job every 500 ms, while the network work itself goes to a single JobWorker thread.
 * Await (with RunJob) parks a job until the worker's result is in; the result's callback then sets
 * the job's next step. Both jobs share the dial-up phase, the folder search (folderPattern_,
 * search_, currentFile_) and detectionTrigger, which is why StepJobs runs only one job at a time.
 * Detections, camera detections and text e-mails wait in bounded queues until no job runs and are
 * then started in a fixed order.
 */
#include "net/transfer_jobs.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/file_stamp.h"
#include "base/log.h"
#include "base/path.h"
#include "net/mail_message.h"
#include "net/net_commands.h"
#include "net/permanent_picture.h"
#include "net/smtp.h"
#include "settings/list_file.h"

namespace vigilaro {

// ---- worker ---------------------------------------------------------------------------------

JobWorker::JobWorker() : thread_([this] { Run(); }) {}

// True once the queue is empty and no work runs; false when ms ran out first, with work still
// queued or under way.
bool JobWorker::WaitIdleFor(int ms) {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, std::chrono::milliseconds(ms),
                             [this] { return queue_.empty() && !busy_; });
}

// ending_ is set under the lock so Run cannot miss it between its check and its wait. Run drains
// the queue before returning, so join waits for every posted job.
JobWorker::~JobWorker() {
    {
        std::lock_guard<std::mutex> g(lock_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// notify_all, not notify_one: the worker thread and any WaitIdle callers wait on the same
// condition variable.
void JobWorker::Post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> g(lock_);
        queue_.push_back(std::move(work));
    }
    changed_.notify_all();
}

// Work posted while this waits makes the wait longer; it returns only when the queue has stayed
// empty past the last item.
void JobWorker::WaitIdle() {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait(g, [this] { return queue_.empty() && !busy_; });
}

bool JobWorker::Idle() {
    std::lock_guard<std::mutex> g(lock_);
    return queue_.empty() && !busy_;
}

// Runs on the worker thread.
void JobWorker::Run() {
    // The lock is held everywhere except while a piece of work runs.
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        changed_.wait(g, [this] { return ending_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;  // ending, and everything queued has run
        }
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        // Set before the lock is released, so an idle check never sees the queue empty while the
        // popped work is still running.
        busy_ = true;
        // Work runs unlocked so Post, Idle and the waits do not block behind a long transfer.
        g.unlock();
        work();
        g.lock();
        busy_ = false;
        // Wakes WaitIdle and WaitIdleFor, which check queue_ and busy_ again.
        changed_.notify_all();
    }
}

// ---- helpers --------------------------------------------------------------------------------

namespace {

// The pictures of a detection that exist, each BMP followed by its JPEG and GIF copies (the
// picture settings may have made them, and removed the BMP). Other names stand for themselves,
// so a list that was expanded once expands to itself.
std::vector<std::string> ExistingPictures(const std::deque<std::string>& pictures) {
    // Example: for {"d/a.bmp"} with a.bmp removed and a.jpg kept, the result is {"d/a.jpg"}; fed
    // back in, "d/a.jpg" is only checked as itself. Files that do not exist, directories and
    // repeats are left out.
    std::vector<std::string> found;
    const auto add = [&found](const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            std::find(found.begin(), found.end(), path) == found.end()) {
            found.push_back(path);
        }
    };
    for (const std::string& picture : pictures) {
        add(picture);
        // The size check keeps a bare ".bmp" from giving an empty base. The test is
        // case-sensitive, so "A.BMP" is not expanded.
        if (picture.size() > 4 && picture.ends_with(".bmp")) {
            const std::string base = picture.substr(0, picture.size() - 4);
            add(base + ".jpg");
            add(base + ".gif");
        }
    }
    return found;
}

// An e-mail on the worker that the program no longer waits for: it stops at its next chunk, and
// the server never gets the message's end, so it keeps nothing half sent.
class AbandonableSmtp final : public CSmtp {
public:
    explicit AbandonableSmtp(std::shared_ptr<const std::atomic<bool>> abandoned)
        : abandoned_(std::move(abandoned)) {}
    // The flag is shared with the work lambda in SendMailStep and with mailAbandoned_, which the
    // destructor sets.
    bool OnProgress(const std::string&, size_t, size_t) override { return !*abandoned_; }

private:
    std::shared_ptr<const std::atomic<bool>> abandoned_;
};

// Only '/' counts as a separator; npos when the path has none.
size_t LastSeparator(const std::string& path) {
    return path.rfind('/');
}

}  // namespace

std::string FolderMatchPath(const std::string& pattern, const std::string& name) {
    const size_t sep = LastSeparator(pattern);
    return sep == std::string::npos ? name : pattern.substr(0, sep + 1) + name;
}

bool MaskMatches(const std::string& mask, const std::string& name) {
    // The masks come from a system where "*.*" means every file, dot or not.
    if (mask == "*.*" || mask == "*") {
        return true;
    }
    // FNM_PERIOD makes a leading dot match only a literal dot, so "*.jpg" skips ".x.jpg"; the two
    // masks above match such names anyway.
    return ::fnmatch(mask.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

// Only the text after the last dot counts, with exact case: "a.jpg" and "a.JPG" are true, "a.Jpg"
// and "a.tar.gz" are false, a name without a dot is false.
bool UsesTemporaryName(const std::string& remoteName) {
    const size_t dot = remoteName.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    const std::string ext = remoteName.substr(dot + 1);
    return ext == "jpg" || ext == "JPG" || ext == "gif" || ext == "GIF";
}

// One pass over the folder of the pattern, one match at a time, so a folder of thousands of
// files is never read whole.
struct TransferJobs::FolderSearch {
    // Owned by the search; resetting search_ closes the directory. folder is "." or ends in '/',
    // and mask is the part of the pattern after that.
    DIR* dir = nullptr;
    std::string folder;
    std::string mask;
    ~FolderSearch() {
        if (dir) {
            ::closedir(dir);
        }
    }
};

// ---- the jobs -------------------------------------------------------------------------------

TransferJobs::TransferJobs(Settings& settings, TransferHost& host, CWebWorld& dialUp,
                           TransferTimeouts timeouts)
    : settings_(settings),
      host_(host),
      dialUp_(dialUp),
      timeouts_(timeouts),
      ftpSequence_(*this, timeouts.netTimeoutMs),
      picMode_(std::make_unique<PermanentPictureJob>(*this)) {}

// WaitIdleFor's false means work is still running after the network time-out; the flags then make
// the FTP sequence and the e-mail (running or still queued) stop early, and WaitIdle waits for
// them to finish.
TransferJobs::~TransferJobs() {
    // The program ends here: what the worker still does gets its network time-out, then an
    // upload still under way is abandoned rather than waited for to its end.
    if (!worker_.WaitIdleFor(timeouts_.netTimeoutMs)) {
        LogWarning(LogCategory::Net, "transfer: the operation under way is abandoned at exit");
        ftpSequence_.Abandon();
        *mailAbandoned_ = true;
    }
    worker_.WaitIdle();
}

bool TransferJobs::PicModeRunning() const {
    return picMode_->Running();
}

// An empty line is not logged but still reaches the status window.
void TransferJobs::Status(const std::string& line, LogLevel level) {
    if (!line.empty()) {
        Log(LogCategory::Net, level, "transfer: " + line);
    }
    if (!settings_.tr_hide_status_window) {
        host_.AddStatusLine(line);
    }
}

// The empty line separates this run's lines from the previous run's.
void TransferJobs::ShowStatusForRun() {
    if (!settings_.tr_hide_status_window) {
        host_.ShowStatusWindow();
        host_.AddStatusLine("");
    }
}

// Dialing happens only when it was asked for and the dial-up set-up reports no problem; otherwise
// the transfer uses the existing network connection.
bool TransferJobs::Dials(bool asked) const {
    return asked && dialUp_.SetupProblem(settings_.dial_phone).empty();
}

// The status lines repeat on each run; noDialUpLogged_ keeps the log warning to one per
// TransferJobs.
void TransferJobs::SayWhenNoDialUp(bool asked) {
    const std::string problem = asked ? dialUp_.SetupProblem(settings_.dial_phone) : "";
    if (problem.empty()) {
        return;
    }
    Status(problem);
    Status("Sending over the existing network connection ...");
    if (!noDialUpLogged_) {
        noDialUpLogged_ = true;
        LogWarning(LogCategory::Net, "dial-up before sending is on, but: " + problem +
                                         " Transfers go over the existing network connection.");
    }
}

void TransferJobs::HideStatus() {
    if (!settings_.tr_hide_status_window) {
        host_.HideStatusWindow();
    }
}

// Phone, user and password are copied when the lambda is made, so the worker never reads
// settings_. ok needs both Dial and IsConnected; the message is empty when Dial succeeded but no
// link came up.
std::function<TransferJobs::NetResult()> TransferJobs::DialWithSettings() {
    CWebWorld* dial = &dialUp_;
    return [dial, phone = settings_.dial_phone, user = settings_.dial_user,
            password = settings_.dial_password] {
        dial->SetDialParameters(phone, user, password);
        const bool ok = dial->Dial();
        return NetResult{ok && dial->IsConnected(), ok ? std::string() : dial->ErrorText()};
    };
}

std::function<TransferJobs::NetResult()> TransferJobs::HangUpLink() {
    CWebWorld* dial = &dialUp_;
    return [dial] {
        const bool ok = dial->HangUp();
        return NetResult{ok, ok ? std::string() : dial->ErrorText()};
    };
}

// No one waits for the result: StopJobs and StopFtpJob have already dropped the job's waiting.
// Posted work runs in order, so the hang-up follows any work already queued.
void TransferJobs::PostHangUp() {
    CWebWorld* dial = &dialUp_;
    worker_.Post([dial] { dial->HangUp(); });
}

// While a result is awaited, step is not called, which is why StepJobs may pass a null step.
// waiting returns false while the result is not in; it is then put back and polled again on the
// next call.
bool TransferJobs::RunJob(JobState& job, bool (TransferJobs::*step)()) {
    if (job.waiting) {
        // Cleared before the call, so what the result's callback leaves in job.waiting is not
        // overwritten once the call reports it is done.
        std::function<bool()> waiting = std::move(job.waiting);
        job.waiting = nullptr;
        if (!waiting()) {
            job.waiting = std::move(waiting);
            return true;
        }
        return job.runOk;
    }
    (this->*step)();
    return job.runOk;
}

namespace {

// Resets all per-run state. The list file depends on the kind of run: the detection list for a
// detection, otherwise the timed list.
void BeginRun(JobState& job, bool detection, const char* detectionList, const char* timedList) {
    job.step = JobStep::Start;
    job.running = true;
    job.detectionMode = detection;
    job.listFile = detection ? detectionList : timedList;
    job.attempt = 1;
    job.waiting = nullptr;
    job.runOk = true;
    job.camera.clear();
    job.cameraPictures.clear();
    // The first step follows on the next tick.
    job.stepWatch.Clear();
}

}  // namespace

// Priority: permanent picture mode, then any running job, then detection requests, then queued
// camera detections, then text e-mails. Each call advances or starts one thing and returns true;
// false means nothing is left to do.
bool TransferJobs::StepJobs(bool& pendingDetectionMail, bool& pendingDetectionFtp) {
    if (picMode_->Running()) {
        picMode_->Step();
        return true;
    }
    // Returns after the first running job, so a running FTP job holds the e-mail job back; the two
    // never run side by side.
    for (JobState* job : {&ftp_, &mail_}) {
        if (!job->running) {
            continue;
        }
        // An awaited result is polled on every call; new steps only once 500 ms have passed.
        if (job->waiting) {
            RunJob(*job, nullptr);
        } else if (job->stepWatch.ElapsedMs(500)) {
            job->stepWatch.Start();
            RunJob(*job, job == &ftp_ ? &TransferJobs::StepFtp : &TransferJobs::StepMail);
        }
        return true;
    }
    if (pendingDetectionMail) {
        pendingDetectionMail = false;
        if (!mail_.running) {
            // Set before the start because BeginRun reads it to choose the detection list and
            // mode.
            detectionTrigger = true;
            mailAutoStarted = true;
            if (!StartMailJob()) {
                // Outside the time window the request is dropped, and so is its mode.
                detectionTrigger = false;
                mailAutoStarted = false;
            }
        }
        return true;
    }
    if (pendingDetectionFtp) {
        pendingDetectionFtp = false;
        if (!ftp_.running) {
            detectionTrigger = true;
            ftpAutoStarted = true;
            if (!StartFtpJob()) {
                detectionTrigger = false;
                ftpAutoStarted = false;
            }
        }
        return true;
    }
    // The e-mail queue comes first; the upload queue is only looked at when no e-mail run starts.
    if (StartCameraRun(mail_, cameraMails_) || StartCameraRun(ftp_, cameraUploads_)) {
        return true;
    }
    if (!textMails_.empty()) {
        // A text e-mail starts without the transfer-time check of StartMailJob. BeginRun runs
        // before textMail_ is set, and StartMailJob is not used because it would reset textMail_.
        BeginRun(mail_, false, kAttachTimedList, kAttachTimedList);
        textMail_ = std::move(textMails_.front());
        textMails_.pop_front();
        mailAutoStarted = true;
        return true;
    }
    return false;
}

// When the transfer time is over, every waiting detection is dropped in this one call, since each
// start is refused.
bool TransferJobs::StartCameraRun(JobState& job, std::deque<CameraDetection>& waiting) {
    while (!waiting.empty()) {
        CameraDetection detection = std::move(waiting.front());
        waiting.pop_front();
        const bool mail = &job == &mail_;
        detectionTrigger = true;
        (mail ? mailAutoStarted : ftpAutoStarted) = true;
        if (!(mail ? StartMailJob() : StartFtpJob())) {
            // Outside the time window the request is dropped, as the selected camera's is.
            detectionTrigger = false;
            (mail ? mailAutoStarted : ftpAutoStarted) = false;
            continue;
        }
        // Set after the start, because BeginRun clears the camera and its pictures.
        job.camera = std::move(detection.camera);
        job.cameraPictures.assign(detection.pictures.begin(), detection.pictures.end());
        return true;
    }
    return false;
}

// A camera that is already waiting gets the new pictures merged in (without repeats), so it is
// sent once. Otherwise, when the queue is full the oldest detection is dropped with a warning.
// Each requested kind, e-mail or upload, has its own queue.
void TransferJobs::RequestCameraDetection(const std::string& camera,
                                          const std::vector<std::string>& pictures, bool mail,
                                          bool ftp) {
    for (auto [wanted, waiting] :
         {std::pair{mail, &cameraMails_}, std::pair{ftp, &cameraUploads_}}) {
        if (!wanted) {
            continue;
        }
        auto same = std::find_if(waiting->begin(), waiting->end(),
                                 [&](const CameraDetection& d) { return d.camera == camera; });
        if (same != waiting->end()) {
            for (const std::string& picture : pictures) {
                if (std::find(same->pictures.begin(), same->pictures.end(), picture) ==
                    same->pictures.end()) {
                    same->pictures.push_back(picture);
                }
            }
            continue;
        }
        if (waiting->size() >= kMaxCameraDetections) {
            LogWarning(LogCategory::Net, "transfer for the detection at " +
                                             waiting->front().camera +
                                             " dropped: too many detections waiting");
            waiting->pop_front();
        }
        waiting->push_back({camera, pictures});
    }
}

// Drops the oldest waiting e-mail with a warning when the queue is full.
void TransferJobs::RequestTextMail(TextMail mail) {
    if (textMails_.size() >= kMaxTextMails) {
        LogWarning(LogCategory::Net, "e-mail \"" + textMails_.front().subject +
                                         "\" dropped: too many e-mails waiting");
        textMails_.pop_front();
    }
    textMails_.push_back(std::move(mail));
}

// At startup both timers only start. Later, at most one job is started per call, FTP first; when
// both are due, the e-mail is started on a later call. The timer restarts even when the job does
// not start, so a missed slot waits a full interval.
void TransferJobs::ScheduleJobs(bool startup) {
    if (startup) {
        ftpSchedule_.Start();
        mailSchedule_.Start();
        return;
    }
    const Settings& s = settings_;
    if (!s.ftp_every && !s.mail_every) {
        return;
    }
    if (s.tr_ftp_on && s.ftp_every &&
        ftpSchedule_.ElapsedSeconds(static_cast<uint32_t>(std::max(1, s.ftp_interval_s)))) {
        ftpSchedule_.Start();
        if (host_.TransferTimeActive() && !ftp_.running) {
            ftpAutoStarted = true;
            StartFtpJob();
        }
        return;
    }
    if (s.tr_mail_on && s.mail_every &&
        mailSchedule_.ElapsedSeconds(static_cast<uint32_t>(std::max(1, s.mail_interval_s)))) {
        mailSchedule_.Start();
        if (host_.TransferTimeActive() && !mail_.running) {
            mailAutoStarted = true;
            StartMailJob();
        }
    }
}

// On a running job this advances it once (or polls its awaited result) and returns its runOk.
// Otherwise false outside the transfer time; true once a new run is set up to take its first step
// on a later tick.
bool TransferJobs::StartFtpJob() {
    if (ftp_.running) {
        return RunJob(ftp_, &TransferJobs::StepFtp);
    }
    if (!host_.TransferTimeActive()) {
        return false;
    }
    BeginRun(ftp_, detectionTrigger, kFilesDetectionList, kFilesTimedList);
    search_.reset();
    return true;
}

bool TransferJobs::StartMailJob() {
    if (mail_.running) {
        return RunJob(mail_, &TransferJobs::StepMail);
    }
    if (!host_.TransferTimeActive()) {
        return false;
    }
    BeginRun(mail_, detectionTrigger, kAttachDetectionList, kAttachTimedList);
    // A run started here sends files; only StepJobs' text-mail branch keeps textMail_ set.
    textMail_.reset();
    return true;
}

void TransferJobs::StartPicModeJob() {
    picMode_->Start();
}

// For a camera detection the picture is taken from that camera only when take is set. Without a
// detection camera and with no selected camera nothing happens.
void TransferJobs::TakePictureForSending(const JobState& job, bool take, const std::string& path) {
    if (!job.camera.empty()) {
        // The detector's current frame is the selected camera's; this camera's own detection
        // pictures go along instead.
        if (take) {
            host_.TakeCameraPicture(job.camera, path);
        }
        return;
    }
    if (!host_.HasSelectedCamera()) {
        return;
    }
    if (take) {
        host_.TakePicture(path);
    } else {
        // The detector's current frame.
        host_.ConvertPicture("akt.bmp");
    }
}

void TransferJobs::BuildFolderPattern(bool detectionMode, bool mailJob) {
    const Settings& s = settings_;
    bool on = false;
    const std::string* folder = nullptr;
    const std::string* mask = nullptr;
    if (mailJob) {
        on = detectionMode ? s.md_mail_folder_on : s.mail_folder_on;
        folder = detectionMode ? &s.md_mail_folder : &s.mail_folder;
        mask = detectionMode ? &s.md_mail_folder_mask : &s.mail_folder_mask;
    } else {
        on = detectionMode ? s.md_ftp_folder_on : s.ftp_folder_on;
        folder = detectionMode ? &s.md_ftp_folder : &s.ftp_folder;
        mask = detectionMode ? &s.md_ftp_folder_mask : &s.ftp_folder_mask;
    }
    folderPattern_ = on ? *folder + *mask : std::string();
    // Closes any scan from an earlier pattern.
    search_.reset();
}

// first starts a new scan of the pattern's folder; false continues it. An empty string means no
// more matches, a folder that cannot be opened, or no scan; the scan is then freed, so later calls
// with false also return empty. Matches come in readdir's order.
std::string TransferJobs::MatchingFile(bool first) {
    if (first) {
        search_ = std::make_unique<FolderSearch>();
        const size_t sep = LastSeparator(folderPattern_);
        search_->folder = sep == std::string::npos ? "." : folderPattern_.substr(0, sep + 1);
        search_->mask = sep == std::string::npos ? folderPattern_ : folderPattern_.substr(sep + 1);
        search_->dir = ::opendir(search_->folder.c_str());
    }
    if (!search_ || !search_->dir) {
        search_.reset();
        return {};
    }
    while (const dirent* entry = ::readdir(search_->dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !MaskMatches(search_->mask, name)) {
            continue;
        }
        const std::string path = FolderMatchPath(folderPattern_, name);
        struct stat st {};
        // Names that match but cannot be stat'ed or are directories are skipped; stat follows
        // symbolic links.
        if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
            continue;
        }
        return path;
    }
    search_.reset();
    return {};
}

// The status window is hidden only while the detector runs or for a run started automatically; a
// run started by hand keeps it open.
void TransferJobs::EndStep(JobState& job, bool& autoStarted) {
    Status("Finish !");
    job.running = false;
    job.step = JobStep::Done;
    if (host_.DetectorRunning() || autoStarted) {
        autoStarted = false;
        HideStatus();
    }
}

// The dial-up steps shared by both jobs: announce, dial on the worker, check, and pause between
// attempts. Returns false for any other step, so the caller can report an unknown step.
bool TransferJobs::DialPhase(JobState& job, JobStep passedStep, const char* passedLine,
                             const std::function<void()>& onPassed) {
    const Settings& s = settings_;
    switch (job.step) {
        case JobStep::AnnounceDial:
            if (Dials(s.dial_before_send)) {
                Status("Attempt to connect no. " + std::to_string(job.attempt));
                Status("Dial Up ...");
            } else {
                SayWhenNoDialUp(s.dial_before_send);
            }
            job.step = JobStep::Dial;
            return true;
        case JobStep::Dial:
            // Set before Await, so the check follows once the dial result is in; without dialing,
            // the check passes on the next tick.
            job.step = JobStep::CheckDial;
            if (Dials(s.dial_before_send)) {
                Await<NetResult>(job, DialWithSettings(), [this](NetResult& r) {
                    if (!r.ok) {
                        SetTransferError(r.message);
                    }
                });
            }
            return true;
        case JobStep::CheckDial:
            // Passes when the link is up or no dialing was asked; "Connection OK" is shown only
            // for a real link.
            if (dialUp_.IsConnected() || !Dials(s.dial_before_send)) {
                if (dialUp_.IsConnected()) {
                    Status(passedLine);
                }
                job.step = passedStep;
                onPassed();
                return true;
            }
            Status(transferError_, LogLevel::Warning);
            // Example: with dial_attempts 3, attempts 1 and 2 each lead to a pause and the third
            // failure goes to HangUp with runOk false.
            if (job.attempt < s.dial_attempts) {
                job.pauseCount = 0;
                job.attempt++;
                job.pauseWatch.Clear();
                job.step = JobStep::DialPause;
                return true;
            }
            job.step = JobStep::HangUp;
            job.runOk = false;
            return true;
        case JobStep::DialPause: {
            // One countdown line per second, however often the steps come.
            if (!job.pauseWatch.ElapsedMs(1000)) {
                return true;
            }
            // Example: with dial_pause_s 3 the lines read 3, 2 and 1 second, and about a second
            // later the job announces the next attempt. Values below 1 count as 1.
            if (job.pauseCount >= std::max(1, s.dial_pause_s)) {
                job.step = JobStep::AnnounceDial;
                return true;
            }
            job.pauseWatch.Start();
            char line[64];
            std::snprintf(line, sizeof line, "%d sec. to wait ",
                          std::max(1, s.dial_pause_s) - job.pauseCount);
            Status(line);
            job.pauseCount++;
            return true;
        }
        default:
            return false;
    }
}

namespace {

// The FTP job's status lines.
constexpr FtpSequence::Wording kFtpJobWording{"Logon OK ...",
                                              "Try ...",
                                              "Change Directory ...",
                                              "Change Directory OK ...",
                                              "Logout from FTP Server ...",
                                              LogLevel::Info};

}  // namespace

void TransferJobs::UploadOne(JobState& job, JobStep nextWhenMore, UploadSource source) {
    // Copied now, because currentFile_ changes before the callback runs.
    const std::string path = currentFile_;
    // A detection's own pictures are its record here too: they are never deleted for it.
    const bool mayDelete = settings_.tr_delete_after_send && source != UploadSource::Camera;
    // Taken before the file is read: a file that grows or is replaced while it goes up is
    // kept for the next run.
    const std::optional<FileStamp> before = StampOfFile(path);
    // ok only decides the deletion here; the callback then chooses the next step by source.
    ftpSequence_.Upload(
        job, path, kFtpJobWording,
        [this, &job, path, before, nextWhenMore, source, mayDelete](bool ok) {
            if (ok && mayDelete) {
                if (before && FileUnchanged(path, *before)) {
                    std::remove(path.c_str());
                } else {
                    Status("Changed while sent, kept: " + path);
                }
            }
            if (source == UploadSource::List) {
                // At zero the list is done; "Finished" is shown only when no camera pictures and
                // no folder files follow.
                --remaining_;
                if (remaining_ > 0) {
                    job.step = nextWhenMore;
                    return;
                }
                job.step = JobStep::UploadCameraPicture;
                if (folderPattern_.empty() && ExistingPictures(job.cameraPictures).empty()) {
                    Status("Uploading Files Finished ...");
                }
                return;
            }
            if (source == UploadSource::Camera) {
                job.step = nextWhenMore;
                return;
            }
            // Fetches the next folder match; none left means log off.
            currentFile_ = MatchingFile(false);
            if (currentFile_.empty()) {
                Status("Uploading Files Finished ...");
                job.step = JobStep::LogOff;
            } else {
                job.step = nextWhenMore;
            }
        });
}

// Without dialing or without a link the run ends at once. A failed hang-up marks the run failed,
// but the run still ends.
void TransferJobs::HangUpStep(JobState& job, const char* okLine, bool& autoStarted) {
    if (!settings_.dial_before_send || !dialUp_.IsConnected()) {
        EndStep(job, autoStarted);
        return;
    }
    Status("Hang up ...");
    Await<NetResult>(job, HangUpLink(), [this, &job, okLine, &autoStarted](NetResult& r) {
        if (r.ok) {
            Status(okLine);
        } else {
            SetTransferError(r.message);
            Status(transferError_, LogLevel::Warning);
            job.runOk = false;
        }
        EndStep(job, autoStarted);
    });
}

// Order: Start, the dial phase, LogOn, ChooseDirectory, ChangeDirectory when announced, OpenList,
// the listed files, the camera pictures, the folder files, LogOff, HangUp. Each case sets the next
// step for a later tick or leaves it to a callback.
bool TransferJobs::StepFtp() {
    JobState& job = ftp_;
    const Settings& s = settings_;
    switch (job.step) {
        case JobStep::Start: {
            ShowStatusForRun();
            const bool take = job.detectionMode ? s.md_ftp_take_pic : s.ftp_take_pic;
            if (take) {
                Status("Taking Picture ...");
            }
            TakePictureForSending(job, take,
                                  job.detectionMode ? s.md_ftp_pic_file : s.ftp_pic_file);
            BuildFolderPattern(job.detectionMode, false);
            // The mode is already in job.detectionMode; clearing the trigger keeps the next
            // automatic start from counting as a detection.
            detectionTrigger = false;
            job.attempt = 1;
            job.step = JobStep::AnnounceDial;
            return true;
        }
        case JobStep::LogOn:
            // An outcome other than LoggedOn or Failed leaves the step at LogOn, so LogOn is
            // called again on the next tick.
            ftpSequence_.LogOn(job, kFtpJobWording, [&job](FtpSequence::LogOnOutcome outcome) {
                if (outcome == FtpSequence::LogOnOutcome::LoggedOn) {
                    job.step = JobStep::ChooseDirectory;
                } else if (outcome == FtpSequence::LogOnOutcome::Failed) {
                    job.step = JobStep::HangUp;
                }
            });
            return true;
        case JobStep::ChooseDirectory:
            job.step = ftpSequence_.AnnounceChangeDirectory(kFtpJobWording)
                           ? JobStep::ChangeDirectory
                           : JobStep::OpenList;
            return true;
        case JobStep::ChangeDirectory:
            ftpSequence_.ChangeDirectory(job, kFtpJobWording, [&job](bool ok) {
                job.step = ok ? JobStep::OpenList : JobStep::HangUp;
            });
            return true;
        case JobStep::OpenList:
            Status("Uploading Files ...");
            cameraPicturesSent_ = false;
            // remaining_ is 16 bits, so the count is clamped: a list of 40000 entries counts as
            // 32767 here.
            remaining_ = static_cast<int16_t>(std::min(OpenListFile(job.listFile), 32767));
            if (remaining_ > 0) {
                job.step = JobStep::UploadListed;
            } else {
                job.step = JobStep::UploadCameraPicture;
                if (folderPattern_.empty() && ExistingPictures(job.cameraPictures).empty()) {
                    Status("No Files to Transfer ...");
                }
            }
            return true;
        case JobStep::UploadListed:
            currentFile_ = NextListEntry();
            UploadOne(job, JobStep::UploadListed, UploadSource::List);
            return true;
        case JobStep::UploadCameraPicture:
            // The detection's own pictures (and their JPEG and GIF copies) that exist.
            if (const std::vector<std::string> left = ExistingPictures(job.cameraPictures);
                !left.empty()) {
                job.cameraPictures.assign(left.begin() + 1, left.end());
                currentFile_ = left.front();
                cameraPicturesSent_ = true;
                UploadOne(job, JobStep::UploadCameraPicture, UploadSource::Camera);
                return true;
            }
            job.cameraPictures.clear();
            job.step = JobStep::FirstFolderFile;
            // std::exchange shows the line once after the camera pictures and clears the flag for
            // the next run.
            if (folderPattern_.empty() && std::exchange(cameraPicturesSent_, false)) {
                Status("Uploading Files Finished ...");
            }
            return true;
        case JobStep::FirstFolderFile:
            if (folderPattern_.empty()) {
                job.step = JobStep::LogOff;
                return true;
            }
            currentFile_ = MatchingFile(true);
            if (currentFile_.empty()) {
                Status("Can't find selected Directory or Files !");
                Status("Uploading Files Finished ...");
                job.step = JobStep::LogOff;
            } else {
                job.step = JobStep::UploadFolderFile;
            }
            return true;
        case JobStep::UploadFolderFile:
            UploadOne(job, JobStep::UploadFolderFile, UploadSource::Folder);
            return true;
        case JobStep::LogOff:
            ftpSequence_.LogOff(kFtpJobWording);
            job.step = JobStep::HangUp;
            return true;
        case JobStep::HangUp:
            HangUpStep(job, "Hang up OK ...", ftpAutoStarted);
            return true;
        default:
            break;
    }
    // The dial phase handles the steps not matched above; once it passes, the log-on gets three
    // tries.
    if (DialPhase(job, JobStep::LogOn, "Connection OK ...", [this, &job] {
            Status("Logon to FTP Server ...");
            job.tries = 3;
        })) {
        return job.runOk;
    }
    // The job stops without logging off or hanging up.
    LogWarning(LogCategory::Net,
               "FTP job at unknown step " + std::to_string(static_cast<int>(job.step)));
    job.running = false;
    return false;
}

// Order: Start, with an AVI clip recorded and waited for when asked, TakePicture, the dial phase,
// AnnounceSend, Send, RetryPause after a failed connection, HangUp. A text e-mail goes from Start
// straight to dialing.
bool TransferJobs::StepMail() {
    JobState& job = mail_;
    const Settings& s = settings_;
    switch (job.step) {
        case JobStep::Start: {
            job.tries = 3;
            ShowStatusForRun();
            if (textMail_) {
                // A text e-mail carries no folder files.
                folderPattern_.clear();
                job.attempt = 1;
                job.step = JobStep::AnnounceDial;
                return true;
            }
            const bool avi = job.detectionMode ? s.md_mail_avi : s.mail_avi;
            if (!avi) {
                job.step = JobStep::TakePicture;
                return true;
            }
            Status("Recording AVI ...");
            aviWatch_.Start();
            aviSeconds_ = std::max(1, job.detectionMode ? s.md_mail_avi_s : s.mail_avi_s);
            // With no camera at all nothing is recorded, but the wait below still runs.
            if (!job.camera.empty() || host_.HasSelectedCamera()) {
                const std::string& file = job.detectionMode ? s.md_mail_avi_file : s.mail_avi_file;
                std::remove(file.c_str());
                if (job.camera.empty()) {
                    host_.StartRecordingFor(file, aviSeconds_);
                } else {
                    host_.RecordCameraFor(job.camera, file, aviSeconds_);
                }
            }
            job.step = JobStep::WaitForClip;
            return true;
        }
        case JobStep::WaitForClip:
            // Two seconds beyond the clip's length: 10 s wait 12000 ms.
            if (aviWatch_.ElapsedMs(static_cast<uint32_t>(aviSeconds_ + 2) * 1000u)) {
                job.step = JobStep::TakePicture;
            }
            return true;
        case JobStep::TakePicture: {
            const bool take = job.detectionMode ? s.md_mail_take_pic : s.mail_take_pic;
            if (take) {
                Status("Taking Picture ...");
            }
            TakePictureForSending(job, take,
                                  job.detectionMode ? s.md_mail_pic_file : s.mail_pic_file);
            job.attempt = 1;
            BuildFolderPattern(job.detectionMode, true);
            detectionTrigger = false;
            job.step = JobStep::AnnounceDial;
            return true;
        }
        case JobStep::AnnounceSend:
            Status("Sending Email ...");
            job.step = JobStep::Send;
            return true;
        case JobStep::Send:
            SendMailStep();
            return true;
        case JobStep::RetryPause:
            if (retryWatch_.ElapsedMs(500)) {
                job.step = JobStep::Send;
            }
            return true;
        case JobStep::HangUp:
            HangUpStep(job, "Hang up OK !", mailAutoStarted);
            return true;
        default:
            break;
    }
    if (DialPhase(job, JobStep::AnnounceSend, "Connection OK ...", [] {})) {
        return job.runOk;
    }
    LogWarning(LogCategory::Net,
               "e-mail job at unknown step " + std::to_string(static_cast<int>(job.step)));
    job.running = false;
    return false;
}

namespace {

// Deletes the listed files that went out whole and are unchanged since they were read; the
// lines say which were kept and why.
std::vector<std::string> DeleteSentAttachments(
    const std::vector<std::string>& listed,
    const std::vector<CSmtp::AttachmentOutcome>& attachments) {
    // A path attached more than once is deleted only when every copy went out whole and unchanged.
    // Paths without an outcome are skipped.
    std::vector<std::string> lines;
    for (const std::string& path : listed) {
        int found = 0;
        bool whole = true;
        bool unchanged = true;
        for (const CSmtp::AttachmentOutcome& a : attachments) {
            if (a.path == path) {
                ++found;
                whole = whole && a.sentWhole;
                unchanged = unchanged && a.sentWhole && FileUnchanged(path, a.stamp);
            }
        }
        if (found == 0 || !whole) {
            continue;  // its line says why already
        }
        if (!unchanged) {
            lines.push_back("Kept, changed while it was sent: " + path);
        } else if (std::remove(path.c_str()) != 0) {
            LogWarning(LogCategory::Net, "cannot delete the sent file " + path);
        }
    }
    return lines;
}

}  // namespace

// Only the list file's entries end up in listed and may be deleted after sending; the camera
// pictures and the folder files are attached but never deleted here.
void TransferJobs::SendMailStep() {
    JobState& job = mail_;
    const Settings& s = settings_;
    std::vector<std::string> to;
    std::string why;
    // A list that cannot be read or is empty ends the run at HangUp.
    if (!ReadListFile(kMailToList, to, &why) || to.empty()) {
        // Nothing is sent and nothing is written; the reason goes to the log.
        LogWarning(LogCategory::Net, "e-mail job: no recipient" + (why.empty() ? "" : ": " + why));
        job.step = JobStep::HangUp;
        return;
    }
    CMailMessage message = MailFromSettings(s, to);
    std::vector<std::string> listed;
    std::string what = "e-mail";
    if (textMail_) {
        message.subject = textMail_->subject;
        message.bodies = {CMailBody(textMail_->body, "text/plain", "", kEncodingAuto)};
        what += ": " + textMail_->subject;
    } else {
        ReadListFile(job.listFile, listed);
    }
    for (const std::string& path : listed) {
        message.AddAttachment(CMailAttachment(path, "", 0, "", "", kEncodingAuto));
        Status("Attach File: " + path);
    }
    if (!job.camera.empty()) {
        // Example: subject "Alarm" and camera "door" give "Alarm - door".
        message.subject += (message.subject.empty() ? "" : " - ") + job.camera;
        what += ": " + job.camera;
        for (const std::string& path : ExistingPictures(job.cameraPictures)) {
            message.AddAttachment(CMailAttachment(path, "", 0, "", "", kEncodingAuto));
            Status("Attach File: " + path);
        }
    }
    if (!folderPattern_.empty()) {
        for (std::string path = MatchingFile(true); !path.empty(); path = MatchingFile(false)) {
            Status("Attach File: " + path);
            message.AddAttachment(CMailAttachment(path, "", 0, "", "", kEncodingAuto));
        }
    }
    Status("Try to connect ...");

    struct MailResult {
        bool connected = false;
        int result = -1;
        std::string message;
        std::vector<std::string> sentLines;
        bool allAccepted = false;
        std::vector<CSmtp::AttachmentOutcome> attachments;
        std::string host;
        TlsOutcome tls;
    };
    // Everything the worker needs is copied or moved in, so the worker reads neither settings_ nor
    // the job.
    auto work = [message = std::move(message), server = s.mail_smtp_server, auth = s.mail_auth,
                 user = s.mail_user, password = s.mail_password, timeout = timeouts_.netTimeoutMs,
                 mail = ReadMailExtra(), abandoned = mailAbandoned_]() mutable {
        if (*abandoned) {
            return MailResult{};  // queued behind an operation abandoned at exit
        }
        AbandonableSmtp smtp(abandoned);
        if (auth) {
            smtp.userName = user;
            smtp.password = password;
        }
        // 2500 ms gives 2 s, and anything under 1000 ms gives 1 s.
        smtp.timeoutSeconds = std::max(1, timeout / 1000);
        smtp.timeoutMs = timeout;
        ApplyMailSecurity(mail, smtp);
        std::string host;
        SplitSmtpServer(server, host, smtp.port);
        MailResult r;
        r.host = host;
        r.connected = smtp.Connect(host);
        r.tls = smtp.LastTlsOutcome();
        if (r.connected) {
            r.result = smtp.SendMessage(message);
            if (r.result == 0) {
                r.sentLines = MailSentLines(smtp);
                r.allAccepted = AllRecipientsAccepted(smtp);
                r.attachments = smtp.Attachments();
            }
            smtp.Close();
        }
        r.message = smtp.Message();
        return r;
    };
    // Once connected, the run ends at HangUp whatever the send gave; only a failed connection is
    // tried again.
    Await<MailResult>(job, std::move(work), [this, &job, listed, what](MailResult& r) {
        if (r.connected) {
            Status("Connection OK !");
            if (r.result == 0) {
                for (const std::string& line : r.sentLines) {
                    Status(line);
                }
                if (settings_.tr_delete_after_send) {
                    // A recipient that refused it will want the files another time.
                    if (!r.allAccepted) {
                        Status("Attachments kept: not every recipient accepted the message");
                    } else {
                        for (const std::string& line :
                             DeleteSentAttachments(listed, r.attachments)) {
                            Status(line);
                        }
                    }
                }
            } else {
                Status("Email Sending Error !");
                LogWarning(LogCategory::Net, "e-mail not sent: " + r.message);
            }
            host_.ReportTransfer(
                {TransferDone::Kind::Mail, what, r.result == 0, r.result == 0 ? "" : r.message});
            job.step = JobStep::HangUp;
            return;
        }
        LogWarning(LogCategory::Net, "e-mail server: " + r.message);
        // The "mail" section names where the fingerprint line goes; RefusalEvent returns false
        // when the failure was no certificate refusal.
        if (CertificateRefused refused; RefusalEvent("mail", r.host, r.tls, refused)) {
            host_.ReportCertificateRefused(refused);
        }
        // tries starts at 3 in Start: three connections in all, with 500 ms pauses between them.
        if (--job.tries > 0) {
            retryWatch_.Start();
            job.step = JobStep::RetryPause;
            return;
        }
        Status("Connection Error !");
        host_.ReportTransfer({TransferDone::Kind::Mail, what, false, r.message});
        job.step = JobStep::HangUp;
    });
}

// Each job is stopped only when its kind is on in the settings. Dropping waiting means the
// worker's result is never applied; the step is left as it is and BeginRun resets it on the next
// run.
void TransferJobs::StopJobs() {
    const Settings& s = settings_;
    if (s.tr_ppm_on && picMode_->Running()) {
        picMode_->Stop();
    }
    if (s.tr_mail_on && mail_.running) {
        // An e-mail on its way is not cut: its exchange ends on the worker, unseen.
        mail_.running = false;
        mail_.waiting = nullptr;
        if (s.dial_before_send && dialUp_.IsConnected()) {
            Status("Hang up !");
            PostHangUp();
        }
        HideStatus();
        if (host_.DetectorRunning() || mailAutoStarted) {
            mailAutoStarted = false;
        }
    }
    if (s.tr_ftp_on && ftp_.running) {
        ftp_.running = false;
        // Tells the FTP sequence whether an operation of its own was on the worker.
        const bool inFlight = static_cast<bool>(ftp_.waiting);
        ftp_.waiting = nullptr;
        ftpSequence_.Stop(inFlight);
        if (s.dial_before_send && dialUp_.IsConnected()) {
            Status("Hang up !");
            PostHangUp();
        }
        HideStatus();
        if (host_.DetectorRunning() || ftpAutoStarted) {
            ftpAutoStarted = false;
        }
    }
}

// Hangs up whenever a link is up, even when dialing was not asked for, and leaves the status
// window open.
void TransferJobs::StopFtpJob() {
    if (!ftp_.running) {
        return;
    }
    ftp_.running = false;
    const bool inFlight = static_cast<bool>(ftp_.waiting);
    ftp_.waiting = nullptr;
    Status("Transfer stopped !!");
    ftpSequence_.Stop(inFlight);
    if (dialUp_.IsConnected()) {
        Status("Hang up !");
        PostHangUp();
    }
    Status("Finish !");
}

}  // namespace vigilaro
