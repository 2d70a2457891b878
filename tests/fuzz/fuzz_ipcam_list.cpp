// Feeds arbitrary bytes to the camera-list reader; what it reads must write back and read again
// to the same rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "video/ipcam_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vigilaro::IpCamList list;
    const int count = vigilaro::ParseIpCamList(text, 1024, 768, list);
    if (count < 0 || count > vigilaro::kMaxIpCamRows) {
        std::abort();
    }
    vigilaro::IpCamList again;
    if (vigilaro::ParseIpCamList(vigilaro::FormatIpCamList(list), 1024, 768, again) != count) {
        std::abort();
    }
    for (int i = 0; i < count; ++i) {
        if (again.rows[static_cast<size_t>(i)].url != list.rows[static_cast<size_t>(i)].url) {
            std::abort();
        }
    }
    return 0;
}
