// The controller runs the timer's work without a window: a fake view stands in for it.

#include "app/program_controller.h"
#include "picture/avi_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/stopwatch.h"
#include "motion/person_filter.h"
#include "motion/relevant_mask.h"
#include "platform/sound_player.h"
#include "settings/list_file.h"
#include "support/temp_dir.h"
#include "video/test_capture.h"
#include "video/vg_camera.h"

namespace vigilaro {
namespace {

using test::TempDir;

// Stands in for the main window. Each override either returns an answer the test set beforehand or
// appends to a log (calls, messages, questions, moved), and the tests compare those logs with what
// the controller should have asked for.
class FakeView : public ControllerView {
public:
    // std::exchange returns the pending press and clears it, so one press set by a test is seen by
    // one tick only; the tick after it reads false.
    bool EscDown() override { return std::exchange(esc, false); }
    // Always answers false, so no test reaches the controller's Shift+Ctrl branch through this
    // view.
    bool ShiftAndCtrlDown() override { return false; }
    void LeaveStartupTopmost() override { calls.push_back("leaveTopmost"); }
    // Logs "hide" and reports whether hiding worked; with canHide false the controller must leave
    // its hidden flags alone, as the Esc test checks.
    bool HideMainWindow() override {
        calls.push_back("hide");
        return canHide;
    }
    void ShowMainWindow() override { calls.push_back("show"); }
    // SaveNow reads the window's place from here; the save test moves it by replacing rect.
    WindowRect MainWindowRect() const override { return rect; }
    // Every placement the controller asks for is kept in order, so the startup test can check that
    // exactly one move happened.
    void MoveMainWindow(const WindowRect& r) override { moved.push_back(r); }
    void StartupCompleted() override { calls.push_back("startupCompleted"); }
    // Caption first, then one space, then the text; tests compare the joined string, so an empty
    // caption still leaves the leading space.
    void ShowMessage(const std::string& text, const std::string& caption) override {
        messages.push_back(caption + " " + text);
    }
    // The caption is ignored; only the question text is kept, and every question gets the same
    // scripted answer.
    bool AskYesNo(const std::string& text, const std::string&) override {
        questions.push_back(text);
        return answerYes;
    }
    // Stands for the area window: it logs "areas", then lets the test paint a mask while the
    // window is "open", before the controller looks for areas again.
    void ShowAreaSelection() override {
        calls.push_back("areas");
        if (paintAreas) {
            paintAreas();
        }
    }

    // One press, cleared when the controller reads it; see EscDown.
    bool esc = false;
    bool answerYes = false;
    // Left empty, the area window closes without painting anything.
    std::function<void()> paintAreas;
    std::vector<std::string> questions;
    // True by default, so hiding works unless a test says otherwise.
    bool canHide = true;
    // The save test shows the first value stored as view_main_left and the fourth as
    // view_main_bottom.
    WindowRect rect{10, 20, 470, 320};
    std::vector<WindowRect> moved;
    // Names of the view calls in the order they came; tests compare the whole vector, so an extra
    // or reordered call fails them.
    std::vector<std::string> calls;
    std::vector<std::string> messages;
};

// Each test gets two fresh temporary folders and a fresh FakeView.
class ProgramControllerTest : public ::testing::Test {
protected:
    // Points XDG_CONFIG_HOME at the keys folder, so anything the program places under the user's
    // config directory lands in a temporary folder and not in the real one.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", keys.Path().c_str(), 1);
        // The tests name files relatively (test001.avi, prot.txt, ipcam.dat) and expect them
        // inside work, and the controller is handed work.Path() as its start folder.
        work.Enter();
    }
    TempDir keys, work;
    FakeView view;
};

// Settings saved before the controller exists are not read when it is constructed but on its first
// tick, which also applies the startup options once.
TEST_F(ProgramControllerTest, FirstTickLoadsTheSettingsAndAppliesTheStartupOptions) {
    Settings stored;
    stored.avi_fps = 25;
    stored.start_transfer = true;
    stored.tr_ftp_on = true;
    stored.start_last_position = true;
    stored.view_main_left = 40;
    stored.view_main_top = 50;
    SettingsHost host;
    // Written into work under the controller's own file name, so the first tick finds it there.
    ASSERT_TRUE(SaveSettings(stored, host, kSettingsFileName));
    // The extra settings are a separate TOML file; its [mqtt] port must reach extraSettings() on
    // the same tick.
    test::WriteFile(kExtraSettingsFileName, "[mqtt]\nport = 1884\n");

    ProgramController controller(view, work.Path());
    Settings& settings = controller.settings();
    ProgramState& state = controller.state();
    // The stored file says tr_ftp_on is true, so false here shows the record has not been loaded
    // yet.
    EXPECT_FALSE(settings.tr_ftp_on);  // construction values
    // Before the first tick SaveNow returns false, so a controller that never loaded cannot
    // overwrite a stored file with construction values.
    EXPECT_FALSE(controller.SaveNow("early.dat"));
    EXPECT_FALSE(std::filesystem::exists("early.dat"));  // nothing loaded, nothing to save

    // The startup tick loads both files, switches the transfer on, records the start folder, moves
    // the window and tells the view, in that order of view calls.
    controller.OnTimer();
    EXPECT_TRUE(controller.StartupDone());
    EXPECT_EQ(settings.avi_fps, 25);
    EXPECT_EQ(controller.extraSettings().mqtt.port, 1884);
    EXPECT_TRUE(state.transferOn);  // start_transfer with a transfer switched on
    // The start folder is the folder handed to the constructor.
    EXPECT_EQ(state.startFolder, work.Path());
    // start_last_position puts the window at the stored left 40, in one single move.
    ASSERT_EQ(view.moved.size(), 1u);
    EXPECT_EQ(view.moved[0].left, 40);
    // Leaving topmost comes before the startup-completed signal, and no hide or show happens
    // because start_hidden is off.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"leaveTopmost", "startupCompleted"}));

    controller.OnTimer();  // startup runs once
    // Still two calls: a second tick repeats no part of the startup.
    EXPECT_EQ(view.calls.size(), 2u);
}

// Esc hides the window only when the view reports that hiding worked; a second Esc while hidden
// does nothing, and ToggleMainWindow brings the window back.
TEST_F(ProgramControllerTest, EscHidesTheWindowOnlyWhereItCanComeBack) {
    ProgramController controller(view, work.Path());
    Settings& settings = controller.settings();
    ProgramState& state = controller.state();
    // Startup tick first; Esc is only looked at on later ticks.
    controller.OnTimer();

    // The view refuses to hide, so the pressed Esc must leave mainHidden false.
    view.canHide = false;
    view.esc = true;
    controller.OnTimer();
    EXPECT_FALSE(state.mainHidden);

    // This time hiding works: both the running state and the stored settings flag turn on, so a
    // later save keeps the window hidden.
    view.canHide = true;
    view.esc = true;
    controller.OnTimer();
    EXPECT_TRUE(state.mainHidden);
    EXPECT_TRUE(settings.view_main_hidden);

    view.esc = true;  // hidden already: nothing more to do
    view.calls.clear();
    controller.OnTimer();
    // No "hide" is logged, so the controller does not ask a hidden window to hide again.
    EXPECT_TRUE(view.calls.empty());

    // Toggling from hidden shows the window and clears both flags, with a single "show" call.
    controller.ToggleMainWindow();
    EXPECT_FALSE(state.mainHidden);
    EXPECT_FALSE(settings.view_main_hidden);
    EXPECT_EQ(view.calls, std::vector<std::string>{"show"});
}

// SaveNow writes the window's current rectangle and turns the running transfer switch into the
// stored tr_switch_at_exit.
TEST_F(ProgramControllerTest, SaveKeepsTheWindowPlaceAndTheTransferSwitch) {
    ProgramController controller(view, work.Path());
    ProgramState& state = controller.state();
    controller.OnTimer();
    // Set directly, as if the user had switched the transfer on; only the saved file is checked.
    state.transferOn = true;
    view.rect = {100, 200, 560, 500};
    // Without an argument SaveNow writes kSettingsFileName, the file read back below.
    ASSERT_TRUE(controller.SaveNow());

    Settings back;
    SettingsHost host;
    // A second SettingsHost reads the file independently of the controller; the read must report
    // Complete for the values to count.
    EXPECT_TRUE(LoadSettings(back, host, kSettingsFileName).Complete());
    EXPECT_EQ(back.view_main_left, 100);
    EXPECT_EQ(back.view_main_bottom, 500);
    // transferOn at save time becomes tr_switch_at_exit in the file.
    EXPECT_TRUE(back.tr_switch_at_exit);
}

// With no capture device every camera button stays off, and Take A Picture writes nothing.
TEST_F(ProgramControllerTest, WithoutACameraEveryCameraButtonIsDisabled) {
    ProgramController controller(view, work.Path());
    ProgramState& state = controller.state();
    controller.OnTimer();
    // A real video device on the test machine would give a camera, so the test has nothing to
    // check there.
    if (state.hasCaptureCamera) {
        GTEST_SKIP() << "this machine has a video device";
    }
    // The id is streamed into the failure message, so a failing button is named by its number.
    for (int id : {kRunVideo, kHaltVideo, kShowWindow, kTakePicture, kStartAviRecord, kFpsUp,
                   kVideoSource, kFullscreen}) {
        EXPECT_FALSE(controller.Panel().IsEnabled(id)) << id;
    }
    // test.bmp is the picture name used when the settings name none, as the View Picture test
    // shows; its absence means no picture was taken.
    controller.OnTakePicture();  // nothing to take a picture with
    EXPECT_FALSE(std::filesystem::exists("test.bmp"));
}

// The test driver's camera is set up from the stored settings on the first tick: preview rate,
// caption strip, halted preview, hidden window and numbered clip names; then FPS and recording are
// driven through the controller.
TEST_F(ProgramControllerTest, TheTestCameraStartsAsTheSettingsSayAndItsControlsWork) {
    Settings stored;
    stored.view_fps = 12;
    stored.view_preview_caption = false;
    stored.view_video_running = false;
    stored.start_hidden = true;
    stored.avi_numbered = true;
    // The stored driver name is the test driver's name plus a suffix; the camera must take the
    // whole stored string as its name.
    stored.cam_driver_name = std::string(kTestDriverName) + " 7.2";
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(stored, host, kSettingsFileName));
    // Switched on before the controller exists, so the startup tick finds the test camera;
    // switched off only after the scoped controller is gone.
    EnableTestCaptureDriver(true);
    {
        ProgramController controller(view, work.Path());
        Settings& settings = controller.settings();
        ProgramState& state = controller.state();
        CameraTable& cameras = controller.Cameras();
        controller.OnTimer();
        ASSERT_TRUE(state.hasCaptureCamera);
        // The selected camera must be a VG_camera, otherwise the checks on its preview rate and
        // holder cannot run.
        auto* cam = dynamic_cast<VG_camera*>(cameras.SelectedCamera());
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(cam->GetName(), stored.cam_driver_name);
        // view_fps 12 reaches both the camera's rate and the panel's FPS label.
        EXPECT_EQ(cam->previewRate, 12);
        EXPECT_EQ(controller.Panel().Text(kFpsLabel), "12");
        EXPECT_FALSE(cam->holder->IsCaptionShown());
        // view_video_running false means the preview is halted, so Run Video is the button
        // offered.
        EXPECT_FALSE(cam->IsPreviewOn());  // Halt Video as stored
        EXPECT_TRUE(controller.Panel().IsEnabled(kRunVideo));
        // start_hidden hides the window here because a capture camera was found.
        EXPECT_TRUE(state.mainHidden);  // start_hidden with a capture camera
        // avi_numbered gives the first free numbered name, 001, before any clip is recorded.
        EXPECT_EQ(controller.Panel().Text(kAviNameLabel), "test001.avi");

        // One step down: 12 becomes 11 in both the record and the camera.
        controller.OnFpsDown();
        EXPECT_EQ(settings.view_fps, 11);
        EXPECT_EQ(cam->previewRate, 11);

        std::vector<std::string> clips;
        // With Delivery::Poll the lambda runs only when the test calls Drain; 8 is the depth of
        // the subscriber's queue.
        auto written = controller.Bus().Subscribe(
            "clips", 8,
            [&](const Event& e) {
                // Other events on the bus are ignored; only written clips are collected.
                if (const auto* clip = std::get_if<ClipWritten>(&e)) {
                    clips.push_back(clip->file);
                }
            },
            Delivery::Poll);
        // The clip file exists as soon as recording starts, and Take A Picture is off for as long
        // as it runs.
        controller.OnStartAviRecord();
        ASSERT_TRUE(state.aviRecording);
        EXPECT_FALSE(controller.Panel().IsEnabled(kTakePicture));
        EXPECT_TRUE(std::filesystem::exists("test001.avi"));
        // The caption strip is off, as stored, so the holder keeps the camera's name as its title.
        controller.OnTimer();  // without the caption strip the title stays
        EXPECT_EQ(cam->holder->title, cam->GetName());
        cam->holder->SetCaption(true);
        controller.OnTimer();  // with it, the tick shows the recording time
        // A prefix test: rfind with position 0 matches only at the start, and "00:00:0" accepts
        // any recording time under ten seconds.
        EXPECT_EQ(cam->holder->title.rfind("Record: 00:00:0", 0), 0u) << cam->holder->title;
        // Stopping clears both the program's flag and the camera's own recording, and gives Start
        // AVI Record back.
        controller.OnStopAviRecord();
        EXPECT_FALSE(state.aviRecording);
        EXPECT_FALSE(cam->IsRecording());
        EXPECT_TRUE(controller.Panel().IsEnabled(kStartAviRecord));
        // ClipWritten events queued during the recording reach the lambda only now.
        written.Drain();
        EXPECT_EQ(clips, std::vector<std::string>{"test001.avi"});

        // With H.264 chosen the next clip is MP4, under the same name with .mp4.
        settings.avi_codec_options = H264Options();
        // avi_codec_chosen must be set as well for the H.264 options to be used.
        settings.avi_codec_chosen = true;
        controller.OnStartAviRecord();
        ASSERT_TRUE(state.aviRecording);
        // Numbering continues from the previous clip: 001 was used, so this one is 002.
        EXPECT_EQ(controller.Panel().Text(kAviNameLabel), "test002.mp4");
        EXPECT_TRUE(std::filesystem::exists("test002.mp4"));
        controller.OnStopAviRecord();
        written.Drain();
        EXPECT_EQ(clips, (std::vector<std::string>{"test001.avi", "test002.mp4"}));

        // Quit runs while the camera driver is still on; the scope then destroys the controller
        // before the driver is switched off.
        controller.OnQuit();
    }
    EnableTestCaptureDriver(false);
}

