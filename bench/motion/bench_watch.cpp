// Every camera watched at once: 8 cameras at 640x480 handing a new frame to the watch pool at
// each tick of a simulated window thread (every 50 ms), for SECONDS seconds.
//   bench_watch [SECONDS]
// Prints the detection tests per second, the frames skipped because their camera's comparison
// was still running, and the window's longest gap between two ticks; beside it the same tests
// run one after the other on the window thread, as a single detector would do them.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "motion/frame_compare.h"
#include "motion/watch_pool.h"

namespace vigilaro {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCameras = 8;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr auto kTick = std::chrono::milliseconds(50);

// Two pictures per camera that differ in a band, so every comparison walks the whole frame.
std::vector<std::vector<uint8_t>> Pictures() {
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> rows(static_cast<size_t>(kWidth) * kHeight * 3);
        uint32_t seed = 12345;
        for (uint8_t& b : rows) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 24);
        }
        if (i == 1) {
            std::fill(rows.begin(), rows.begin() + rows.size() / 8, 0);
        }
        pictures.push_back(std::move(rows));
    }
    return pictures;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace
}  // namespace vigilaro

int main(int argc, char** argv) {
    using namespace vigilaro;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const auto pictures = Pictures();
    const std::string folder = "/nonexistent-bench-folder";  // no masks: whole pictures

    WatchRule rule;
    rule.intervalMs = 0;  // test every frame the camera can take
    rule.thresholdPct = 50;
    WatchPool pool(folder);
    std::vector<std::string> names;
    for (int i = 0; i < kCameras; ++i) {
        names.push_back("Camera " + std::to_string(i + 1));
        pool.Watch(names.back(), rule);
    }

    const auto start = Clock::now();
    auto lastTick = start;
    double longestGap = 0;
    double longestWork = 0;
    uint64_t detections = 0;
    int tick = 0;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        const auto begin = Clock::now();
        longestGap = std::max(longestGap, Ms(begin - lastTick));
        lastTick = begin;
        const uint64_t nowMs = static_cast<uint64_t>(Ms(begin - start));
        for (int i = 0; i < kCameras; ++i) {
            const auto& rows = pictures[static_cast<size_t>((tick + i) % 2)];
            pool.Offer(names[static_cast<size_t>(i)], DibFromRows(rows.data(), kWidth, kHeight),
                       nowMs, 0);
        }
        for (const WatchResult& r : pool.TakeResults()) {
            detections += r.detected ? 1 : 0;
        }
        longestWork = std::max(longestWork, Ms(Clock::now() - begin));
        ++tick;
        std::this_thread::sleep_until(begin + kTick);
    }
    pool.Drain();
    const double elapsed = Ms(Clock::now() - start) / 1000.0;
    const double perSecond = static_cast<double>(pool.Tested()) / elapsed;

    // The same comparisons one after the other on one thread.
    Mask whole{kWidth, kHeight, std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight, 1)};
    const RawDib a = DibFromRows(pictures[0].data(), kWidth, kHeight);
    int serial = 0;
    const auto serialStart = Clock::now();
    volatile float sink = 0;
    while (Clock::now() - serialStart < std::chrono::seconds(1)) {
        const RawDib copy = DibFromRows(pictures[1].data(), kWidth, kHeight);
        sink = CompareDibs(a, copy, whole, 10);
        ++serial;
    }
    (void)sink;
    const double serialPerSecond = serial / (Ms(Clock::now() - serialStart) / 1000.0);

    std::printf("watch pool, %d cameras at %dx%d, %u threads, window tick every %lld ms, %.1f s\n",
                kCameras, kWidth, kHeight, std::max(1u, std::thread::hardware_concurrency()),
                static_cast<long long>(kTick.count()), elapsed);
    std::printf("  detection tests per second: %.0f (%.1f per camera), detections %llu\n",
                perSecond, perSecond / kCameras, static_cast<unsigned long long>(detections));
    std::printf("  frames skipped (camera still comparing): %llu\n",
                static_cast<unsigned long long>(pool.Skipped()));
    std::printf(
        "  window: longest gap between ticks %.1f ms (tick %lld ms), longest tick work "
        "%.2f ms\n",
        longestGap, static_cast<long long>(kTick.count()), longestWork);
    // No peer tool does this job; one thread's capacity shows how far below its limit the pool
    // ran (every frame offered was tested when nothing was skipped).
    std::printf("  one thread alone, copy and compare in turn: %.0f tests per second\n",
                serialPerSecond);
    return 0;
}
