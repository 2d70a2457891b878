// The person filter's check: OpenCV's HOG people detector on one 640x480 picture, as the
// filter's worker runs it (one thread), beside the same detector called from Python's OpenCV
// (python3-opencv) on the same picture.
//   bench_person [PICTURE.bmp]   a 640x480 BMP (a frame with people); without it a synthetic
//                                scene

#include <cstdio>
#include <string>
#include <vector>

#include "motion/person_filter.h"
#include "picture/bmp_file.h"
#include "support/bench_timing.h"

namespace vigilaro {
namespace {

int Main(int argc, char** argv) {
    std::unique_ptr<PersonDetector> hog = CreateHogPersonDetector();
    if (!hog) {
        std::printf("built without OpenCV: no person detector\n");
        return 1;
    }
    int32_t w = 640, h = 480;
    std::vector<uint8_t> scene(static_cast<size_t>(w) * h * 3);
    std::string what = "synthetic scene";
    if (argc > 1) {
        BmpFile bmp;
        PixelBuffer read = bmp.Read(argv[1], w, h);
        if (!read) {
            std::printf("%s: %s\n", argv[1], bmp.status.c_str());
            return 1;
        }
        scene.assign(read.get(), read.get() + static_cast<size_t>(w) * h * 3);
        what = argv[1];
    } else {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t* p = scene.data() + (static_cast<size_t>(y) * w + x) * 3;
                p[0] = p[1] = p[2] = static_cast<uint8_t>((x * 7 + y * 3) % 200 + (y > 320) * 40);
            }
        }
    }
    size_t found = 0;
    double wall = 0, cpu = 0;
    bench::Time(
        10, [&] { found = hog->Find(scene.data(), w, h).size(); }, wall, cpu);
    std::printf(
        "HOG person check, %dx%d (%s): %.1f ms wall, %.1f ms CPU (median of 10), "
        "%zu found\n",
        w, h, what.c_str(), wall, cpu, found);
    return 0;
}

}  // namespace
}  // namespace vigilaro

int main(int argc, char** argv) {
    return vigilaro::Main(argc, argv);
}