// Every button of the main window.
const std::vector<int> kButtons = {kQuit,
                                   kRunVideo,
                                   kHaltVideo,
                                   kVideoSource,
                                   kVideoFormat,
                                   kVideoDisplay,
                                   kVideoCompression,
                                   kShowWindow,
                                   kHideWindow,
                                   kStartAviRecord,
                                   kStopAviRecord,
                                   kSelectAviFile,
                                   kTakePicture,
                                   kSelectPictureFile,
                                   kDetectorStart,
                                   kDetectorStop,
                                   kDetectorAdjust,
                                   kViewPicture,
                                   kAbout,
                                   kActivateTransfer,
                                   kTransferAdjust,
                                   kOnlyPreview,
                                   kHideMain,
                                   kFpsUp,
                                   kFpsDown,
                                   kPreviewOnTop,
                                   kFullscreen,
                                   kSettings};

using IdSet = std::set<int>;

// Collects the kButtons ids the panel reports as disabled; comparing these sets checks the whole
// panel at once, and a button left out of kButtons is never looked at.
IdSet Disabled(const MainPanel& panel) {
    IdSet off;
    for (int id : kButtons) {
        if (!panel.IsEnabled(id)) {
            off.insert(id);
        }
    }
    return off;
}

// a is taken by value, so both arguments stay as they were and the union is a new set.
IdSet Union(IdSet a, const IdSet& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// Returns a copy without id; an id that is not in the set leaves the copy equal to a.
IdSet Minus(IdSet a, int id) {
    a.erase(id);
    return a;
}

// Sheets that look at the panel while they are open.
class SheetView : public FakeView {
public:
    // Receives the sheet's copy of the settings and runs the test's edit on it while the sheet
    // counts as open.
    void ShowDetectorSheet(Settings& edited) override {
        Seen("detector");
        if (edit) {
            edit(edited);
        }
    }
    // Runs the settings edit, then the extra settings edit, then a nested open, in that order, all
    // inside the open sheet.
    void ShowTransferSheet(Settings& edited, ExtraSettings& extra) override {
        Seen("transfer");
        if (edit) {
            edit(edited);
        }
        if (editExtra) {
            editExtra(extra);
        }
        // A second way to the same sheet while it is open must not open another.
        if (reenter) {
            reenter();
        }
    }
    // Same pattern as the detector sheet: log, snapshot the panel, apply the edit.
    void ShowSettingsSheet(Settings& edited) override {
        Seen("settings");
        if (edit) {
            edit(edited);
        }
    }
    // Logged with the "picture " prefix, so the viewer's calls can be told from messages in one
    // list.
    void ShowPicture(const std::string& path) override { Seen("picture " + path); }
    // Unlike FakeView, only the text goes into calls, and no message is kept; a warning shown
    // during View Picture therefore also snapshots the panel.
    void ShowMessage(const std::string& text, const std::string&) override { Seen(text); }
    // Logs what opened and, when a panel is attached, records which buttons are disabled at that
    // moment, which is the state while the sheet is open.
    void Seen(const std::string& what) {
        calls.push_back(what);
        if (panel) {
            whileOpen = Disabled(*panel);
        }
    }
    // Null until a test attaches the controller's panel; until then whileOpen is not touched.
    const MainPanel* panel = nullptr;
    // The disabled buttons seen by the last Seen call.
    IdSet whileOpen;
    // Called from inside the open transfer sheet, to open it a second time.
    std::function<void()> reenter;
    // What the user does on an open sheet's copy of the settings.
    std::function<void(Settings&)> edit;
    // Runs on the transfer sheet's copy of the extra settings.
    std::function<void(ExtraSettings&)> editExtra;
};

// The test camera runs its preview in a shown window; its driver has no display dialog.
const IdSet kIdle = {kRunVideo, kShowWindow, kStopAviRecord, kDetectorStop, kVideoDisplay};
// The buttons that go off while a clip records, on top of kIdle; the recording case also takes
// kStopAviRecord out, since that button comes on then.
const IdSet kRecordingOff = {
    kStartAviRecord, kOnlyPreview,    kFullscreen,       kDetectorStart, kAbout,
    kDetectorAdjust, kVideoSource,    kVideoFormat,      kVideoDisplay,  kVideoCompression,
    kFpsUp,          kFpsDown,        kSelectAviFile,    kTakePicture,   kSelectPictureFile,
    kViewPicture,    kTransferAdjust, kActivateTransfer, kSettings};
// The buttons that go off while ppmButtonsLocked holds, added to kIdle in the cases below.
const IdSet kPpmOff = {kStartAviRecord,
                       kFpsUp,
                       kFpsDown,
                       kSelectAviFile,
                       kVideoCompression,
                       kDetectorStop,
                       kDetectorStart,
                       kDetectorAdjust,
                       kAbout,
                       kVideoSource,
                       kVideoFormat,
                       kVideoDisplay,
                       kTakePicture,
                       kSelectPictureFile,
                       kViewPicture,
                       kTransferAdjust,
                       kSettings};

// One running state for the table test: a label for the trace, whether the test driver is on,
// edits to the stored settings, what to do after startup, and the buttons expected to be disabled.
struct EnableCase {
    const char* state;
    bool camera;
    std::function<void(Settings&)> stored;
    std::function<void(ProgramController&)> act;
    IdSet disabled;
};

// Each running state is reached from a freshly saved settings file and checked by comparing the
// whole set of disabled buttons with the expected one.
TEST_F(ProgramControllerTest, EveryRunningStateHasItsEnableStates) {
    // No-op defaults for cases that need no stored change or no action.
    const auto none = [](Settings&) {};
    const auto nothing = [](ProgramController&) {};
    const std::vector<EnableCase> cases = {
        {"camera selected", true, none, nothing, kIdle},
        {"recording", true, none, [](ProgramController& c) { c.OnStartAviRecord(); },
         Minus(Union(kIdle, kRecordingOff), kStopAviRecord)},
        {"recording stopped", true, none,
         [](ProgramController& c) {
             // Starting and stopping a clip must lead back to exactly the idle set.
             c.OnStartAviRecord();
             c.OnStopAviRecord();
         },
         kIdle},
        {"preview halted",
         true,
         none,
         [](ProgramController& c) { c.OnHaltVideo(); },
         {kHaltVideo, kShowWindow, kStopAviRecord, kDetectorStop, kVideoDisplay}},
        {"preview hidden",
         true,
         none,
         [](ProgramController& c) { c.OnHideWindow(); },
         {kRunVideo, kHideWindow, kOnlyPreview, kFullscreen, kPreviewOnTop, kStopAviRecord,
          kDetectorStop, kVideoDisplay}},
        {"permanent picture mode", true, none,
         [](ProgramController& c) {
             // The lock is set by hand, and UpdateButtons must run for the panel to follow it; the
             // panel does not read the state by itself.
             c.state().ppmButtonsLocked = true;
             c.UpdateButtons();
         },
         Union(kIdle, kPpmOff)},
        {"permanent picture mode from startup", true,
         [](Settings& s) {
             // Started from the settings, this mode must give the same buttons as setting the lock
             // by hand.
             s.start_transfer = true;
             s.tr_ppm_on = true;
         },
         nothing, Union(kIdle, kPpmOff)},
        {"file transfer on from startup", true,
         [](Settings& s) {
             // A mail transfer on at startup disables only Transfer Adjust beyond the idle set.
             s.start_transfer = true;
             s.tr_mail_on = true;
         },
         nothing, Union(kIdle, {kTransferAdjust})},
        {"no camera", false, none, nothing, {kRunVideo,          kHaltVideo,        kShowWindow,
                                             kHideWindow,        kPreviewOnTop,     kStartAviRecord,
                                             kStopAviRecord,     kDetectorStart,    kDetectorStop,
                                             kDetectorAdjust,    kVideoSource,      kVideoFormat,
                                             kVideoDisplay,      kVideoCompression, kFpsUp,
                                             kFpsDown,           kSelectAviFile,    kTakePicture,
                                             kSelectPictureFile, kViewPicture,      kOnlyPreview,
                                             kFullscreen}},
    };
    // Cases share the fixture's view but nothing on disk: each enters its own TempDir, so one
    // case's saved files cannot reach the next.
    for (const EnableCase& c : cases) {
        SCOPED_TRACE(c.state);
        TempDir dir;
        dir.Enter();
        Settings stored;
        // Applied to default settings before saving, so each case starts from defaults plus its
        // own changes.
        c.stored(stored);
        SettingsHost host;
        ASSERT_TRUE(SaveSettings(stored, host, kSettingsFileName));
        // Set per case, before the controller is constructed, because the startup tick is what
        // looks for the camera.
        EnableTestCaptureDriver(c.camera);
        {
            // Scoped so that each controller is destroyed before the next case changes the driver.
            ProgramController controller(view, dir.Path());
            ProgramState& runState = controller.state();
            controller.OnTimer();
            if (!c.camera && runState.hasCaptureCamera) {
                // The skip returns from the whole test; that only happens in the no-camera case,
                // where the driver is already off.
                GTEST_SKIP() << "this machine has a video device";
            }
            c.act(controller);
            // Set equality, so a missing and an extra disabled button both fail, and both sets are
            // printed.
            EXPECT_EQ(Disabled(controller.Panel()), c.disabled);
            // Quit before destruction, as in the other camera tests.
            controller.OnQuit();
        }
    }
    EnableTestCaptureDriver(false);
}

// With start_detector on, startup switches the transfer on but starts neither the ppm lock nor the
// timed transfers.
TEST_F(ProgramControllerTest, AStartupDetectorTakesPrecedenceOverTheTransfers) {
    Settings stored;
    stored.start_transfer = true;
    stored.tr_ppm_on = true;
    stored.start_detector = true;
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(stored, host, kSettingsFileName));
    // The detector needs a capture camera, so the test driver is on.
    EnableTestCaptureDriver(true);
    {
        ProgramController controller(view, work.Path());
        ProgramState& state = controller.state();
        controller.OnTimer();
        // The switch is on, but neither the permanent picture mode nor the timed transfers
        // were started: the regular ticks take them up.
        EXPECT_TRUE(state.transferOn);
        // tr_ppm_on is stored, yet the lock is still off after startup.
        EXPECT_FALSE(state.ppmButtonsLocked);
        controller.OnQuit();
    }
    EnableTestCaptureDriver(false);
}

