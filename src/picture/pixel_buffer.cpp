#include "picture/pixel_buffer.h"

#include <cstring>
#include <new>
#include <utility>

namespace vigilaro {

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
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint8_t* p = buffer;
    for (size_t i = 0; i < n; ++i, p += 3) {
        std::swap(p[0], p[2]);
    }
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
