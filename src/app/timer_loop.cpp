/*
 * Runs one tick against the host. startupDone_ is the only state kept between ticks: it makes
 * CompleteStartup run on the first tick only.
 */
#include "app/timer_loop.h"

namespace vigilaro {

void TimerLoop::OnTimer(TimerLoopHost& host) {
    if (!startupDone_) {
        startupDone_ = true;
        host.CompleteStartup();
    }

    if (host.EscDown()) {
        // Esc first leaves full screen; only when there was nothing to leave does it hide the
        // main window.
        const bool leftFullScreen = host.HasSelectedCamera() && host.LeaveFullScreen();
        if (!leftFullScreen && !host.MainHidden()) {
            host.HideMainWindow();
        }
    } else if (host.ShiftAndCtrlDown()) {
        host.ShowUnselectedPreviews();
    }

    bool jobInProgress = false;
    if (host.AviRecording()) {
        if (host.HasSelectedCamera() && host.PreviewCaptionShown() &&
            (!host.DetectorRunning() || host.DetectorAviRecordingPhase())) {
            host.ShowTitle("Record: " + host.RecordingTime());
        }
    } else {
        jobInProgress = host.StepJobs();
    }

    // A job that is busy skips both the timed schedule and the detector step for this tick. While
    // a clip records, jobInProgress stays false, so the detector still steps.
    if (!jobInProgress) {
        if (!host.AviRecording() && host.TransferOn()) {
            host.ScheduleJobs(false);
        }
        if (host.DetectorRunning()) {
            host.DetectionStep();
        }
    }

    host.TickIpCameras();
}

}  // namespace vigilaro