// Each sheet edits a copy: the record changes only when the controller takes the copy over as
// the sheet closes, and what the program wrote meanwhile stays.
TEST_F(ProgramControllerTest, SheetsEditACopyThatTheControllerTakesOver) {
    // The sheets edit their copies through callbacks while they are open.
    SheetView sheets;
    ProgramController controller(sheets, work.Path());
    Settings& settings = controller.settings();
    controller.OnTimer();
    // Each case opens one sheet through a member function pointer, so the same checks run for all
    // three sheets.
    const struct {
        const char* sheet;
        void (ProgramController::*open)();
    } cases[] = {
        {"settings", &ProgramController::OnSettings},
        {"detector", &ProgramController::OnDetectorAdjust},
        {"transfer", &ProgramController::OnTransferAdjust},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet);
        // Targets are computed from the current values, so each case changes them again by one.
        const int fps = settings.avi_fps + 1;
        const int counter = settings.md_counter_2 + 1;
        // Checks that the sheet got a copy, changes that copy, checks the record is unchanged so
        // far, and writes a different field of the record directly, as the running program would.
        sheets.edit = [&](Settings& edited) {
            EXPECT_NE(&edited, &settings);
            edited.avi_fps = fps;
            EXPECT_EQ(settings.avi_fps, fps - 1) << "the record waits for the sheet to close";
            settings.md_counter_2 = counter;  // the program goes on meanwhile
        };
        (controller.*c.open)();
        // After the sheet closes the copy's avi_fps is in the record.
        EXPECT_EQ(settings.avi_fps, fps);
        // The field written on the record while the sheet was open is not overwritten by the
        // copy's older value.
        EXPECT_EQ(settings.md_counter_2, counter);
    }
    // The lambda holds references to the loop's locals, which are gone now, so it must not stay
    // set.
    sheets.edit = nullptr;
}

// The watch switches of both sheets reach vigilaro.toml when they changed, and only then: the
// detector sheet's list, and the IP-Cam dialog's switch of an ipcam.dat row ([watch] by the name
// the camera shows).
TEST_F(ProgramControllerTest, TheSheetsWatchSwitchesAreWrittenWhenChanged) {
    // Two cameras for ipcam.dat; only these address strings matter, as keys of the [watch] table.
    const std::string one = "http://127.0.0.1:9/one.jpg";
    const std::string two = "http://127.0.0.1:9/two.jpg";
    // The file begins with the row count 2; each row is a URL followed by the same eight values.
    test::WriteFile("ipcam.dat", "2\n" + one + "\n0\n0\n320\n240\n5\n0\n0\n0\n" + two +
                                     "\n0\n0\n320\n240\n5\n0\n0\n0\n");
    // Kept in a variable so the file can be compared byte for byte later: its comment line must
    // survive a sheet that changed nothing.
    const std::string file = "# by hand\n[watch]\n\"" + one + "\" = true\n";
    test::WriteFile(kExtraSettingsFileName, file);
    SheetView sheets;
    ProgramController controller(sheets, work.Path());
    controller.OnTimer();

    std::vector<WatchChoice> shown;
    // WatchEdit is called while the detector sheet is open and returns the rows shown to the user.
    sheets.edit = [&](Settings&) { shown = controller.WatchEdit(); };
    controller.OnDetectorAdjust();
    // The two ipcam.dat cameras are the last two rows; other rows may come before them.
    ASSERT_GE(shown.size(), 2u);
    const WatchChoice& first = shown[shown.size() - 2];
    EXPECT_EQ(first.camera, one);
    // The file's [watch] entry makes the first camera watched; the second has no entry and shows
    // as off.
    EXPECT_TRUE(first.watch);
    EXPECT_FALSE(shown.back().watch);
    EXPECT_EQ(test::ReadFile(kExtraSettingsFileName), file) << "nothing changed, nothing written";

    // WatchEdit returns the editable list, so setting the last row's switch is the user's change
    // on the open sheet.
    sheets.edit = [&](Settings&) { controller.WatchEdit().back().watch = true; };
    controller.OnDetectorAdjust();
    ExtraSettings back;
    ReadExtraSettings(kExtraSettingsFileName, back, false);
    // The file now holds both cameras under their URLs.
    EXPECT_EQ(back.watch, (std::map<std::string, bool>{{one, true}, {two, true}}));
    // The controller's in-memory extra settings match what was written.
    EXPECT_EQ(controller.extraSettings().watch, back.watch);

    // The Settings sheet: the rows carry the switches the dialog shows, and one switched off
    // there is stored.
    sheets.edit = [&](Settings&) {
        // The IP-Cam rows shown by the Settings sheet carry the same switches the detector sheet
        // set.
        IpCamList& list = controller.Model().ipCams;
        EXPECT_TRUE(list.rows[0].watch);
        EXPECT_TRUE(list.rows[1].watch);
        // Turned off on the sheet's row; after closing, the file must say false for this camera.
        list.rows[0].watch = false;
    };
    controller.OnSettings();
    sheets.edit = nullptr;
    ReadExtraSettings(kExtraSettingsFileName, back, false);
    EXPECT_EQ(back.watch, (std::map<std::string, bool>{{one, false}, {two, true}}));

    // Another program left the file damaged meanwhile: it is kept aside before the switch is
    // written.
    test::WriteFile(kExtraSettingsFileName, "[watch\n");
    sheets.edit = [&](Settings&) { controller.WatchEdit().back().watch = false; };
    controller.OnDetectorAdjust();
    sheets.edit = nullptr;
    // The damaged text is kept unchanged in a file with the .damaged suffix.
    EXPECT_EQ(test::ReadFile(std::string(kExtraSettingsFileName) + ".damaged"), "[watch\n");
    // Cleared, so entries left over from the previous read cannot hide a missing key.
    back = {};
    ReadExtraSettings(kExtraSettingsFileName, back, false);
    // A new file was written from the controller's switches, the last one now off.
    EXPECT_EQ(back.watch, (std::map<std::string, bool>{{one, false}, {two, false}}));
}

