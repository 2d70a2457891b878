// Feeds arbitrary bytes to the player's AVI reader through a real file and decodes what it
// accepts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "picture/avi_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/vigilaro_fuzz_avi_" + std::to_string(::getpid()) + ".avi";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    vigilaro::AviReader reader;
    if (reader.Open(path)) {
        std::vector<uint8_t> rgb;
        // A few positions are enough to reach every decoder path.
        for (size_t i = 0; i < reader.FrameCount() && i < 8; ++i) {
            if (reader.DecodeFrame(i, rgb)) {
                volatile uint8_t last = rgb.back();
                (void)last;
            }
        }
        uint8_t sound[4096];
        for (uint64_t at = 0; at < reader.SoundBytes() && at < 3 * sizeof sound;) {
            const size_t n = reader.ReadSound(at, sound, sizeof sound);
            if (n == 0) {
                break;
            }
            at += n;
        }
    }
    return 0;
}
