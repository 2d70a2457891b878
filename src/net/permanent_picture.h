#pragma once
// The permanent picture mode: pictures taken in a loop into one file (for a web server on the
// network), each optionally uploaded as GIF and/or JPG to the FTP server, in cycles that stop
// after a set time and begin again after a pause. The third transfer job, with priority over
// the other two and over the detector while it runs. Its steps are mapped beside JobStep; its
// FTP session is the FTP job's FtpSequence. Its network and dial operations run on the jobs'
// worker like theirs; main thread otherwise.

#include <cstdint>
#include <string>

#include "net/transfer_jobs.h"

namespace vigilaro {

class PermanentPictureJob {
public:
    explicit PermanentPictureJob(TransferJobs& jobs) : jobs_(jobs) {}

    // Starts inside the transfer time window with a camera selected; performs step 0 at once.
    void Start();
    // One step (or the rest of one waiting for the worker); false after a failure.
    bool Step();
    // Part of switching the file transfer off.
    void Stop();

    bool Running() const { return job_.running; }
    JobStep CurrentStep() const { return job_.step; }

private:
    bool Uploading() const;
    bool DoStep();
    void TakeAndMaybeUpload();
    void UploadCopies(int index);

    TransferJobs& jobs_;
    JobState job_;
    int64_t stopTime_ = 0;
    int64_t restartTime_ = 0;
    int64_t nextPictureTime_ = 0;
    // After pictures that could not be written (a full disk): how many in a row, and when the
    // next try comes. Nothing is uploaded meanwhile, as the file on disk is an old picture.
    int pictureFailures_ = 0;
    int64_t retryPictureTime_ = 0;
};

}  // namespace vigilaro
