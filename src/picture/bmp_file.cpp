/*
 * Reads and writes uncompressed BMP files and builds in-memory DIBs. ParseBmpHeaders checks the
 * file header, the Windows info header, the colour table and the full pixel body against the
 * file's size before anything is allocated. ReadAs then seeks to the table and the pixels and
 * turns 1-, 4-, 8- or 24-bit rows into packed 3-byte pixels, either in picture order (red first,
 * top row first) or in BMP order (blue first, bottom row first). Write24 writes 24-bit files, and
 * LoadRawDib and DibFromRows give a DIB block: the info header and what follows it, without the
 * 14-byte file header. BmpFile methods report through status, and ReadBmpForConversion turns a
 * failed read into a conversion error.
 */
#include "picture/bmp_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_ptr.h"
#include "picture/picture_error.h"

namespace vigilaro {

// Get, Put and the memcpy of BitmapInfoHeader copy fields as the host stores them, while BMP
// fields are little-endian, so a big-endian host fails to build instead of misreading every
// header.
static_assert(std::endian::native == std::endian::little,
              "BMP headers are copied to and from memory as they are");

namespace {

// The 'BM' signature, bfSize, two reserved words and bfOffBits; the info header follows at this
// offset.
constexpr size_t kFileHeaderSize = 14;
constexpr size_t kHeadersSize = kBmpHeadersSize;
static_assert(kHeadersSize == kFileHeaderSize + sizeof(BitmapInfoHeader));
// Rows are read and written in chunks of about this size: large enough that the C library
// passes them straight to the kernel, small enough to stay in the cache.
constexpr size_t kChunkBytes = 256 * 1024;

// The file header after its 2-byte signature, filled one field at a time through Get, so struct
// padding never matters.
struct FileHeader {
    uint32_t bfSize = 0;
    uint16_t bfReserved1 = 0;
    uint16_t bfReserved2 = 0;
    uint32_t bfOffBits = 0;
};

// Reads a T at any alignment and moves p past it; the caller must have checked that sizeof(T)
// bytes remain.
template <typename T>
T Get(const uint8_t*& p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

// Stores v at any alignment and moves p past it, the counterpart of Get for building headers.
template <typename T>
void Put(uint8_t*& p, T v) {
    std::memcpy(p, &v, sizeof v);
    p += sizeof v;
}

// Uses fstat on the stream's descriptor; 0 on failure, so the size checks that follow reject the
// file as too short.
uint64_t FileSizeOf(std::FILE* f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0 || st.st_size < 0) {
        return 0;
    }
    return static_cast<uint64_t>(st.st_size);
}

// Palette rows: indices from the high bits of each byte first; `colours` holds each table
// entry's three bytes in the order wanted. False on an index beyond the colour table.
bool ConvertIndexedRow(const uint8_t* src, uint8_t* dst, int32_t width, int bits,
                       const std::vector<uint8_t>& colours) {
    // With bits 4 the mask is 15, and byte 0xA3 gives index 10 (count 8) and then index 3 (count
    // 4); pad bits after the last pixel are never read.
    const unsigned mask = (1u << bits) - 1;
    const size_t entries = colours.size() / 3;
    unsigned byte = 0;
    int count = 0;
    for (int32_t x = 0; x < width; ++x, dst += 3) {
        if (count == 0) {
            byte = *src++;
            count = 8;
        }
        const unsigned index = (byte >> (count - bits)) & mask;
        count -= bits;
        if (index >= entries) {
            return false;
        }
        std::memcpy(dst, &colours[index * 3], 3);
    }
    return true;
}

// Names the compression methods for the rejection message; other values are shown as their number.
std::string CompressionName(uint32_t compression) {
    switch (compression) {
        case 1:
            return "RLE8";
        case 2:
            return "RLE4";
        case 3:
            return "bit fields";
        case 4:
            return "JPEG";
        case 5:
            return "PNG";
        default:
            return "method " + std::to_string(compression);
    }
}

}  // namespace

bool BmpFile::Write24(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
                      size_t rowBytes) {
    // Set first, so a successful write leaves it OK after an earlier failure.
    status = "OK";
    // Negative sizes write no rows, yet the headers still carry the width and height as given.
    const int32_t w = std::max(width, 0);
    const int32_t h = std::max(height, 0);
    const size_t stride = DibStride(w);
    const size_t packed = static_cast<size_t>(w) * 3;
    // Zero means rows are packed, 3 bytes per pixel with no padding.
    if (rowBytes == 0) {
        rowBytes = packed;
    }
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        status = "Can't open file for writing";
        return false;
    }
    uint8_t header[kHeadersSize];
    uint8_t* p = header;
    *p++ = 'B';
    *p++ = 'M';
    Put<uint32_t>(p, static_cast<uint32_t>(stride * static_cast<size_t>(h) + kHeadersSize));
    Put<uint16_t>(p, 0);
    Put<uint16_t>(p, 0);
    Put<uint32_t>(p, static_cast<uint32_t>(kHeadersSize));
    // Only the width and height are set; the other fields keep BitmapInfoHeader's defaults.
    BitmapInfoHeader info;
    info.biWidth = width;
    info.biHeight = height;
    std::memcpy(p, &info, sizeof info);
    bool ok = std::fwrite(header, 1, sizeof header, file.get()) == sizeof header;

