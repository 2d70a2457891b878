#pragma once
// 24-bit BMP writing, BMP reading (1, 4, 8 and 24 bits, uncompressed) and the raw DIB loader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "picture/pixel_buffer.h"

namespace vigilaro {

// One read or one write, reporting through `status` ("OK" on success).
class BmpFile {
public:
    std::string status = "OK";
    uint32_t bytesRead = 0;  // bytes consumed by the last read

    // Writes a 24-bit BMP from a BMP-order buffer whose rows are rowBytes apart (0: packed,
    // width * 3). False when the file cannot be created ("Can't open file for writing") or a
    // write fails, for example on a full disk ("fwrite error\nGiving up").
    bool Write24(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
                 size_t rowBytes = 0);

    // Decodes a BMP file into a packed picture-order buffer of width * 3 * height bytes. Null on
    // failure, with the reason in status. Sizes in the header are checked against the file's
    // size before anything is allocated, so a damaged file never makes us read or allocate more
    // than it can hold.
    PixelBuffer Read(const std::string& path, int32_t& width, int32_t& height);
};

// Everything after the 14-byte file header: info header, colour table, pixel rows.
struct RawDib {
    PixelBuffer block;
    size_t size = 0;

    explicit operator bool() const { return static_cast<bool>(block); }
    // The info header at the start of the block (LoadRawDib guarantees its 40 bytes exist).
    BitmapInfoHeader Header() const;
};

// Loads a BMP file's DIB block; empty when the file is short, is not a BMP, or cannot be read
// whole.
RawDib LoadRawDib(const std::string& path);

// BmpFile::Read for the conversions: on failure the file name and status text become the
// conversion error, and the result is null.
PixelBuffer ReadBmpForConversion(const std::string& path, int32_t& width, int32_t& height);

}  // namespace vigilaro
