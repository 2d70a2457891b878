// Feeds arbitrary bytes to the GIF writer as its 8-bit BMP: it must refuse what it cannot
// encode without reading past the data.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "picture/gif_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/vigilaro_fuzz_gif_" + std::to_string(::getpid()) + ".bmp";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    vigilaro::Write8BitGif(path, "/dev/null");
    return 0;
}
