#pragma once
// The fixture of the tests that run the program controller with network cameras: a working
// folder, a key folder, one camera server on a free port and the test clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/program_controller.h"
#include "base/stopwatch.h"
#include "net/web_grab.h"
#include "net_test_support.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "video/vg_ipcamera.h"

namespace vigilaro {

class NoView : public ControllerView {
public:
    bool EscDown() override { return false; }
    bool ShiftAndCtrlDown() override { return false; }
    bool HideMainWindow() override { return false; }
    void ShowMainWindow() override {}
    WindowRect MainWindowRect() const override { return {}; }
    void MoveMainWindow(const WindowRect&) override {}
    void PlaceBesideMainWindow(PreviewHolder& holder, bool) override { placed.push_back(&holder); }
    std::vector<const PreviewHolder*> placed;
};

class IpCamCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", keys_.Path().c_str(), 1);
        ::unsetenv("VIGILARO_TEST_CAMERA");
        work_.Enter();
        port_ = test::FreePort();
        StartCamera();
        SetClockForTests(now_);
    }
    void TearDown() override { SetClockForTests(std::nullopt); }
    void StartCamera() {
        ASSERT_TRUE(camera_.Start({"/usr/bin/python3", VIGILARO_VIDEO_TEST_DIR "/camera_server.py",
                                   std::to_string(port_)},
                                  work_.File("server.out")));
        ASSERT_TRUE(test::WaitForPort(port_, 10000));
    }
    // One timer tick after the camera's interval; the download it starts is awaited.
    void TickAfter(ProgramController& controller, VG_IPcamera& cam, uint32_t ms) {
        now_ += ms;
        SetClockForTests(now_);
        controller.OnTimer();
        cam.JoinWorker();
        controller.OnTimer();
    }
    // The controller's detections gathered into fired as the subscription is drained.
    static EventBus::Subscription CollectDetections(ProgramController& controller,
                                                    std::vector<MotionDetected>& fired) {
        return controller.Bus().Subscribe(
            "test", 64,
            [&fired](const Event& e) {
                if (const auto* m = std::get_if<MotionDetected>(&e)) {
                    fired.push_back(*m);
                }
            },
            Delivery::Poll);
    }
    // Switches the scene of the camera server on port: 1 shows a white box, 0 the bare wall.
    static void SetScene(uint16_t port, int n) {
        CWebGrab grab;
        std::string page;
        int count = 0;
        ASSERT_TRUE(grab.GetPage(
            "http://127.0.0.1:" + std::to_string(port) + "/scene?n=" + std::to_string(n), page,
            count));
    }

    test::TempDir keys_, work_;
    test::ChildProcess camera_;
    uint16_t port_ = 0;
    uint32_t now_ = 5000000;
    NoView view_;
};

}  // namespace vigilaro
