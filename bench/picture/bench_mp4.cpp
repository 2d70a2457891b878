// Disk for one hour of 1080p from the test camera: H.264 MP4 (our writer) against Motion-JPEG AVI
// at quality 75, with ffmpeg's PSNR of each against the camera's frames, and our H.264 coding
// time beside `ffmpeg -c:v libx264` with the same settings on the same frames. The run is
// short (kSeconds of camera time) and its sizes are scaled up to an hour.
//
// Usage: bench_mp4 WORK_FOLDER

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "picture/avi_writer.h"
#include "picture/mp4_writer.h"
#include "support/bench_timing.h"
#include "video/test_capture.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 15;
// Ten seconds at 15 fps gives 150 captured frames, and every size is multiplied by 360 to reach an
// hour.
constexpr int kSeconds = 10;

using vigilaro::bench::CpuSeconds;
using vigilaro::bench::RunPeer;

// Opening at the end makes tellg the file length; a file that cannot be opened gives 0.
uint64_t FileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<uint64_t>(in.tellg()) : 0;
}

// ffmpeg's average PSNR of clip against the raw bottom-up frames; -1 when it failed.
double Psnr(const std::string& clip, const std::string& raw, const std::string& log) {
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    // Input 0 is the clip and input 1 the raw reference, read as bgr24 at the same size and rate.
    // The psnr filter compares the clip with the vertically flipped reference, and ffmpeg's
    // standard error goes to the log file.
    const std::string cmd = "ffmpeg -v info -nostdin -i '" + clip +
                            "' -f rawvideo -pix_fmt bgr24 -s " + size + " -r " +
                            std::to_string(kFps) + " -i '" + raw +
                            "' -lavfi '[1:v]vflip[ref];[0:v][ref]psnr' -f null - 2>'" + log + "'";
    // A nonzero shell status, such as ffmpeg missing or failing, gives -1 before the log is read.
    if (std::system(cmd.c_str()) != 0) {
        return -1;
    }
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch m;
    // Takes the first number after "average:" in the log as the PSNR in dB, or -1 when none is
    // found.
    return std::regex_search(text, m, std::regex("average:([0-9.]+)")) ? std::stod(m[1]) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 for wrong usage; camera, capture and writer failures give 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_mp4 WORK_FOLDER\n");
        return 2;
    }
    const std::string work = argv[1];
    const std::string raw = work + "/camera.raw";
    vigilaro::TestCapture camera;
    // Connecting and setting 1080p RGB must both succeed before capture starts.
    if (!camera.Connect() || !camera.SetFormat({vigilaro::kFormatRgb24, kWidth, kHeight})) {
        std::fprintf(stderr, "the test camera gives no 1080p\n");
        return 1;
    }
    // The camera's frames in real time, kept on disk as the reference.
    {
        // The block scope closes this stream, flushing the raw file, before the writers read it
        // back.
        std::ofstream out(raw, std::ios::binary);
        const auto start = std::chrono::steady_clock::now();
        vigilaro::CaptureFrame frame;
        for (int i = 0; i < kFps * kSeconds; ++i) {
            // Paces the grabs to real time: frame i waits until start plus i times 66666
            // microseconds (1000000 / 15 in integers), so the 150 grabs span about ten seconds.
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 / kFps) * i);
            // A frame of any other size would shift every later frame in the raw file, so it stops
            // the run.
            if (!camera.GrabFrame(frame) || frame.width != kWidth || frame.height != kHeight) {
                std::fprintf(stderr, "no frame from the test camera\n");
                return 1;
            }
            out.write(reinterpret_cast<const char*>(frame.data.data()),
                      static_cast<std::streamsize>(frame.data.size()));
        }
    }
    // One frame is 1920 * 1080 * 3 = 6,220,800 bytes; both writers read the raw file in chunks of
    // this size.
    const size_t frameBytes = size_t{kWidth} * kHeight * 3;
    std::vector<uint8_t> frame(frameBytes);

    const std::string mp4 = work + "/ours.mp4";
    const std::string avi = work + "/ours.avi";
    double h264Cpu = 0;
    double h264Wall = 0;
    {
        std::ifstream in(raw, std::ios::binary);
        vigilaro::Mp4Writer writer;
        // Both clocks start before OpenForPictures and stop after Close, so opening and finishing
        // the MP4 count in the timing.
        const double cpu0 = CpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        bool ok = writer.OpenForPictures(mp4, kWidth, kHeight, kFps);
        // Stops at the first failed write, or when a full frame can no longer be read.
        for (int i = 0; ok && in.read(reinterpret_cast<char*>(frame.data()),
                                      static_cast<std::streamsize>(frameBytes));
             ++i) {
            // Timestamp in microseconds: frame 1 is at 66666 and frame 15 at 1000000. The multiply
            // is done in 64 bits.
            ok = writer.WritePicture(frame.data(), kWidth * 3, int64_t{i} * 1000000 / kFps);
        }
        // Close is evaluated first, so the writer is closed even after a failed write.
        ok = writer.Close() && ok;
        // CpuSeconds is turned into ms to match the wall figure and the peer's Timing.
        h264Cpu = (CpuSeconds() - cpu0) * 1e3;
        h264Wall =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0)
                .count();
        if (!ok) {
            std::fprintf(stderr, "MP4: %s\n", writer.Error().c_str());
            return 1;
        }
    }
    {
        std::ifstream in(raw, std::ios::binary);
        vigilaro::AviWriter writer;
        vigilaro::AviClipFormat format;
        format.width = kWidth;
        format.height = kHeight;
        format.rate = kFps;
        format.codec = vigilaro::AviCodec::Mjpeg;
        format.jpegQuality = 75;
        bool ok = writer.Open(avi, format);
        for (int i = 0; ok && in.read(reinterpret_cast<char*>(frame.data()),
                                      static_cast<std::streamsize>(frameBytes));
             ++i) {
            ok = writer.WriteFrame(i, frame.data(), kWidth * 3);
        }
        // Close comes first in the test, so it runs whether or not every frame was written.
        if (!writer.Close() || !ok) {
            std::fprintf(stderr, "AVI: %s\n", writer.Error().c_str());
            return 1;
        }
    }
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    // The libx264 peer reads the same raw frames at the same rate and flips them upright. It keeps
    // a key frame every 30 frames, which is two seconds, and uses no B-frames.
    const vigilaro::bench::Timing peer = RunPeer({"ffmpeg",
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
                                                  std::to_string(kFps),
                                                  "-i",
                                                  raw,
                                                  "-vf",
                                                  "vflip",
                                                  "-c:v",
                                                  "libx264",
                                                  "-preset",
                                                  "veryfast",
                                                  "-crf",
                                                  "23",
                                                  "-g",
                                                  std::to_string(2 * kFps),
                                                  "-bf",
                                                  "0",
                                                  "-pix_fmt",
                                                  "yuv420p",
                                                  work + "/peer.mp4"});
    // Scale from the run to an hour: 3600 / 10 = 360, so a 20 MB clip reports 7200 MB/h.
    const double hour = 3600.0 / kSeconds;
    const double mp4Mb = static_cast<double>(FileSize(mp4)) * hour / 1e6;
    const double aviMb = static_cast<double>(FileSize(avi)) * hour / 1e6;
    std::printf("1080p %d fps from the test camera, %d s scaled to one hour:\n", kFps, kSeconds);
    std::printf("  H.264 MP4 (ours, CRF 23 veryfast)  %8.0f MB/h  PSNR %.2f dB\n", mp4Mb,
                Psnr(mp4, raw, work + "/psnr_mp4.log"));
    std::printf("  Motion-JPEG AVI (ours, quality 75) %8.0f MB/h  PSNR %.2f dB\n", aviMb,
                Psnr(avi, raw, work + "/psnr_avi.log"));
    // How many times larger the AVI is than the MP4 for the same frames.
    std::printf("  AVI / MP4 size                     %8.1fx\n", aviMb / mp4Mb);
    std::printf("H.264 coding of %d frames (ours includes the BGR to YUV conversion):\n",
                kFps * kSeconds);
    std::printf("  ours    wall %8.0f ms  CPU %8.0f ms\n", h264Wall, h264Cpu);
    std::printf("  ffmpeg  wall %8.0f ms  CPU %8.0f ms (reads the raw file too)\n", peer.wallMs,
                peer.cpuMs);
    // The ratio line needs a positive peer CPU time, so a peer run without one skips it.
    if (peer.cpuMs > 0) {
        std::printf("  ratio ours/ffmpeg  wall %.2f  CPU %.2f\n", h264Wall / peer.wallMs,
                    h264Cpu / peer.cpuMs);
    }
    return 0;
}
