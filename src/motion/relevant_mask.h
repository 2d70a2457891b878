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

// Loads the mask for the camera's frame size (160 x 120 without a camera). A missing file, or
// one that is damaged or of another size, gives a new empty mask (NewMask).
void LoadMask(Mask& mask, std::optional<FrameSize> camera);
// An all-zero mask of the camera's frame size (160 x 120 without a camera), saved.
void NewMask(Mask& mask, std::optional<FrameSize> camera);
// Writes the mask to the file named from its own size, through a temporary file. A file that
// cannot be written is not reported: the mask stays in memory only.
bool SaveMask(const Mask& mask);

}  // namespace vigilaro
