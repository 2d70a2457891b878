// CompareDibs (in memory) and CompareFrames (with both file reads) at three frame sizes, beside
// a plain loop over the same blocks that the compiler may vectorise freely (this file is built
// with -O3 -march=native). Writes the pictures and our figures into the folder it is given, for
// the OpenCV peer (opencv_peer.py).
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "motion/frame_compare.h"
#include "picture/bmp_file.h"

using namespace vigilaro;

namespace {

// Per-round averages of one measured call in milliseconds: wall time from steady_clock, and the
// process CPU time, which counts every thread of the process.
struct Times {
    double wallMs = 0;
    double cpuMs = 0;
};

// Process CPU time in milliseconds, from CLOCK_PROCESS_CPUTIME_ID; for example, 2 s and 500000 ns
// give 2000.5.
double CpuNowMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Runs f rounds times between a single pair of clock reads and divides both totals by rounds, so
// the cost of reading the clocks is spread over all calls; rounds must be above zero. For example,
// 400 rounds taking 120 ms of wall time give wallMs 0.3.
template <typename F>
Times Measure(int rounds, F&& f) {
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = CpuNowMs();
    for (int i = 0; i < rounds; ++i) {
        f();
    }
    const double cpu = CpuNowMs() - cpu0;
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
    return {wall / rounds, cpu / rounds};
}

// The same rule without our checks: bottom-up rows against a top-down mask, packed 24-bit
// pixels, rows at the DIB stride.
__attribute__((noinline)) float PlainPass(const uint8_t* a, const uint8_t* b, const uint8_t* mask,
                                          int width, int height, size_t stride, int diff) {
    unsigned relevant = 0;
    unsigned changed = 0;
    for (int y = 0; y < height; ++y) {
        // The DIB stores its rows bottom-up and the mask top-down, so mask row y pairs with DIB
        // row height-1-y; at height 240, mask row 0 reads DIB row 239.
        const uint8_t* ra = a + static_cast<size_t>(height - 1 - y) * stride;
        const uint8_t* rb = b + static_cast<size_t>(height - 1 - y) * stride;
        const uint8_t* m = mask + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
            // Mean of the three channel differences, truncated by integer division: differences 5,
            // 6 and 8 give 19/3 = 6.
            const int d =
                (std::abs(ra[3 * x] - rb[3 * x]) + std::abs(ra[3 * x + 1] - rb[3 * x + 1]) +
                 std::abs(ra[3 * x + 2] - rb[3 * x + 2])) /
                3;
            // The counting has no branches. on is 0 or 1, and changed grows only where the mask
            // byte is set and d is strictly above diff.
            const unsigned on = m[x] != 0;
            relevant += on;
            changed += on & static_cast<unsigned>(d > diff);
        }
    }
    // Percentage of relevant pixels that changed, or -1 when no mask byte is set; 300 changed of
    // 1200 relevant gives 25.
    return relevant ? static_cast<float>(100.0 * changed / relevant) : -1.0f;
}

