// The main window's file-transfer controls and the jobs on the controller's tick, with the test
// camera: the switch, the permanent picture mode's lock, dial-up missing or not set up, and a
// run whose picture could not be written.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program_controller.h"
#include "base/log.h"
#include "net_test_support.h"
#include "settings/list_file.h"
#include "video/camera_table.h"
#include "video/test_capture.h"

namespace vigilaro {
namespace {

using test::TempDir;

class FakeView : public ControllerView {
public:
    bool EscDown() override { return false; }
    bool ShiftAndCtrlDown() override { return false; }
    bool HideMainWindow() override { return true; }
    void ShowMainWindow() override {}
    WindowRect MainWindowRect() const override { return {10, 20, 470, 320}; }
    void MoveMainWindow(const WindowRect&) override {}
    void ShowTransferWarning(const std::string& text) override { warnings.push_back(text); }
    void ShowTransferSheet(Settings&, ExtraSettings&) override { ++sheets; }
    std::vector<std::string> lines, warnings;
    std::vector<TransferDone> done;
    int sheets = 0;
};

// vsftpd on 127.0.0.1 serving root; its port, or 0 when it did not start.
uint16_t StartVsftpd(test::ChildProcess& vsftpd, const TempDir& server) {
    if (!vsftpd.Start(
            {"/usr/bin/python3", VIGILARO_NET_TEST_DIR "/vsftpd_server.py", server.File("root")},
            server.File("port"))) {
        return 0;
    }
    for (int i = 0; i < 200; ++i) {
        const std::string said = test::ReadFile(server.File("port"));
        if (said.rfind("PORT ", 0) == 0 && said.back() == '\n') {
            return static_cast<uint16_t>(std::stoi(said.substr(5)));
        }
        usleep(50000);
    }
    return 0;
}

class AlwaysUp : public CWebWorld {
public:
    bool Available() const override { return true; }
    bool Dial() override { return connected_ = true; }
    bool HangUp() override { return !(connected_ = false); }
};

class TransferCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", keys.Path().c_str(), 1);
        work.Enter();
        SetClockForTests(clock);
    }
    void TearDown() override { SetClockForTests(std::nullopt); }
    // Settings on disk for the first tick, with the test camera selected.
    void StoreSettings(Settings stored) {
        stored.cam_driver_name = std::string(kTestDriverName) + " 7.2";
        SettingsHost host;
        ASSERT_TRUE(SaveSettings(stored, host, kSettingsFileName));
    }
    // The status window's lines reach view.lines as the main window reads them: drained
    // after each tick.
    void Listen(ProgramController& c) {
        statusLines = c.Bus().Subscribe(
            "status lines", 1024,
            [this](const Event& e) {
                const auto* status = std::get_if<TransferStatus>(&e);
                if (status && status->kind == TransferStatus::Kind::Line) {
                    view.lines.push_back(status->line);
                } else if (const auto* result = std::get_if<TransferDone>(&e)) {
                    view.done.push_back(*result);
                }
            },
            Delivery::Poll);
    }
    void Tick(ProgramController& c) {
        clock += 100;
        SetClockForTests(clock);
        c.OnTimer();
        statusLines.Drain();
        c.Jobs().Worker().WaitIdle();
    }
    TempDir keys, work;
    uint32_t clock = 2000000;
    FakeView view;
    EventBus::Subscription statusLines;
};

