#include "picture/bmp_file.h"

#include "picture/picture_error.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/file_ptr.h"
#include "picture/picture_error.h"

namespace vigilaro {

static_assert(std::endian::native == std::endian::little,
              "BMP headers are copied to and from memory as they are");

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kHeadersSize = kFileHeaderSize + sizeof(BitmapInfoHeader);
// Rows are read and written in chunks of about this size: large enough that the C library
// passes them straight to the kernel, small enough to stay in the cache.
constexpr size_t kChunkBytes = 256 * 1024;

struct FileHeader {
    uint32_t bfSize = 0;
    uint16_t bfReserved1 = 0;
    uint16_t bfReserved2 = 0;
    uint32_t bfOffBits = 0;
};

template <typename T>
T Get(const uint8_t*& p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

template <typename T>
void Put(uint8_t*& p, T v) {
    std::memcpy(p, &v, sizeof v);
    p += sizeof v;
}

uint64_t FileSizeOf(std::FILE* f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0 || st.st_size < 0) {
        return 0;
    }
    return static_cast<uint64_t>(st.st_size);
}

// Palette rows: indices from the high bits of each byte first. False on an index beyond the
// colour table.
bool ConvertIndexedRow(const uint8_t* src, uint8_t* dst, int32_t width, int bits,
                       const std::vector<uint8_t>& table, uint32_t colours) {
    const unsigned mask = (1u << bits) - 1;
    unsigned byte = 0;
    int count = 0;
    for (int32_t x = 0; x < width; ++x, dst += 3) {
        if (count == 0) {
            byte = *src++;
            count = 8;
        }
        const unsigned index = (byte >> (count - bits)) & mask;
        count -= bits;
        if (index >= colours) {
            return false;
        }
        const uint8_t* entry = &table[index * 4];
        dst[0] = entry[2];
        dst[1] = entry[1];
        dst[2] = entry[0];
    }
    return true;
}

}  // namespace

bool BmpFile::Write24(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
                      size_t rowBytes) {
    status = "OK";
    const int32_t w = std::max(width, 0);
    const int32_t h = std::max(height, 0);
    const size_t stride = DibStride(w);
    const size_t packed = static_cast<size_t>(w) * 3;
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
    BitmapInfoHeader info;
    info.biWidth = width;
    info.biHeight = height;
    std::memcpy(p, &info, sizeof info);
    bool ok = std::fwrite(header, 1, sizeof header, file.get()) == sizeof header;

    if (ok && h > 0 && !pixels) {
        ok = false;
    } else if (ok && h > 0 && rowBytes == stride) {
        // Rows already laid out as in the file (a decoded picture): one write.
        const size_t total = stride * static_cast<size_t>(h);
        ok = std::fwrite(pixels, 1, total, file.get()) == total;
    } else if (ok && h > 0) {
        const size_t rowsPerChunk = std::max<size_t>(1, kChunkBytes / stride);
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

PixelBuffer BmpFile::Read(const std::string& path, int32_t& width, int32_t& height) {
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
    const size_t got = std::fread(header, 1, sizeof header, file.get());
    if (got < 2 || header[0] != 'B' || header[1] != 'M') {
        status = "Not a valid BMP File";
        return nullptr;
    }
    if (got < sizeof header) {
        status = "Read Error!";
        return nullptr;
    }
    bytesRead = static_cast<uint32_t>(kHeadersSize);
    const uint8_t* p = header + 2;
    FileHeader fh;
    fh.bfSize = Get<uint32_t>(p);
    fh.bfReserved1 = Get<uint16_t>(p);
    fh.bfReserved2 = Get<uint16_t>(p);
    fh.bfOffBits = Get<uint32_t>(p);
    BitmapInfoHeader info;
    std::memcpy(&info, p, sizeof info);

    if (info.biCompression != 0) {
        status = "This is a compressed file.";
        return nullptr;
    }
    const int bits = info.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) {
        status = "Unsupported number of bits per pixel";
        return nullptr;
    }
    uint32_t colours = info.biClrUsed;
    if (colours == 0) {
        colours = bits < 24 ? 1u << bits : 0;
    }
    std::vector<uint8_t> table;
    if (bits <= 8) {
        // The table must lie inside the file before we make room for it.
        if (kHeadersSize + uint64_t{colours} * 4 > fileSize) {
            status = "Read Error!";
            return nullptr;
        }
        table.resize(size_t{colours} * 4);
        if (std::fread(table.data(), 1, table.size(), file.get()) != table.size()) {
            status = "Read Error!";
            return nullptr;
        }
        bytesRead += colours * 4;
    }
    if (bytesRead > fh.bfOffBits) {
        status = "Corrupt palette";
        return nullptr;
    }
    if (info.biWidth <= 0 || info.biHeight <= 0) {
        status = "Unsupported picture size";
        return nullptr;
    }
    // Rows as stored, padded to 4 bytes counted from bfOffBits. All of them must be in the
    // file: a truncated body is a read error, found before the picture is allocated.
    const uint64_t fileRow = (uint64_t{static_cast<uint32_t>(info.biWidth)} * bits + 31) / 32 * 4;
    const uint64_t bodyBytes = fileRow * static_cast<uint32_t>(info.biHeight);
    if (uint64_t{fh.bfOffBits} + bodyBytes > fileSize ||
        std::fseek(file.get(), static_cast<long>(fh.bfOffBits), SEEK_SET) != 0) {
        status = "Read Error";
        return nullptr;
    }
    bytesRead = fh.bfOffBits;

    width = info.biWidth;
    height = info.biHeight;
    const size_t packed = static_cast<size_t>(width) * 3;
    PixelBuffer pixels = AllocatePixels(packed * static_cast<size_t>(height));
    if (!pixels) {
        status = "Memory alloc Failed";
        return nullptr;
    }
    const size_t rowsPerChunk = std::max<size_t>(1, kChunkBytes / fileRow);
    std::vector<uint8_t> chunk(rowsPerChunk * fileRow);
    for (int32_t row = 0; row < height;) {
        const size_t n = std::min<size_t>(rowsPerChunk, static_cast<size_t>(height - row));
        if (std::fread(chunk.data(), 1, n * fileRow, file.get()) != n * fileRow) {
            status = "Read Error";
            return nullptr;
        }
        for (size_t i = 0; i < n; ++i, ++row) {
            const uint8_t* src = &chunk[i * fileRow];
            uint8_t* dst = pixels.get() + static_cast<size_t>(height - 1 - row) * packed;
            if (bits == 24) {
                CopySwappingRedBlue(src, dst, static_cast<size_t>(width));
            } else if (!ConvertIndexedRow(src, dst, width, bits, table, colours)) {
                status = "Palette index beyond the colour table";
                return nullptr;
            }
        }
        bytesRead += static_cast<uint32_t>(n * fileRow);
    }
    return pixels;
}

BitmapInfoHeader RawDib::Header() const {
    BitmapInfoHeader info;
    if (block && size >= sizeof info) {
        std::memcpy(&info, block.get(), sizeof info);
    }
    return info;
}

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

PixelBuffer ReadBmpForConversion(const std::string& path, int32_t& width, int32_t& height) {
    BmpFile bmp;
    PixelBuffer pixels = bmp.Read(path, width, height);
    if (!pixels || bmp.status != "OK") {
        SetConversionError(path + ": " + bmp.status);
        return nullptr;
    }
    return pixels;
}

}  // namespace vigilaro
