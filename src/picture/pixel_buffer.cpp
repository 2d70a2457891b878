/*
 * Reshapes 24-bit pixel buffers between the layouts the picture code meets: red-blue order, row
 * order, packed or DIB-padded rows, and grey or colour decoder rows. Buffers come from
 * AllocatePixels, which adds a zeroed tail past the pixels. The red-blue swap takes its SSSE3 path
 * when a CPU check made once at static initialization allows, and a scalar loop finishes any
 * remainder or does the whole run otherwise; both work in place.
 */
#include "picture/pixel_buffer.h"

#include <array>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vigilaro {

namespace {

void CopySwappingScalar(const uint8_t* src, uint8_t* dst, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, src += 3, dst += 3) {
        // The first byte is saved before dst[0] is written, so src and dst may be the same buffer;
        // for example 10,20,30 becomes 30,20,10.
        const uint8_t first = src[0];
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = first;
    }
}

#if defined(__x86_64__)
// Byte k of a swapped run of pixels comes from byte k + 2 - 2 * (k % 3). One shuffle mask per
// pair of (output, input) 16-byte lanes of a 48-byte step; 0x80 gives zero, so the three
// partial shuffles of one output lane are OR-ed together.
constexpr std::array<std::array<int8_t, 16>, 9> MakeSwapMasks() {
    std::array<std::array<int8_t, 16>, 9> masks{};
    for (int out = 0; out < 3; ++out) {
        for (int in = 0; in < 3; ++in) {
            for (int k = 0; k < 16; ++k) {
                const int at = out * 16 + k;
                // Worked: at 0 takes 2, at 2 takes 0, at 16 (16 % 3 = 1) takes 16, at 17 takes 15
                // from lane 0, at 30 takes 32 from lane 2; so output lane 0 never reads lane 2 and
                // output lane 2 never reads lane 0.
                const int from = at + 2 - 2 * (at % 3);
                masks[static_cast<size_t>(out * 3 + in)][static_cast<size_t>(k)] =
                    static_cast<int8_t>(from / 16 == in ? from % 16 : 0x80);
            }
        }
    }
    return masks;
}
constexpr std::array<std::array<int8_t, 16>, 9> kSwapMasks = MakeSwapMasks();

// Sixteen pixels (three 16-byte lanes) per step: all three lanes are loaded before any is
// stored, so the copy may be in place. Every picture read and written passes through here.
__attribute__((target("ssse3"))) void CopySwappingSsse3(const uint8_t* src, uint8_t* dst,
                                                        size_t pixels) {
    __m128i m[9];
    for (size_t i = 0; i < 9; ++i) {
        m[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSwapMasks[i].data()));
    }
    size_t i = 0;
    // Runs while 16 whole pixels remain: 40 pixels take two steps (32 pixels) and the scalar loop
    // below swaps the last 8.
    for (; i + 16 <= pixels; i += 16) {
        const uint8_t* s = src + i * 3;
        uint8_t* d = dst + i * 3;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        // Output lanes 0 and 2 draw on two input lanes only, so masks 2 and 6, all zeroing, are
        // never applied.
        const __m128i o0 = _mm_or_si128(_mm_shuffle_epi8(a, m[0]), _mm_shuffle_epi8(b, m[1]));
        const __m128i o1 =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m[3]), _mm_shuffle_epi8(b, m[4])),
                         _mm_shuffle_epi8(c, m[5]));
        const __m128i o2 = _mm_or_si128(_mm_shuffle_epi8(b, m[7]), _mm_shuffle_epi8(c, m[8]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), o0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), o1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), o2);
    }
    CopySwappingScalar(src + i * 3, dst + i * 3, pixels - i);
}

// Checked once, during static initialization, then read by every call without further CPU queries.
const bool hasSsse3 = __builtin_cpu_supports("ssse3");
#endif

}  // namespace

void CopySwappingRedBlue(const uint8_t* src, uint8_t* dst, size_t pixels) {
#if defined(__x86_64__)
    if (hasSsse3) {
        CopySwappingSsse3(src, dst, pixels);
        return;
    }
#endif
    CopySwappingScalar(src, dst, pixels);
}