    // Headers are already written here, so a missing pixel pointer still fails the call and leaves
    // a short file.
    if (ok && h > 0 && !pixels) {
        ok = false;
    } else if (ok && h > 0 && rowBytes == stride) {
        // Rows already laid out as in the file (a decoded picture): one write.
        const size_t total = stride * static_cast<size_t>(h);
        ok = std::fwrite(pixels, 1, total, file.get()) == total;
    } else if (ok && h > 0) {
        // At least one row per chunk, so rows wider than kChunkBytes are written one at a time.
        const size_t rowsPerChunk = std::max<size_t>(1, kChunkBytes / stride);
        // Zero-filled once and only the packed bytes of each row are copied in, so the padding up
        // to the stride stays zero in every chunk.
        std::vector<uint8_t> chunk(rowsPerChunk * stride, 0);
        for (int32_t row = 0; ok && row < h;) {
            const size_t n = std::min<size_t>(rowsPerChunk, static_cast<size_t>(h - row));
            for (size_t i = 0; i < n; ++i) {
                std::memcpy(&chunk[i * stride], pixels + (static_cast<size_t>(row) + i) * rowBytes,
                            packed);
            }
            ok = std::fwrite(chunk.data(), 1, n * stride, file.get()) == n * stride;
            row += static_cast<int32_t>(n);
        }
    }
    // The stream buffers writes, so a full disk may first show at close; release hands the stream
    // over so FilePtr does not close it again.
    if (std::fclose(file.release()) != 0) {
        ok = false;
    }
    if (!ok) {
        // Reported as a failure: a picture cut short by a full disk must not pass for saved.
        status = "fwrite error\nGiving up";
        return false;
    }
    return true;
}

