#pragma once
// 24-bit BMP writing, BMP reading (1, 4, 8 and 24 bits, uncompressed, any Windows info header,
// bottom-up or top-down) and the raw DIB loader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "picture/pixel_buffer.h"

namespace vigilaro {

// Where a BMP file's parts are, from its headers, checked against the file's size.
struct BmpLayout {
    int32_t width = 0;
    int32_t height = 0;    // rows, always positive
    bool topDown = false;  // the file stores the top row first (a negative height)
    int bits = 0;          // 1, 4, 8 or 24
    uint32_t colours = 0;  // colour-table entries (bits <= 8), 4 bytes each: blue, green, red, 0
    uint64_t tableOffset = 0;  // from the start of the file: right after the info header
    uint64_t pixelOffset = 0;  // bfOffBits
    uint64_t rowBytes = 0;     // a stored row, padded to 4 bytes
};

// The bytes a header parse needs: file header and the 40 bytes every Windows info header
// starts with.
inline constexpr size_t kBmpHeadersSize = 54;

// The one parser of BMP headers. `head` holds the first `headSize` bytes of a file of
// `fileSize` bytes. False with a status text that names what the file is when it is not a BMP
// we read (OS/2, compressed, 16 or 32 bits...) or when the table or the rows it announces do
// not lie inside the file; nothing is allocated from what the header says before that.
bool ParseBmpHeaders(const uint8_t* head, size_t headSize, uint64_t fileSize, BmpLayout& layout,
                     std::string& status);

// The order of the rows and bytes a read returns (see pixel_buffer.h).
enum class PixelOrder { Picture, Bmp };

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
    // The same, into a packed BMP-order buffer: rows as the file stores them, for a picture
    // that is written back as a BMP (the overlay).
    PixelBuffer ReadBmpOrder(const std::string& path, int32_t& width, int32_t& height);

private:
    PixelBuffer ReadAs(const std::string& path, int32_t& width, int32_t& height, PixelOrder order);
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
// A 24-bit DIB block holding a copy of BMP-order rows (bottom row first) that lie rowBytes apart
// (0: packed); empty for sizes that are not positive or when it cannot be allocated.
RawDib DibFromRows(const uint8_t* rows, int32_t width, int32_t height, size_t rowBytes = 0);

// BmpFile::Read (or ReadBmpOrder) for the conversions: on failure the file name and status text
// become the conversion error, and the result is null.
PixelBuffer ReadBmpForConversion(const std::string& path, int32_t& width, int32_t& height,
                                 PixelOrder order = PixelOrder::Picture);

}  // namespace vigilaro
