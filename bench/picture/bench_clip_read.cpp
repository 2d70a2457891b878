// Clip reading for the player: our AVI reader decoding every frame of a Motion-JPEG clip to
// picture-order RGB, in process, beside ffmpeg decoding the same clip to bgr24
// (`ffmpeg -i clip.avi -f rawvideo -pix_fmt bgr24 -y /dev/null`), on one thread and on its
// default threads. The clip is written once by our writer. Runs alternate so a busy machine
// slows both; lines give medians of wall and CPU time (user + system) and frames per second.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "camera_picture.h"
#include "picture/avi_reader.h"
#include "picture/avi_writer.h"
#include "support/bench_timing.h"

namespace {

using Clock = std::chrono::steady_clock;
// Odd count, so the median is the third of five sorted runs.
constexpr int kRuns = 5;
// The clip cycles through this many distinct frames, with frame i using picture i modulo 8.
constexpr int kDistinctFrames = 8;

using vigilaro::bench::Timing;

// Process CPU time in ms; the difference of two readings gives the CPU spent between them.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Sorts a copy. Empty input gives -1, and an even count gives the upper middle value.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

bool WriteClip(const std::string& clip, int w, int h, int count) {
    // Rate and JPEG quality are not set here, so whatever AviClipFormat starts with applies.
    vigilaro::AviClipFormat f;
    f.width = w;
    f.height = h;
    f.codec = vigilaro::AviCodec::Mjpeg;
    vigilaro::AviWriter writer;
    if (!writer.Open(clip, f)) {
        return false;
    }
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < kDistinctFrames; ++i) {
        // Picture order serves as well as BMP order for timing.
        frames.push_back(vigilaro::test::CameraPicture(w, h, static_cast<unsigned>(i + 1)));
    }
    for (int i = 0; i < count; ++i) {
        if (!writer.WriteFrame(i, frames[static_cast<size_t>(i % kDistinctFrames)].data(),
                               static_cast<size_t>(w) * 3)) {
            return false;
        }
    }
    // The result of Close is returned, so a clip that could not be finished counts as not written.
    return writer.Close();
}

Timing Ours(const std::string& clip) {
    // The timing covers Open as well as every DecodeFrame call.
    const double cpu0 = CpuMs();
    const auto start = Clock::now();
    vigilaro::AviReader reader;
    if (!reader.Open(clip)) {
        std::fprintf(stderr, "bench_clip_read: %s\n", reader.Error().c_str());
        return {};
    }
    // One buffer is reused for every frame, so each decoded frame replaces the last.
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < reader.FrameCount(); ++i) {
        if (!reader.DecodeFrame(i, rgb)) {
            std::fprintf(stderr, "bench_clip_read: %s\n", reader.Error().c_str());
            return {};
        }
    }
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
            CpuMs() - cpu0};
}

Timing Ffmpeg(const std::string& clip, const std::string& threads) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin"};
    // Placed before -i, so by ffmpeg's option rule it applies to the input, and so to the decoder.
    // An empty string keeps ffmpeg's default threads.
    if (!threads.empty()) {
        argv.insert(argv.end(), {"-threads", threads});
    }
    for (const char* a :
         {"-i", clip.c_str(), "-f", "rawvideo", "-pix_fmt", "bgr24", "-y", "/dev/null"}) {
        argv.emplace_back(a);
    }
    return vigilaro::bench::RunPeer(std::move(argv));
}

double Line(const char* who, const std::string& size, int count, const std::vector<Timing>& runs,
            double oursFps) {
    std::vector<double> wall, cpu;
    for (const Timing& t : runs) {
        wall.push_back(t.wallMs);
        cpu.push_back(t.cpuMs);
    }
    // fps is count * 1000 / median wall: 300 frames in 600 ms gives 500 fps.
    const double fps = count * 1000.0 / Median(wall);
    std::printf("%-26s %-10s %9.1f ms %9.1f ms %9.1f fps", who, size.c_str(), Median(wall),
                Median(cpu), fps);
    if (oursFps > 0) {
        std::printf("   ours/peer fps %5.2f", oursFps / fps);
    }
    std::printf("\n");
    // Returned so that Bench can hand our fps to the peer lines for the ours/peer ratio.
    return fps;
}

bool Bench(const std::string& dir, int w, int h, int count) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string clip = dir + "/read-" + size + ".avi";
    if (!WriteClip(clip, w, h, count)) {
        std::fprintf(stderr, "bench_clip_read: cannot write %s\n", clip.c_str());
        return false;
    }
    std::vector<Timing> ours, peer, peerOne;
    for (int r = 0; r < kRuns; ++r) {
        ours.push_back(Ours(clip));
        peer.push_back(Ffmpeg(clip, ""));
        peerOne.push_back(Ffmpeg(clip, "1"));
        // Checked after every round, so one failed run, including a missing ffmpeg, stops this
        // size before any line prints.
        if (ours.back().wallMs < 0 || peer.back().wallMs < 0 || peerOne.back().wallMs < 0) {
            std::fprintf(stderr, "bench_clip_read: a run failed (package ffmpeg installed?)\n");
            return false;
        }
    }
    const double oursFps = Line("ours (AviReader)", size, count, ours, -1);
    Line("ffmpeg decode", size, count, peer, oursFps);
    Line("ffmpeg decode -threads 1", size, count, peerOne, oursFps);
    // The clip is deleted only after a full set of runs; on failure it stays.
    std::remove(clip.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    std::printf("%-26s %-10s %12s %12s %13s\n", "decoder", "size", "wall", "cpu", "speed");
    // 300 frames at 640x480, then 60 at 1920x1080; the large size runs only when the small one
    // succeeds.
    return Bench(dir, 640, 480, 300) && Bench(dir, 1920, 1080, 60) ? 0 : 1;
}
