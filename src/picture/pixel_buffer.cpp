#include "picture/pixel_buffer.h"

#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vigilaro {

namespace {

void CopySwappingScalar(const uint8_t* src, uint8_t* dst, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, src += 3, dst += 3) {
        const uint8_t first = src[0];
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = first;
    }
}

#if defined(__x86_64__)
// Five pixels per 16-byte shuffle; byte 15 is copied as it is and taken up by the next step.
// Every picture read and written passes through here, so it runs at memory speed.
__attribute__((target("ssse3"))) void CopySwappingSsse3(const uint8_t* src, uint8_t* dst,
                                                        size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t i = 0;
    // Each step reads and writes 16 bytes but advances 15: stop while 16 remain.
    for (; (i + 5) * 3 + 1 <= pixels * 3; i += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 3), _mm_shuffle_epi8(v, order));
    }
    CopySwappingScalar(src + i * 3, dst + i * 3, pixels - i);
}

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
    return PixelBuffer(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
}

bool SwapRedBlue(uint8_t* buffer, int32_t width, int32_t height) {
    if (!buffer) {
        return false;
    }
    if (width <= 0 || height <= 0) {
        return true;
    }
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
    PixelBuffer temp = AllocatePixels(rowBytes);
    if (!temp) {
        return false;
    }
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
    if (static_cast<size_t>(width) * 3 % 4 != 0) {
        int32_t unused = 0;
        paddedCopy = PadRows(pixels, width, height, unused);
    }
}

}  // namespace vigilaro
