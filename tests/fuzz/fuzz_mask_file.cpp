// Feeds arbitrary bytes to the mask reader through a real file, with and without an expected
// frame size, and scales what it reads.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "motion/relevant_mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path =
        "/tmp/vigilaro_fuzz_mask_" + std::to_string(::getpid()) + ".bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    vigilaro::Mask mask;
    if (vigilaro::ReadMaskFile(path, std::nullopt, mask)) {
        if (mask.bytes.size() !=
            static_cast<size_t>(mask.width) * static_cast<size_t>(mask.height)) {
            __builtin_trap();
        }
        // A mask read is scaled when the camera's picture size changes.
        const vigilaro::FrameSize to{1 + data[size - 1] % 97, 1 + data[0] % 89};
        if (vigilaro::ScaledMask(mask, to).bytes.size() !=
            static_cast<size_t>(to.width * to.height)) {
            __builtin_trap();
        }
    }
    vigilaro::ReadMaskFile(path, vigilaro::FrameSize{4, 3}, mask);
    vigilaro::ReadMaskFile(path, vigilaro::FrameSize{32767, 32767}, mask);
    return 0;
}
