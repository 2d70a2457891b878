// Feeds arbitrary bytes to the web view's user file reader through a real file, the damaged
// copy included.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "net/web_users.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/vigilaro_fuzz_users_" + std::to_string(::getpid());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::remove((path + ".damaged").c_str());

    vigilaro::WebUsers users;
    users.Load(path);
    for (const auto& user : users.Users()) {
        users.UserOfToken(user.tokenHash);
    }
    users.Remove("alice");
    return 0;
}