// The Settings sheet's web view keys go to vigilaro.toml, and the view restarts with them.
TEST_F(ProgramControllerTest, TheWebViewRestartsWithTheSheetsKeys) {
    // Starting, stopping and re-keying the web view all go through the Settings sheet.
    SheetView sheets;
    ProgramController controller(sheets, work.Path());
    controller.OnTimer();
    // An empty address means the web view is not running.
    EXPECT_EQ(controller.WebAddress(), "");
    // Off, with no certificate yet: the sheet says one is made at start.
    EXPECT_NE(controller.WebCertificateShown().find("made when the web view starts"),
              std::string::npos)
        << controller.WebCertificateShown();
    // Opens the Settings sheet and changes the web keys through WebEdit while it is open; the
    // lambda refers to change, which lives as long as this call does.
    const auto open = [&](std::function<void(WebExtra&)> change) {
        sheets.edit = [&](Settings&) { change(controller.WebEdit()); };
        controller.OnSettings();
        sheets.edit = nullptr;
    };
    // Port 0 lets the system pick a free port, so only the address's start can be checked.
    open([](WebExtra& w) {
        w.enabled = true;
        w.tls = false;
        w.listen = "127.0.0.1:0";
    });
    const std::string plain = controller.WebAddress();
    EXPECT_EQ(plain.rfind("http://127.0.0.1:", 0), 0u) << plain;
    // No fingerprint without TLS.
    EXPECT_EQ(controller.WebFingerprint(), "");
    ExtraSettings back;
    ReadExtraSettings(kExtraSettingsFileName, back, false);
    EXPECT_TRUE(back.web.enabled);
    EXPECT_EQ(back.web.listen, "127.0.0.1:0");

    // Only tls changes here; enabled and listen keep the values stored on the previous open.
    open([](WebExtra& w) { w.tls = true; });
    EXPECT_EQ(controller.WebAddress().rfind("https://127.0.0.1:", 0), 0u)
        << controller.WebAddress();
    const std::string fingerprint = controller.WebFingerprint();
    // Only its length is checked, as the fingerprint's value differs from run to run.
    EXPECT_EQ(fingerprint.size(), 95u) << fingerprint;
    // With TLS running, the sheet shows the certificate's fingerprint.
    EXPECT_EQ(controller.WebCertificateShown(), fingerprint);

    open([](WebExtra& w) { w.enabled = false; });
    EXPECT_EQ(controller.WebAddress(), "");
    // Off again: the certificate made at the start is still the one shown.
    EXPECT_EQ(controller.WebCertificateShown(), fingerprint);
    // The user's own certificate file is the one shown, or why it cannot be.
    test::WriteFile("mine.pem", "not a certificate");
    // A certificate path is stored together with a key path; the content of mine.pem is not a
    // certificate.
    open([](WebExtra& w) {
        w.cert = "mine.pem";
        w.key = "mine.key";
    });
    // The shown text names the file by a path ending in /mine.pem and says it is not PEM.
    EXPECT_NE(controller.WebCertificateShown().find("/mine.pem is not PEM)"), std::string::npos)
        << controller.WebCertificateShown();
    // enabled stays false from the earlier open: changing the certificate does not switch the view
    // on.
    ReadExtraSettings(kExtraSettingsFileName, back, false);
    EXPECT_FALSE(back.web.enabled);
}

// The File-transfer sheet edits the encryption as vigilaro.toml holds it when it opens (a
// certificate may have been trusted since the start); the file is written only for a change.
TEST_F(ProgramControllerTest, TheTransferSheetsEncryptionGoesToVigilaroToml) {
    // The sheet must show the file's values as they are when it opens, not as they were at
    // startup, and must rewrite the file only for a change.
    SheetView sheets;
    ProgramController controller(sheets, work.Path());
    controller.OnTimer();
    // Written after the startup tick, with a comment and a section this program does not know, so
    // the test can tell whether the file was rewritten.
    const std::string byHand = "[mail]\nsecurity=\"tls\" # port 465\n[other_tool]\nkey = 1\n";
    test::WriteFile(kExtraSettingsFileName, byHand);
    std::string shown;
    // Reads the value the sheet shows and changes nothing.
    sheets.editExtra = [&](ExtraSettings& extra) { shown = extra.mail.security; };
    controller.OnTransferAdjust();
    EXPECT_EQ(shown, "tls");
    // Nothing changed, so the file still has its comment byte for byte.
    EXPECT_EQ(test::ReadFile(kExtraSettingsFileName), byHand);

    // A change on the sheet's copy; closing the sheet must write it.
    sheets.editExtra = [&](ExtraSettings& extra) { extra.ftp.security = "explicit"; };
    controller.OnTransferAdjust();
    ExtraSettings back;
    ReadExtraSettings(kExtraSettingsFileName, back, false);
    EXPECT_EQ(back.ftp.security, "explicit");
    EXPECT_EQ(back.mail.security, "tls");
    EXPECT_EQ(controller.extraSettings().ftp.security, "explicit");
    // The unknown section is still in the rewritten file.
    EXPECT_NE(test::ReadFile(kExtraSettingsFileName).find("[other_tool]"), std::string::npos);
}

// While a sheet is open the saved controls go off and come back as they were; the same sheet
// cannot open twice; the Settings sheet, View Picture and Take A Picture are checked afterwards.
TEST_F(ProgramControllerTest, ASheetDisablesTheSavedControlsAndGivesBackTheirStates) {
    SheetView sheets;
    EnableTestCaptureDriver(true);
    {
        ProgramController controller(sheets, work.Path());
        Settings& settings = controller.settings();
        ProgramState& state = controller.state();
        CameraTable& cameras = controller.Cameras();
        // Attached before the startup tick, so every Seen call records the panel.
        sheets.panel = &controller.Panel();
        controller.OnTimer();
        controller.OnStartAviRecord();  // a state with many controls off
        // The state the panel must return to after each sheet.
        const IdSet before = Disabled(controller.Panel());

        // Built from the controller's list of controls saved around sheets.
        const IdSet saved(kSavedAroundSheets.begin(), kSavedAroundSheets.end());
        // Stop AVI Record and Settings are not in the saved list: they keep their state.
        const IdSet whileOpen = Union(saved, {kSettings});
        controller.OnDetectorAdjust();
        // While the sheet is open exactly the saved controls and Settings are off.
        EXPECT_EQ(sheets.whileOpen, whileOpen);
        // Closing restores the controls as they were, including the ones recording had turned off.
        EXPECT_EQ(Disabled(controller.Panel()), before);

        // Opened again from inside the open transfer sheet; the flag still set afterwards shows
        // the first one is still open.
        sheets.reenter = [&] {
            controller.OnTransferAdjust();
            EXPECT_TRUE(state.transferSheetOpen);
        };
        controller.OnTransferAdjust();
        EXPECT_EQ(sheets.whileOpen, whileOpen);
        // The flag clears when the sheet closes.
        EXPECT_FALSE(state.transferSheetOpen);
        EXPECT_EQ(Disabled(controller.Panel()), before);
        // Only one "transfer" entry: the nested open showed no second sheet.
        EXPECT_EQ(sheets.calls, (std::vector<std::string>{"leaveTopmost", "startupCompleted",
                                                          "detector", "transfer"}));
        // Back to idle before the Settings sheet checks.
        controller.OnStopAviRecord();

        // The Settings sheet keeps the controls as they are and afterwards follows the
        // camera: a preview stopped inside the sheet shows as halted.
        sheets.calls.clear();
        controller.OnSettings();
        // While the Settings sheet is open the panel is exactly the idle set, so no control was
        // turned off for it.
        EXPECT_EQ(sheets.whileOpen, kIdle);
        // The preview stops outside any sheet; the next Settings sheet reads the camera when it
        // closes.
        cameras.SelectedCamera()->PreviewOff();
        controller.OnSettings();
        EXPECT_TRUE(controller.Panel().IsEnabled(kRunVideo));
        EXPECT_FALSE(controller.Panel().IsEnabled(kHaltVideo));
        // The record follows the camera as well, so the halted preview is what gets saved.
        EXPECT_FALSE(settings.view_video_running);

        // View Picture: the last picture when there is one, else a warning; the button is
        // off while the viewer runs.
        sheets.calls.clear();
        // No picture taken yet: the warning goes through ShowMessage, which snapshots the panel
        // during the call.
        controller.OnViewPicture();
        // View Picture is off while its warning is on screen.
        EXPECT_TRUE(sheets.whileOpen.count(kViewPicture));
        // The first picture gets the default name test.bmp, which View Picture then opens.
        controller.OnTakePicture();
        controller.OnViewPicture();
        EXPECT_EQ(sheets.calls,
                  (std::vector<std::string>{"Can't find picture: test.bmp !", "picture test.bmp"}));
        EXPECT_TRUE(controller.Panel().IsEnabled(kViewPicture));

        // Take A Picture converts and removes as this controller's own record says.
        settings.pic_file_name = "own.bmp";
        settings.pic_convert_jpg = true;
        settings.pic_remove_bmp = true;
        controller.OnTakePicture();
        // Converted to JPEG under the same name, and the BMP removed.
        EXPECT_TRUE(std::filesystem::exists("own.jpg"));
        EXPECT_FALSE(std::filesystem::exists("own.bmp"));
        controller.OnQuit();
    }
    EnableTestCaptureDriver(false);
}