// Dial-up on (as a new vglr.dat has it) on a machine without pppd, or without the peer the
// phone setting names: the buttons work, and the timed run says at its first try, in the
// status window and the log, that it cannot dial, then sends over the existing network.
TEST_F(TransferCommandsTest, WithoutDialUpTheTransferSaysSoAndUsesTheNetwork) {
    TempDir server, noPeers;
    test::ChildProcess vsftpd;
    const uint16_t port = StartVsftpd(vsftpd, server);
    ASSERT_NE(port, 0) << "vsftpd did not start";
    PppdOptions noPppd;
    PppdOptions noPeer;
    noPeer.pppdPath = "/bin/true";  // never started: nothing names a peer it could call
    noPeer.peersDir = noPeers.Path();
    const struct {
        const char* what;
        PppdOptions options;
        std::string said;
    } cases[] = {
        {"no pppd", noPppd, kDialUpNotAvailable},
        {"no peer", noPeer, "neither a number nor a peer of " + noPeers.Path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        view = FakeView{};
        Settings stored;
        ASSERT_TRUE(stored.dial_before_send);  // the default
        stored.dial_phone = "myisp";
        stored.tr_ftp_on = true;
        stored.ftp_every = true;
        stored.ftp_interval_s = 1;
        stored.ftp_take_pic = false;
        stored.ftp_host = "127.0.0.1";
        stored.ftp_port = port;
        stored.ftp_user = "anonymous";
        stored.ftp_password = "guest@example.com";
        stored.ftp_dir = "";
        StoreSettings(stored);
        test::WriteFile("note.txt", c.what);
        SortedList list;
        list.Add(work.File("note.txt"));
        SaveListFile(list, kFilesTimedList);
        std::vector<std::string> log;
        SetLogSink([&log](LogCategory, LogLevel, const std::string& m) { log.push_back(m); });

        ProgramController controller(view, work.Path());
        Listen(controller);
        ProgramState& state = controller.state();
        controller.UseDialUp(CreatePppdDialUp(c.options));
        controller.OnTimer();
        // Both buttons are enabled and do what they show.
        EXPECT_TRUE(view.warnings.empty()) << testing::PrintToString(view.warnings);
        ASSERT_TRUE(controller.Panel().IsEnabled(kTransferAdjust));
        ASSERT_TRUE(controller.Panel().IsEnabled(kActivateTransfer));
        controller.OnTransferAdjust();
        EXPECT_EQ(view.sheets, 1);
        controller.OnActivateTransfer();
        EXPECT_TRUE(state.transferOn);

        // Two timed runs: each sends, the log says it once.
        const std::string sent = server.File("root/note.txt");
        std::filesystem::remove(sent);
        for (int run = 0; run < 2; ++run) {
            for (int i = 0; i < 300 && !std::filesystem::exists(sent); ++i) {
                Tick(controller);
            }
            EXPECT_EQ(test::ReadFile(sent), c.what) << testing::PrintToString(view.lines);
            for (int i = 0; i < 300 && controller.Jobs().FtpRunning(); ++i) {
                Tick(controller);
            }
            std::filesystem::remove(sent);
        }
        const auto said = std::find_if(view.lines.begin(), view.lines.end(), [&](const auto& l) {
            return l.find(c.said) != std::string::npos;
        });
        ASSERT_NE(said, view.lines.end()) << testing::PrintToString(view.lines);
        ASSERT_NE(said + 1, view.lines.end());
        EXPECT_EQ(*(said + 1), "Sending over the existing network connection ...");
        // Each upload is reported with its file.
        ASSERT_GE(view.done.size(), 2u);
        for (const TransferDone& d : view.done) {
            EXPECT_EQ(d.kind, TransferDone::Kind::Ftp);
            EXPECT_EQ(d.what, work.File("note.txt"));
            EXPECT_TRUE(d.ok) << d.why;
        }
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [&](const std::string& m) {
                                    return m.find("dial-up before sending is on") !=
                                               std::string::npos &&
                                           m.find(c.said) != std::string::npos;
                                }),
                  1)
            << testing::PrintToString(log);
        controller.OnQuit();
        SetLogSink(nullptr);
    }
}

TEST_F(TransferCommandsTest, TheSwitchStartsAndStopsThePictureModeAndItsLock) {
    Settings stored;
    stored.tr_ppm_on = true;
    stored.ppm_dial_before_send = false;
    stored.ppm_pic_file = "video.bmp";
    StoreSettings(stored);
    EnableTestCaptureDriver(true);
    {
        ProgramController controller(view, work.Path());
        Listen(controller);
        ProgramState& state = controller.state();
        CameraTable& cameras = controller.Cameras();
        controller.UseDialUp(std::make_unique<AlwaysUp>());
        controller.OnTimer();
        ASSERT_TRUE(cameras.HasSelectedCamera());
        ASSERT_TRUE(controller.Panel().IsEnabled(kActivateTransfer));
        ASSERT_TRUE(controller.Panel().IsEnabled(kTakePicture));

        controller.OnActivateTransfer();
        EXPECT_TRUE(state.transferOn);
        EXPECT_TRUE(controller.Jobs().PicModeRunning());
        EXPECT_TRUE(state.ppmButtonsLocked);
        for (int id : {kTakePicture, kStartAviRecord, kDetectorStart, kTransferAdjust, kSettings,
                       kVideoFormat}) {
            EXPECT_FALSE(controller.Panel().IsEnabled(id)) << id;
        }
        EXPECT_TRUE(controller.Panel().IsEnabled(kActivateTransfer));
        for (int i = 0; i < 10; ++i) {
            Tick(controller);
        }
        EXPECT_TRUE(std::filesystem::exists("video.bmp"));  // the picture the mode keeps
        EXPECT_TRUE(view.lines.empty());                    // no upload, no dial: nothing to report

        controller.OnActivateTransfer();
        EXPECT_FALSE(state.transferOn);
        EXPECT_FALSE(controller.Jobs().PicModeRunning());
        EXPECT_FALSE(state.ppmButtonsLocked);
        for (int id : {kTakePicture, kTransferAdjust, kSettings}) {
            EXPECT_TRUE(controller.Panel().IsEnabled(id)) << id;
        }
        controller.OnQuit();
    }
    EnableTestCaptureDriver(false);
}

