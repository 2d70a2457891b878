// Network-camera benchmarks against a camera server given by its address:
//   bench_ipcam rate URL N     pictures per second of the worker alone (download, decode,
//                              hand-over), and of thirty configured cameras, one active, ticked
//                              as the timer does (download, decode, show), in memory and disk
//                              mode
//   bench_ipcam memory URL N   resident size after the first 1,000 and after N full cycles
// Windows exist only in memory; the clock is the test clock, moved past each interval.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/stopwatch.h"
#include "picture/myjepg.h"
#include "settings/settings_record.h"
#include "video/camera_table.h"
#include "video/ipcam_list.h"
#include "video/vg_ipcamera.h"

namespace vigilaro {
namespace {

long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

uint32_t now = 1000000;

// No main window: nothing to switch or show.
class BenchHost : public CameraHost {
public:
    bool CameraSwitchAllowed() override { return true; }
    void ToggleMainWindow() override {}
    void CamerasChanged() override {}
};

// The settings and the camera table the benchmark's cameras live in.
struct Bench {
    Settings settings;
    myjepg currentPicture;
    BenchHost host;
    CameraTable cameras{host, settings, currentPicture};
};
Bench* bench = nullptr;

// Thirty cameras as the list makes them, the first one active.
VG_IPcamera* MakeCameras(const std::string& url) {
    CameraTable& cameras = bench->cameras;
    cameras.Clear();
    IpCamList list;
    for (int i = 0; i < kMaxIpCamRows; ++i) {
        IpCamRow& row = list.rows[static_cast<size_t>(i)];
        row.url = i == 0 ? url : url + "&cam=" + std::to_string(i);
        row.active = i == 0;
        row.shown = true;
        row.useUserSize = false;
        row.interval = 0;
    }
    list.count = kMaxIpCamRows;
    ApplyIpCamList(cameras, list, true);
    return static_cast<VG_IPcamera*>(list.rows[0].camera);
}

void TickAll() {
    now += 1;
    SetClockForTests(now);
    for (auto& c : bench->cameras.ip) {
        if (c) {
            c->Tick();
        }
    }
}

// One full cycle of the active camera: the tick that starts the download, the wait for it,
// the tick that shows it.
bool FullCycle(VG_IPcamera& cam) {
    TickAll();
    cam.JoinWorker();
    TickAll();
    return cam.HasPicture();
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Rate(const std::string& url, int n) {
    bench->cameras.SetIpCamSaveToDisk(false);
    VG_IPcamera* cam = MakeCameras(url);
    // The worker on its own: download into the camera's memory picture, decode, hand it over.
    int ok = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        const uint64_t before = cam->PicturesDelivered();
        cam->StartDownload();
        cam->JoinWorker();
        ok += cam->PicturesDelivered() != before ? 1 : 0;
    }
    const double worker = Seconds(start);
    std::printf("worker alone: %d pictures in %.3f s, %.1f pictures/s (%d failed)\n", n, worker,
                n / worker, n - ok);
    for (const bool disk : {false, true}) {
        bench->cameras.SetIpCamSaveToDisk(disk);
        ok = 0;
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            ok += FullCycle(*cam) ? 1 : 0;
        }
        const double full = Seconds(start);
        std::printf(
            "30 cameras, 1 active, %s mode, ticked and shown: %.1f pictures/s (%d failed)\n",
            disk ? "disk" : "memory", n / full, n - ok);
    }
    std::printf("RESULT worker_pictures_per_s %.1f\n", n / worker);
    bench->cameras.Clear();
    return 0;
}

int Memory(const std::string& url, int n) {
    VG_IPcamera* cam = MakeCameras(url);
    long first = 0;
    for (int i = 0; i < n; ++i) {
        bench->cameras.SetIpCamSaveToDisk(i % 2 == 1);
        if (!FullCycle(*cam)) {
            std::fprintf(stderr, "download %d failed\n", i);
        }
        if (i + 1 == 1000) {
            first = RssKb();
        }
    }
    const long last = RssKb();
    std::printf("resident size after 1000 downloads %ld KiB, after %d: %ld KiB (%+ld KiB)\n", first,
                n, last, last - first);
    bench->cameras.Clear();
    return 0;
}

}  // namespace
}  // namespace vigilaro

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_ipcam rate|memory URL N\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string url = argv[2];
    const int n = std::atoi(argv[3]);
    // Pictures go to a folder of their own.
    char folder[] = "/tmp/vigilaro-ipcam-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
        return 1;
    }
    vigilaro::Bench bench;
    vigilaro::bench = &bench;
    bench.settings.ipcam_temp_dir = std::string(folder) + "/";
    const int result = mode == "rate" ? vigilaro::Rate(url, n) : vigilaro::Memory(url, n);
    bench.cameras.Release();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
