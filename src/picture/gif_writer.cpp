#include "picture/gif_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/atomic_file.h"
#include "base/file_ptr.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "picture/bmp_file.h"
#include "picture/picture_error.h"

namespace vigilaro {

namespace {

constexpr int kLevels = 6;
constexpr int kCubeColours = kLevels * kLevels * kLevels;
constexpr double kGamma = 1.85;
constexpr unsigned kNoiseSeed = 12345;
constexpr size_t kPaletteBytes = 256 * 4;

// Errors are kept in -512..511; desired values stay well inside -1024..2047.
constexpr int kErrorMin = -512;
constexpr int kErrorMax = 511;
constexpr int kDesiredMin = -1024;
constexpr int kDesiredMax = 2047;

// The four error shares of one error, looked up together.
struct Weights {
    int16_t w7, w5, w3, w1;
};

struct DitherTables {
    std::array<int, 256> linear{};  // L: 0..255 -> 0..511
    // For a desired linear value u: its cube level floor(6 * I[u] / 256) in the low byte and
    // the linear value of that level (L of 51 * level) above it.
    std::array<int32_t, kDesiredMax - kDesiredMin + 1> quant{};
    // By unlimited error + 1024: the error is limited to -512..511 by the table itself.
    std::array<Weights, 2048> weights{};

