// Motion-JPEG clip writing: our writer, in process, beside ffmpeg encoding the same frames from a
// raw file (`ffmpeg -f rawvideo -pix_fmt bgr24 ... -c:v mjpeg -q:v N out.avi`). ffmpeg's -q:v is
// picked so that its frames are as large as ours, so both spend their bits alike. Runs alternate
// (ours, ffmpeg, ours, ...) so a busy machine slows both; each line gives medians of wall time
// and CPU time (user + system) and frames per second.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "camera_picture.h"
#include "picture/avi_writer.h"
#include "support/bench_timing.h"

namespace {

using Clock = std::chrono::steady_clock;

// Quality handed to our writer; the ffmpeg -q:v is then searched so that its clip size matches the
// size this quality gives.
constexpr int kOurQuality = 75;
// Timed rounds per size. The count is odd, so Median picks the true middle run, which is index 2
// of the 5 sorted runs.
constexpr int kRuns = 5;
// Only this many frames are made. Longer clips cycle through them by index modulo 8, so frame 9
// reuses frame 1 in our writer and in the raw file alike.
constexpr int kDistinctFrames = 8;

using vigilaro::bench::Timing;

// CPU time of the whole process in milliseconds, from the POSIX per-process clock. The difference
// of two readings gives the CPU spent between them.
double CpuMsOfThisProcess() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Sorts a copy, so the caller's vector is left alone. For an even count it picks the upper of the
// two middle values, and an empty vector gives -1.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// Size in bytes, or 0 when stat fails, for example for a clip that was never written.
uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Camera-like frames in the writer's layout (bottom row first, blue-green-red, packed rows).
std::vector<std::vector<uint8_t>> MakeFrames(int w, int h) {
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < kDistinctFrames; ++i) {
        const std::vector<uint8_t> top =
            vigilaro::test::CameraPicture(w, h, static_cast<unsigned>(i + 1));
        std::vector<uint8_t> bmp(top.size());
        // Bytes per packed row, three per pixel with no padding: 640 wide gives 1920.
        const size_t row = static_cast<size_t>(w) * 3;
        for (size_t r = 0; r < static_cast<size_t>(h); ++r) {
            // Output row r takes source row h-1-r, so row 0 of the result is the picture's last
            // row; at h=480, r=0 reads row 479.
            const uint8_t* src = top.data() + (static_cast<size_t>(h) - 1 - r) * row;
            uint8_t* dst = bmp.data() + r * row;
            for (size_t x = 0; x < row; x += 3) {
                // Bytes 0 and 2 of each pixel trade places, turning red-green-blue into
                // blue-green-red; the middle byte stays.
                dst[x] = src[x + 2];
                dst[x + 1] = src[x + 1];
                dst[x + 2] = src[x];
            }
        }
        frames.push_back(std::move(bmp));
    }
    return frames;
}

// The same frames as ffmpeg reads them: top row first, bgr24.
bool WriteRawFile(const std::string& path, const std::vector<std::vector<uint8_t>>& frames, int w,
                  int h, int count) {
    // A failed open or any failed write leaves the stream in a failed state, which the final
    // conversion to bool reports.
    std::ofstream out(path, std::ios::binary);
    const size_t row = static_cast<size_t>(w) * 3;
    // One top-first buffer, reused for every frame written.
    std::vector<uint8_t> top(row * static_cast<size_t>(h));
    for (int i = 0; i < count; ++i) {
        const std::vector<uint8_t>& f = frames[static_cast<size_t>(i % kDistinctFrames)];
        for (size_t r = 0; r < static_cast<size_t>(h); ++r) {
            // Undoes the row flip MakeFrames made but keeps the blue-green-red byte order, which
            // is what ffmpeg is told with bgr24.
            std::copy_n(f.data() + (static_cast<size_t>(h) - 1 - r) * row, row,
                        top.data() + r * row);
        }
        out.write(reinterpret_cast<const char*>(top.data()),
                  static_cast<std::streamsize>(top.size()));
    }
    return static_cast<bool>(out);
}

Timing Ours(const std::string& clip, const std::vector<std::vector<uint8_t>>& frames, int w, int h,
            int count) {
    // Both clocks start before the writer exists, so Open, every frame and Close all count in the
    // timing.
    const double cpu0 = CpuMsOfThisProcess();
    const auto start = Clock::now();
    vigilaro::AviWriter writer;
    vigilaro::AviClipFormat format;
    format.width = w;
    format.height = h;
    // 15 frames per second, the same rate ffmpeg is given with -r.
    format.rate = 15;
    format.codec = vigilaro::AviCodec::Mjpeg;
    format.jpegQuality = kOurQuality;
    // Any failure returns a default Timing; Bench detects a failed run by testing wallMs < 0.
    if (!writer.Open(clip, format)) {
        return {};
    }
    for (int i = 0; i < count; ++i) {
        // The stride passed is the packed row width, matching the rows MakeFrames builds.
        if (!writer.WriteFrame(i, frames[static_cast<size_t>(i % kDistinctFrames)].data(),
                               static_cast<size_t>(w) * 3)) {
            return {};
        }
    }
    if (!writer.Close()) {
        return {};
    }
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
            CpuMsOfThisProcess() - cpu0};
}

