#pragma once
// Helpers of the picture tests: a scratch folder, hand-made BMP files, file access.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "camera_picture.h"
#include "support/temp_dir.h"

namespace vigilaro::test {

// Changes into a folder for the lifetime of the object.
class InFolder {
public:
    explicit InFolder(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InFolder() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

inline void PutLe32At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// A BMP file built field by field, for inputs our writer never makes.
struct BmpFields {
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
    std::vector<uint8_t> palette;  // 4 bytes per entry, written after the header
    std::vector<uint8_t> body;     // pixel rows as stored
    int64_t offBits = -1;          // -1: right after the palette
};

inline std::vector<uint8_t> MakeBmp(const BmpFields& s) {
    std::vector<uint8_t> b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    const uint32_t off = s.offBits >= 0 ? static_cast<uint32_t>(s.offBits)
                                        : static_cast<uint32_t>(54 + s.palette.size());
    PutLe32At(b, 2, static_cast<uint32_t>(off + s.body.size()));
    PutLe32At(b, 10, off);
    PutLe32At(b, 14, 40);
    PutLe32At(b, 18, static_cast<uint32_t>(s.width));
    PutLe32At(b, 22, static_cast<uint32_t>(s.height));
    b[26] = 1;
    b[28] = static_cast<uint8_t>(s.bits);
    PutLe32At(b, 30, s.compression);
    PutLe32At(b, 46, s.clrUsed);
    b.insert(b.end(), s.palette.begin(), s.palette.end());
    if (s.offBits >= 0 && static_cast<size_t>(s.offBits) > b.size()) {
        b.resize(static_cast<size_t>(s.offBits), 0);
    }
    b.insert(b.end(), s.body.begin(), s.body.end());
    return b;
}

// The names of the files in a folder, sorted.
inline std::vector<std::string> FileNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs a shell command of the ImageMagick or Python peers; true when it exits 0.
inline bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// ImageMagick's reading of a picture file: top-down RGB bytes.
inline std::vector<uint8_t> MagickRgb(const std::string& picture, const std::string& scratch) {
    if (!Shell("/usr/bin/convert '" + picture + "' -depth 8 'rgb:" + scratch + "'")) {
        return {};
    }
    return ReadBytes(scratch);
}

// Runs the independent reader script (Pillow); true when it exits 0.
inline bool PillowAgrees(const std::string& args) {
    const std::string command =
        std::string(VIGILARO_PYTHON) + " " + VIGILARO_PILLOW_CHECK + " " + args;
    return std::system(command.c_str()) == 0;
}

}  // namespace vigilaro::test
