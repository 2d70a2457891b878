#pragma once
// The program's picture holder: 24-bit pixels in BMP order (bottom-up, blue-green-red).
// Rows are packed (width * 3) after a BMP load and padded to the DIB stride after a JPEG load;
// `stride` is set only in the second case. Main thread only.

#include <cstddef>
#include <cstdint>
#include <string>

#include "picture/pixel_buffer.h"

namespace vigilaro {

struct Settings;

class myjepg {
public:
    PixelBuffer pixels;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;

    myjepg() = default;
    // Copies are made of decoded pictures only: DIB stride * height bytes.
    myjepg(const myjepg& other);
    myjepg& operator=(const myjepg& other);
    myjepg(myjepg&&) = default;
    myjepg& operator=(myjepg&&) = default;

    // Bytes from one row to the next.
    size_t RowBytes() const {
        return stride > 0 ? static_cast<size_t>(stride) : static_cast<size_t>(width) * 3;
    }
    void Release();

    // JPEG (the pixels are released after a successful save: a file is what callers want).
    bool SaveJpeg(const std::string& path, int quality);
    bool LoadJpegFile(const std::string& path, int32_t& outWidth, int32_t& outHeight);
    bool LoadJpegMemory(const uint8_t* block, size_t length, int32_t& outWidth, int32_t& outHeight);
    // 24-bit BMP of the pixels; the pixels are released afterwards.
    bool SaveBmp(const std::string& path, int32_t outWidth, int32_t outHeight);
    bool JpegFileToBmp(const std::string& jpegPath, const std::string& bmpPath);
    bool JpegMemoryToBmp(const uint8_t* block, size_t length, const std::string& bmpPath);

    // Loads a BMP file into BMP order (packed rows); false with the reader's status logged.
    bool LoadBmp(const std::string& path);
    // BMP file to JPEG file at the given quality.
    bool BmpToJpeg(const std::string& bmpPath, const std::string& jpegPath, int quality);

    // Stamps the date, time and text chosen in the picture settings into a 24-bit BMP file
    // (written back) or into the own pixels. True without change when none is chosen.
    bool OverlayFile(const std::string& path, const Settings& s);
    bool OverlayBuffer(const Settings& s);
};

}  // namespace vigilaro