Timing Ffmpeg(const std::string& raw, const std::string& clip, int w, int h, int q,
              const std::string& threads) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    // Same raw frames, size and rate as our writer sees. -y lets each run overwrite the clip left
    // by the last one.
    std::vector<std::string> argv = {"ffmpeg",
                                     "-v",
                                     "error",
                                     "-nostdin",
                                     "-y",
                                     "-f",
                                     "rawvideo",
                                     "-pix_fmt",
                                     "bgr24",
                                     "-s",
                                     size,
                                     "-r",
                                     "15",
                                     "-i",
                                     raw,
                                     "-c:v",
                                     "mjpeg",
                                     "-q:v",
                                     std::to_string(q)};
    // Placed after the input, so by ffmpeg's option rule it applies to the output encoder. An
    // empty string leaves ffmpeg's own thread choice.
    if (!threads.empty()) {
        argv.insert(argv.end(), {"-threads", threads});
    }
    argv.push_back(clip);
    return vigilaro::bench::RunPeer(std::move(argv));
}

void Line(const char* who, const std::string& size, int count, const std::vector<Timing>& runs,
          uint64_t clipBytes, double oursFps) {
    std::vector<double> wall, cpu;
    for (const Timing& t : runs) {
        wall.push_back(t.wallMs);
        cpu.push_back(t.cpuMs);
    }
    const double w = Median(wall);
    // Frames per second from the median wall time: 150 frames in a median of 500 ms gives 300 fps.
    const double fps = count * 1000.0 / w;
    std::printf("%-24s %-10s %9.1f ms %9.1f ms %9.1f fps %9.1f KB/frame", who, size.c_str(), w,
                Median(cpu), fps, static_cast<double>(clipBytes) / count / 1024.0);
    // Our own line passes -1 to skip the ratio. A ratio above 1 means our writer made more frames
    // per second than this peer.
    if (oursFps > 0) {
        std::printf("   ours/peer fps %5.2f", oursFps / fps);
    }
    std::printf("\n");
}

bool Bench(const std::string& dir, int w, int h, int count) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::vector<std::vector<uint8_t>> frames = MakeFrames(w, h);
    const std::string raw = dir + "/frames-" + size + ".raw";
    const std::string ours = dir + "/ours-" + size + ".avi";
    const std::string peer = dir + "/ffmpeg-" + size + ".avi";
    // The raw file holds all count frames, not only the distinct ones, so ffmpeg reads one input
    // frame for each frame it writes.
    if (!WriteRawFile(raw, frames, w, h, count)) {
        std::fprintf(stderr, "bench_clip: cannot write %s\n", raw.c_str());
        return false;
    }
    // This first run, which is not reported, makes our clip so that its size can steer the ffmpeg
    // quality search.
    if (Ours(ours, frames, w, h, count).wallMs < 0) {
        std::fprintf(stderr, "bench_clip: our writer failed\n");
        return false;
    }
    const uint64_t ourBytes = FileSize(ours);
    // ffmpeg's quality whose clip comes closest to ours in size.
    int q = 3;
    double best = 1e300;
    // Tries -q:v 3 through 8 and keeps the one whose clip size is nearest ours; the strict
    // less-than keeps the lower q on a tie. With ours at 3.0 MB, q 4 at 3.2 MB and q 5 at 2.9 MB,
    // q 5 wins with a gap of 0.1 MB.
    for (int candidate = 3; candidate <= 8; ++candidate) {
        // Any failed ffmpeg run in the search ends the benchmark for this size.
        if (Ffmpeg(raw, peer, w, h, candidate, "").wallMs < 0) {
            std::fprintf(stderr, "bench_clip: ffmpeg failed (package ffmpeg installed?)\n");
            return false;
        }
        const double diff =
            std::fabs(static_cast<double>(FileSize(peer)) - static_cast<double>(ourBytes));
        if (diff < best) {
            best = diff;
            q = candidate;
        }
    }
    std::vector<Timing> oursRuns, peerRuns, peerOneThread;
    // Each round runs ours, then ffmpeg on its default threads, then ffmpeg on one thread, so
    // changes in machine load hit all three alike.
    for (int r = 0; r < kRuns; ++r) {
        oursRuns.push_back(Ours(ours, frames, w, h, count));
        peerRuns.push_back(Ffmpeg(raw, peer, w, h, q, ""));
        // A separate output file keeps the single-thread clip and its size apart from the
        // default-thread clip.
        peerOneThread.push_back(Ffmpeg(raw, peer + "-1.avi", w, h, q, "1"));
    }
    std::vector<double> oursWall;
    for (const Timing& t : oursRuns) {
        oursWall.push_back(t.wallMs);
    }
    // Our frames per second from our median wall time, handed to the peer lines for their ratio.
    const double oursFps = count * 1000.0 / Median(oursWall);
    const std::string qText = "ffmpeg -q:v " + std::to_string(q);
    Line("ours (quality 75)", size, count, oursRuns, ourBytes, -1);
    Line(qText.c_str(), size, count, peerRuns, FileSize(peer), oursFps);
    Line((qText + " -threads 1").c_str(), size, count, peerOneThread, FileSize(peer + "-1.avi"),
         oursFps);
    // Only the raw input is deleted; the clips stay in dir.
    std::remove(raw.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Work folder from the first argument, else the current directory; every file is written
    // there.
    const std::string dir = argc > 1 ? argv[1] : ".";
    std::printf("Motion-JPEG clip writing, %d runs alternating, medians\n", kRuns);
    std::printf("%-24s %-10s %12s %12s %13s %16s\n", "writer", "size", "wall", "cpu", "speed",
                "clip");
    // 150 frames at 640x480, then 45 at 1920x1080. The && skips the large size when the small one
    // fails, and the exit code is 1 in that case.
    const bool ok = Bench(dir, 640, 480, 150) && Bench(dir, 1920, 1080, 45);
    return ok ? 0 : 1;
}
