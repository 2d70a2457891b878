/*
 * Each FakeHost::Tick runs TimerLoop::OnTimer once and returns, in order, the host steps that tick
 * called, so every test checks both which steps ran and their order. The host's flags are set
 * between ticks, and TimerLoop's own state, such as whether startup has finished, carries over
 * from one tick to the next.
 */
#include "app/timer_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vigilaro {
namespace {

// Records which steps one tick ran, in order.
class FakeHost : public TimerLoopHost {
public:
    // Expected only on the first tick; after it StartupDone() is true and "startup" no longer
    // appears.
    void CompleteStartup() override { calls.push_back("startup"); }
    bool EscDown() override { return esc; }
    bool ShiftAndCtrlDown() override { return shiftCtrl; }
    bool MainHidden() const override { return hidden; }
    void HideMainWindow() override {
        calls.push_back("hide");
        hidden = true;
    }
    bool HasSelectedCamera() const override { return camera; }
    // Returns whether the window was full screen and clears it. With a camera, the first Esc tick
    // gets true and does not hide; the next Esc tick gets false and hides.
    bool LeaveFullScreen() override {
        calls.push_back("leaveFullScreen");
        const bool was = fullScreen;
        fullScreen = false;
        return was;
    }
    void ShowUnselectedPreviews() override { calls.push_back("showUnselected"); }
    bool PreviewCaptionShown() const override { return caption; }
    void ShowTitle(const std::string& title) override { calls.push_back("title " + title); }
    void TickIpCameras() override { calls.push_back("ipcams"); }
    bool AviRecording() const override { return recording; }
    std::string RecordingTime() const override { return "00:00:05"; }
    bool DetectorRunning() const override { return detector; }
    bool DetectorAviRecordingPhase() const override { return detectorRecording; }
    void DetectionStep() override { calls.push_back("detect"); }
    bool StepJobs() override {
        calls.push_back("jobs");
        return jobBusy;
    }
    bool TransferOn() const override { return transferOn; }
    // "schedule!" would mark atStartup true; the first tick's expected "schedule" shows startup
    // scheduling with false here.
    void ScheduleJobs(bool atStartup) override {
        calls.push_back(atStartup ? "schedule!" : "schedule");
    }

    // Clearing first keeps the returned list to this tick's steps alone.
    std::vector<std::string> Tick() {
        calls.clear();
        loop.OnTimer(*this);
        return calls;
    }

    TimerLoop loop;
    std::vector<std::string> calls;
    // Defaults: visible main window, no camera, not full screen; tests flip these between ticks.
    bool esc = false, shiftCtrl = false, hidden = false, camera = false, fullScreen = false;
    bool caption = true, recording = false, detector = false, detectorRecording = false;
    bool jobBusy = false, transferOn = false;
};

using Calls = std::vector<std::string>;

TEST(TimerLoop, FirstTickCompletesStartupThenRunsInOrder) {
    FakeHost h;
    h.detector = true;
    h.transferOn = true;
    // With detector and transfer on, a tick runs jobs, schedule, detect and ipcams in that order,
    // after startup on the first tick.
    EXPECT_EQ(h.Tick(), (Calls{"startup", "jobs", "schedule", "detect", "ipcams"}));
    EXPECT_EQ(h.Tick(), (Calls{"jobs", "schedule", "detect", "ipcams"}));
    EXPECT_TRUE(h.loop.StartupDone());
}

TEST(TimerLoop, EscLeavesFullScreenBeforeHidingTheMainWindow) {
    FakeHost h;
    h.Tick();
    h.esc = true;
    h.camera = true;
    h.fullScreen = true;
    EXPECT_EQ(h.Tick(), (Calls{"leaveFullScreen", "jobs", "ipcams"}));
    EXPECT_FALSE(h.hidden);
    EXPECT_EQ(h.Tick(), (Calls{"leaveFullScreen", "hide", "jobs", "ipcams"}));
    EXPECT_TRUE(h.hidden);
    // Already hidden: nothing more.
    EXPECT_EQ(h.Tick(), (Calls{"leaveFullScreen", "jobs", "ipcams"}));

    // Without a camera Esc hides at once; Shift+Ctrl is not looked at while Esc is down.
    FakeHost n;
    n.Tick();
    n.esc = true;
    n.shiftCtrl = true;
    // Esc without a camera hides at once, with no leaveFullScreen step, and Shift+Ctrl is ignored.
    EXPECT_EQ(n.Tick(), (Calls{"hide", "jobs", "ipcams"}));
    n.esc = false;
    EXPECT_EQ(n.Tick(), (Calls{"showUnselected", "jobs", "ipcams"}));
}

TEST(TimerLoop, RecordingShowsItsTimeAndHoldsTransfers) {
    FakeHost h;
    h.Tick();
    h.recording = true;
    h.camera = true;
    h.transferOn = true;
    // While recording with the caption shown, the title is "Record: " plus RecordingTime(), and
    // neither jobs nor schedule run.
    EXPECT_EQ(h.Tick(), (Calls{"title Record: 00:00:05", "ipcams"}));
    h.caption = false;
    EXPECT_EQ(h.Tick(), (Calls{"ipcams"}));
    // With the detector running the title shows only while the detector's clip records.
    h.caption = true;
    h.detector = true;
    // The detector is running but its clip is not recording, so no title appears.
    EXPECT_EQ(h.Tick(), (Calls{"detect", "ipcams"}));
    h.detectorRecording = true;
    EXPECT_EQ(h.Tick(), (Calls{"title Record: 00:00:05", "detect", "ipcams"}));
}

TEST(TimerLoop, JobInProgressStopsDetectionAndScheduling) {
    FakeHost h;
    h.Tick();
    h.detector = true;
    h.transferOn = true;
    h.jobBusy = true;
    // StepJobs returning true skips schedule and detect; ipcams still runs.
    EXPECT_EQ(h.Tick(), (Calls{"jobs", "ipcams"}));
    h.jobBusy = false;
    EXPECT_EQ(h.Tick(), (Calls{"jobs", "schedule", "detect", "ipcams"}));
}

}  // namespace
}  // namespace vigilaro
