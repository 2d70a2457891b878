#include "motion/relevant_mask.h"

#include <cstdio>

#include "base/atomic_file.h"

namespace vigilaro {

namespace {

constexpr size_t kMaskHeaderSize = 4;
constexpr FrameSize kNoCameraSize{160, 120};

int16_t ReadLe16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

}  // namespace

Mask& ProgramMask() {
    static Mask mask;
    return mask;
}

std::string MaskFileName(int32_t width, int32_t height) {
    char name[64];
    std::snprintf(name, sizeof name, "mask_%dx%d.bin", width, height);
    return name;
}

bool ReadMaskFile(const std::string& path, std::optional<FrameSize> expected, Mask& out) {
    // The largest file a mask can be: 16-bit sizes. One byte more tells a long file apart.
    constexpr size_t kLargest = kMaskHeaderSize + size_t{32767} * 32767;
    size_t limit = kLargest + 1;
    if (expected) {
        if (expected->width <= 0 || expected->height <= 0 || expected->width > 32767 ||
            expected->height > 32767) {
            return false;
        }
        limit = kMaskHeaderSize +
                static_cast<size_t>(expected->width) * static_cast<size_t>(expected->height) + 1;
    }
    std::optional<std::vector<uint8_t>> file = ReadWholeFile(path, limit);
    if (!file || file->size() < kMaskHeaderSize) {
        return false;
    }
    const int16_t width = ReadLe16(file->data());
    const int16_t height = ReadLe16(file->data() + 2);
    if (width <= 0 || height <= 0) {
        return false;
    }
    if (expected && (width != expected->width || height != expected->height)) {
        return false;
    }
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (file->size() != kMaskHeaderSize + count) {
        return false;
    }
    out.width = width;
    out.height = height;
    out.bytes.assign(file->begin() + kMaskHeaderSize, file->end());
    return true;
}

void LoadMask(Mask& mask, std::optional<FrameSize> camera) {
    const FrameSize size = camera.value_or(kNoCameraSize);
    if (!ReadMaskFile(MaskFileName(size.width, size.height), size, mask)) {
        NewMask(mask, camera);
    }
}

void NewMask(Mask& mask, std::optional<FrameSize> camera) {
    const FrameSize size = camera.value_or(kNoCameraSize);
    // Sizes beyond 16 bits cannot be stored; such a frame gets an empty mask, which the
    // comparison treats as no result.
    const bool fits =
        size.width > 0 && size.height > 0 && size.width <= 32767 && size.height <= 32767;
    mask.width = fits ? static_cast<int16_t>(size.width) : 0;
    mask.height = fits ? static_cast<int16_t>(size.height) : 0;
    mask.bytes.assign(static_cast<size_t>(mask.width) * static_cast<size_t>(mask.height), 0);
    if (fits) {
        SaveMask(mask);
    }
}

bool SaveMask(const Mask& mask) {
    const size_t count = static_cast<size_t>(mask.width < 0 ? 0 : mask.width) *
                         static_cast<size_t>(mask.height < 0 ? 0 : mask.height);
    if (mask.width <= 0 || mask.height <= 0 || mask.bytes.size() != count) {
        return false;
    }
    std::vector<uint8_t> file;
    file.reserve(kMaskHeaderSize + count);
    const auto w = static_cast<uint16_t>(mask.width);
    const auto h = static_cast<uint16_t>(mask.height);
    file.push_back(static_cast<uint8_t>(w & 0xFF));
    file.push_back(static_cast<uint8_t>(w >> 8));
    file.push_back(static_cast<uint8_t>(h & 0xFF));
    file.push_back(static_cast<uint8_t>(h >> 8));
    file.insert(file.end(), mask.bytes.begin(), mask.bytes.end());
    return WriteFileAtomically(MaskFileName(mask.width, mask.height), file);
}

}  // namespace vigilaro
