// Feeds arbitrary text to the vigilaro.toml reader: it must never throw or read past the data,
// and what it read must survive a write and a second read unchanged, with nothing refused then.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/log.h"
#include "settings/toml_settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Secrets are written back protected: the key goes to a folder of our own.
    static std::string keys = "/tmp/vigilaro_fuzz_keys_XXXXXX";
    if (::mkdtemp(keys.data())) {
        ::setenv("XDG_CONFIG_HOME", keys.c_str(), 1);
        std::atexit([] { std::filesystem::remove_all(keys); });
    }
    vigilaro::SetLogSink([](vigilaro::LogCategory, vigilaro::LogLevel, const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vigilaro;
    if (size > kMaxExtraSettingsFileSize) {
        return 0;
    }
    ExtraSettings first;
    const ExtraLoadResult r1 =
        ParseExtraSettings(std::string(reinterpret_cast<const char*>(data), size), first);

    const std::string written = EncodeExtraSettings(first);
    ExtraSettings second;
    const ExtraLoadResult r2 = ParseExtraSettings(written, second);
    if (r2.damaged) {
        std::fprintf(stderr, "a written file does not read back: %s\n", r2.damage.c_str());
        std::abort();
    }
    // Only secrets another key protected may be refused again.
    for (const std::string& w : r2.warnings) {
        if (w.find("another user or machine") == std::string::npos) {
            std::fprintf(stderr, "a written value is refused: %s\n", w.c_str());
            std::abort();
        }
    }
    if (DescribeExtraSettings(first) != DescribeExtraSettings(second) ||
        first.mqtt.password.plain != second.mqtt.password.plain) {
        std::fprintf(stderr, "a value changed in a round trip\n");
        std::abort();
    }
    for (size_t i = 0; i < first.webhooks.size(); ++i) {
        if (first.webhooks[i].secret.plain != second.webhooks[i].secret.plain) {
            std::fprintf(stderr, "a webhook secret changed in a round trip\n");
            std::abort();
        }
    }
    (void)r1;
    return 0;
}