bool ParseBmpHeaders(const uint8_t* head, size_t headSize, uint64_t fileSize, BmpLayout& layout,
                     std::string& status) {
    // Reset first, so a failure never leaves fields from an earlier parse.
    layout = BmpLayout{};
    if (headSize < 2 || head[0] != 'B' || head[1] != 'M') {
        status = "Not a valid BMP File";
        return false;
    }
    // The file header plus the 4-byte info size are enough to tell header versions apart before
    // the whole info header is needed.
    if (headSize < kFileHeaderSize + 4) {
        status = "Read Error!";
        return false;
    }
    const uint8_t* p = head + 2;
    FileHeader fh;
    fh.bfSize = Get<uint32_t>(p);
    fh.bfReserved1 = Get<uint16_t>(p);
    fh.bfReserved2 = Get<uint16_t>(p);
    fh.bfOffBits = Get<uint32_t>(p);
    uint32_t infoSize = 0;
    std::memcpy(&infoSize, p, sizeof infoSize);
    // Windows info headers are 40 bytes and longer versions of it (52 and 56 with colour masks,
    // 108 for version 4, 124 for version 5); the colour table follows whichever it is.
    if (infoSize == 12) {
        status = "OS/2 1.x BMP (12-byte core header): not supported";
        return false;
    }
    if (infoSize == 16 || infoSize == 64) {
        status = "OS/2 2.x BMP (" + std::to_string(infoSize) + "-byte header): not supported";
        return false;
    }
    if (infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 && infoSize != 124) {
        status = "Unknown BMP info header of " + std::to_string(infoSize) + " bytes";
        return false;
    }
    // Checked only now, so an OS/2 or unknown header gets its own message even when it is short.
    if (headSize < kHeadersSize) {
        status = "Read Error!";
        return false;
    }
    BitmapInfoHeader info;
    std::memcpy(&info, p, sizeof info);

    const int bits = info.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) {
        status = "Unsupported number of bits per pixel (" + std::to_string(bits) + ")";
        return false;
    }
    if (info.biCompression != 0) {
        status = "This is a compressed file (" + CompressionName(info.biCompression) +
                 "): not supported.";
        return false;
    }
    // Zero means a full table: an 8-bit file then has 256 entries of 4 bytes, 1024 bytes.
    uint32_t colours = info.biClrUsed;
    if (colours == 0) {
        colours = bits < 24 ? 1u << bits : 0;
    }
    if (bits == 24) {
        colours = 0;  // a table of a 24-bit file only suggests colours for displays
    }
    // With a 40-byte info header the table starts at 54, and a full 8-bit table ends at 1078,
    // which must lie inside the file and no later than bfOffBits.
    const uint64_t tableOffset = kFileHeaderSize + uint64_t{infoSize};
    const uint64_t tableEnd = tableOffset + uint64_t{colours} * 4;
    if (tableEnd > fileSize) {
        status = "Read Error!";
        return false;
    }
    if (tableEnd > fh.bfOffBits) {
        status = "Corrupt palette";
        return false;
    }
    // INT32_MIN has no positive counterpart.
    if (info.biWidth <= 0 || info.biHeight == 0 || info.biHeight == INT32_MIN) {
        status = "Unsupported picture size";
        return false;
    }
    const int32_t height = info.biHeight < 0 ? -info.biHeight : info.biHeight;
    // Rows as stored, padded to 4 bytes counted from bfOffBits. All of them must be in the
    // file: a truncated body is a read error, found before the picture is allocated.
    const uint64_t rowBytes = (uint64_t{static_cast<uint32_t>(info.biWidth)} * bits + 31) / 32 * 4;
    // Computed in 64 bits, so a huge width or height cannot wrap around and pass the size check.
    if (uint64_t{fh.bfOffBits} + rowBytes * static_cast<uint32_t>(height) > fileSize) {
        status = "Read Error";
        return false;
    }
    layout.width = info.biWidth;
    layout.height = height;
    layout.topDown = info.biHeight < 0;
    layout.bits = bits;
    layout.colours = colours;
    layout.tableOffset = tableOffset;
    layout.pixelOffset = fh.bfOffBits;
    layout.rowBytes = rowBytes;
    return true;
}

PixelBuffer BmpFile::Read(const std::string& path, int32_t& width, int32_t& height) {
    return ReadAs(path, width, height, PixelOrder::Picture);
}

PixelBuffer BmpFile::ReadBmpOrder(const std::string& path, int32_t& width, int32_t& height) {
    return ReadAs(path, width, height, PixelOrder::Bmp);
}