// The disk is full (a file-size limit) while the run takes its picture: the run ends with its
// lines and deletes nothing; the next scheduled run takes and sends the picture.
TEST_F(TransferCommandsTest, APictureThatCannotBeWrittenEndsTheRunAndTheNextRunSendsIt) {
    TempDir server;
    test::ChildProcess vsftpd;
    const uint16_t port = StartVsftpd(vsftpd, server);
    ASSERT_NE(port, 0) << "vsftpd did not start";

    Settings stored;
    stored.tr_ftp_on = true;
    stored.ftp_every = true;
    stored.ftp_interval_s = 2;
    stored.ftp_take_pic = true;
    stored.ftp_pic_file = work.File("shot.bmp");
    stored.tr_delete_after_send = true;
    stored.dial_before_send = false;
    stored.ftp_host = "127.0.0.1";
    stored.ftp_port = port;
    stored.ftp_user = "anonymous";
    stored.ftp_password = "guest@example.com";
    stored.ftp_dir = "";
    StoreSettings(stored);
    SortedList list;
    list.Add(work.File("shot.bmp"));
    SaveListFile(list, kFilesTimedList);
    EnableTestCaptureDriver(true);
    {
        ProgramController controller(view, work.Path());
        Listen(controller);
        CameraTable& cameras = controller.Cameras();
        controller.UseDialUp(std::make_unique<AlwaysUp>());
        controller.OnTimer();
        ASSERT_TRUE(cameras.HasSelectedCamera());

        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit tiny = old;
        tiny.rlim_cur = 4096;
        ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &tiny);
        controller.OnActivateTransfer();
        for (int i = 0; i < 100 && (i < 2 || controller.Jobs().FtpRunning()); ++i) {
            Tick(controller);
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        const std::vector<std::string> first = std::exchange(view.lines, {});
        ASSERT_GE(first.size(), 4u) << testing::PrintToString(first);
        EXPECT_EQ(first[1], "Taking Picture ...");
        EXPECT_EQ(first.back(), "Finish !");
        const auto upload =
            std::find(first.begin(), first.end(), "Upload: " + work.File("shot.bmp") + " ");
        ASSERT_NE(upload, first.end());
        EXPECT_NE((upload + 1)->rfind("Upload", 0), 0u);  // its failure text follows
        // The failed upload is reported with its reason, the status line's text.
        ASSERT_EQ(view.done.size(), 1u);
        EXPECT_FALSE(view.done[0].ok);
        EXPECT_EQ(view.done[0].what, work.File("shot.bmp"));
        EXPECT_EQ(view.done[0].why, *(upload + 1));
        EXPECT_FALSE(std::filesystem::exists("shot.bmp"));
        EXPECT_FALSE(std::filesystem::exists(server.File("root/shot.bmp")));

        for (int i = 0; i < 200 && !std::filesystem::exists(server.File("root/shot.bmp")); ++i) {
            Tick(controller);
        }
        for (int i = 0; i < 100 && controller.Jobs().FtpRunning(); ++i) {
            Tick(controller);
        }
        EXPECT_EQ(view.lines.back(), "Finish !");
        EXPECT_EQ(test::ReadFile(server.File("root/shot.bmp")).substr(0, 2), "BM");
        EXPECT_FALSE(std::filesystem::exists("shot.bmp"));  // sent, so deleted
        controller.OnQuit();
    }
    EnableTestCaptureDriver(false);
}

}  // namespace
}  // namespace vigilaro
