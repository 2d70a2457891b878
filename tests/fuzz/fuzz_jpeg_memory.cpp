// Feeds arbitrary bytes to the JPEG memory decoders (picture order and the padded BMP order a
// network camera's picture is loaded into).
#include <cstddef>
#include <cstdint>

#include "picture/jpeg_codec.h"
#include "picture/myjepg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t width = 0;
    int32_t height = 0;
    vigilaro::PixelBuffer pixels = vigilaro::JpegDecodeMemory(data, size, width, height);
    if (pixels) {
        volatile uint8_t last =
            pixels[static_cast<size_t>(width) * 3 * static_cast<size_t>(height) - 1];
        (void)last;
    }
    vigilaro::myjepg picture;
    picture.LoadJpegMemory(data, size, width, height);
    return 0;
}
