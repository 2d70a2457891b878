// Feeds arbitrary bytes to the settings reader: it must never read past the data, and what it
// read must survive a save and a second load unchanged (load, save, load gives the same record).
#include <stdlib.h>
#include <unistd.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/settings_file.h"

namespace {

bool SameValue(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);  // NaN included
}
template <typename T>
bool SameValue(const T& a, const T& b) {
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Passwords in the old forms are written back protected: the key goes to a folder of our own.
    static std::string keys = "/tmp/vigilaro_fuzz_keys_XXXXXX";
    if (::mkdtemp(keys.data())) {
        ::setenv("XDG_CONFIG_HOME", keys.c_str(), 1);
        std::atexit([] { std::filesystem::remove_all(keys); });
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vigilaro;
    Settings first;
    SettingsHost host;
    LoadSettingsFromBytes(first, host, data, size);

    const std::vector<uint8_t> saved = EncodeSettings(first, host);
    Settings second;
    SettingsHost secondHost;
    const LoadResult r = LoadSettingsFromBytes(second, secondHost, saved.data(), saved.size());
    if (!r.Complete() || r.bytesUsed != saved.size()) {
        std::fprintf(stderr, "a written file reads back only to field %d\n", r.fieldsRead);
        std::abort();
    }
    for (const FieldInfo& f : SettingsFields()) {
        std::visit(
            [&](auto m) {
                if (!SameValue(first.*m, second.*m)) {
                    std::fprintf(stderr, "field %d (%s) changed in a round trip\n", f.number,
                                 f.name);
                    std::abort();
                }
            },
            f.member);
    }
    return 0;
}
