// Four cameras at once: the local test camera under the detector, and two snapshot cameras and a
// Motion-JPEG stream watched besides it, each by its own comparison on the watch pool's threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/ipcam_fixture.h"
#include "app/program_controller.h"
#include "motion/relevant_mask.h"
#include "motion/watch_pool.h"
#include "video/camera_table.h"
#include "video/capture_backend.h"
#include "video/vg_camera.h"

namespace vigilaro {
namespace {

// The test camera's box moves for four seconds and rests for four: ticks a whole period apart see
// the same scene, and half a period more puts the box elsewhere.
constexpr uint32_t kScenePeriodMs = 8000;

class WatchedCamerasTest : public IpCamCommandsTest {
protected:
    void SetUp() override {
        EnableTestCaptureDriver(true);
        IpCamCommandsTest::SetUp();
    }
    void TearDown() override {
        IpCamCommandsTest::TearDown();
        EnableTestCaptureDriver(false);
    }
};

// The picture files in the working folder whose names match pattern.
std::vector<std::string> FilesMatching(const std::string& pattern) {
    const std::regex re(pattern);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        if (std::regex_match(name, re)) {
            names.push_back(name);
        }
    }
    return names;
}

TEST_F(WatchedCamerasTest, FourCamerasReportTheirOwnMotionAndOneGoingOfflineStopsNoOther) {
    // Camera A is the fixture's server; B a second snapshot camera, C a Motion-JPEG stream.
    std::vector<uint16_t> ports{port_};
    test::ChildProcess serverB, serverC;
    for (test::ChildProcess* server : {&serverB, &serverC}) {
        ports.push_back(test::FreePort());
        ASSERT_TRUE(server->Start({"/usr/bin/python3", VIGILARO_VIDEO_TEST_DIR "/camera_server.py",
                                   std::to_string(ports.back())},
                                  work_.File("server" + std::to_string(ports.size()) + ".out")));
        ASSERT_TRUE(test::WaitForPort(ports.back(), 10000));
    }
    const auto base = [&](int i) { return "http://127.0.0.1:" + std::to_string(ports[i]); };
    const std::string a = base(0) + "/snap.jpg", b = base(1) + "/snap.jpg",
                      c = base(2) + "/stream.mjpg";
    std::string list = "3\n";
    for (const std::string& url : {a, b, c}) {
        list += url + "\n1\n0\n320\n240\n1\n30\n40\n1\n";
    }
    test::WriteFile(kIpCamListFile, list);
    test::WriteFile(kExtraSettingsFileName,
                    "[watch]\n\"" + a + "\" = true\n\"" + b + "\" = true\n\"" + c +
                        "\" = true\n[events]\noffline_after_seconds = 20\n"
                        // Free space on the test machine is not this test's business.
                        "disk_free_min_mb = 0\n");

    ProgramController controller(view_, work_.Path());
    std::vector<MotionDetected> fired;
    auto sub = CollectDetections(controller, fired);
    controller.OnTimer();
    auto* local = dynamic_cast<VG_camera*>(controller.Cameras().SelectedCamera());
    ASSERT_NE(local, nullptr) << "the test camera is selected";
    const std::string l = local->GetName();
    std::vector<VG_IPcamera*> cams;
    for (int i = 0; i < 3; ++i) {
        cams.push_back(static_cast<VG_IPcamera*>(controller.Model().ipCams.rows[i].camera));
        ASSERT_NE(cams.back(), nullptr);
    }
    uint16_t w = 0, h = 0;
    local->GetFrameSize(w, h);
    Mask all;
    all.width = static_cast<int16_t>(w);
    all.height = static_cast<int16_t>(h);
    all.bytes.assign(size_t{w} * h, 1);
    ASSERT_TRUE(SaveMask(all));
    Settings& s = controller.settings();
    s.md_interval_s = 1;
    s.md_act_pic = true;
    s.md_threshold_pct = 3;  // a served box covers 6 % of its picture, the test camera's 2 % twice

    // One tick: the downloads it starts are awaited and shown, the comparisons it starts end,
    // and the tick after reports them. Returns the cameras that fired on it.
    const auto tick = [&](uint32_t ms = kScenePeriodMs) {
        const size_t before = fired.size();
        now_ += ms;
        SetClockForTests(now_);
        controller.OnTimer();
        for (VG_IPcamera* cam : cams) {
            cam->JoinWorker();
        }
        controller.OnTimer();
        controller.DrainWatchedCameras();
        controller.OnTimer();
        sub.Drain();
        std::set<std::string> names;
        for (size_t i = before; i < fired.size(); ++i) {
            names.insert(fired[i].camera);
        }
        return names;
    };
    // Ticks until want fired on one tick; false when it never did.
    const auto tickUntil = [&](const std::set<std::string>& want) {
        for (int i = 0; i < 10; ++i) {
            const std::set<std::string> got = tick();
            if (std::includes(got.begin(), got.end(), want.begin(), want.end())) {
                return true;
            }
        }
        return false;
    };
    // Every detection so far: per camera numbered 1, 2, ... without a gap, each with its own
    // picture under the camera's name, and no picture without its event. Returns the counts.
    const auto reported = [&] {
        std::map<std::string, int> counts;
        for (const MotionDetected& m : fired) {
            const int n = ++counts[m.camera];
            EXPECT_EQ(m.number, n) << m.camera;
            char file[32];
            std::snprintf(file, sizeof file, "_%03d.bmp", n);
            if (m.camera == l) {
                EXPECT_EQ(m.files.size(), 1u);
                EXPECT_TRUE(m.files.empty() ||
                            std::regex_match(m.files[0], std::regex("move_[0-9]{3}\\.bmp")));
            } else {
                EXPECT_EQ(m.files,
                          std::vector<std::string>{"move_" + FileSafeCameraName(m.camera) + file});
            }
            for (const std::string& f : m.files) {
                EXPECT_TRUE(std::filesystem::exists(f)) << f;
            }
        }
        EXPECT_EQ(FilesMatching("move_[0-9]{3}\\.bmp").size(), size_t(counts[l]));
        for (const std::string& cam : {a, b, c}) {
            EXPECT_EQ(FilesMatching("move_" + FileSafeCameraName(cam) + "_[0-9]{3}\\.bmp").size(),
                      size_t(counts[cam]))
                << cam;
        }
        return counts;
    };
    // Motion ends: the pictures from before are tested, then every camera stays quiet.
    const auto settle = [&] {
        for (int i = 0; i < 3; ++i) {
            tick();
        }
        EXPECT_EQ(tick(), std::set<std::string>{});
        EXPECT_EQ(tick(), std::set<std::string>{});
    };

    tick();
    tick();
    controller.OnDetectorStart();
    ASSERT_TRUE(controller.Detector().Running());
    settle();
    EXPECT_TRUE(fired.empty());
    for (const std::string& cam : {a, b, c}) {
        EXPECT_NE(controller.WatchStatusText().find(cam + ": watching"), std::string::npos)
            << controller.WatchStatusText();
    }

    // Motion at one snapshot camera: reported for it alone.
    SetScene(ports[0], 1);
    EXPECT_TRUE(tickUntil({a}));
    SetScene(ports[0], 0);
    settle();
    std::map<std::string, int> counts = reported();
    EXPECT_GE(counts[a], 1);
    EXPECT_EQ(counts[l] + counts[b] + counts[c], 0) << "only " << a;

    // Motion at the other snapshot camera and the stream at once: both on one tick.
    SetScene(ports[1], 1);
    SetScene(ports[2], 1);
    EXPECT_TRUE(tickUntil({b, c}));
    tick();
    SetScene(ports[1], 0);
    SetScene(ports[2], 0);
    settle();
    const int aBefore = counts[a];
    counts = reported();
    EXPECT_EQ(counts[a], aBefore);
    EXPECT_GE(counts[b], 1);
    EXPECT_GE(counts[c], 1);
    EXPECT_EQ(counts[l], 0);

    // A's server stops: offline after its time, and the test camera and the stream still detect,
    // on one tick, while B stays quiet.
    camera_.Stop();
    for (int i = 0;
         i < 6 && controller.WatchStatusText().find(a + ": offline") == std::string::npos; ++i) {
        tick();
    }
    EXPECT_NE(controller.WatchStatusText().find(a + ": offline"), std::string::npos)
        << controller.WatchStatusText();
    EXPECT_NE(controller.WatchStatusText().find(b + ": watching"), std::string::npos)
        << controller.WatchStatusText();
    const std::map<std::string, int> beforeStop = reported();
    SetScene(ports[2], 1);
    EXPECT_TRUE(tickUntil({c}));
    // A quarter period on, the test camera's box is halfway across.
    EXPECT_EQ(tick(kScenePeriodMs + kScenePeriodMs / 4), (std::set<std::string>{l, c}));
    SetScene(ports[2], 0);
    tick(kScenePeriodMs - kScenePeriodMs / 4);
    settle();
    counts = reported();
    EXPECT_GE(counts[l], 1);
    EXPECT_GT(counts[c], beforeStop.at(c));
    EXPECT_EQ(counts[a], beforeStop.at(a));
    EXPECT_EQ(counts[b], beforeStop.at(b));

    controller.OnDetectorStop();
    tick();
    EXPECT_EQ(controller.WatchStatusText(), "");
    controller.OnQuit();
}

}  // namespace
}  // namespace vigilaro