std::string SizeLabel(int w, int h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_compare FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::FILE* ours = std::fopen((folder + "/ours.txt").c_str(), "w");
    if (!ours) {
        return 1;
    }
    const int sizes[][2] = {{320, 240}, {640, 480}, {1920, 1080}};
    // A fixed seed, so every run writes the same pictures for the peer.
    std::mt19937 rng(7);
    std::printf("frame comparison row: %s\n", CompareRowName(ChosenCompareRow()));
    const CompareRow rows[] = {CompareRow::Plain, CompareRow::Avx2, CompareRow::Avx512bw,
                               CompareRow::Avx512vbmi};
    std::string perRow;
    std::printf("%-10s %28s %28s %8s %30s\n", "size", "ours in memory ms (cpu)",
                "plain -O3 loop ms (cpu)", "ratio", "ours with file reads ms (cpu)");
    for (const auto& wh : sizes) {
        const int w = wh[0];
        const int h = wh[1];
        // Bytes in one packed row without padding, three per pixel; the generated pictures are
        // laid out this way.
        const size_t packed = static_cast<size_t>(w) * 3;
        std::vector<uint8_t> start(packed * static_cast<size_t>(h));
        for (uint8_t& v : start) {
            v = static_cast<uint8_t>(rng());
        }
        // A camera-like change: noise of a few levels everywhere, a moved block in one quarter.
        std::vector<uint8_t> akt = start;
        for (size_t i = 0; i < akt.size(); ++i) {
            // rng() % 7 - 3 spans -3..3, and the cast wraps modulo 256, so 254 plus 3 becomes 1.
            akt[i] = static_cast<uint8_t>(akt[i] + (rng() % 7) - 3);
        }
        // XOR with 0x80 shifts each byte by 128, far above the threshold of 10. It touches the
        // first h/2 rows of the buffer and the first half of each row's bytes, which is w/2
        // pixels.
        for (int y = 0; y < h / 2; ++y) {
            for (size_t x = 0; x < packed / 2; ++x) {
                akt[static_cast<size_t>(y) * packed + x] ^= 0x80;
            }
        }
        const std::string sp = folder + "/start_" + std::to_string(w) + ".bmp";
        const std::string ap = folder + "/akt_" + std::to_string(w) + ".bmp";
        BmpFile writer;
        if (!writer.Write24(sp, start.data(), w, h) || !writer.Write24(ap, akt.data(), w, h)) {
            std::fprintf(stderr, "cannot write the pictures\n");
            return 1;
        }
        Mask mask;
        mask.width = static_cast<int16_t>(w);
        mask.height = static_cast<int16_t>(h);
        // Every mask byte is set, so every pixel counts as relevant.
        mask.bytes.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 1);
        const RawDib a = LoadRawDib(sp);
        const RawDib b = LoadRawDib(ap);
        // 1920x1080 gets 40 rounds; the two smaller sizes get 400.
        const int rounds = w >= 1920 ? 40 : 400;

        // The stores to a volatile keep the compiler from dropping the measured calls as unused.
        volatile float sink = 0;
        const float oursResult = CompareDibs(a, b, mask, 10);
        const float plainResult = PlainPass(a.block.get() + 40, b.block.get() + 40,
                                            mask.bytes.data(), w, h, DibStride(w), 10);
        // Any difference between the two results ends the run with exit code 1 before anything is
        // timed.
        if (oursResult != plainResult) {
            std::fprintf(stderr, "results differ: %f and %f\n", static_cast<double>(oursResult),
                         static_cast<double>(plainResult));
            return 1;
        }
        const Times mem = Measure(rounds, [&] { sink = CompareDibs(a, b, mask, 10); });
        const Times plain = Measure(rounds, [&] {
            sink = PlainPass(a.block.get() + 40, b.block.get() + 40, mask.bytes.data(), w, h,
                             DibStride(w), 10);
        });
        // CompareFrames gets the two paths, so this figure includes reading both BMP files in
        // every round.
        const Times files = Measure(rounds, [&] { sink = CompareFrames(mask, 10, sp, ap); });
        // Every copy this processor has, with the same result as the chosen one.
        perRow += SizeLabel(w, h);
        // Rows the processor lacks are skipped; each remaining row must match oursResult before it
        // is timed.
        for (CompareRow row : rows) {
            if (!CompareRowSupported(row)) {
                continue;
            }
            if (CompareDibsWith(row, a, b, mask, 10) != oursResult) {
                std::fprintf(stderr, "the %s row gives another result\n", CompareRowName(row));
                return 1;
            }
            const Times t = Measure(rounds, [&] { sink = CompareDibsWith(row, a, b, mask, 10); });
            char cell[64];
            std::snprintf(cell, sizeof cell, "  %s %.3f (%.3f)", CompareRowName(row), t.wallMs,
                          t.cpuMs);
            perRow += cell;
        }
        perRow += "\n";
        (void)sink;
        // The ratio is ours divided by the plain loop in wall time, so a value above 1 means ours
        // is slower.
        std::printf("%-10s %18.3f (%7.3f) %18.3f (%7.3f) %8.2f %20.3f (%7.3f)\n",
                    SizeLabel(w, h).c_str(), mem.wallMs, mem.cpuMs, plain.wallMs, plain.cpuMs,
                    mem.wallMs / plain.wallMs, files.wallMs, files.cpuMs);
        // One line per size for the OpenCV peer: width, height, in-memory wall and CPU ms,
        // with-file-reads wall and CPU ms, then the result percentage.
        std::fprintf(ours, "%d %d %.4f %.4f %.4f %.4f %.4f\n", w, h, mem.wallMs, mem.cpuMs,
                     files.wallMs, files.cpuMs, static_cast<double>(oursResult));
    }
    std::fclose(ours);
    // perRow gathers one line per size across the loop and is printed only after all sizes have
    // run.
    std::printf("\nin memory ms (cpu) of each row the processor has:\n%s", perRow.c_str());
    return 0;
}
