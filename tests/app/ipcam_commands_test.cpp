// The network cameras in the program: ipcam.dat read at start-up, pictures on the timer's
// ticks, pictures taken, a camera that goes away and comes back, and the list written at exit.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/ipcam_fixture.h"
#include "app/program_controller.h"
#include "motion/frame_compare.h"
#include "motion/watch_pool.h"
#include "net/web_grab.h"
#include "net_test_support.h"
#include "picture/bmp_file.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "video/camera_table.h"
#include "video/ipcam_list.h"
#include "video/take_picture.h"
#include "video/vg_ipcamera.h"

namespace vigilaro {
namespace {

using test::TempDir;

TEST_F(IpCamCommandsTest, StartsFromTheListShowsPicturesAndPicksUpACameraThatCameBack) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/snap.jpg?w=640&h=480";
    test::WriteFile(kIpCamListFile,
                    "2\n" + url + "\n1\n0\n320\n240\n2\n30\n40\n1\n" +
                        "http://127.0.0.1:1/other.jpg\n0\n1\n320\n240\n5\n0\n0\n0\n");
    ProgramController controller(view_, work_.Path());
    CameraTable& cameras = controller.Cameras();
    controller.OnTimer();
    ASSERT_EQ(controller.Model().ipCams.count, 2);
    auto* cam = static_cast<VG_IPcamera*>(controller.Model().ipCams.rows[0].camera);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cameras.SelectedCamera(), cam)
        << "without a capture camera the active one is selected";
    EXPECT_TRUE(cameras.SelectedIsActiveIpCamera());
    EXPECT_EQ(cameras.CameraCount(), 1);
    EXPECT_TRUE(cam->IsPreviewOn());
    EXPECT_TRUE(cam->WaitingForFirstPicture());

    TickAfter(controller, *cam, 2001);
    ASSERT_TRUE(cam->HasPicture());
    EXPECT_FALSE(cam->WaitingForFirstPicture());
    ASSERT_TRUE(TakePicture(cameras.SelectedCamera(), controller.settings(), "taken.bmp"));
    BmpFile bmp;
    int32_t w = 0, h = 0;
    EXPECT_TRUE(bmp.Read("taken.bmp", w, h));
    EXPECT_EQ(w, 640);

    // The camera goes away: grabs fail, and the next intervals try again.
    camera_.Stop();
    TickAfter(controller, *cam, 2001);
    EXPECT_FALSE(cam->HasPicture());
    EXPECT_FALSE(TakePicture(cameras.SelectedCamera(), controller.settings(), "lost.bmp"));
    EXPECT_FALSE(std::filesystem::exists("lost.bmp"));
    // It comes back at its address: picked up again without a restart.
    StartCamera();
    TickAfter(controller, *cam, 2001);
    EXPECT_TRUE(cam->HasPicture());
    EXPECT_TRUE(TakePicture(cameras.SelectedCamera(), controller.settings(), "again.bmp"));

    // Quit writes the list back with the window's place and the preview state.
    cam->MovePreviewTo(70, 80);
    controller.OnQuit();
    IpCamList back;
    ASSERT_EQ(ParseIpCamList(test::ReadFile(kIpCamListFile), 4000, 4000, back), 2);
    EXPECT_EQ(back.rows[0].url, url);
    EXPECT_EQ(back.rows[0].x, 70);
    EXPECT_EQ(back.rows[0].y, 80);
    EXPECT_TRUE(back.rows[0].shown);
    EXPECT_FALSE(back.rows[1].shown);
}

// The camera's server stops: offline once the set time has passed without a picture, said
// once however long it stays away, and back when the server returns.
TEST_F(IpCamCommandsTest, ACameraServerThatStopsIsOfflineOnceAndBackAfterItReturns) {
    test::WriteFile(kExtraSettingsFileName, "[events]\noffline_after_seconds = 5\n");
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/snap.jpg?w=320&h=240";
    test::WriteFile(kIpCamListFile, "1\n" + url + "\n1\n0\n320\n240\n2\n30\n40\n1\n");
    ProgramController controller(view_, work_.Path());
    std::vector<std::string> seen;
    auto sub = controller.Bus().Subscribe(
        "test", 64,
        [&](const Event& e) {
            if (const auto* lost = std::get_if<CameraLost>(&e)) {
                seen.push_back("lost " + lost->camera);
            } else if (const auto* back = std::get_if<CameraBack>(&e)) {
                seen.push_back("back " + back->camera);
            }
        },
        Delivery::Poll);
    controller.OnTimer();
    auto* cam = static_cast<VG_IPcamera*>(controller.Model().ipCams.rows[0].camera);
    ASSERT_NE(cam, nullptr);
    const std::string name = cam->GetName();
    TickAfter(controller, *cam, 2001);
    ASSERT_TRUE(cam->HasPicture());

    camera_.Stop();
    const auto seenAfter = [&](uint32_t ms) {
        TickAfter(controller, *cam, ms);
        sub.Drain();
        return seen;
    };
    EXPECT_EQ(seenAfter(2001), std::vector<std::string>{}) << "2 s without a picture";
    EXPECT_EQ(seenAfter(2001), std::vector<std::string>{}) << "4 s";
    EXPECT_EQ(seenAfter(2001), std::vector<std::string>{"lost " + name}) << "6 s";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seenAfter(2001), std::vector<std::string>{"lost " + name}) << "said once";
    }
    StartCamera();
    EXPECT_EQ(seenAfter(2001), (std::vector<std::string>{"lost " + name, "back " + name}));
    controller.OnQuit();
}