// Cameras may switch only while nothing records or transfers; without a camera no switch is
// allowed.
TEST_F(ProgramControllerTest, CamerasSwitchOnlyWhileNothingRuns) {
    EnableTestCaptureDriver(true);
    {
        ProgramController controller(view, work.Path());
        ProgramState& state = controller.state();
        controller.OnTimer();
        EXPECT_TRUE(controller.CameraSwitchAllowed());
        // Each busy flag is set alone through a member pointer and reset afterwards, so one flag
        // cannot hide another.
        const struct {
            const char* what;
            bool ProgramState::*flag;
        } busy[] = {{"recording", &ProgramState::aviRecording},
                    {"transferring", &ProgramState::transferOn}};
        for (const auto& b : busy) {
            // Set directly on the state, with no recording or transfer really started.
            state.*b.flag = true;
            EXPECT_FALSE(controller.CameraSwitchAllowed()) << b.what;
            state.*b.flag = false;
        }
        // Detecting is the detector's own state: see the detector tests below.
        controller.OnQuit();
    }
    EnableTestCaptureDriver(false);
    // Without a camera there is nothing to switch from.
    ProgramController controller(view, work.Path());
    ProgramState& state = controller.state();
    controller.OnTimer();
    // With a real device the answer depends on it, so it is only checked when there is no camera.
    if (!state.hasCaptureCamera) {
        EXPECT_FALSE(controller.CameraSwitchAllowed());
    }
}

// Shown names keep the file-name part and fit in 33 characters: the head of the path is cut and
// "..." put before the part; when no head character fits, the part is shown alone.
TEST(ShortenedName, KeepsTheFileNamePartWhereItCan) {
    // 25 characters plus ".bmp" is 29; under "/srv/cams/x/" the full name has 41.
    const std::string part29 = std::string(25, 'p') + ".bmp";
    // 30 characters: 30 plus "..." is 33, leaving no room for any head character.
    const std::string part30 = std::string(26, 'p') + ".bmp";
    const struct {
        std::string name, shown;
    } cases[] = {
        {"test001.jpg", "test001.jpg"},
        {"/home/user/pics/front/cam0001.bmp", "/home/user/pics/front/cam0001.bmp"},  // 33
        // 40 characters with a 12-character file-name part: 18 of them, "..." and the part.
        {"/home/user/pictures/frontdr/picture1.jpg", "/home/user/picture...picture1.jpg"},
        // A '\' is part of a Linux file name: this is one long name, shown whole.
        {"c:\\surveillance\\pictures\\door\\cam1pic.bmp",
         "c:\\surveillance\\pictures\\door\\cam1pic.bmp"},
        {"/srv/cams/x/" + part29, "/..." + part29},
        {"/srv/cams/x/" + part30, part30},
    };
    // The input is streamed into the failure message, so a failing case is named.
    for (const auto& c : cases) {
        EXPECT_EQ(ShortenedName(c.name), c.shown) << c.name;
    }
}

// On startup the detector refuses to start without an area; started by hand with a full area it
// locks the buttons, detects on each tick, and Quit ends it while the saved file still says it
// ran.
TEST_F(ProgramControllerTest, TheDetectorStartsAtStartupDetectsAndGivesItsButtonsBack) {
    Settings stored;
    stored.cam_driver_name = std::string(kTestDriverName) + " 7.2";
    stored.start_detector = true;
    stored.md_act_pic = true;
    stored.md_act_mail = true;
    stored.md_often = true;
    stored.md_every = false;
    stored.md_threshold_pct = 0;  // every test with a picture is a detection
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(stored, host, kSettingsFileName));
    EnableTestCaptureDriver(true);
    {
        ProgramController controller(view, work.Path());
        ProgramState& state = controller.state();
        CameraTable& cameras = controller.Cameras();
        // Off while the detector runs and on again once it stops.
        const std::vector<int> lockedWhileRunning = {
            kDetectorStart, kAbout,    kDetectorAdjust,   kVideoSource,      kVideoFormat,
            kFpsUp,         kFpsDown,  kStartAviRecord,   kSelectAviFile,    kTakePicture,
            kViewPicture,   kSettings, kActivateTransfer, kVideoCompression, kTransferAdjust};

        // The detector starts on the first tick 500 ms after startup: the ticks before it
        // return without waiting. No area painted yet, so it refuses to start.
        uint64_t now = 5'000'000;
        // The test's clock, in milliseconds, replaces the real one for the ticks below.
        SetClockForTests(now);
        controller.OnTimer();
        ASSERT_TRUE(state.hasCaptureCamera);
        // Four ticks at 100, 200, 300 and 400 ms after startup: too early, so no message appears.
        for (int tick = 0; tick < 4; ++tick) {
            EXPECT_TRUE(view.messages.empty());
            SetClockForTests(now += 100);
            controller.OnTimer();
        }
        EXPECT_TRUE(view.messages.empty());
        // 500 ms after startup the detector tries to start and is refused: no area has been
        // painted.
        SetClockForTests(now += 100);
        controller.OnTimer();
        // nullopt gives the real clock back.
        SetClockForTests(std::nullopt);
        EXPECT_EQ(view.messages, std::vector<std::string>{"Can't start motion detection ! "
                                                          "Select the area for the motion "
                                                          "detection !"});
        EXPECT_FALSE(controller.Detector().Running());
        // The labels show zero values even though the start failed.
        EXPECT_EQ(controller.Panel().Text(kDifferenceLabel), "DIFFERENCE: 0.00 %");
        EXPECT_EQ(controller.Panel().Text(kTestedLabel), "TESTED:   0");

        // The frame size decides the mask size: one byte per pixel.
        uint16_t w = 0, h = 0;
        cameras.SelectedCamera()->GetFrameSize(w, h);
        Mask all;
        all.width = static_cast<int16_t>(w);
        all.height = static_cast<int16_t>(h);
        // size_t{w} makes the product a size_t; two uint16_t would be multiplied as int, which can
        // overflow for large frames.
        all.bytes.assign(size_t{w} * h, 1);
        // Value 1 everywhere: the whole picture is the area to watch.
        ASSERT_TRUE(SaveMask(all));

        // Started by hand once an area exists.
        controller.OnDetectorStart();
        ASSERT_TRUE(controller.Detector().Running());
        EXPECT_TRUE(controller.Panel().IsEnabled(kDetectorStop));
        for (int id : lockedWhileRunning) {
            EXPECT_FALSE(controller.Panel().IsEnabled(id)) << id;
        }
        // A running detector also blocks switching cameras.
        EXPECT_FALSE(controller.CameraSwitchAllowed());
        // One tick, one test: with threshold 0 it is a detection, written as the first numbered
        // detection picture.
        controller.OnTimer();
        EXPECT_EQ(controller.Panel().Text(kDetectedLabel), "DETECTED:   1");
        EXPECT_EQ(controller.Panel().Text(kTestedLabel), "TESTED:   1");
        EXPECT_TRUE(std::filesystem::exists("move_001.bmp"));
        // md_act_mail requests an e-mail in the same tick; md_act_ftp is off, so no upload is
        // requested.
        EXPECT_TRUE(state.pendingDetectionMail);
        EXPECT_FALSE(state.pendingDetectionFtp);

        controller.OnDetectorStop();
        EXPECT_FALSE(controller.Detector().Running());
        EXPECT_FALSE(controller.Panel().IsEnabled(kDetectorStop));
        for (int id : lockedWhileRunning) {
            EXPECT_TRUE(controller.Panel().IsEnabled(id)) << id;
        }
        // Stopping resets the detection count on the label.
        EXPECT_EQ(controller.Panel().Text(kDetectedLabel), "DETECTED:   0");

        // Quit ends a running detector, and vglr.dat still says that it ran.
        controller.OnDetectorStart();
        ASSERT_TRUE(controller.Detector().Running());
        controller.OnQuit();
        // Quit stops the detector.
        EXPECT_FALSE(controller.Detector().Running());
        ASSERT_TRUE(controller.SaveNow());
        Settings back;
        EXPECT_TRUE(LoadSettings(back, host, kSettingsFileName).Complete());
        // md_running_at_exit records that the detector was running when Quit came.
        EXPECT_TRUE(back.md_running_at_exit);
    }
    EnableTestCaptureDriver(false);
}

