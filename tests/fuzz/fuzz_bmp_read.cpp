// Feeds arbitrary bytes to the BMP reader through a real file: it must never read or allocate
// past what the file holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "picture/bmp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/vigilaro_fuzz_bmp_" + std::to_string(::getpid()) + ".bmp";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    vigilaro::BmpFile bmp;
    int32_t width = 0;
    int32_t height = 0;
    vigilaro::PixelBuffer pixels = bmp.Read(path, width, height);
    if (pixels) {
        // Touch the last byte: the buffer must be as large as the size reported.
        volatile uint8_t last =
            pixels[static_cast<size_t>(width) * 3 * static_cast<size_t>(height) - 1];
        (void)last;
    }
    return 0;
}