TEST_F(IpCamCommandsTest, TheSettingsSheetAppliesTheEditedList) {
    ProgramController controller(view_, work_.Path());
    CameraTable& cameras = controller.Cameras();
    controller.OnTimer();
    EXPECT_EQ(controller.Model().ipCams.count, 0);
    EXPECT_FALSE(std::filesystem::exists(kIpCamListFile));
    // Without a capture device the notice window is the first to go beside the main window.
    ASSERT_EQ(view_.placed.size(), 1u);
    EXPECT_EQ(view_.placed[0], cameras.noDeviceHolder.get());
    view_.placed.clear();

    // What the IP-Cam page does: a new active row.
    controller.BeforeSettingsSheet();
    IpCamRow& row = controller.Model().ipCams.rows[0];
    row.url = "http://127.0.0.1:" + std::to_string(port_) + "/snap.bmp";
    row.active = true;
    row.interval = 1;
    controller.Model().ipCams.count = 1;
    controller.AfterSettingsSheet();
    auto* cam = static_cast<VG_IPcamera*>(row.camera);
    ASSERT_NE(cam, nullptr);
    // The new camera's window has no place yet: it goes beside the main window.
    EXPECT_EQ(view_.placed, std::vector<const PreviewHolder*>{cam->holder});
    EXPECT_EQ(cameras.SelectedCamera(), cam);
    EXPECT_TRUE(std::filesystem::exists(kIpCamListFile));
    cam->PreviewOn();
    TickAfter(controller, *cam, 1001);
    EXPECT_TRUE(cam->HasPicture());

    // Removed in the sheet: the camera stops, the file goes with the last row.
    controller.BeforeSettingsSheet();
    row.url = kRemoveMark;
    row.active = false;
    controller.AfterSettingsSheet();
    EXPECT_EQ(view_.placed.size(), 1u);
    EXPECT_EQ(controller.Model().ipCams.count, 0);
    EXPECT_FALSE(cam->ActiveFlag());
    EXPECT_FALSE(std::filesystem::exists(kIpCamListFile));
}

TEST_F(IpCamCommandsTest, TheDetectorsComparisonSeesAChangeBetweenTwoServedPictures) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    const std::string url = base + "/snap.jpg";
    test::WriteFile(kIpCamListFile, "1\n" + url + "\n1\n0\n320\n240\n1\n30\n40\n1\n");
    ProgramController controller(view_, work_.Path());
    controller.OnTimer();
    auto* cam = static_cast<VG_IPcamera*>(controller.Model().ipCams.rows[0].camera);
    ASSERT_NE(cam, nullptr);
    Mask all;
    all.width = 320;
    all.height = 240;
    all.bytes.assign(320 * 240, 1);
    SetScene(port_, 0);
    TickAfter(controller, *cam, 1001);
    ASSERT_TRUE(cam->GrabToFileNamed("start.bmp"));
    TickAfter(controller, *cam, 1001);
    ASSERT_TRUE(cam->GrabToFileNamed("same.bmp"));
    SetScene(port_, 1);
    TickAfter(controller, *cam, 1001);
    ASSERT_TRUE(cam->GrabToFileNamed("akt.bmp"));
    EXPECT_LT(CompareFrames(all, 20, "start.bmp", "same.bmp"), 0.5f);
    // The box covers a sixteenth of the picture.
    EXPECT_NEAR(CompareFrames(all, 20, "start.bmp", "akt.bmp"), 6.25f, 1.0f);
}

