#include "motion/frame_compare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/unique_fd.h"
#include "picture/pixel_buffer.h"

namespace vigilaro {

namespace {

// Where one picture's pixels are inside its block, checked against the block's size.
struct DibPixels {
    const uint8_t* rows = nullptr;  // file row 0 (the bottom row)
    size_t stride = 0;
    size_t pixelBytes = 0;
};

bool LocatePixels(const RawDib& dib, const Mask& mask, DibPixels& out) {
    if (!dib || dib.size < sizeof(BitmapInfoHeader)) {
        return false;
    }
    const BitmapInfoHeader h = dib.Header();
    // A top-down picture (negative height) is not of the mask's size, as with any other size.
    if (h.biWidth != mask.width || h.biHeight != mask.height || h.biCompression != 0) {
        return false;
    }
    const size_t width = static_cast<size_t>(mask.width);
    const size_t height = static_cast<size_t>(mask.height);
    out.pixelBytes = (static_cast<size_t>(h.biBitCount) + 1) / 8;
    out.stride = ((width * h.biBitCount + 31) / 32) * 4;
    // The last byte read is the red byte of the rightmost pixel of the top file row.
    const size_t lastRead = static_cast<size_t>(h.biSize) + (height - 1) * out.stride +
                            (width - 1) * out.pixelBytes + 3;
    if (h.biSize < sizeof(BitmapInfoHeader) || lastRead > dib.size) {
        return false;
    }
    out.rows = dib.block.get() + h.biSize;
    return true;
}

// The row of two 24-bit pictures, the usual case. Counting without branches lets the compiler
// handle many pixels per instruction; the counts are the same as pixel by pixel.
inline __attribute__((always_inline)) void CountRow24Body(const uint8_t* pa, const uint8_t* pb,
                                                          const uint8_t* maskRow, int width,
                                                          int pixelDiff, uint64_t& relevant,
                                                          uint64_t& changed) {
    uint32_t rowRelevant = 0;
    uint32_t rowChanged = 0;
    // (sum / 3) > pixelDiff, rounded toward zero, is sum > 3 * pixelDiff + 2: no division.
    const int limit = 3 * pixelDiff + 2;
    for (int x = 0; x < width; ++x) {
        const uint32_t on = maskRow[x] != 0 ? 1u : 0u;
        const uint8_t* p = pa + 3 * x;
        const uint8_t* q = pb + 3 * x;
        const int sum = std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
        rowRelevant += on;
        rowChanged += on & (sum > limit ? 1u : 0u);
    }
    relevant += rowRelevant;
    changed += rowChanged;
}

using CountRowFunction = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, int, int,
                                  uint64_t&, uint64_t&);

void CountRow24Generic(const uint8_t* pa, const uint8_t* pb, const uint8_t* maskRow, int width,
                       int pixelDiff, uint64_t& relevant, uint64_t& changed) {
    CountRow24Body(pa, pb, maskRow, width, pixelDiff, relevant, changed);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The generic x86-64 instruction set cannot take the three interleaved bytes apart, so copies
// for wider instruction sets are chosen at run time, the widest the processor has. The choice
// is made on first use, not by the loader (an ifunc resolver runs before sanitizer runtimes are
// ready).
__attribute__((target("avx2"))) void CountRow24Avx2(const uint8_t* pa, const uint8_t* pb,
                                                    const uint8_t* maskRow, int width,
                                                    int pixelDiff, uint64_t& relevant,
                                                    uint64_t& changed) {
    CountRow24Body(pa, pb, maskRow, width, pixelDiff, relevant, changed);
}

// 64 bytes a register and byte-wise compares with mask registers: about twice the AVX2 rate.
__attribute__((target("avx512bw"))) void CountRow24Avx512bw(const uint8_t* pa, const uint8_t* pb,
                                                            const uint8_t* maskRow, int width,
                                                            int pixelDiff, uint64_t& relevant,
                                                            uint64_t& changed) {
    CountRow24Body(pa, pb, maskRow, width, pixelDiff, relevant, changed);
}

// With byte permutes (VBMI) the three bytes of each pixel are taken apart in one instruction
// instead of a chain of shuffles: the rate of a loop compiled for the machine itself.
__attribute__((target("avx512bw,avx512vl,avx512vbmi"))) void CountRow24Avx512vbmi(
    const uint8_t* pa, const uint8_t* pb, const uint8_t* maskRow, int width, int pixelDiff,
    uint64_t& relevant, uint64_t& changed) {
    CountRow24Body(pa, pb, maskRow, width, pixelDiff, relevant, changed);
}

bool Supported(CompareRow row) {
    switch (row) {
        case CompareRow::Plain:
            return true;
        case CompareRow::Avx2:
            return __builtin_cpu_supports("avx2");
        case CompareRow::Avx512bw:
            return __builtin_cpu_supports("avx512bw");
        case CompareRow::Avx512vbmi:
            return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                   __builtin_cpu_supports("avx512vbmi");
    }
    return false;
}

CountRowFunction RowFunction(CompareRow row) {
    switch (row) {
        case CompareRow::Avx2:
            return CountRow24Avx2;
        case CompareRow::Avx512bw:
            return CountRow24Avx512bw;
        case CompareRow::Avx512vbmi:
            return CountRow24Avx512vbmi;
        case CompareRow::Plain:
            break;
    }
    return CountRow24Generic;
}
#else
bool Supported(CompareRow row) {
    return row == CompareRow::Plain;
}

CountRowFunction RowFunction(CompareRow) {
    return CountRow24Generic;
}
#endif

CompareRow ChooseCompareRow() {
    for (CompareRow row : {CompareRow::Avx512vbmi, CompareRow::Avx512bw, CompareRow::Avx2}) {
        if (Supported(row)) {
            return row;
        }
    }
    return CompareRow::Plain;
}

float CompareDibsUsing(CountRowFunction countRow24, const RawDib& reference, const RawDib& newest,
                       const Mask& mask, int16_t pixelDiff) {
    if (mask.width <= 0 || mask.height <= 0 ||
        mask.bytes.size() != static_cast<size_t>(mask.width) * static_cast<size_t>(mask.height)) {
        return -1.0f;
    }
    DibPixels a;
    DibPixels b;
    if (!LocatePixels(reference, mask, a) || !LocatePixels(newest, mask, b)) {
        return -1.0f;
    }
    if (reference.Header().biPlanes != 1) {
        return -1.0f;
    }
    const int width = mask.width;
    const int height = mask.height;
    uint64_t relevant = 0;
    uint64_t changed = 0;
    const uint8_t* maskRow = mask.bytes.data();
    for (int y = 0; y < height; ++y, maskRow += width) {
        // Mask rows run from the top, BMP rows from the bottom.
        const size_t fileRow = static_cast<size_t>(height - 1 - y);
        const uint8_t* pa = a.rows + fileRow * a.stride;
        const uint8_t* pb = b.rows + fileRow * b.stride;
        if (a.pixelBytes == 3 && b.pixelBytes == 3) {
            countRow24(pa, pb, maskRow, width, pixelDiff, relevant, changed);
            continue;
        }
        for (int x = 0; x < width; ++x, pa += a.pixelBytes, pb += b.pixelBytes) {
            if (maskRow[x] != 0) {
                ++relevant;
                changed += ColourDistance(pa, pb) > pixelDiff ? 1 : 0;
            }
        }
    }
    if (relevant == 0) {
        return -1.0f;
    }
    return static_cast<float>(static_cast<double>(changed) / static_cast<double>(relevant) * 100.0);
}

}  // namespace

float MeanBrightness(const RawDib& dib, const Mask& mask) {
    if (mask.width <= 0 || mask.height <= 0 ||
        mask.bytes.size() != static_cast<size_t>(mask.width) * static_cast<size_t>(mask.height)) {
        return -1.0f;
    }
    DibPixels p;
    if (!LocatePixels(dib, mask, p) || p.pixelBytes < 3) {
        return -1.0f;
    }
    uint64_t relevant = 0;
    uint64_t sum = 0;
    const uint8_t* maskRow = mask.bytes.data();
    for (int y = 0; y < mask.height; ++y, maskRow += mask.width) {
        const uint8_t* px = p.rows + static_cast<size_t>(mask.height - 1 - y) * p.stride;
        for (int x = 0; x < mask.width; ++x, px += p.pixelBytes) {
            const uint32_t on = maskRow[x] != 0 ? 1u : 0u;
            relevant += on;
            sum += on * (uint32_t{px[0]} + px[1] + px[2]);
        }
    }
    if (relevant == 0) {
        return -1.0f;
    }
    return static_cast<float>(static_cast<double>(sum) / 3.0 / static_cast<double>(relevant));
}

CompareRow ChosenCompareRow() {
    static const CompareRow chosen = ChooseCompareRow();
    return chosen;
}

bool CompareRowSupported(CompareRow row) {
    return Supported(row);
}

const char* CompareRowName(CompareRow row) {
    switch (row) {
        case CompareRow::Plain:
            return "x86-64 baseline";
        case CompareRow::Avx2:
            return "AVX2";
        case CompareRow::Avx512bw:
            return "AVX-512BW";
        case CompareRow::Avx512vbmi:
            return "AVX-512VBMI";
    }
    return "?";
}

float CompareDibs(const RawDib& reference, const RawDib& newest, const Mask& mask,
                  int16_t pixelDiff) {
    static const CountRowFunction chosen = RowFunction(ChosenCompareRow());
    return CompareDibsUsing(chosen, reference, newest, mask, pixelDiff);
}

float CompareDibsWith(CompareRow row, const RawDib& reference, const RawDib& newest,
                      const Mask& mask, int16_t pixelDiff) {
    return CompareDibsUsing(RowFunction(Supported(row) ? row : CompareRow::Plain), reference,
                            newest, mask, pixelDiff);
}

namespace {

// One picture's DIB block, kept between calls: the detector compares pictures of the same size
// at every test, and a fresh block of a large frame costs more in page faults than the read.
struct ReusedDib {
    RawDib dib;
    size_t capacity = 0;
};

// Reads the DIB block of a BMP file (all after its 14-byte file header) into `into`, as
// LoadRawDib does: false when the file is shorter than both headers, is not a BMP or cannot be
// read whole. Never reads more than the file holds.
bool ReadDib(const std::string& path, ReusedDib& into) {
    constexpr size_t kFileHeader = 14;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) < kFileHeader + sizeof(BitmapInfoHeader)) {
        return false;
    }
    uint8_t header[kFileHeader];
    if (::read(fd.Get(), header, sizeof header) != static_cast<ssize_t>(sizeof header) ||
        header[0] != 'B' || header[1] != 'M') {
        return false;
    }
    const size_t size = static_cast<size_t>(st.st_size) - kFileHeader;
    if (into.capacity < size) {
        into.dib.block = AllocatePixels(size);
        into.capacity = into.dib.block ? size : 0;
        if (!into.dib.block) {
            return false;
        }
    }
    into.dib.size = 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd.Get(), into.dib.block.get() + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;  // the file became shorter while it was read
        }
        done += static_cast<size_t>(n);
    }
    into.dib.size = size;
    return true;
}

}  // namespace

bool MeanBrightnessOfFiles(const Mask& mask, const std::string& referencePath,
                           const std::string& newestPath, float& reference, float& newest) {
    thread_local ReusedDib a;
    thread_local ReusedDib b;
    if (!ReadDib(referencePath, a) || !ReadDib(newestPath, b)) {
        return false;
    }
    reference = MeanBrightness(a.dib, mask);
    newest = MeanBrightness(b.dib, mask);
    return reference >= 0 && newest >= 0;
}

float CompareFrames(const Mask& mask, int16_t pixelDiff, const std::string& referencePath,
                    const std::string& newestPath) {
    // Per thread, so the comparison may run on any thread.
    thread_local ReusedDib reference;
    thread_local ReusedDib newest;
    if (!ReadDib(referencePath, reference) || !ReadDib(newestPath, newest)) {
        return -1.0f;
    }
    return CompareDibs(reference.dib, newest.dib, mask, pixelDiff);
}

}  // namespace vigilaro
