// Picture coding speed: ours, measured in process, beside peers doing the same job on the same
// pictures. Every figure is a median of wall time and of CPU time (ms); our runs and the peer's
// alternate, so both meet the same machine load. A peer that is a process is timed on its own
// clock where it has one (jpeg_peer), otherwise from its start to its end (gifsicle, cjpeg,
// djpeg, ImageMagick: start-up included, CPU from the kernel's account of the child). The ratio
// is ours / peer: below 1, we are faster. "before" gives the figures measured before this
// version (ours vs that peer, ms wall).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

struct Sample {
    double wall = -1;  // ms
    double cpu = -1;   // ms
    bool Ok() const { return wall >= 0; }
};

double NowMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One in-process run.
Sample Ours(const std::function<bool()>& work) {
    const double wall = NowMs(CLOCK_MONOTONIC);
    const double cpu = NowMs(CLOCK_PROCESS_CPUTIME_ID);
    if (!work()) {
        return {};
    }
    return {NowMs(CLOCK_MONOTONIC) - wall, NowMs(CLOCK_PROCESS_CPUTIME_ID) - cpu};
}

// One run of a program, standard output to `out`. Timed from spawn to exit, CPU from the
// child's resource usage; with selfTimed, the "WALL CPU" line the program prints instead.
Sample Process(const std::vector<std::string>& argv, bool selfTimed = false,
               const std::string& out = "peer.out") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const double start = NowMs(CLOCK_MONOTONIC);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return {};
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = NowMs(CLOCK_MONOTONIC) - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {};
    }
    if (selfTimed) {
        Sample s;
        std::ifstream in(out);
        in >> s.wall >> s.cpu;
        return in ? s : Sample{};
    }
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return {wall, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

Sample Median(std::vector<Sample> v) {
    if (v.empty()) {
        return {};
    }
    Sample m;
    std::sort(v.begin(), v.end(), [](const Sample& a, const Sample& b) { return a.wall < b.wall; });
    m.wall = v[v.size() / 2].wall;
    std::sort(v.begin(), v.end(), [](const Sample& a, const Sample& b) { return a.cpu < b.cpu; });
    m.cpu = v[v.size() / 2].cpu;
    return m;
}

// After one warm-up run of each, `runs` rounds of ours then the peer's; the medians.
std::pair<Sample, Sample> Alternate(int runs, const std::function<Sample()>& ours,
                                    const std::function<Sample()>& peer) {
    if (!ours().Ok()) {
        return {};
    }
    const bool peerOk = peer().Ok();
    std::vector<Sample> a, b;
    for (int i = 0; i < runs; ++i) {
        a.push_back(ours());
        if (peerOk) {
            const Sample s = peer();
            if (s.Ok()) {
                b.push_back(s);
            }
        }
    }
    return {Median(a), peerOk ? Median(b) : Sample{}};
}

struct TjTimes {
    double compressMs = -1;
    double decompressMs = -1;
};

// tjbench's in-memory figures (Mpixels/s) for 4:2:0 at quality 75, turned into ms per picture.
// Its own benchmark loop: not alternated, wall time only.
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

std::string Ms(double v) {
    char text[32];
    if (v < 0) {
        return "n/a";
    }
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

std::string Ratio(double ours, double peer) {
    char text[32];
    if (ours < 0 || peer <= 0) {
        return "-";
    }
    std::snprintf(text, sizeof text, "%.2f", ours / peer);
    return text;
}

void Row(const char* what, const std::string& size, Sample ours, const char* peer, Sample theirs,
         const char* before = "") {
    std::printf("%-22s %-9s %8s %8s   %-42s %8s %8s   %5s %5s   %s\n", what, size.c_str(),
                Ms(ours.wall).c_str(), Ms(ours.cpu).c_str(), peer, Ms(theirs.wall).c_str(),
                Ms(theirs.cpu).c_str(), Ratio(ours.wall, theirs.wall).c_str(),
                Ratio(ours.cpu, theirs.cpu).c_str(), before);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vigilaro;
    const std::string dir = argc > 1 ? argv[1] : ".";
    if (::chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "bench_picture: cannot use %s\n", dir.c_str());
        return 1;
    }
    std::printf("%-22s %-9s %8s %8s   %-42s %8s %8s   %5s %5s   %s\n", "operation", "size",
                "wall ms", "cpu ms", "peer", "wall ms", "cpu ms", "wall", "cpu",
                "before: ours vs peer (wall ms)");
    struct Size {
        int w, h, runs;
        bool first;
    };
    for (const Size s : {Size{640, 480, 21, true}, Size{1920, 1080, 9, false}}) {
        const std::string size = std::to_string(s.w) + "x" + std::to_string(s.h);
        const std::string bmpPath = "cam_" + size + ".bmp";
        std::vector<uint8_t> picture = test::CameraPicture(s.w, s.h);
        std::vector<uint8_t> bmpOrder = picture;
        SwapRedBlue(bmpOrder.data(), s.w, s.h);
        FlipRows(bmpOrder.data(), static_cast<size_t>(s.w) * 3, s.h);
        const auto old = [&](const char* small, const char* large) {
            return s.first ? small : large;
        };

        // BMP writing and reading against plain stdio on the same bytes.
        BmpFile bmp;
        std::vector<uint8_t> fileBytes(DibStride(s.w) * static_cast<size_t>(s.h) + 54);
        auto [write, fwriteMs] = Alternate(
            s.runs,
            [&] {
                return Ours([&] {
                    return bmp.Write24(bmpPath, bmpOrder.data(), s.w, s.h) && bmp.status == "OK";
                });
            },
            [&] {
                return Ours([&] {
                    std::FILE* f = std::fopen("plain.bin", "wb");
                    const bool ok = f && std::fwrite(fileBytes.data(), 1, fileBytes.size(), f) ==
                                             fileBytes.size();
                    return f && std::fclose(f) == 0 && ok;
                });
            });
        Row("BmpFile::Write24", size, write, "fwrite of the same bytes", fwriteMs,
            old("0.69 vs 0.67", ""));
        // Like a BMP reader, a plain reader needs a new buffer for every picture.
        const auto plainRead = [&] {
            return Ours([&] {
                PixelBuffer buffer = AllocatePixels(fileBytes.size());
                std::FILE* f = std::fopen(bmpPath.c_str(), "rb");
                const bool ok =
                    f && std::fread(buffer.get(), 1, fileBytes.size(), f) == fileBytes.size();
                if (f) {
                    std::fclose(f);
                }
                return ok;
            });
        };
        auto [read, freadMs] = Alternate(
            s.runs,
            [&] {
                return Ours([&] {
                    int32_t w = 0, h = 0;
                    return static_cast<bool>(bmp.Read(bmpPath, w, h));
                });
            },
            plainRead);
        Row("BmpFile::Read", size, read, "fread into a new buffer", freadMs,
            old("0.09 vs 0.03", ""));

        // The overlay's load: rows as the file has them, beside a plain read and beside the
        // way it was made before (picture order, then red/blue exchange and row flip back).
        myjepg work;
        auto [load, freadLoad] = Alternate(
            s.runs, [&] { return Ours([&] { return work.LoadBmp(bmpPath); }); }, plainRead);
        Row("LoadBmp (overlay)", size, load, "fread into a new buffer", freadLoad);
        auto [load2, before] = Alternate(
            s.runs, [&] { return Ours([&] { return work.LoadBmp(bmpPath); }); },
            [&] {
                return Ours([&] {
                    int32_t w = 0, h = 0;
                    PixelBuffer px = bmp.Read(bmpPath, w, h);
                    return px && SwapRedBlue(px.get(), w, h) &&
                           FlipRows(px.get(), static_cast<size_t>(w) * 3, h);
                });
            });
        Row("LoadBmp (overlay)", size, load2, "before: Read, swap, flip", before);
        std::vector<uint8_t> copy(bmpOrder.size());
        auto [swap, memcpyMs] = Alternate(
            s.runs, [&] { return Ours([&] { return SwapRedBlue(bmpOrder.data(), s.w, s.h); }); },
            [&] {
                return Ours([&] {
                    std::memcpy(copy.data(), bmpOrder.data(), copy.size());
                    return copy[0] == bmpOrder[0];
                });
            });
        Row("SwapRedBlue", size, swap, "memcpy of the same bytes", memcpyMs);

        // JPEG.
        const std::string jpgPath = "cam_" + size + ".jpg";
        const std::string peer = VIGILARO_JPEG_PEER;
        auto [toJpeg, peerCompress] = Alternate(
            s.runs, [&] { return Ours([&] { return work.BmpToJpeg(bmpPath, jpgPath, 75); }); },
            [&] {
                return Process({peer, "compress", bmpPath, "peer.jpg", "75"}, true, "peer.txt");
            });
        const TjTimes tj = TjBench(bmpPath, s.w, s.h);
        Row("BmpToJpeg q75", size, toJpeg, "jpeg_peer compress (libjpeg, own clock)", peerCompress);
        Row("BmpToJpeg q75", size, toJpeg, "tjbench compress (memory, wall)", {tj.compressMs, -1},
            old("1.01 vs 0.61", ""));
        auto [toJpeg2, cjpeg] = Alternate(
            s.runs, [&] { return Ours([&] { return work.BmpToJpeg(bmpPath, jpgPath, 75); }); },
            [&] {
                return Process({"cjpeg", "-quality", "75", "-outfile", "cj.jpg", bmpPath});
            });
        Row("BmpToJpeg q75", size, toJpeg2, "cjpeg -quality 75 (process)", cjpeg);

        auto [fromJpeg, peerDecompress] = Alternate(
            s.runs, [&] { return Ours([&] { return work.JpegFileToBmp(jpgPath, "back.bmp"); }); },
            [&] {
                return Process({peer, "decompress", jpgPath, "peer.bmp"}, true, "peer.txt");
            });
        Row("JpegFileToBmp", size, fromJpeg, "jpeg_peer decompress (libjpeg, own clock)",
            peerDecompress);
        Row("JpegFileToBmp", size, fromJpeg, "tjbench decompress (memory, wall)",
            {tj.decompressMs, -1}, old("1.27 vs 0.66", ""));
        auto [fromJpeg2, djpeg] = Alternate(
            s.runs, [&] { return Ours([&] { return work.JpegFileToBmp(jpgPath, "back.bmp"); }); },
            [&] {
                return Process({"djpeg", "-bmp", "-outfile", "dj.bmp", jpgPath});
            });
        Row("JpegFileToBmp", size, fromJpeg2, "djpeg -bmp (process)", djpeg);

        // GIF. gifsicle maps a GIF onto the same 216-colour web cube with Floyd-Steinberg
        // dither; its input is the GIF ImageMagick makes of the picture (256 colours, made
        // once, not timed), so it decodes a GIF where we read a BMP.
        const std::string gifInput = "cam_" + size + "_in.gif";
        Process({"/usr/bin/convert", bmpPath, gifInput});
        auto [toGif, gifsicle] = Alternate(
            s.runs, [&] { return Ours([&] { return BmpToGif(bmpPath, "cam.gif"); }); },
            [&] {
                return Process({"gifsicle", "--use-colormap=web", "--dither=floyd-steinberg",
                                gifInput, "-o", "sicle.gif"});
            });
        Row("BmpToGif", size, toGif, "gifsicle web palette, FS (process)", gifsicle);
        auto [toGif2, magick] = Alternate(
            3, [&] { return Ours([&] { return BmpToGif(bmpPath, "cam.gif"); }); },
            [&] {
                return Process({"/usr/bin/convert", bmpPath, "-dither", "FloydSteinberg", "-colors",
                                "216", "magick.gif"});
            });
        Row("BmpToGif", size, toGif2, "ImageMagick convert FS 216 (process)", magick,
            old("6.94 vs 475", "45.5 vs 821"));
    }
    return 0;
}
