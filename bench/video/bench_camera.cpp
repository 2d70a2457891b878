// Camera benchmarks.
//   bench_camera grab DIR        GrabToFileNamed at 640x480 and 1920x1080 beside a plain write of
//                                the same bytes (header and rows in one write), CPU beside wall.
//   bench_camera memory SECONDS  the test camera previewing at 20 fps for SECONDS, recording on
//                                and off every 10 s; resident size at start and end.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "picture/myjepg.h"
#include "picture/pixel_buffer.h"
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

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// A driver that delivers one prepared 24-bit frame, as a device's frame callback hands over
// its buffer: the grab's own work is what is measured.
class PreparedBackend : public CaptureBackend {
public:
    PreparedBackend(uint32_t w, uint32_t h) {
        frame_.width = w;
        frame_.height = h;
        frame_.data.resize(size_t{w} * h * 3);
        for (size_t i = 0; i < frame_.data.size(); ++i) {
            frame_.data[i] = static_cast<uint8_t>(i * 31 / 7);
        }
    }
    bool Connect() override { return true; }
    void Disconnect() override {}
    bool Connected() const override { return true; }
    bool GetStatus(CaptureStatus& s) override {
        s.imageWidth = frame_.width;
        s.imageHeight = frame_.height;
        return true;
    }
    void SetPreview(bool) override {}
    void SetPreviewRate(uint32_t) override {}
    uint32_t VideoCompression() override { return 0; }
    bool GrabFrame(CaptureFrame& f) override {
        f = frame_;
        return true;
    }
    bool SaveDib(const std::string&) override { return false; }
    bool GetSetup(CaptureSetup& s) override {
        s = {};
        return true;
    }
    bool SetSetup(const CaptureSetup&) override { return true; }
    bool SetCaptureFile(const std::string&) override { return true; }
    bool StartCapture() override { return false; }
    void StopCapture() override {}
    FrameSlot<CaptureFrame>& Frames() override { return slot_; }
    const std::vector<uint8_t>& Bytes() const { return frame_.data; }

private:
    CaptureFrame frame_;
    FrameSlot<CaptureFrame> slot_;
};

// The table the benchmark's camera belongs to; no main window behind it.
class NoWindow : public CameraHost {
public:
    bool CameraSwitchAllowed() override { return false; }
    void ToggleMainWindow() override {}
    void CamerasChanged() override {}
};

int Grab(const std::string& dir) {
    Settings settings;
    myjepg currentPicture;
    NoWindow host;
    CameraTable table(host, settings, currentPicture);
    for (auto [w, h] : {std::pair{640u, 480u}, std::pair{1920u, 1080u}}) {
        DriverEntry entry;
        entry.driverName = "bench";
        VG_camera cam(table);
        auto backend = std::make_unique<PreparedBackend>(w, h);
        const std::vector<uint8_t> bytes = backend->Bytes();
        cam.UseBackendForTests(std::move(backend));
        cam.SetDriver(&entry, 0);
        if (!cam.Connect() || !cam.QueryStatus()) {
            return 1;
        }
        const std::string ours = dir + "/grab.bmp";
        const std::string plain = dir + "/plain.bmp";
        // The peer: the same file (header and rows) in one write of prepared bytes.
        std::vector<uint8_t> file(54 + bytes.size());
        std::memcpy(file.data() + 54, bytes.data(), bytes.size());
        double ow = 0, oc = 0, pw = 0, pc = 0, ow2 = 0, oc2 = 0, pw2 = 0, pc2 = 0;
        const int runs = w > 1000 ? 15 : 40;
        // Alternate ours and the peer's so both meet the same machine load.
        for (int round = 0; round < 2; ++round) {
            Time(
                runs, [&] { cam.GrabToFileNamed(ours); }, round ? ow2 : ow, round ? oc2 : oc);
            Time(
                runs,
                [&] {
                    FILE* f = std::fopen(plain.c_str(), "wb");
                    std::fwrite(file.data(), 1, file.size(), f);
                    std::fclose(f);
                },
                round ? pw2 : pw, round ? pc2 : pc);
        }
        ow = std::min(ow, ow2), oc = std::min(oc, oc2), pw = std::min(pw, pw2),
        pc = std::min(pc, pc2);
        std::printf(
            "GrabToFileNamed %ux%u: ours %.2f ms (CPU %.2f), plain write %.2f ms (CPU %.2f), "
            "ratio %.2f (goal <= 1.5)\n",
            w, h, ow, oc, pw, pc, ow / pw);
    }
    return 0;
}

int Memory(int seconds) {
    TestCapture cam;
    if (!cam.Connect()) {
        return 1;
    }
    char dir[] = "/tmp/vigilaro-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        return 1;
    }
    cam.SetPreviewRate(50);
    cam.SetPreview(true);
    uint64_t seen = 0;
    CaptureFrame shown;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long startKb = ResidentKb();
    const double cpu0 = CpuSeconds();
    const auto start = Clock::now();
    bool recording = false;
    int clips = 0;
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        // The main thread takes the newest frame up as the preview window does.
        cam.Frames().TakeNewer(&seen, shown);
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
        const bool want = (elapsed.count() / 10) % 2 == 1;
        if (want != recording) {
            if (want) {
                CaptureSetup setup;
                cam.SetSetup(setup);
                cam.SetCaptureFile(std::string(dir) + "/clip" + std::to_string(clips++) + ".avi");
                cam.StartCapture();
            } else {
                cam.StopCapture();
            }
            recording = want;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cam.StopCapture();
    const long endKb = ResidentKb();
    std::printf(
        "Test camera 640x480 at 20 fps for %d s, %d clips: resident %ld KB at start, %ld KB at "
        "end (%+ld KB); CPU %.2f s\n",
        seconds, clips, startKb, endKb, endKb - startKb, CpuSeconds() - cpu0);
    std::string rm = std::string("rm -rf ") + dir;
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}

}  // namespace
}  // namespace vigilaro

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "grab") {
        return vigilaro::Grab(argv[2]);
    }
    if (argc == 3 && std::string(argv[1]) == "memory") {
        return vigilaro::Memory(std::atoi(argv[2]));
    }
    std::fprintf(stderr, "usage: bench_camera grab DIR | memory SECONDS\n");
    return 2;
}