    DitherTables() {
        for (int v = 0; v < 256; ++v) {
            linear[v] = static_cast<int>(std::floor(std::pow(v / 255.0, kGamma) * 511 + 0.5));
        }
        for (int u = kDesiredMin; u <= kDesiredMax; ++u) {
            int inverse = u < 0 ? 0 : 255;
            if (u >= 0 && u <= 511) {
                inverse = static_cast<int>(std::floor(std::pow(u / 511.0, 1 / kGamma) * 255 + 0.5));
            }
            const int level = kLevels * inverse / 256;
            quant[u - kDesiredMin] = linear[51 * level] << 8 | level;
        }
        std::array<Weights, 1024> limited{};  // by limited error + 512
        for (int e = 0; e <= kErrorMax; ++e) {
            const Weights w{
                static_cast<int16_t>((7 * e + 8) / 16), static_cast<int16_t>((5 * e + 8) / 16),
                static_cast<int16_t>((3 * e + 8) / 16), static_cast<int16_t>((e + 8) / 16)};
            limited[e + 512] = w;
            if (e > 0) {
                limited[512 - e] = {static_cast<int16_t>(-w.w7), static_cast<int16_t>(-w.w5),
                                    static_cast<int16_t>(-w.w3), static_cast<int16_t>(-w.w1)};
            }
        }
        // The tables hold 0 at -512 (there is no +512 entry to mirror).
        limited[0] = {0, 0, 0, 0};
        for (int e = -1024; e < 1024; ++e) {
            weights[e + 1024] = limited[std::clamp(e, kErrorMin, kErrorMax) + 512];
        }
    }
};

// One channel of one pixel: the cube level for the source value plus the errors spread to it,
// and the new error spread on. Three independent calls per pixel, so the compiler keeps each
// channel's carried error in registers. The chain from one pixel's error to the next is what
// limits the speed, so it holds no range checks: the desired value stays in -512..1023 (the
// source's 0..511, at most +-224 carried and +-288 from the row) and its error in -1023..1023,
// both inside their tables.
inline int DitherChannel(const DitherTables& t, uint8_t source, Weights& carried, int& slot,
                         int& previous) {
    const int desired = t.linear[source] + carried.w7 + slot;
    const int32_t q = t.quant[static_cast<size_t>(desired - kDesiredMin)];
    const Weights w = t.weights[static_cast<size_t>(desired - (q >> 8) + 1024)];
    previous += w.w3;
    slot = w.w5 + carried.w1;
    carried = w;
    return q & 0xFF;
}

const DitherTables& Tables() {
    static const DitherTables tables;
    return tables;
}

void PutLe32(uint8_t*& p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        *p++ = static_cast<uint8_t>(v >> (8 * i));
    }
}

void PutLe16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        SetConversionError("Can't create " + path + ": " + std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(data, 1, size, file.get()) == size;
    if (std::fclose(file.release()) != 0 || !written) {
        SetConversionError("Writing " + path + " failed");
        std::remove(path.c_str());
        return false;
    }
    return true;
}

// The GIF LZW coder: variable-width codes up to 12 bits, strings found through an
// open-addressing hash of 5003 entries, a clear code when the table is full. Codes are packed
// least significant bit first into sub-blocks of at most 254 bytes, appended to `out`. All
// state lives in locals of one loop: this runs once per pixel.
void EncodeLzw(const uint8_t* pixels, size_t count, int codeSize, std::vector<uint8_t>& out) {
    constexpr int kMaxBits = 12;
    constexpr int kMaxCodes = 1 << kMaxBits;
    constexpr int kHashSize = 5003;
    constexpr int kHashShift = 4;
    constexpr size_t kBlockMax = 254;

    std::vector<int32_t> keys(kHashSize, -1);
    std::vector<uint16_t> codes(kHashSize, 0);
    uint8_t block[kBlockMax];
    size_t blockLength = 0;
    const int initBits = codeSize + 1;
    const int clearCode = 1 << codeSize;
    const int endCode = clearCode + 1;
    int freeCode = clearCode + 2;
    int bits = initBits;
    int maxCode = (1 << bits) - 1;
    bool clearPending = false;
    uint64_t accumulator = 0;
    int accumulatedBits = 0;

    auto flushBlock = [&] {
        if (blockLength > 0) {
            out.push_back(static_cast<uint8_t>(blockLength));
            out.insert(out.end(), block, block + blockLength);
            blockLength = 0;
        }
    };
    auto output = [&](int code) {
        accumulator |= static_cast<uint64_t>(code) << accumulatedBits;
        accumulatedBits += bits;
        while (accumulatedBits >= 8) {
            block[blockLength++] = static_cast<uint8_t>(accumulator & 0xFF);
            if (blockLength == kBlockMax) {
                flushBlock();
            }
            accumulator >>= 8;
            accumulatedBits -= 8;
        }
        // Widen the codes once the next free code no longer fits; after a clear code start
        // again at the initial width.
        if (clearPending) {
            bits = initBits;
            maxCode = (1 << bits) - 1;
            clearPending = false;
        } else if (freeCode > maxCode) {
            ++bits;
            maxCode = bits == kMaxBits ? kMaxCodes : (1 << bits) - 1;
        }
    };

    output(clearCode);
    if (count == 0) {
        output(endCode);
    } else {
        int prefix = pixels[0];
        for (size_t n = 1; n < count; ++n) {
            const int pixel = pixels[n];
            const int32_t key = (pixel << kMaxBits) + prefix;
            int i = (pixel << kHashShift) ^ prefix;
            if (keys[static_cast<size_t>(i)] == key) {
                prefix = codes[static_cast<size_t>(i)];
                continue;
            }
            bool found = false;
            if (keys[static_cast<size_t>(i)] >= 0) {
                const int step = i == 0 ? 1 : kHashSize - i;
                do {
                    i -= step;
                    if (i < 0) {
                        i += kHashSize;
                    }
                    if (keys[static_cast<size_t>(i)] == key) {
                        found = true;
                        break;
                    }
                } while (keys[static_cast<size_t>(i)] >= 0);
            }
            if (found) {
                prefix = codes[static_cast<size_t>(i)];
                continue;
            }
            output(prefix);
            prefix = pixel;
            if (freeCode < kMaxCodes) {
                codes[static_cast<size_t>(i)] = static_cast<uint16_t>(freeCode++);
                keys[static_cast<size_t>(i)] = key;
            } else {
                std::fill(keys.begin(), keys.end(), -1);
                freeCode = clearCode + 2;
                clearPending = true;
                output(clearCode);
            }
        }
        output(prefix);
        output(endCode);
    }
    while (accumulatedBits > 0) {
        block[blockLength++] = static_cast<uint8_t>(accumulator & 0xFF);
        if (blockLength == kBlockMax) {
            flushBlock();
        }
        accumulator >>= 8;
        accumulatedBits -= 8;
    }
    flushBlock();
}

}  // namespace

