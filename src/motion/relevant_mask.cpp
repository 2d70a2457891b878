/*
 * Reads, writes, scales and picks the relevant-area mask kept per frame size. LoadMask makes the
 * choices: it reads the file for the size through ReadMask. If that fails, it sets a damaged file
 * aside with KeepDamagedCopy, then either scales the mask already held to the new size or makes an
 * empty one through NewMask, and saves the result. SaveMaskTo writes the same little-endian header
 * and byte layout that ReadMask checks, through WriteFileAtomically.
 */
#include "motion/relevant_mask.h"

#include <cstdio>
#include <utility>

#include "base/atomic_file.h"
#include "base/log.h"
#include "settings/file_copy.h"

namespace vigilaro {

namespace {

constexpr size_t kMaskHeaderSize = 4;
// Used by LoadMask and NewMask when no camera is selected.
constexpr FrameSize kNoCameraSize{160, 120};

int16_t ReadLe16(const uint8_t* p) {
    // The second byte is the high one; values above 32767 come back negative, and ReadMask rejects
    // those as damaged.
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

namespace {

enum class FileState { Good, Missing, Unreadable, Damaged };

bool FitsMask(FrameSize size) {
    // Both sizes must be positive and fit the file's signed 16-bit fields.
    return size.width > 0 && size.height > 0 && size.width <= 32767 && size.height <= 32767;
}

FileState ReadMask(const std::string& path, std::optional<FrameSize> expected, Mask& out) {
    // The largest file a mask can be: 16-bit sizes. One byte more tells a long file apart.
    constexpr size_t kLargest = kMaskHeaderSize + size_t{32767} * 32767;
    size_t limit = kLargest + 1;
    if (expected) {
        if (!FitsMask(*expected)) {
            return FileState::Unreadable;
        }
        // With expected sizes, the limit is that mask's exact file size plus one: for 320 x 240 it
        // is 4 + 76800 + 1 = 76805 bytes.
        limit = kMaskHeaderSize +
                static_cast<size_t>(expected->width) * static_cast<size_t>(expected->height) + 1;
    }
    std::optional<std::vector<uint8_t>> file = ReadWholeFile(path, limit);
    if (!file) {
        // A failed read counts as Missing only when no file exists; otherwise it is Unreadable,
        // and LoadMask leaves such a file on disk.
        return FileExists(path) ? FileState::Unreadable : FileState::Missing;
    }
    if (file->size() < kMaskHeaderSize) {
        return FileState::Damaged;
    }
    const int16_t width = ReadLe16(file->data());
    const int16_t height = ReadLe16(file->data() + 2);
    if (width <= 0 || height <= 0) {
        return FileState::Damaged;
    }
    // A well-formed file of another size still counts as damaged when sizes are expected.
    if (expected && (width != expected->width || height != expected->height)) {
        return FileState::Damaged;
    }
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Only the exact length passes; a file that is short or long is damaged.
    if (file->size() != kMaskHeaderSize + count) {
        return FileState::Damaged;
    }
    // out is written only after every check has passed.
    out.width = width;
    out.height = height;
    out.bytes.assign(file->begin() + kMaskHeaderSize, file->end());
    return FileState::Good;
}

bool AnyRelevant(const Mask& mask) {
    for (uint8_t b : mask.bytes) {
        if (b != 0) {
            return true;
        }
    }
    return false;
}

std::string SizeText(int32_t width, int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

bool ReadMaskFile(const std::string& path, std::optional<FrameSize> expected, Mask& out) {
    return ReadMask(path, expected, out) == FileState::Good;
}

Mask ScaledMask(const Mask& mask, FrameSize size) {
    Mask scaled;
    if (!FitsMask(size)) {
        return scaled;
    }
    scaled.width = static_cast<int16_t>(size.width);
    scaled.height = static_cast<int16_t>(size.height);
    scaled.bytes.assign(static_cast<size_t>(size.width) * static_cast<size_t>(size.height), 0);
    const int64_t sw = mask.width;
    const int64_t sh = mask.height;
    // A source whose bytes do not match its sizes gives the all-zero scaled mask.
    if (sw <= 0 || sh <= 0 || mask.bytes.size() != static_cast<size_t>(sw * sh)) {
        return scaled;
    }
    for (int64_t y = 0; y < size.height; ++y) {
        // Sampling at pixel centres: shrinking 4 columns to 2 takes source columns 1*4/4 = 1 and
        // 3*4/4 = 3, and growing 2 to 4 takes 0, 0, 1, 1. The 64-bit products stay small with
        // 16-bit sizes.
        const int64_t sy = (2 * y + 1) * sh / (2 * int64_t{size.height});
        for (int64_t x = 0; x < size.width; ++x) {
            const int64_t sx = (2 * x + 1) * sw / (2 * int64_t{size.width});
            scaled.bytes[static_cast<size_t>(y * size.width + x)] =
                mask.bytes[static_cast<size_t>(sy * sw + sx)];
        }
    }
    return scaled;
}

MaskLoad LoadMask(Mask& mask, std::optional<FrameSize> camera) {
    const FrameSize size = camera.value_or(kNoCameraSize);
    const std::string name = MaskFileName(size.width, size.height);
    MaskLoad load;
    Mask read;
    // A size beyond the file's limits is handled like a missing file, so it ends in NewMask's
    // empty mask, which is not saved.
    const FileState state = FitsMask(size) ? ReadMask(name, size, read) : FileState::Missing;
    if (state == FileState::Good) {
        mask = std::move(read);
        return load;
    }
    std::optional<std::string> kept;
    if (state == FileState::Damaged) {
        // KeepDamagedCopy gives the name of the copy, or nothing when no copy could be made.
        kept = KeepDamagedCopy(name);
    }
    if (state == FileState::Unreadable || (state == FileState::Damaged && !kept)) {
        // Replacing it would lose the areas the user painted, and it cannot be kept aside.
        mask.width = static_cast<int16_t>(size.width);
        mask.height = static_cast<int16_t>(size.height);
        mask.bytes.assign(static_cast<size_t>(size.width) * static_cast<size_t>(size.height), 0);
        load.result = MaskLoad::Unusable;
        load.note = "The mask file " + name + " cannot be " +
                    (state == FileState::Damaged ? "kept aside" : "read") +
                    "; it is left as it is and motion detection runs without relevant areas.";
        LogWarning(LogCategory::Motion, load.note);
        return load;
    }
    if (kept) {
        load.damagedFileKept = true;
        load.note = "The mask file " + name + " is damaged; it is kept as " + *kept + ", and ";
    }
    // Only a held mask of another size with at least one relevant byte is scaled. An all-zero
    // mask, or one already of this size, is replaced by a new empty mask. The held mask is
    // whatever the caller passed in.
    if (FitsMask(size) && (mask.width != size.width || mask.height != size.height) &&
        AnyRelevant(mask)) {
        const std::string from = SizeText(mask.width, mask.height);
        mask = ScaledMask(mask, size);
        // Saved under the new size's name, so the next load at this size reads it.
        SaveMask(mask);
        load.result = MaskLoad::Scaled;
        // When a damaged file was kept, the note already holds its opening clause, and this one
        // continues it in lower case.
        load.note += (load.note.empty() ? "No mask for " : "no mask for ") +
                     SizeText(size.width, size.height) + ": the " + from +
                     " mask is scaled to it; check the relevant areas.";
    } else {
        NewMask(mask, camera);
        load.result = MaskLoad::Empty;
        load.note += (load.note.empty() ? "No mask for " : "no mask for ") +
                     SizeText(size.width, size.height) +
                     ": motion detection runs without relevant areas until they are selected.";
    }
    // A missing file is the usual first start at a size, not a fault; the detector says it
    // when it meets a new size while it runs.
    Log(LogCategory::Motion,
        kept || load.result == MaskLoad::Scaled ? LogLevel::Warning : LogLevel::Debug, load.note);
    return load;
}

void NewMask(Mask& mask, std::optional<FrameSize> camera) {
    const FrameSize size = camera.value_or(kNoCameraSize);
    // Sizes beyond 16 bits cannot be stored; such a frame gets an empty mask, which the
    // comparison treats as no result.
    const bool fits =
        size.width > 0 && size.height > 0 && size.width <= 32767 && size.height <= 32767;
    // An unfit size gives a 0 x 0 mask with no bytes, which is not saved.
    mask.width = fits ? static_cast<int16_t>(size.width) : 0;
    mask.height = fits ? static_cast<int16_t>(size.height) : 0;
    mask.bytes.assign(static_cast<size_t>(mask.width) * static_cast<size_t>(mask.height), 0);
    if (fits) {
        SaveMask(mask);
    }
}

bool SaveMask(const Mask& mask) {
    return SaveMaskTo(mask, MaskFileName(mask.width, mask.height));
}

bool SaveMaskTo(const Mask& mask, const std::string& fileName) {
    // Negative sizes are clamped before the multiplication so count cannot wrap; the check below
    // then refuses them.
    const size_t count = static_cast<size_t>(mask.width < 0 ? 0 : mask.width) *
                         static_cast<size_t>(mask.height < 0 ? 0 : mask.height);
    if (mask.width <= 0 || mask.height <= 0 || mask.bytes.size() != count) {
        return false;
    }
    std::vector<uint8_t> file;
    file.reserve(kMaskHeaderSize + count);
    const auto w = static_cast<uint16_t>(mask.width);
    const auto h = static_cast<uint16_t>(mask.height);
    // The header holds the two sizes low byte first, the order ReadLe16 reads back.
    file.push_back(static_cast<uint8_t>(w & 0xFF));
    file.push_back(static_cast<uint8_t>(w >> 8));
    file.push_back(static_cast<uint8_t>(h & 0xFF));
    file.push_back(static_cast<uint8_t>(h >> 8));
    file.insert(file.end(), mask.bytes.begin(), mask.bytes.end());
    // The result is returned to the caller; LoadMask and NewMask do not look at it.
    return WriteFileAtomically(fileName, file);
}

}  // namespace vigilaro