// Reads a FIFO, one writer's opening after another, so a writer that opens it waits for this
// reader: until Start's delay has passed.
class FifoReader {
public:
    // The path is read only by the thread that Start creates.
    explicit FifoReader(std::string path) : path_(std::move(path)) {}
    // The thread sleeps for delay, then opens the FIFO for reading, which waits until a writer
    // opens it; it reads to end of file, closes, and opens again for the next writer until stop_
    // is set.
    void Start(std::chrono::milliseconds delay) {
        thread_ = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            while (!stop_) {
                const int fd = ::open(path_.c_str(), O_RDONLY);
                // A failed open ends the thread; exited_ is still set.
                if (fd < 0) {
                    break;
                }
                char buffer[256];
                // read returns 0 once every writer has closed the FIFO; a negative return also
                // ends the loop.
                for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
                    text_.append(buffer, static_cast<size_t>(n));
                }
                ::close(fd);
            }
            // Lets Stop end its wake-up loop.
            exited_ = true;
        });
    }
    // What was written through the FIFO.
    std::string Stop() {
        stop_ = true;
        // A reader still sleeping or waiting in open would not see stop_; the loop ends when the
        // thread says it has exited, and is skipped when Start never ran.
        while (thread_.joinable() && !exited_) {
            // Wakes a reader waiting for a writer.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            // No reader yet: yield and try again.
            fd >= 0 ? ::close(fd) : (std::this_thread::yield(), 0);
        }
        // After a first Stop the thread is no longer joinable, so Stop can run again from the
        // destructor.
        if (thread_.joinable()) {
            thread_.join();
        }
        return text_;
    }
    // Joins the thread even when a failed assertion leaves the test early.
    ~FifoReader() { Stop(); }

private:
    std::string path_;
    std::string text_;
    // Shared between the test thread and the reader thread.
    std::atomic<bool> stop_{false}, exited_{false};
    std::thread thread_;
};

// The detection's followers are subscribers of the controller's bus: each detection requests
// the e-mail and the upload once and gets its protocol line, a subscriber that hangs holds up
// none of it, and quitting writes the lines still on their way. The protocol is a FIFO whose
// reader comes late, so the writer is held up at the first line and the others are still
// queued when the program quits.
TEST_F(ProgramControllerTest, ADetectionReachesItsSubscribersAndQuitKeepsTheProtocolLines) {
    Settings stored;
    stored.cam_driver_name = std::string(kTestDriverName) + " 7.2";
    stored.md_act_protocol = true;
    stored.md_protocol_file = "prot.txt";
    stored.md_act_mail = true;
    stored.md_act_ftp = true;
    stored.md_often = true;
    stored.md_every = false;
    stored.md_threshold_pct = 0;  // every test with a picture is a detection
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(stored, host, kSettingsFileName));
    std::vector<std::string> log;
    // Every log message is collected, so the requests can be counted after Quit.
    SetLogSink([&log](LogCategory, LogLevel, const std::string& m) { log.push_back(m); });
    // Five ticks, five detections, five protocol lines.
    constexpr int kDetections = 5;
    // An absolute path, opened by the reader thread.
    FifoReader reader(work.File("prot.txt"));
    EnableTestCaptureDriver(true);
    {
        ProgramController controller(view, work.Path());
        ProgramState& state = controller.state();
        controller.OnTimer();
        ASSERT_TRUE(state.hasCaptureCamera);
        uint16_t w = 0, h = 0;
        controller.Cameras().SelectedCamera()->GetFrameSize(w, h);
        Mask all;
        all.width = static_cast<int16_t>(w);
        all.height = static_cast<int16_t>(h);
        all.bytes.assign(size_t{w} * h, 1);
        ASSERT_TRUE(SaveMask(all));

        std::mutex gate;
        // Its callback waits on gate, which the test holds until after the ticks, so this
        // subscriber's one-slot queue overflows while the others go on.
        auto blocked = controller.Bus().Subscribe("blocked", 1,
                                                  [&](const Event&) { std::lock_guard g(gate); });
        // Held while the detections run; released only after Dropped is checked.
        std::unique_lock closed(gate);
        controller.OnDetectorStart();
        ASSERT_TRUE(controller.Detector().Running());
        // After the start the protocol file is replaced by a FIFO with no reader yet, so writing
        // the first line waits for a reader.
        std::filesystem::remove("prot.txt");
        ASSERT_EQ(::mkfifo("prot.txt", 0600), 0);
        for (int i = 1; i <= kDetections; ++i) {
            controller.OnTimer();
            // With threshold 0 every tick must add one detection; the loop stops at the first tick
            // without one.
            if (controller.Detector().DetectedCount() != i) {
                ADD_FAILURE() << "no detection in tick " << i;
                break;
            }
            // Requested in the tick of the detection, as the jobs expect. Taken here, so that
            // no job starts and the next tick tests again.
            EXPECT_TRUE(std::exchange(state.pendingDetectionMail, false));
            EXPECT_TRUE(std::exchange(state.pendingDetectionFtp, false));
        }
        // Events to the hung subscriber were dropped rather than holding up the detections.
        EXPECT_GT(blocked.Dropped(), 0u);
        // Lets the hung subscriber run again.
        closed.unlock();
        // The reader comes 300 ms late, so Quit still has queued protocol lines when it starts and
        // must write them once the reader opens the FIFO.
        reader.Start(std::chrono::milliseconds(300));
        controller.OnQuit();
    }
    EnableTestCaptureDriver(false);
    // The lambda refers to log, so the sink is removed before the test ends.
    SetLogSink(nullptr);
    // Each request is logged once per detection: five of each.
    for (const char* request : {"detection: e-mail requested", "detection: FTP upload requested"}) {
        EXPECT_EQ(std::count(log.begin(), log.end(), request), kDetections) << request;
    }
    const std::string protocol = reader.Stop();
    // One line per detection, starting with Nr.:001 and reaching Nr.:005.
    EXPECT_EQ(std::count(protocol.begin(), protocol.end(), '\n'), kDetections) << protocol;
    EXPECT_EQ(protocol.rfind("Nr.:001   ", 0), 0u) << protocol;
    EXPECT_NE(protocol.find("Nr.:005   "), std::string::npos) << protocol;
}

// A camera that is unplugged is lost at once and, when it delivers pictures again, back: said
// once each.
// With offline_mail, each change sends one e-mail of its own through the mail job (to a server
// that refuses here: the transfer results name them).
TEST_F(ProgramControllerTest, ACameraUnpluggedIsLostAndBackOnTheBus) {
    // Unplugging and plugging the test camera each raise one bus event and, with offline_mail, one
    // e-mail each; the refused server still gives a TransferDone for each.
    Settings stored;
    stored.cam_driver_name = std::string(kTestDriverName) + " 7.2";
    // Port 1 on the loopback address, where the test expects the connection to be refused.
    stored.mail_smtp_server = "127.0.0.1:1";
    stored.dial_before_send = false;
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(stored, host, kSettingsFileName));
    test::WriteFile(kExtraSettingsFileName, "[events]\noffline_mail = true\n");
    // A recipient on the mail-to list, so the mail job has someone to write to.
    SortedList to;
    to.Add("a@example.com");
    SaveListFile(to, kMailToList);
    EnableTestCaptureDriver(true);
    {
        ProgramController controller(view, work.Path());
        ProgramState& state = controller.state();
        std::vector<std::string> seen;
        std::vector<std::string> mails;
        // Depth 64; polled through Drain.
        auto sub = controller.Bus().Subscribe(
            "test", 64,
            [&](const Event& e) {
                if (const auto* lost = std::get_if<CameraLost>(&e)) {
                    seen.push_back("lost " + lost->camera);
                } else if (const auto* back = std::get_if<CameraBack>(&e)) {
                    seen.push_back("back " + back->camera);
                } else if (const auto* done = std::get_if<TransferDone>(&e)) {
                    mails.push_back(done->what);
                }
            },
            Delivery::Poll);
        controller.OnTimer();
        ASSERT_TRUE(state.hasCaptureCamera);
        // The test driver's camera, and its backend, which can simulate an unplug.
        VG_camera* cam = controller.Cameras().FirstCaptureCamera();
        auto* capture = dynamic_cast<TestCapture*>(cam->Backend());
        ASSERT_NE(capture, nullptr);
        const std::string name = cam->GetName();
        // A tick with the camera delivering, before the unplug.
        controller.OnTimer();
        capture->SimulateUnplug();
        // Two ticks while unplugged: the loss must be reported once, not once per tick.
        controller.OnTimer();
        controller.OnTimer();
        capture->SimulatePlugIn();
        // Back with its first new picture, which its capture thread delivers at the preview's
        // rate.
        for (int i = 0; i < 250 && seen.size() < 2; ++i) {
            controller.OnTimer();
            sub.Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // One more tick and drain, to catch a repeated event.
        controller.OnTimer();
        sub.Drain();
        EXPECT_EQ(seen, (std::vector<std::string>{"lost " + name, "back " + name}));
        // The mail job's steps and retry pauses pass on a clock of the test's.
        uint64_t now = ClockNowMs();
        // Each tick moves the test clock on by 600 ms; up to 400 ticks is 240 s of test time for
        // both mails.
        for (int i = 0; i < 400 && mails.size() < 2; ++i) {
            SetClockForTests(now += 600);
            controller.OnTimer();
            sub.Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Twenty more ticks, 12 s of test time, during which no third mail may come.
        for (int i = 0; i < 20; ++i) {  // and nothing more comes
            SetClockForTests(now += 600);
            controller.OnTimer();
            sub.Drain();
        }
        SetClockForTests(std::nullopt);
        // Offline first, then back, each named by the camera.
        EXPECT_EQ(mails, (std::vector<std::string>{"e-mail: Camera " + name + " offline",
                                                   "e-mail: Camera " + name + " back"}));
        controller.OnQuit();
    }
    EnableTestCaptureDriver(false);
}

// The disk guard in the program, with a free-space probe of the test's: below the floor the
// old detection picture goes, a foreign file beside it stays, and "disk low" is said once, in
// the protocol's notes too, while the floor cannot be held.
TEST_F(ProgramControllerTest, TheDiskGuardDeletesOwnPicturesAndSaysDiskLowOnce) {
    // Always reports 5u << 20 bytes, 5 MiB, below the 10 MB floor configured below, so deleting
    // files can never bring the disk up to the floor.
    struct TinyDisk : FreeSpaceProbe {
        std::optional<uint64_t> FreeBytes(const std::string&) override { return 5u << 20; }
    };
    test::WriteFile(kExtraSettingsFileName, "[events]\ndisk_free_min_mb = 10\n");
    // Both files are made two hours old; only move_001.bmp has the detection pictures' name.
    for (const char* name : {"move_001.bmp", "holiday.jpg"}) {
        test::WriteFile(name, "old");
        std::filesystem::last_write_time(
            name, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    }
    ProgramController controller(view, work.Path());
    // Installed before the first tick, so the guard never asks the real disk.
    controller.UseFreeSpaceProbe(std::make_unique<TinyDisk>());
    std::vector<std::string> seen;
    auto sub = controller.Bus().Subscribe(
        "test", 64,
        [&](const Event& e) {
            if (const auto* low = std::get_if<DiskLow>(&e)) {
                seen.push_back("low " + low->path);
            } else if (const auto* note = std::get_if<DetectorNote>(&e)) {
                // Only the first ten characters, enough to tell the notes apart.
                seen.push_back(note->text.substr(0, 10));
            }
        },
        Delivery::Poll);
    // Startup tick first.
    controller.OnTimer();  // startup, then the first check
    // Called directly so the check runs without waiting for its timing.
    controller.CheckDisk();
    sub.Drain();
    EXPECT_FALSE(std::filesystem::exists("move_001.bmp"));
    EXPECT_TRUE(std::filesystem::exists("holiday.jpg"));
    // The guard's note first, then one DiskLow with the folder's path, then the note saying the
    // disk is low.
    EXPECT_EQ(seen, (std::vector<std::string>{"Disk guard", "low " + work.Path(), "Disk low: "}));
    controller.OnQuit();
}

// A camera back while the detector watches it: the detector takes its reference anew from the
// camera's first picture (what changed while it was away is no detection) and says so.
TEST_F(ProgramControllerTest, ACameraBackGivesTheRunningDetectorANewReference) {
    // A camera lost and back during detection: the running detector takes a new reference and
    // notes it once, after one offline note.
    Settings stored;
    stored.cam_driver_name = std::string(kTestDriverName) + " 7.2";
    stored.md_act_protocol = true;
    stored.md_protocol_file = "prot.txt";
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(stored, host, kSettingsFileName));
    EnableTestCaptureDriver(true);
    {
        ProgramController controller(view, work.Path());
        controller.OnTimer();
        VG_camera* cam = controller.Cameras().FirstCaptureCamera();
        ASSERT_NE(cam, nullptr);
        auto* capture = dynamic_cast<TestCapture*>(cam->Backend());
        ASSERT_NE(capture, nullptr);
        uint16_t w = 0, h = 0;
        cam->GetFrameSize(w, h);
        Mask all;
        all.width = static_cast<int16_t>(w);
        all.height = static_cast<int16_t>(h);
        all.bytes.assign(size_t{w} * h, 1);
        // A full area, so the detector can start.
        ASSERT_TRUE(SaveMask(all));
        controller.OnDetectorStart();
        ASSERT_TRUE(controller.Detector().Running());
        std::vector<std::string> notes;
        // Subscribed after the start, so only notes about the unplug and the return are seen.
        auto sub = controller.Bus().Subscribe(
            "test", 256,
            [&](const Event& e) {
                if (const auto* note = std::get_if<DetectorNote>(&e)) {
                    notes.push_back(note->text);
                }
            },
            Delivery::Poll);
        // One tick while unplugged, then plugged in again.
        capture->SimulateUnplug();
        controller.OnTimer();
        capture->SimulatePlugIn();
        // Counts notes saying the reference is taken anew.
        const auto anew = [&] {
            return std::count_if(notes.begin(), notes.end(), [](const std::string& n) {
                return n.find("is back. The reference picture is taken anew.") != std::string::npos;
            });
        };
        // Up to about five seconds for the camera to deliver again.
        for (int i = 0; i < 250 && anew() == 0; ++i) {
            controller.OnTimer();
            sub.Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Exactly once; the notes are printed on failure.
        EXPECT_EQ(anew(), 1) << ::testing::PrintToString(notes);
        EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                                [](const std::string& n) {
                                    return n.find("is offline") != std::string::npos;
                                }),
                  1);
        // Stopped before Quit.
        controller.OnDetectorStop();
        controller.OnQuit();
    }
    EnableTestCaptureDriver(false);
}

