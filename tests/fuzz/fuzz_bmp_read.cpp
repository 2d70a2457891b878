// Feeds arbitrary bytes to the BMP reader through a real file: it must never read or allocate
// past what the file holds. A file it reads goes round through the writer: read in BMP order,
// written as a 24-bit BMP and read again, it must give the same pixels as the first read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "picture/bmp_file.h"

namespace {

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    std::fwrite(data, 1, size, f);
    return std::fclose(f) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/vigilaro_fuzz_bmp_" + std::to_string(::getpid()) + ".bmp";
    static const std::string again =
        "/tmp/vigilaro_fuzz_bmp_" + std::to_string(::getpid()) + "_again.bmp";
    if (!WriteFile(path, data, size)) {
        return 0;
    }

    vigilaro::BmpFile bmp;
    int32_t width = 0;
    int32_t height = 0;
    vigilaro::PixelBuffer pixels = bmp.Read(path, width, height);
    if (!pixels) {
        return 0;
    }
    const size_t bytes = static_cast<size_t>(width) * 3 * static_cast<size_t>(height);
    // Touch the last byte: the buffer must be as large as the size reported.
    volatile uint8_t last = pixels[bytes - 1];
    (void)last;

    int32_t w = 0;
    int32_t h = 0;
    vigilaro::PixelBuffer rows = bmp.ReadBmpOrder(path, w, h);
    if (!rows || w != width || h != height) {
        std::abort();  // the same file read in the other order
    }
    vigilaro::BmpFile writer;
    if (!writer.Write24(again, rows.get(), w, h)) {
        return 0;  // /tmp full: nothing to compare
    }
    vigilaro::PixelBuffer back = bmp.Read(again, w, h);
    if (!back || w != width || h != height || std::memcmp(back.get(), pixels.get(), bytes) != 0) {
        std::abort();
    }
    return 0;
}