namespace {

bool DitherUnguarded(const std::string& source, const std::string& destination) {
    int32_t width = 0;
    int32_t height = 0;
    // BMP order: file row y (0 = bottom) is buffer row y, blue first.
    PixelBuffer picture = ReadBmpForConversion(source, width, height, PixelOrder::Bmp);
    if (!picture) {
        return false;
    }
    const DitherTables& t = Tables();
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const size_t stride8 = (w + 3) & ~size_t{3};

    std::vector<uint8_t> file(kBmpHeadersSize + kPaletteBytes + stride8 * h, 0);
    uint8_t* p = file.data();
    *p++ = 'B';
    *p++ = 'M';
    PutLe32(p, static_cast<uint32_t>(kPaletteBytes + h * stride8 + kBmpHeadersSize));
    PutLe32(p, 0);  // two reserved words
    PutLe32(p, static_cast<uint32_t>(kBmpHeadersSize + kPaletteBytes));
    BitmapInfoHeader info;
    info.biWidth = width;
    info.biHeight = height;
    info.biBitCount = 8;
    info.biSizeImage = static_cast<uint32_t>(h * stride8);
    info.biClrUsed = 256;
    info.biClrImportant = 256;
    std::memcpy(p, &info, sizeof info);
    p += sizeof info;
    for (int k = 0; k < kCubeColours; ++k) {
        *p++ = static_cast<uint8_t>(51 * (k % 6));
        *p++ = static_cast<uint8_t>(51 * (k / 6 % 6));
        *p++ = static_cast<uint8_t>(51 * (k / 36));
        *p++ = 0;
    }
    uint8_t* indices = file.data() + kBmpHeadersSize + kPaletteBytes;

    // Three slots (blue, green, red) per pixel plus a guard pixel at each end, seeded with
    // +-128 from the C library's generator (a private state, so other users of rand() neither
    // disturb nor see it).
    std::vector<int> errors(3 * w + 6);
    random_data randomState{};
    char stateBuffer[128] = {};
    initstate_r(kNoiseSeed, stateBuffer, sizeof stateBuffer, &randomState);
    for (size_t i = errors.size(); i-- > 0;) {
        int32_t r = 0;
        random_r(&randomState, &r);
        errors[i] = (r & 128) * 2 - 128;
    }
    // The error carried from the previous pixel, per channel (blue, green, red), as its weights.
    Weights carried[3] = {t.weights[1024], t.weights[1024], t.weights[1024]};

    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = picture.get() + y * w * 3;
        uint8_t* out = indices + y * stride8;
        const bool right = y % 2 == 0;
        for (size_t n = 0; n < w; ++n) {
            const size_t x = right ? n : w - 1 - n;
            const uint8_t* px = row + x * 3;
            int* slot = &errors[3 * (x + 1)];
            int* previous = right ? slot - 3 : slot + 3;
            const int blue = DitherChannel(t, px[0], carried[0], slot[0], previous[0]);
            const int green = DitherChannel(t, px[1], carried[1], slot[1], previous[1]);
            const int red = DitherChannel(t, px[2], carried[2], slot[2], previous[2]);
            const int index = 36 * red + 6 * green + blue;
            out[x] = static_cast<uint8_t>(index);
        }
    }
    return WriteFile(destination, file.data(), file.size());
}