PixelBuffer BmpFile::ReadAs(const std::string& path, int32_t& width, int32_t& height,
                            PixelOrder order) {
    // Zeroed first, so every failure leaves the caller a 0 by 0 picture.
    width = 0;
    height = 0;
    status = "OK";
    bytesRead = 0;
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        status = "Can't open file for reading :\n" + path;
        return nullptr;
    }
    const uint64_t fileSize = FileSizeOf(file.get());
    uint8_t header[kHeadersSize];
    // A short read is left to ParseBmpHeaders, which checks how many bytes arrived.
    const size_t got = std::fread(header, 1, sizeof header, file.get());
    BmpLayout layout;
    if (!ParseBmpHeaders(header, got, fileSize, layout, status)) {
        return nullptr;
    }
    const bool bmpOrder = order == PixelOrder::Bmp;
    // Each table entry as the three bytes a pixel of the wanted order holds.
    std::vector<uint8_t> colours(size_t{layout.colours} * 3);
    if (layout.colours > 0) {
        std::vector<uint8_t> table(size_t{layout.colours} * 4);
        if (std::fseek(file.get(), static_cast<long>(layout.tableOffset), SEEK_SET) != 0 ||
            std::fread(table.data(), 1, table.size(), file.get()) != table.size()) {
            status = "Read Error!";
            return nullptr;
        }
        for (size_t i = 0; i < layout.colours; ++i) {
            // Table entries are stored blue, green, red, reserved; picture order takes red first,
            // BMP order keeps blue first.
            colours[i * 3] = table[i * 4 + (bmpOrder ? 0 : 2)];
            colours[i * 3 + 1] = table[i * 4 + 1];
            colours[i * 3 + 2] = table[i * 4 + (bmpOrder ? 2 : 0)];
        }
    }
    if (std::fseek(file.get(), static_cast<long>(layout.pixelOffset), SEEK_SET) != 0) {
        status = "Read Error";
        return nullptr;
    }
    // Counts from the pixel offset, as if every byte before it had been read.
    bytesRead = static_cast<uint32_t>(layout.pixelOffset);

    const int32_t w = layout.width;
    const int32_t h = layout.height;
    const size_t packed = static_cast<size_t>(w) * 3;
    PixelBuffer pixels = AllocatePixels(packed * static_cast<size_t>(h));
    if (!pixels) {
        status = "Memory alloc Failed";
        return nullptr;
    }
    const size_t fileRow = static_cast<size_t>(layout.rowBytes);
    // The result keeps the file's row order when the file stores them bottom-up in BMP order
    // or top-down in picture order.
    const bool sameRowOrder = layout.topDown != bmpOrder;
    const size_t total = fileRow * static_cast<size_t>(h);
    // Only a 24-bit file whose rows need no padding (width a multiple of 4) can be read straight
    // into the result.
    if (layout.bits == 24 && bmpOrder && sameRowOrder && fileRow == packed) {
        // Rows as they are: one read, no copy.
        if (std::fread(pixels.get(), 1, total, file.get()) != total) {
            status = "Read Error";
            return nullptr;
        }
        bytesRead += static_cast<uint32_t>(total);
    } else {
        // Rows are read in chunks and converted one by one, into reversed places when the row
        // orders differ.
        const size_t rowsPerChunk = std::max<size_t>(1, kChunkBytes / fileRow);
        std::vector<uint8_t> chunk(rowsPerChunk * fileRow);
        for (int32_t row = 0; row < h;) {
            const size_t n = std::min<size_t>(rowsPerChunk, static_cast<size_t>(h - row));
            if (std::fread(chunk.data(), 1, n * fileRow, file.get()) != n * fileRow) {
                status = "Read Error";
                return nullptr;
            }
            for (size_t i = 0; i < n; ++i, ++row) {
                const uint8_t* src = &chunk[i * fileRow];
                const size_t at =
                    sameRowOrder ? static_cast<size_t>(row) : static_cast<size_t>(h - 1 - row);
                uint8_t* dst = pixels.get() + at * packed;
                if (layout.bits != 24) {
                    if (!ConvertIndexedRow(src, dst, w, layout.bits, colours)) {
                        status = "Palette index beyond the colour table";
                        return nullptr;
                    }
                } else if (bmpOrder) {
                    std::memcpy(dst, src, packed);
                } else {
                    // 24-bit rows in picture order need red and blue swapped; padding bytes of the
                    // file row are dropped.
                    CopySwappingRedBlue(src, dst, static_cast<size_t>(w));
                }
            }
            bytesRead += static_cast<uint32_t>(n * fileRow);
        }
    }
    width = w;
    height = h;
    return pixels;
}

