// Picture coding speed: ours, measured in process, beside the peer tools on the same pictures.
// Each line: our time, the peer's time from the same run, and ours / peer (below 1: faster).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "camera_picture.h"
#include "picture/bmp_file.h"
#include "picture/gif_writer.h"
#include "picture/myjepg.h"
#include "picture/pixel_buffer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Median time of `runs` calls, after one warm-up call.
double MedianMs(int runs, const std::function<bool()>& work) {
    if (!work()) {
        return -1;
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(Ms(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs a program with standard output to a file (or discarded); its wall time in ms, -1 when
// it cannot run or fails.
double RunMs(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = Ms(Clock::now() - start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

double MedianRunMs(int runs, const std::vector<std::string>& argv,
                   const std::string& out = "/dev/null") {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double ms = RunMs(argv, out);
        if (ms < 0) {
            return -1;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct TjTimes {
    double compressMs = -1;
    double decompressMs = -1;
};

// tjbench's in-memory figures (Mpixels/s) for 4:2:0 at quality 75, turned into ms per picture.
TjTimes TjBench(const std::string& bmp, int width, int height) {
    TjTimes t;
    const std::string command =
        "tjbench " + bmp + " 75 -subsamp 420 -quiet -benchtime 1 -warmup 0.3 -nowrite 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        return t;
    }
    char line[512];
    const double mpixels = static_cast<double>(width) * height / 1e6;
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;) {
            words.push_back(w);
        }
        if (words.size() >= 9 && words[0] == "BGR" && words[2] == "4:2:0") {
            t.compressMs = mpixels / std::atof(words[6].c_str()) * 1000;
            t.decompressMs = mpixels / std::atof(words[8].c_str()) * 1000;
        }
    }
    pclose(p);
    return t;
}

void Row(const char* what, const std::string& size, double ours, const char* peer, double theirs,
         const char* goal) {
    if (theirs > 0 && ours > 0) {
        std::printf("%-24s %-10s %9.2f ms   %-28s %9.2f ms   %6.2f   %s\n", what, size.c_str(),
                    ours, peer, theirs, ours / theirs, goal);
    } else {
        std::printf("%-24s %-10s %9.2f ms   %-28s %12s   %6s   %s\n", what, size.c_str(), ours,
                    peer, "n/a", "-", goal);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vigilaro;
    const std::string dir = argc > 1 ? argv[1] : ".";
    if (::chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "bench_picture: cannot use %s\n", dir.c_str());
        return 1;
    }
    std::printf("%-24s %-10s %12s   %-28s %12s   %6s   %s\n", "operation", "size", "ours", "peer",
                "peer", "ratio", "goal (ratio)");
    struct Size {
        int w, h, runs;
    };
    for (const Size s : {Size{640, 480, 21}, Size{1920, 1080, 9}}) {
        const std::string size = std::to_string(s.w) + "x" + std::to_string(s.h);
        const std::string bmpPath = "cam_" + size + ".bmp";
        std::vector<uint8_t> picture = test::CameraPicture(s.w, s.h);
        {
            std::FILE* raw = std::fopen(("cam_" + size + ".rgb").c_str(), "wb");
            std::fwrite(picture.data(), 1, picture.size(), raw);
            std::fclose(raw);
        }
        std::vector<uint8_t> bmpOrder = picture;
        SwapRedBlue(bmpOrder.data(), s.w, s.h);
        FlipRows(bmpOrder.data(), static_cast<size_t>(s.w) * 3, s.h);

        // BMP writing and reading against plain stdio on the same bytes.
        BmpFile bmp;
        const double write = MedianMs(s.runs, [&] {
            return bmp.Write24(bmpPath, bmpOrder.data(), s.w, s.h) && bmp.status == "OK";
        });
        std::vector<uint8_t> fileBytes(DibStride(s.w) * static_cast<size_t>(s.h) + 54);
        const double fwriteMs = MedianMs(s.runs, [&] {
            std::FILE* f = std::fopen("plain.bin", "wb");
            const bool ok =
                f && std::fwrite(fileBytes.data(), 1, fileBytes.size(), f) == fileBytes.size();
            return f && std::fclose(f) == 0 && ok;
        });
        Row("BmpFile::Write24", size, write, "fwrite of the same bytes", fwriteMs, "<= 2");
        const double read = MedianMs(s.runs, [&] {
            int32_t w = 0, h = 0;
            return static_cast<bool>(bmp.Read(bmpPath, w, h));
        });
        // Like Read, a plain reader needs a new buffer for every picture.
        const double freadMs = MedianMs(s.runs, [&] {
            PixelBuffer buffer = AllocatePixels(fileBytes.size());
            std::FILE* f = std::fopen(bmpPath.c_str(), "rb");
            const bool ok =
                f && std::fread(buffer.get(), 1, fileBytes.size(), f) == fileBytes.size();
            if (f) {
                std::fclose(f);
            }
            return ok;
        });
        Row("BmpFile::Read", size, read, "fread into a new buffer", freadMs, "<= 2");

        // JPEG.
        myjepg work;
        const std::string jpgPath = "cam_" + size + ".jpg";
        const double toJpeg =
            MedianMs(s.runs, [&] { return work.BmpToJpeg(bmpPath, jpgPath, 75); });
        const TjTimes tj = TjBench(bmpPath, s.w, s.h);
        Row("BmpToJpeg q75", size, toJpeg, "tjbench compress (memory)", tj.compressMs, "<= 2");
        Row("BmpToJpeg q75", size, toJpeg, "cjpeg -quality 75 (process)",
            MedianRunMs(s.runs, {"cjpeg", "-quality", "75", bmpPath}), "< 1");
        const double fromJpeg =
            MedianMs(s.runs, [&] { return work.JpegFileToBmp(jpgPath, "back.bmp"); });
        Row("JpegFileToBmp", size, fromJpeg, "tjbench decompress (memory)", tj.decompressMs,
            "<= 2");
        Row("JpegFileToBmp", size, fromJpeg, "djpeg -bmp (process)",
            MedianRunMs(s.runs, {"djpeg", "-bmp", jpgPath}), "-");

        // GIF.
        const double toGif = MedianMs(s.runs, [&] { return BmpToGif(bmpPath, "cam.gif"); });
        Row("BmpToGif", size, toGif, "ImageMagick convert FS 216",
            MedianRunMs(3, {"/usr/bin/convert", bmpPath, "-dither", "FloydSteinberg", "-colors",
                            "216", "magick.gif"}),
            "< 1/40 = 0.025");
        Row("BmpToGif", size, toGif, "gif2rgb -1 -s (no dither)",
            MedianRunMs(s.runs,
                        {"gif2rgb", "-1", "-s", std::to_string(s.w), std::to_string(s.h),
                         "cam_" + size + ".rgb"},
                        "giflib.gif"),
            "< 1");
    }
    return 0;
}
