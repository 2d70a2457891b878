// Stream cameras: the CPU of reading, decoding and scaling a stream into pictures (the work of a
// stream camera's reader, with a consumer taking each picture as the window thread would), and
// the time of a detection step on a 4K picture reduced to the detector's width.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "motion/frame_compare.h"
#include "motion/relevant_mask.h"
#include "net/stream_reader.h"
#include "picture/bmp_file.h"
#include "picture/pixel_buffer.h"
#include "video/stream_camera.h"

namespace {

using namespace vigilaro;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int Decode(const std::string& url, int seconds) {
    StreamOptions options;
    options.url = url;
    options.timeoutMs = 5000;
    StreamReader reader(options);
    const double cpuStart = CpuSeconds();
    reader.Start();
    uint64_t seen = 0;
    uint64_t taken = 0;
    StreamPicture picture;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (reader.WaitNewer(&seen, picture, 500)) {
            ++taken;
        }
    }
    reader.Stop();
    const double cpu = CpuSeconds() - cpuStart;
    std::printf("ours: %llu pictures taken (%llu decoded) of %dx%d in %d s, CPU %.2f s\n",
                static_cast<unsigned long long>(taken),
                static_cast<unsigned long long>(reader.Pictures()), picture.width, picture.height,
                seconds, cpu);
    std::printf("RESULT cpu_seconds %.3f\n", cpu);
    return taken > 0 ? 0 : 1;
}

// A 4K picture with a moving square: each step is what the detector does with a stream camera's
// picture: reduce it, write it as akt.bmp (as GrabForDetection does) and compare it with the
// reference under the mask (as CompareFrames does).
int Detect(const std::string& folder, int steps) {
    const int w = 3840;
    const int h = 2160;
    const size_t row = DibStride(w);
    std::vector<uint8_t> newest(row * h);
    for (size_t i = 0; i < newest.size(); ++i) {
        newest[i] = static_cast<uint8_t>((i * 7) & 0x7F);
    }
    Mask mask;
    mask.width = kDetectionMaxWidth;
    mask.height = static_cast<int16_t>(h * kDetectionMaxWidth / w);
    mask.bytes.assign(static_cast<size_t>(mask.width) * static_cast<size_t>(mask.height), 1);
    const std::string reference = folder + "/start.bmp";
    const std::string current = folder + "/akt.bmp";
    StreamPicture small;
    BmpFile bmp;
    if (!ScalePicture(newest.data(), w, h, row, kDetectionMaxWidth, small) ||
        !bmp.Write24(reference, small.pixels.get(), small.width, small.height,
                     static_cast<size_t>(small.stride))) {
        std::fprintf(stderr, "cannot write %s\n", reference.c_str());
        return 1;
    }
    double total = 0;
    float difference = 0;
    for (int i = 0; i < steps; ++i) {
        // The square moves each step, as a camera's next picture would differ.
        for (int y = 400; y < 800; ++y) {
            for (int x = 0; x < 400; ++x) {
                uint8_t* p = &newest[row * static_cast<size_t>(y) +
                                     3 * static_cast<size_t>((x + i * 40) % w)];
                p[0] = p[1] = p[2] = static_cast<uint8_t>(255 - i);
            }
        }
        const auto start = std::chrono::steady_clock::now();
        ScalePicture(newest.data(), w, h, row, kDetectionMaxWidth, small);
        bmp.Write24(current, small.pixels.get(), small.width, small.height,
                    static_cast<size_t>(small.stride));
        difference = CompareFrames(mask, 20, reference, current);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
    }
    std::printf(
        "detection step on a 3840x2160 picture reduced to %dx%d: %.2f ms per step "
        "(%d steps, last difference %.2f%%)\n",
        small.width, small.height, total / steps, steps, static_cast<double>(difference));
    std::printf("RESULT detection_step_ms %.2f\n", total / steps);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "decode" && argc == 4) {
        return Decode(argv[2], std::atoi(argv[3]));
    }
    if (mode == "detect" && argc >= 3) {
        return Detect(argv[2], argc > 3 ? std::atoi(argv[3]) : 50);
    }
    std::fprintf(stderr, "usage: bench_stream decode URL SECONDS | detect FOLDER [STEPS]\n");
    return 2;
}
