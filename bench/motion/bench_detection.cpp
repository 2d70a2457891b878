// The motion detector as the program runs it, on the built-in test camera.
//   bench_detection step DIR     one full DetectionStep at 1920x1080 (grab of akt.bmp, the
//                                comparison with its two file reads, the reference moved) beside
//                                the comparison alone on the same files.
//   bench_detection cpu SECONDS  the CPU share of the program with the test camera at 640x480,
//                                ticking every 100 ms, with the detector testing once a second,
//                                beside the same without the detector.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "motion/detection_cycle.h"
#include "motion/frame_compare.h"
#include "picture/myjepg.h"
#include "settings/settings_record.h"
#include "support/bench_timing.h"
#include "video/camera_table.h"
#include "video/test_capture.h"
#include "video/vg_camera.h"

namespace vigilaro {
namespace {

using Clock = std::chrono::steady_clock;

using bench::CpuSeconds;
using bench::Time;

// The camera side of the detector; every action is off.
class BenchHost : public DetectorHost {
public:
    explicit BenchHost(VG_camera& cam) : cam_(cam) {}
    std::optional<FrameSize> CameraFrameSize() override {
        uint16_t w = 0, h = 0;
        cam_.GetFrameSize(w, h);
        return FrameSize{w, h};
    }
    bool GrabToFileNamed(const std::string& file) override { return cam_.GrabToFileNamed(file); }
    bool SelectedIsActiveIpCamera() override { return false; }
    bool CameraHasPicture() override { return true; }
    bool StartRecording(const std::string&) override { return false; }
    void StopRecording() override {}
    bool IsRecording() override { return false; }
    void ShowNameAsTitle() override {}
    bool AviRecording() const override { return false; }
    void SetAviRecording(bool) override {}
    void ShowMessage(const std::string& text, const std::string&) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    void DetectorStarted() override {}
    void DetectorStopped() override {}
    void BringVideoToFront() override {}
    void PlaySound(const std::string&, bool) override {}
    void StopSound() override {}
    bool TakePicture(const std::string&) override { return true; }
    void RunProgram(const std::string&) override {}

private:
    VG_camera& cam_;
};

// The table the benchmark's camera belongs to; no main window behind it.
class NoWindow : public CameraHost {
public:
    bool CameraSwitchAllowed() override { return false; }
    void ToggleMainWindow() override {}
    void CamerasChanged() override {}
};
struct BenchCameras {
    Settings settings;
    myjepg currentPicture;
    NoWindow host;
    CameraTable table{host, settings, currentPicture};
};

// A connected test camera delivering 24-bit frames of the given size.
bool OpenTestCamera(VG_camera& cam, DriverEntry& entry, uint32_t w, uint32_t h) {
    auto backend = std::make_unique<TestCapture>();
    if (!backend->SetFormat({kFormatRgb24, w, h})) {
        return false;
    }
    entry.driverName = kTestDriverName;
    cam.UseBackendForTests(std::move(backend));
    cam.SetDriver(&entry, 0);
    if (!cam.Connect() || !cam.QueryStatus()) {
        return false;
    }
    cam.PreviewOn();
    // The driver's thread needs a moment for its first frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
}

void AllRelevant(uint32_t w, uint32_t h) {
    Mask all;
    all.width = static_cast<int16_t>(w);
    all.height = static_cast<int16_t>(h);
    all.bytes.assign(size_t{w} * h, 1);
    SaveMask(all);
}

int Step(const std::string& dir) {
    std::filesystem::current_path(dir);
    constexpr uint32_t w = 1920, h = 1080;
    DriverEntry entry;
    BenchCameras cameras;
    VG_camera cam(cameras.table);
    if (!OpenTestCamera(cam, entry, w, h)) {
        std::fprintf(stderr, "the test camera does not open at %ux%u\n", w, h);
        return 1;
    }
    AllRelevant(w, h);
    Settings settings;
    settings.md_often = true;  // a test at every step
    settings.md_every = false;
    settings.md_act_protocol = true;
    settings.md_protocol_file = "prot.txt";
    settings.md_threshold_pct = 101;  // never a detection: the test itself is measured
    Mask mask;
    BenchHost host(cam);
    MotionDetector detector(host, settings, mask);
    const int runs = 25;
    double sw = 0, sc = 0, cw = 0, cc = 0;
    for (const bool previous : {false, true}) {
        settings.md_ref_start = !previous;
        settings.md_ref_previous = previous;
        if (!detector.StartDetector()) {
            return 1;
        }
        const int32_t before = detector.TestedCount();
        Time(
            runs, [&] { detector.DetectionStep(); }, sw, sc);
        if (detector.TestedCount() - before != runs + 1) {
            std::fprintf(stderr, "not every step made a test\n");
            return 1;
        }
        cam.GrabToFileNamed(kNewestPicture);  // the previous-picture policy moved it away
        Time(
            runs, [&] { CompareFrames(mask, settings.md_pixel_diff); }, cw, cc);
        std::printf(
            "DetectionStep %ux%u (%s): %.2f ms (CPU %.2f); CompareFrames alone %.2f ms (CPU "
            "%.2f); step / compare %.2f\n",
            w, h, previous ? "previous picture" : "start picture", sw, sc, cw, cc, sw / cw);
        detector.StopDetector();
    }
    return 0;
}

// Ticks every 100 ms for the given seconds; returns the process CPU share in percent.
double CpuShare(int seconds, const std::function<void()>& tick) {
    const double cpu0 = CpuSeconds();
    const auto start = Clock::now();
    auto next = start;
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        tick();
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return (CpuSeconds() - cpu0) / wall * 100;
}

int Cpu(int seconds) {
    char dir[] = "/tmp/vigilaro-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        return 1;
    }
    std::filesystem::current_path(dir);
    constexpr uint32_t w = 640, h = 480;
    DriverEntry entry;
    BenchCameras cameras;
    VG_camera cam(cameras.table);
    if (!OpenTestCamera(cam, entry, w, h)) {
        return 1;
    }
    AllRelevant(w, h);
    Settings settings;
    settings.md_every = true;
    settings.md_interval_s = 1;
    settings.md_act_protocol = true;
    settings.md_protocol_file = "prot.txt";
    Mask mask;
    BenchHost host(cam);
    MotionDetector detector(host, settings, mask);
    const double idle = CpuShare(seconds, [] {});
    if (!detector.StartDetector()) {
        return 1;
    }
    const double running = CpuShare(seconds, [&] { detector.DetectionStep(); });
    const int32_t tested = detector.TestedCount();
    detector.StopDetector();
    std::printf(
        "Test camera %ux%u for %d s: CPU %.2f %% without the detector, %.2f %% with it testing "
        "once a second (%d tests); the detector's share %.2f %% of one core\n",
        w, h, seconds, idle, running, tested, running - idle);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace vigilaro

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "step") {
        return vigilaro::Step(argv[2]);
    }
    if (argc == 3 && std::string(argv[1]) == "cpu") {
        return vigilaro::Cpu(std::atoi(argv[2]));
    }
    std::fprintf(stderr, "usage: bench_detection step DIR | cpu SECONDS\n");
    return 2;
}