bool EncodeUnguarded(const std::string& source, const std::string& destination) {
    const auto bytes = ReadWholeFile(source);
    if (!bytes) {
        SetConversionError("Can't open " + source);
        return false;
    }
    const std::vector<uint8_t>& f = *bytes;
    auto invalid = [&source](const char* why) {
        SetConversionError(source + ": " + why);
        return false;
    };
    BmpLayout layout;
    std::string status;
    if (!ParseBmpHeaders(f.data(), f.size(), f.size(), layout, status)) {
        return invalid(status.c_str());
    }
    if (layout.bits != 8) {
        return invalid("not an 8-bit BMP");
    }
    if (layout.width > 0xFFFF || layout.height > 0xFFFF) {
        return invalid("picture size not possible in a GIF");
    }
    const int32_t width = layout.width;
    const int32_t height = layout.height;
    const size_t entries = layout.colours;
    if (entries > 256) {
        return invalid("Corrupt palette");
    }
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const size_t stride8 = static_cast<size_t>(layout.rowBytes);
    const uint8_t* table = &f[layout.tableOffset];
    const uint8_t* rows = &f[layout.pixelOffset];
    // File row of picture row y (0 = top).
    auto fileRow = [&](size_t y) { return rows + (layout.topDown ? y : h - 1 - y) * stride8; };

    // Number the colours used in ascending order of their BMP index.
    std::array<bool, 256> used{};
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = rows + y * stride8;
        for (size_t x = 0; x < w; ++x) {
            used[row[x]] = true;
        }
    }
    std::array<uint8_t, 256> number{};
    size_t usedCount = 0;
    for (size_t i = 0; i < 256; ++i) {
        if (used[i]) {
            if (i >= entries) {
                return invalid("palette index beyond the colour table");
            }
            number[i] = static_cast<uint8_t>(usedCount++);
        }
    }
    int bits = 1;
    while ((size_t{1} << bits) < std::max<size_t>(usedCount, 2)) {
        ++bits;
    }

    std::vector<uint8_t> gif;
    gif.reserve(w * h / 2 + 1024);
    const char* signature = "GIF87a";
    gif.insert(gif.end(), signature, signature + 6);
    PutLe16(gif, static_cast<unsigned>(width));
    PutLe16(gif, static_cast<unsigned>(height));
    // Global table flag, colour resolution (bits - 1) * 2 and table size bits - 1. The
    // resolution field has three bits: from 5 bits per pixel on it stays at 7 (8 bits per
    // primary, which the cube's colours have), so 216 colours give 0xF7 and 3 give 0xA1.
    const int resolution = std::min((bits - 1) * 2, 7);
    gif.push_back(static_cast<uint8_t>(0x80 | resolution << 4 | (bits - 1)));
    gif.push_back(0);  // background colour index
    gif.push_back(0);  // aspect
    const size_t tableStartInGif = gif.size();
    gif.resize(tableStartInGif + 3 * (size_t{1} << bits), 0);
    for (size_t i = 0; i < 256; ++i) {
        if (used[i]) {
            uint8_t* entry = &gif[tableStartInGif + 3 * number[i]];
            entry[0] = table[4 * i + 2];
            entry[1] = table[4 * i + 1];
            entry[2] = table[4 * i];
        }
    }
    gif.push_back(0x2C);
    PutLe16(gif, 0);
    PutLe16(gif, 0);
    PutLe16(gif, static_cast<unsigned>(width));
    PutLe16(gif, static_cast<unsigned>(height));
    gif.push_back(0);  // no local table, not interlaced
    const int codeSize = std::max(bits, 2);
    gif.push_back(static_cast<uint8_t>(codeSize));
    // The colour numbers in GIF order: rows from the top of the picture, left to right.
    std::vector<uint8_t> stream(w * h);
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = fileRow(y);
        uint8_t* dst = &stream[y * w];
        for (size_t x = 0; x < w; ++x) {
            dst[x] = number[row[x]];
        }
    }
    EncodeLzw(stream.data(), stream.size(), codeSize, gif);
    gif.push_back(0);
    gif.push_back(0x3B);
    return WriteFile(destination, gif.data(), gif.size());
}

}  // namespace

// Sizes are checked against the file before anything is allocated; a picture that fits in its
// file but not in memory is still refused with a message, never by ending the process.
bool DitherTo8Bit(const std::string& source, const std::string& destination) {
    try {
        return DitherUnguarded(source, destination);
    } catch (const std::bad_alloc&) {
        SetConversionError(source + ": Out of memory");
        return false;
    }
}

bool Write8BitGif(const std::string& source, const std::string& destination) {
    try {
        return EncodeUnguarded(source, destination);
    } catch (const std::bad_alloc&) {
        SetConversionError(source + ": Out of memory");
        return false;
    }
}

bool BmpToGif(const std::string& bmpPath, const std::string& gifPath) {
    SetConversionError({});
    if (!FileExists(bmpPath)) {
        SetConversionError("There is no file " + bmpPath);
        return false;
    }
    // The 8-bit stage gets a name of its own beside the GIF, so conversions running at once in
    // one folder never share it and no file of the user's is touched.
    const std::string name = FileNamePart(gifPath);
    std::string temporary =
        gifPath.substr(0, gifPath.size() - name.size()) + "." + name + ".8bit-XXXXXX";
    if (UniqueFd(::mkstemp(temporary.data())).Get() < 0) {
        SetConversionError("Can't create a temporary file beside " + gifPath + ": " +
                           std::strerror(errno));
        return false;
    }
    const bool ok = DitherTo8Bit(bmpPath, temporary) && Write8BitGif(temporary, gifPath);
    std::remove(temporary.c_str());
    return ok;
}

}  // namespace vigilaro