// Three network cameras, each served by a server of its own: the selected one has the detector,
// the two others are watched besides it. Motion at one is reported for it alone, with its own
// picture; a still camera stays quiet; a camera whose server stops holds up nothing.
TEST_F(IpCamCommandsTest, WatchedCamerasBesideTheSelectedOneAreReportedEachForItself) {
    std::vector<uint16_t> ports{port_};
    test::ChildProcess door, gate;
    for (test::ChildProcess* server : {&door, &gate}) {
        ports.push_back(test::FreePort());
        ASSERT_TRUE(server->Start({"/usr/bin/python3", VIGILARO_VIDEO_TEST_DIR "/camera_server.py",
                                   std::to_string(ports.back())},
                                  work_.File("server" + std::to_string(ports.size()) + ".out")));
        ASSERT_TRUE(test::WaitForPort(ports.back(), 10000));
    }
    std::string list = "3\n";
    std::vector<std::string> urls;
    for (uint16_t port : ports) {
        urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/snap.jpg");
        list += urls.back() + "\n1\n0\n320\n240\n1\n30\n40\n1\n";
    }
    test::WriteFile(kIpCamListFile, list);
    test::WriteFile(kExtraSettingsFileName,
                    "[watch]\n\"" + urls[1] + "\" = true\n\"" + urls[2] + "\" = true\n");
    // The selected camera's painted mask: the whole picture.
    std::string mask(4, '\0');
    mask[0] = static_cast<char>(320 & 0xff);
    mask[1] = static_cast<char>(320 >> 8);
    mask[2] = static_cast<char>(240);
    mask.append(320 * 240, '\1');
    test::WriteFile(MaskFileName(320, 240), mask);

    ProgramController controller(view_, work_.Path());
    std::vector<MotionDetected> fired;
    auto sub = CollectDetections(controller, fired);
    controller.OnTimer();
    std::vector<VG_IPcamera*> cams;
    for (int i = 0; i < 3; ++i) {
        cams.push_back(static_cast<VG_IPcamera*>(controller.Model().ipCams.rows[i].camera));
        ASSERT_NE(cams.back(), nullptr);
    }
    ASSERT_EQ(controller.Cameras().SelectedCamera(), cams[0]);
    Settings& s = controller.settings();
    s.md_interval_s = 1;
    s.md_act_pic = true;
    s.md_threshold_pct = 3;  // the served box covers a sixteenth of the picture
    // Ticks 1 s apart; each waits for the downloads it started and gives the pool a moment.
    const auto tick = [&](int times) {
        for (int i = 0; i < times; ++i) {
            now_ += 1001;
            SetClockForTests(now_);
            controller.OnTimer();
            for (VG_IPcamera* cam : cams) {
                cam->JoinWorker();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            controller.OnTimer();
            sub.Drain();
        }
    };
    tick(2);
    controller.OnDetectorStart();
    ASSERT_TRUE(controller.Detector().Running());
    tick(4);
    EXPECT_TRUE(fired.empty());
    EXPECT_NE(controller.WatchStatusText().find(urls[1] + ": watching"), std::string::npos)
        << controller.WatchStatusText();

    SetScene(ports[1], 1);
    tick(4);
    ASSERT_FALSE(fired.empty());
    for (const MotionDetected& m : fired) {
        EXPECT_EQ(m.camera, urls[1]);
    }
    EXPECT_EQ(fired[0].number, 1);
    const std::string picture = "move_" + FileSafeCameraName(urls[1]) + "_001.bmp";
    EXPECT_EQ(fired[0].files, std::vector<std::string>{picture});
    EXPECT_TRUE(std::filesystem::exists(picture));
    EXPECT_FALSE(std::filesystem::exists("move_001.bmp")) << "the selected camera saw nothing";

    // The still camera's server stops; the moving one goes on being watched.
    gate.Stop();
    SetScene(ports[1], 0);
    tick(3);
    fired.clear();
    SetScene(ports[1], 1);
    tick(4);
    ASSERT_FALSE(fired.empty());
    EXPECT_EQ(fired[0].camera, urls[1]);
    EXPECT_GT(fired[0].number, 1);
    controller.OnDetectorStop();
    tick(1);
    EXPECT_EQ(controller.WatchStatusText(), "");
    controller.OnQuit();
}

TEST_F(IpCamCommandsTest, OneStopSignalEndsAProgramShowingANetworkCamera) {
    using namespace std::chrono_literals;
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/snap.jpg";
    test::WriteFile(kIpCamListFile, "1\n" + url + "\n1\n0\n320\n240\n1\n30\n40\n1\n");
    TempDir runtime;
    ::chmod(runtime.Path().c_str(), 0700);
    // Not headless: the camera's preview window is shown, and it refuses to be closed.
    test::Process p(VIGILARO_BINARY, {"--workdir", work_.Path()},
                    {{"XDG_RUNTIME_DIR", runtime.Path()},
                     {"XDG_CONFIG_HOME", keys_.Path()},
                     {"QT_QPA_PLATFORM", "offscreen"}});
    // Up when its camera asked for a picture (a loaded machine may take seconds to get there).
    const auto served = [&] {
        CWebGrab grab;
        std::string page;
        int count = 0;
        return grab.GetPage("http://127.0.0.1:" + std::to_string(port_) + "/hits", page, count) &&
               std::atoi(page.c_str()) > 0;
    };
    for (int i = 0; i < 300 && !served(); ++i) {
        ASSERT_FALSE(p.Wait(100ms).has_value()) << p.Output();
    }
    ASSERT_TRUE(served()) << p.Output();
    std::filesystem::remove(kIpCamListFile);
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(10s), 0) << "one signal must end it";
    EXPECT_TRUE(std::filesystem::exists(kIpCamListFile)) << "the list is written at exit";
}

}  // namespace
}  // namespace vigilaro
