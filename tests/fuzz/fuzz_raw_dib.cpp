// Feeds arbitrary bytes to the raw DIB loader through a real file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "picture/bmp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so built once; the process id keeps fuzzer processes running side by side from
    // writing to the same file.
    static const std::string path = "/tmp/vigilaro_fuzz_dib_" + std::to_string(::getpid()) + ".bmp";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    const vigilaro::RawDib dib = vigilaro::LoadRawDib(path);
    if (dib) {
        // The volatile reads keep both accesses from being optimized away, so the sanitizer checks
        // the header and the block's last byte of every DIB the loader accepts.
        volatile int32_t width = dib.Header().biWidth;
        volatile uint8_t last = dib.block[dib.size - 1];
        (void)width;
        (void)last;
    }
    return 0;
}