// A default header when the block is missing or shorter than an info header.
BitmapInfoHeader RawDib::Header() const {
    BitmapInfoHeader info;
    if (block && size >= sizeof info) {
        std::memcpy(&info, block.get(), sizeof info);
    }
    return info;
}

// The block is everything after the 14-byte file header: info header, any colour table and the
// pixels; any failure gives an empty RawDib.
RawDib LoadRawDib(const std::string& path) {
    RawDib dib;
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return dib;
    }
    const uint64_t fileSize = FileSizeOf(file.get());
    uint8_t header[kFileHeaderSize];
    if (fileSize < kHeadersSize ||
        std::fread(header, 1, sizeof header, file.get()) != sizeof header || header[0] != 'B' ||
        header[1] != 'M') {
        return dib;
    }
    const size_t size = static_cast<size_t>(fileSize - kFileHeaderSize);
    PixelBuffer block = AllocatePixels(size);
    if (!block || std::fread(block.get(), 1, size, file.get()) != size) {
        return dib;
    }
    dib.block = std::move(block);
    dib.size = size;
    return dib;
}

RawDib DibFromRows(const uint8_t* rows, int32_t width, int32_t height, size_t rowBytes) {
    RawDib dib;
    // The width limit keeps width * 3 within int32, so the packed row size cannot overflow.
    if (!rows || width <= 0 || height <= 0 || width > INT32_MAX / 3) {
        return dib;
    }
    const size_t packed = static_cast<size_t>(width) * 3;
    const size_t stride = DibStride(width);
    const size_t size = sizeof(BitmapInfoHeader) + stride * static_cast<size_t>(height);
    PixelBuffer block = AllocatePixels(size);
    if (!block) {
        return dib;
    }
    BitmapInfoHeader header;
    header.biWidth = width;
    header.biHeight = height;
    header.biSizeImage = static_cast<uint32_t>(stride * static_cast<size_t>(height));
    std::memcpy(block.get(), &header, sizeof header);
    uint8_t* out = block.get() + sizeof header;
    for (int32_t y = 0; y < height; ++y) {
        // Rows are copied in the order given, rowBytes apart (packed when zero), and each one's
        // padding up to the stride is zeroed.
        std::memcpy(out + stride * static_cast<size_t>(y),
                    rows + (rowBytes ? rowBytes : packed) * static_cast<size_t>(y), packed);
        std::memset(out + stride * static_cast<size_t>(y) + packed, 0, stride - packed);
    }
    dib.block = std::move(block);
    dib.size = size;
    return dib;
}

PixelBuffer ReadBmpForConversion(const std::string& path, int32_t& width, int32_t& height,
                                 PixelOrder order) {
    BmpFile bmp;
    PixelBuffer pixels = order == PixelOrder::Bmp ? bmp.ReadBmpOrder(path, width, height)
                                                  : bmp.Read(path, width, height);
    // A read counts as failed unless status is also OK, not just when no pixels came back.
    if (!pixels || bmp.status != "OK") {
        SetConversionError(path + ": " + bmp.status);
        return nullptr;
    }
    return pixels;
}

}  // namespace vigilaro
