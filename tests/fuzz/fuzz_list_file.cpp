// Feeds arbitrary bytes to every list-file reader through a real file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "settings/list_file.h"

// Each process writes the input to a path of its own, because every list reader takes a path and
// not a buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path =
        "/tmp/vigilaro_fuzz_list_" + std::to_string(::getpid()) + ".dat";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    vigilaro::SortedList list;
    vigilaro::LoadListFile(list, path);
    const int n = vigilaro::ReadListCount(path);
    // n may be zero or negative for a bad file, so this probes index −1 as well as the last entry.
    vigilaro::ReadListEntry(n - 1, path);
    vigilaro::ReadListEntry(0, path);
    const int open = vigilaro::OpenListFile(path);
    // NextListEntry is called only as many times as OpenListFile reported.
    for (int i = 0; i < open; ++i) {
        vigilaro::NextListEntry();
    }
    return 0;
}
