// Feeds arbitrary bytes to the settings reader: it must never read past the data.
#include <cstddef>
#include <cstdint>

#include "settings/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vigilaro::Settings s;
    vigilaro::SettingsHost host;
    vigilaro::LoadSettingsFromBytes(s, host, data, size);
    return 0;
}
