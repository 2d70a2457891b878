// Feeds arbitrary bytes, split at a point the input chooses, to the Motion-JPEG stream's
// multipart parser: no part may exceed the limit, and what it holds stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/mjpeg_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    constexpr size_t kLimit = 4096;
    vigilaro::MultipartParser parser("frame", kLimit);
    const size_t split = data[0] % (size);
    const auto* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    const auto check = [&](const char*, size_t partSize) {
        if (partSize > kLimit) {
            std::abort();
        }
    };
    const size_t first = split < length ? split : length;
    parser.Feed(text, first, check);
    parser.Feed(text + first, length - first, check);
    if (parser.Held() > kLimit + 8192 + 64) {
        std::abort();
    }
    return 0;
}