// The person filter after a detection of the test camera's scene, in which there is nobody:
// when the actions wait for a person the program is not started and the e-mail not requested,
// and the protocol's note says why; without waiting they go at once. Either way the outcome
// follows on the bus for the detection's receivers.
TEST_F(ProgramControllerTest, ThePersonFilterHoldsTheMailOfADetectionWithoutAPerson) {
    // Without the person detector there is nothing to filter with.
    if (!CreateHogPersonDetector()) {
        GTEST_SKIP() << "built without OpenCV";
    }
    // wait sets person_filter_wait; mailAtOnce says whether the e-mail and the program come right
    // with the detection; note is text the protocol note must contain.
    struct Case {
        bool wait;
        bool mailAtOnce;
        const char* note;
    } cases[] = {
        {true, false, ": 0 persons, so no program, no e-mail and no FTP."},
        {false, true, ": 0 persons"},
    };
    EnableTestCaptureDriver(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait ? "waiting for a person" : "not waiting");
        Settings stored;
        stored.cam_driver_name = std::string(kTestDriverName) + " 7.2";
        stored.md_act_pic = true;
        stored.md_pic_numbered = false;
        stored.md_pic_file = "seen.bmp";
        stored.md_act_mail = true;
        stored.md_act_exec = true;
        // The program touches a file, so its existence shows the program ran.
        stored.md_exec_file = "/usr/bin/touch " + work.File("ran");
        stored.md_often = true;
        stored.md_every = false;
        // With md_until_first the detector stops after its first detection, which ends the loop
        // below.
        stored.md_until_first = true;
        stored.md_threshold_pct = 0;  // the first test is a detection
        SettingsHost host;
        ASSERT_TRUE(SaveSettings(stored, host, kSettingsFileName));
        // The person filter is on in both cases; only whether the actions wait differs.
        test::WriteFile(kExtraSettingsFileName,
                        std::string("[events]\nperson_filter = true\nperson_filter_wait = ") +
                            (c.wait ? "true" : "false") + "\n");
        // A new controller per case, destroyed at the end of each iteration.
        ProgramController controller(view, work.Path());
        ProgramState& state = controller.state();
        controller.OnTimer();
        uint16_t w = 0, h = 0;
        controller.Cameras().SelectedCamera()->GetFrameSize(w, h);
        Mask all;
        all.width = static_cast<int16_t>(w);
        all.height = static_cast<int16_t>(h);
        all.bytes.assign(size_t{w} * h, 1);
        ASSERT_TRUE(SaveMask(all));
        std::vector<std::string> notes;
        std::vector<PersonChecked> checks;
        // The number of the last motion detection, to match it with the person check.
        int32_t detection = 0;
        auto sub = controller.Bus().Subscribe(
            "test", 64,
            [&](const Event& e) {
                if (const auto* note = std::get_if<DetectorNote>(&e)) {
                    notes.push_back(note->text);
                } else if (const auto* checked = std::get_if<PersonChecked>(&e)) {
                    checks.push_back(*checked);
                } else if (const auto* motion = std::get_if<MotionDetected>(&e)) {
                    detection = motion->number;
                }
            },
            Delivery::Poll);
        // Removed before the start, so an earlier case's run cannot count.
        std::filesystem::remove(work.File("ran"));
        controller.OnDetectorStart();
        // Up to 20 ticks for the first detection to stop the detector.
        for (int i = 0; i < 20 && controller.Detector().Running(); ++i) {
            controller.OnTimer();
        }
        ASSERT_FALSE(controller.Detector().Running()) << "no detection";
        // In the tick of the detection the e-mail is requested only when the actions do not wait.
        EXPECT_EQ(std::exchange(state.pendingDetectionMail, false), c.mailAtOnce);
        // The person check runs separately: up to 500 rounds of 20 ms for its note.
        for (int i = 0; i < 500 && notes.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            controller.OnTimer();
            sub.Drain();
        }
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
        // Waiting and no person: the e-mail is not requested afterwards either.
        EXPECT_FALSE(state.pendingDetectionMail);
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_EQ(checks[0].persons, 0);
        // The check belongs to the detection the bus reported.
        EXPECT_EQ(checks[0].number, detection);
        EXPECT_EQ(checks[0].camera, controller.CameraName());
        EXPECT_EQ(checks[0].actionsWaited, c.wait);
        // The picture checked is the detection picture, unnumbered as stored.
        EXPECT_EQ(std::filesystem::path(checks[0].picture).filename().string(), "seen.bmp");
        // Waits up to two seconds for the program, only when it should run.
        for (int i = 0; i < 100 && c.mailAtOnce && !std::filesystem::exists(work.File("ran"));
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(std::filesystem::exists(work.File("ran")), c.mailAtOnce);
        controller.OnQuit();
    }
    EnableTestCaptureDriver(false);
}

