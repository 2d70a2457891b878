#pragma once
// Pixel conventions shared by every picture file and codec.
//
// BMP order: bottom row first, bytes blue, green, red. Picture order: top row first, bytes red,
// green, blue. Packed rows are width * 3 bytes; padded rows use the DIB stride (width * 3
// rounded up to a multiple of 4, padding bytes zero).

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vigilaro {

// An owned heap block of pixels (or of a raw DIB). Allocation never throws: a failed
// allocation gives null, which every caller reports as its own failure.
using PixelBuffer = std::unique_ptr<uint8_t[]>;

// Bytes every pixel buffer has beyond those asked for, zeroed, for readers that work in blocks.
inline constexpr size_t kPixelTailBytes = 256;
PixelBuffer AllocatePixels(size_t bytes);

// ((width * 24 + 31) / 32) * 4, computed without overflow for any non-negative width.
inline size_t DibStride(int32_t width) {
    return ((static_cast<size_t>(width) * 24 + 31) / 32) * 4;
}

// 40-byte BITMAPINFOHEADER, in memory in host order (we only run on little-endian machines).
struct BitmapInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 24;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

// Copies `pixels` packed pixels from src to dst exchanging bytes 0 and 2 (dst may be src).
void CopySwappingRedBlue(const uint8_t* src, uint8_t* dst, size_t pixels);

// Exchanges bytes 0 and 2 of every packed pixel (BMP byte order <-> picture byte order).
bool SwapRedBlue(uint8_t* buffer, int32_t width, int32_t height);
// Exchanges row i with row rows-1-i: bottom-up <-> top-down.
bool FlipRows(uint8_t* buffer, size_t rowBytes, int32_t rows);
// A copy of packed rows padded to the DIB stride; null when it cannot be allocated.
PixelBuffer PadRows(const uint8_t* buffer, int32_t width, int32_t height, int32_t& stride);
// Writes each grey byte of a decoded scan line three times into row `row` of a packed buffer.
void ExpandGreyRow(const uint8_t* scanLine, int32_t width, uint8_t* buffer, int32_t row);
// Copies a decoded 3-byte-per-pixel scan line into row `row` of a packed buffer.
void CopyRgbRow(const uint8_t* scanLine, int32_t width, uint8_t* buffer, int32_t row);
// A 24-bit info header for width x height and, only when rows need padding, a padded copy of
// the packed rows (null otherwise: the caller's buffer is already laid out as a DIB).
void MakeDibHeader(const uint8_t* pixels, int32_t width, int32_t height, BitmapInfoHeader& header,
                   PixelBuffer& paddedCopy);

}  // namespace vigilaro