PixelBuffer AllocatePixels(size_t bytes) {
    // FFmpeg's scaler reads whole vector blocks, a little past the last row of a picture; the
    // zeroed tail keeps those reads inside the buffer.
    if (bytes > SIZE_MAX - kPixelTailBytes) {
        return nullptr;
    }
    // nothrow makes failure a null buffer for callers to test; the pixel bytes themselves are left
    // uninitialized.
    PixelBuffer buffer(new (std::nothrow) uint8_t[bytes + kPixelTailBytes]);
    if (buffer) {
        std::memset(buffer.get() + bytes, 0, kPixelTailBytes);
    }
    return buffer;
}

bool SwapRedBlue(uint8_t* buffer, int32_t width, int32_t height) {
    if (!buffer) {
        return false;
    }
    if (width <= 0 || height <= 0) {
        return true;
    }
    // Treats the buffer as width * height contiguous pixels, swapped in place.
    CopySwappingRedBlue(buffer, buffer, static_cast<size_t>(width) * static_cast<size_t>(height));
    return true;
}

bool FlipRows(uint8_t* buffer, size_t rowBytes, int32_t rows) {
    if (!buffer) {
        return false;
    }
    if (rows <= 1 || rowBytes == 0) {
        return true;
    }
    // One row of scratch; if it cannot be allocated the rows are left untouched.
    PixelBuffer temp = AllocatePixels(rowBytes);
    if (!temp) {
        return false;
    }
    // Swaps rows from both ends toward the middle: with 5 rows, 0 with 4 and 1 with 3, while row 2
    // stays.
    for (int32_t i = 0, j = rows - 1; i < j; ++i, --j) {
        uint8_t* a = buffer + static_cast<size_t>(i) * rowBytes;
        uint8_t* b = buffer + static_cast<size_t>(j) * rowBytes;
        std::memcpy(temp.get(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, temp.get(), rowBytes);
    }
    return true;
}

PixelBuffer PadRows(const uint8_t* buffer, int32_t width, int32_t height, int32_t& stride) {
    const size_t s = DibStride(width);
    // Set before the checks, so the caller gets the stride even when null is returned.
    stride = static_cast<int32_t>(s);
    if (!buffer || width < 0 || height < 0) {
        return nullptr;
    }
    PixelBuffer out = AllocatePixels(s * static_cast<size_t>(height));
    if (!out) {
        return nullptr;
    }
    const size_t packed = static_cast<size_t>(width) * 3;
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* dst = out.get() + static_cast<size_t>(r) * s;
        std::memcpy(dst, buffer + static_cast<size_t>(r) * packed, packed);
        std::memset(dst + packed, 0, s - packed);
    }
    return out;
}

void ExpandGreyRow(const uint8_t* scanLine, int32_t width, uint8_t* buffer, int32_t row) {
    // Rows are packed, width * 3 apart; each grey byte fills all three channels.
    uint8_t* dst = buffer + static_cast<size_t>(row) * static_cast<size_t>(width) * 3;
    for (int32_t x = 0; x < width; ++x, dst += 3) {
        dst[0] = dst[1] = dst[2] = scanLine[x];
    }
}

void CopyRgbRow(const uint8_t* scanLine, int32_t width, uint8_t* buffer, int32_t row) {
    const size_t packed = static_cast<size_t>(width) * 3;
    std::memcpy(buffer + static_cast<size_t>(row) * packed, scanLine, packed);
}

void MakeDibHeader(const uint8_t* pixels, int32_t width, int32_t height, BitmapInfoHeader& header,
                   PixelBuffer& paddedCopy) {
    const size_t stride = DibStride(width);
    header = BitmapInfoHeader{};
    header.biWidth = width;
    header.biHeight = height;
    header.biSizeImage = static_cast<uint32_t>(stride * static_cast<size_t>(height));
    paddedCopy.reset();
    // A padded copy is made only when packed rows are not a multiple of 4 bytes: width 10 gives 30
    // bytes and a copy, width 4 gives 12 and none.
    if (static_cast<size_t>(width) * 3 % 4 != 0) {
        int32_t unused = 0;
        paddedCopy = PadRows(pixels, width, height, unused);
    }
}

}  // namespace vigilaro