// Start without painted areas asks whether to open the area window; the answer and what the window
// paints decide whether the detector runs.
TEST_F(ProgramControllerTest, StartWithoutAreasOffersTheAreaWindow) {
    Settings stored;
    stored.cam_driver_name = std::string(kTestDriverName) + " 7.2";
    stored.md_act_pic = true;
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(stored, host, kSettingsFileName));
    EnableTestCaptureDriver(true);
    {
        ProgramController controller(view, work.Path());
        ProgramState& state = controller.state();
        CameraTable& cameras = controller.Cameras();
        controller.OnTimer();
        ASSERT_TRUE(state.hasCaptureCamera);
        uint16_t w = 0, h = 0;
        cameras.SelectedCamera()->GetFrameSize(w, h);
        // Saves a frame-sized mask filled with one value: 0 leaves no area, 1 makes the whole
        // picture the area.
        const auto paint = [&](uint8_t value) {
            Mask m;
            m.width = static_cast<int16_t>(w);
            m.height = static_cast<int16_t>(h);
            m.bytes.assign(size_t{w} * h, value);
            ASSERT_TRUE(SaveMask(m));
        };
        const std::string refused =
            "Can't start motion detection ! Select the area for the motion detection !";
        struct Case {
            const char* what;
            bool painted;     // an area is painted before Start
            bool answerYes;   // the answer to the question
            bool paintsThen;  // the area window paints one
            bool asked, opened, runs;
        };
        // Flags in order: asked, opened, runs.
        const Case cases[] = {
            {"No starts as before: refused", false, false, false, true, false, false},
            {"Yes, areas painted", false, true, true, true, true, true},
            {"Yes, window closed unpainted", false, true, false, true, true, false},
            {"areas already there", true, true, true, false, false, true},
        };
        for (const Case& c : cases) {
            // Each case starts from its own mask, whatever the previous case left.
            paint(c.painted ? 1 : 0);
            view.answerYes = c.answerYes;
            // Set only when the window is to paint; nullptr closes it unpainted.
            view.paintAreas = c.paintsThen ? std::function<void()>([&] { paint(1); }) : nullptr;
            view.questions.clear();
            view.calls.clear();
            view.messages.clear();
            controller.OnDetectorStart();
            EXPECT_EQ(view.questions.size(), c.asked ? 1u : 0u) << c.what;
            // "Opened" means the only view call was the area window.
            EXPECT_EQ(view.calls == std::vector<std::string>{"areas"}, c.opened) << c.what;
            EXPECT_EQ(controller.Detector().Running(), c.runs) << c.what;
            // A refused start shows the refusal message; a started detector shows none.
            EXPECT_EQ(view.messages,
                      c.runs ? std::vector<std::string>{} : std::vector<std::string>{refused})
                << c.what;
            // Stopped so that the next case starts from a stopped detector.
            controller.OnDetectorStop();
        }
    }
    EnableTestCaptureDriver(false);
}

// A sound played to its end waits in an event loop, where the main timer goes on firing: those
// ticks must not run a detection step in the middle of the detection's actions.
class NestedTickSound : public SoundPlayer {
public:
    // Runs two ticks from inside the sound, as an event loop would while the sound plays, and
    // counts any tests those ticks made.
    void Play(const std::string&, bool) override {
        ++plays;
        const int32_t tested = controller->Detector().TestedCount();
        controller->OnTimer();
        controller->OnTimer();
        nestedTests += controller->Detector().TestedCount() - tested;
    }
    // Nothing to stop: the sound is over when Play returns.
    void Stop() override {}
    ProgramController* controller = nullptr;
    int plays = 0;
    int nestedTests = 0;
};

// Ticks that come while the alarm sound plays run no detection step.
TEST_F(ProgramControllerTest, TicksDuringTheAlarmSoundAreSkipped) {
    Settings stored;
    stored.cam_driver_name = std::string(kTestDriverName) + " 7.2";
    stored.md_act_sound = true;
    stored.md_often = true;
    stored.md_every = false;
    stored.md_threshold_pct = 0;
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(stored, host, kSettingsFileName));
    EnableTestCaptureDriver(true);
    {
        ProgramController controller(view, work.Path());
        ProgramState& state = controller.state();
        CameraTable& cameras = controller.Cameras();
        NestedTickSound sound;
        sound.controller = &controller;
        // Installed before the detector starts and removed before this object goes out of scope.
        SetSoundPlayer(&sound);
        controller.OnTimer();
        ASSERT_TRUE(state.hasCaptureCamera);
        uint16_t w = 0, h = 0;
        cameras.SelectedCamera()->GetFrameSize(w, h);
        Mask all;
        all.width = static_cast<int16_t>(w);
        all.height = static_cast<int16_t>(h);
        all.bytes.assign(size_t{w} * h, 1);
        ASSERT_TRUE(SaveMask(all));
        controller.OnDetectorStart();
        ASSERT_TRUE(controller.Detector().Running());
        // Two outer ticks, two detections, each playing the sound.
        controller.OnTimer();
        controller.OnTimer();
        EXPECT_EQ(sound.plays, 2);
        // The four nested ticks tested nothing.
        EXPECT_EQ(sound.nestedTests, 0);
        // Only the two outer ticks tested.
        EXPECT_EQ(controller.Detector().TestedCount(), 2);
        SetSoundPlayer(nullptr);
        controller.OnDetectorStop();
    }
    EnableTestCaptureDriver(false);
}

// The alarm sound plays while the ticks go on: each returns at once, and the detection's
// picture is written on the first tick after the sound has ended.
class ScriptedSound : public SoundPlayer {
public:
    // Returns at once and leaves the sound playing until the test ends it.
    void Play(const std::string&, bool) override {
        ++plays;
        playing = true;
    }
    // Stop ends the sound, as does the test setting playing false.
    void Stop() override { playing = false; }
    // The controller asks this to know whether the sound still plays.
    bool Playing() const override { return playing; }
    int plays = 0;
    bool playing = false;
};

// A detection's sound does not hold up the ticks, but its picture is written only once the sound
// has ended.
TEST_F(ProgramControllerTest, TicksGoOnDuringTheAlarmSoundAndThePictureFollowsIt) {
    Settings stored;
    stored.cam_driver_name = std::string(kTestDriverName) + " 7.2";
    stored.md_act_sound = true;
    stored.md_act_pic = true;
    stored.md_often = true;
    stored.md_every = false;
    stored.md_threshold_pct = 0;
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(stored, host, kSettingsFileName));
    EnableTestCaptureDriver(true);
    {
        ProgramController controller(view, work.Path());
        ProgramState& state = controller.state();
        ScriptedSound sound;
        SetSoundPlayer(&sound);
        controller.OnTimer();
        ASSERT_TRUE(state.hasCaptureCamera);
        uint16_t w = 0, h = 0;
        controller.Cameras().SelectedCamera()->GetFrameSize(w, h);
        Mask all;
        all.width = static_cast<int16_t>(w);
        all.height = static_cast<int16_t>(h);
        all.bytes.assign(size_t{w} * h, 1);
        ASSERT_TRUE(SaveMask(all));
        controller.OnDetectorStart();
        ASSERT_TRUE(controller.Detector().Running());
        // First detection: the sound starts.
        controller.OnTimer();
        EXPECT_EQ(sound.plays, 1);
        // Five ticks while it plays: each returns without writing the picture or testing again.
        for (int tick = 0; tick < 5; ++tick) {
            controller.OnTimer();
        }
        EXPECT_FALSE(std::filesystem::exists("move_001.bmp"));
        EXPECT_EQ(controller.Detector().TestedCount(), 1);
        sound.playing = false;  // the sound has ended
        // The first tick after the sound ends writes the detection's picture, and only that one.
        controller.OnTimer();
        EXPECT_TRUE(std::filesystem::exists("move_001.bmp"));
        EXPECT_FALSE(std::filesystem::exists("move_002.bmp"));
        controller.OnTimer();
        // The following tick tests again and detects, so the sound plays a second time.
        EXPECT_EQ(sound.plays, 2);  // the next detection
        SetSoundPlayer(nullptr);
        controller.OnDetectorStop();
    }
    EnableTestCaptureDriver(false);
}

// Take A Picture with a camera that has no frame (unplugged): the tick returns at once, and
// the pictures asked for are written in their order, with their names, once the frame is
// there; a camera that stays without one gets half a second, as the grab always had.
TEST_F(ProgramControllerTest, TakeAPictureWaitsTickByTickForTheCamerasFrame) {
    // Pictures asked for while the camera has no frame wait tick by tick: written in order once a
    // frame comes, or given up after half a second.
    Settings stored;
    stored.cam_driver_name = std::string(kTestDriverName) + " 7.2";
    stored.pic_numbered = true;
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(stored, host, kSettingsFileName));
    EnableTestCaptureDriver(true);
    {
        ProgramController controller(view, work.Path());
        ProgramState& state = controller.state();
        // Test clock in milliseconds, moved on by hand for every tick.
        uint64_t now = 7'000'000;
        SetClockForTests(now);
        controller.OnTimer();
        ASSERT_TRUE(state.hasCaptureCamera);
        auto* backend =
            dynamic_cast<TestCapture*>(controller.Cameras().FirstCaptureCamera()->Backend());
        ASSERT_NE(backend, nullptr);
        // Lists the names in the current folder that start with "test", sorted, so counts before
        // and after can be compared.
        const auto pictures = [] {
            std::vector<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(".")) {
                const std::string name = e.path().filename().string();
                if (name.rfind("test", 0) == 0) {  // the pictures' names and conversions
                    names.push_back(name);
                }
            }
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::string> before = pictures();

        backend->SimulateUnplug();
        // Two requests while unplugged: neither writes anything at once.
        controller.OnTakePicture();
        controller.OnTakePicture();
        EXPECT_EQ(pictures(), before);
        // Three ticks, 300 ms: still under half a second, so both requests keep waiting.
        for (int tick = 0; tick < 3; ++tick) {
            SetClockForTests(now += 100);
            controller.OnTimer();
        }
        EXPECT_EQ(pictures(), before);
        // Plugged in at 400 ms; the next tick writes both pictures.
        backend->SimulatePlugIn();
        SetClockForTests(now += 100);
        controller.OnTimer();
        const std::vector<std::string> after = pictures();
        // Two new files, one per request.
        ASSERT_EQ(after.size(), before.size() + 2);

        // Unplugged for good: after half a second the picture is given up, as before.
        backend->SimulateUnplug();
        controller.OnTakePicture();
        // Five ticks of 100 ms reach half a second, and the request is given up.
        for (int tick = 0; tick < 5; ++tick) {
            SetClockForTests(now += 100);
            controller.OnTimer();
        }
        // No new file, and none comes later.
        EXPECT_EQ(pictures(), after);
        SetClockForTests(std::nullopt);
        // Real clock back and the camera plugged in before Quit.
        backend->SimulatePlugIn();
        controller.OnQuit();
    }
    EnableTestCaptureDriver(false);
}

}  // namespace
}  // namespace vigilaro
