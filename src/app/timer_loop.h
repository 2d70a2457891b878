#pragma once
// One tick of the main timer (every 100 ms, on the main thread). The order is fixed: finish
// startup once, keys, the recording time, file-transfer jobs, timed transfers, one detector step,
// then the network cameras. The main window implements the host; tests drive it with a fake.

#include <string>

namespace vigilaro {

class TimerLoopHost {
public:
    virtual ~TimerLoopHost() = default;

    // First tick only: the rest of startup and the startup options.
    virtual void CompleteStartup() = 0;

    // Keys, as the tick polls them.
    virtual bool EscDown() = 0;
    virtual bool ShiftAndCtrlDown() = 0;

    // Main window.
    virtual bool MainHidden() const = 0;
    virtual void HideMainWindow() = 0;

    // Cameras (filled in by the camera code; without cameras there is no selected camera).
    virtual bool HasSelectedCamera() const { return false; }
    virtual bool LeaveFullScreen() { return false; }
    virtual void ShowUnselectedPreviews() {}
    virtual bool PreviewCaptionShown() const { return false; }
    virtual void ShowTitle(const std::string& /*title*/) {}
    virtual void TickIpCameras() {}

    // Recording started with Start AVI Record, and its running time "hh:mm:ss".
    virtual bool AviRecording() const { return false; }
    virtual std::string RecordingTime() const { return {}; }

    // Motion detector.
    virtual bool DetectorRunning() const { return false; }
    virtual bool DetectorAviRecordingPhase() const { return false; }
    virtual void DetectionStep() {}

    // File transfer: true while a job is in progress or was just started.
    virtual bool StepJobs() { return false; }
    virtual bool TransferOn() const { return false; }
    virtual void ScheduleJobs(bool /*atStartup*/) {}
};

class TimerLoop {
public:
    void OnTimer(TimerLoopHost& host);
    bool StartupDone() const { return startupDone_; }

private:
    bool startupDone_ = false;
};

}  // namespace vigilaro
