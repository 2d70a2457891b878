#pragma once
// The relevant-area mask: one byte per picture pixel, rows from the top, non-zero where the
// detector looks. It is kept per frame size in "mask_<w>x<h>.bin" in the working folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vigilaro {

struct Mask {
    int16_t width = 0;
    int16_t height = 0;
    std::vector<uint8_t> bytes;  // width * height, byte x + y * width for column x, row y
};

// The frame size of the selected camera; callers pass nullopt when no camera is selected.
struct FrameSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The one mask of the program (main thread).
Mask& ProgramMask();

// "mask_320x240.bin".
std::string MaskFileName(int32_t width, int32_t height);

// Reads a mask file: 16-bit width and height (little-endian), then width * height bytes. False
// (out untouched) unless the file holds exactly that many bytes with positive sizes and, when
// expected is given, those sizes are the expected ones. Never reads or allocates more than the
// file holds.
bool ReadMaskFile(const std::string& path, std::optional<FrameSize> expected, Mask& out);

// What LoadMask did; note says it in a sentence for the log and the detector's protocol (empty
// when the file for the size was read).
struct MaskLoad {
    enum Result {
        Read,      // the file for the size
        Scaled,    // no usable file for the size: the mask held before, scaled to it and saved
        Empty,     // no usable file and nothing to scale: an empty mask, saved
        Unusable,  // the file could not be read or kept aside: an empty mask, not saved
    };
    Result result = Read;
    bool damagedFileKept = false;  // a damaged file was kept as "<file>.damaged" (or .N)
    std::string note;
};

// Loads the mask for the camera's frame size (160 x 120 without a camera). Without a usable file
// for that size, a mask of another size with relevant areas is scaled to it (nearest neighbour),
// else a new empty mask is made (NewMask). A damaged file (wrong sizes or length) is kept as
// "<file>.damaged" before it is replaced, so the user's painted areas are never lost; one that
// cannot be read or kept is left as it is. Everything but Read is logged.
MaskLoad LoadMask(Mask& mask, std::optional<FrameSize> camera);
// The mask scaled to another size, nearest neighbour: each new pixel takes the old pixel its
// centre falls on. An empty mask for sizes beyond 16 bits.
Mask ScaledMask(const Mask& mask, FrameSize size);
// An all-zero mask of the camera's frame size (160 x 120 without a camera), saved.
void NewMask(Mask& mask, std::optional<FrameSize> camera);
// Writes the mask to the file named from its own size, through a temporary file. A file that
// cannot be written is not reported: the mask stays in memory only.
bool SaveMask(const Mask& mask);
// The same into a file of the caller's naming (another camera's mask).
bool SaveMaskTo(const Mask& mask, const std::string& file);

}  // namespace vigilaro
