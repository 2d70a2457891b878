#include "picture/gif_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "picture/bmp_file.h"
#include "picture/picture_error.h"
#include "settings/atomic_file.h"
#include "settings/list_file.h"

namespace vigilaro {

namespace {

constexpr int kLevels = 6;
constexpr int kCubeColours = kLevels * kLevels * kLevels;
constexpr double kGamma = 1.85;
constexpr unsigned kNoiseSeed = 12345;
constexpr size_t kBmpHeaders = 54;
constexpr size_t kPaletteBytes = 256 * 4;

// Errors are kept in -512..511; desired values stay well inside -1024..2047 (at most
// 511 + 224 + 288 and at least -224 - 288), the clamp only guards the table.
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
    std::array<Weights, 1024> weights{};  // by error + 512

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
        for (int e = 0; e <= kErrorMax; ++e) {
            const Weights w{
                static_cast<int16_t>((7 * e + 8) / 16), static_cast<int16_t>((5 * e + 8) / 16),
                static_cast<int16_t>((3 * e + 8) / 16), static_cast<int16_t>((e + 8) / 16)};
            weights[e + 512] = w;
            if (e > 0) {
                weights[512 - e] = {static_cast<int16_t>(-w.w7), static_cast<int16_t>(-w.w5),
                                    static_cast<int16_t>(-w.w3), static_cast<int16_t>(-w.w1)};
            }
        }
        // The tables hold 0 at -512 (there is no +512 entry to mirror).
        weights[0] = {0, 0, 0, 0};
    }
};

// One channel of one pixel: the cube level for the source value plus the errors spread to it,
// and the new error spread on. Three independent calls per pixel, so the compiler can keep
// each channel's carried error in registers.
inline int DitherChannel(const DitherTables& t, uint8_t source, Weights& carried, int& slot,
                         int& previous) {
    const int desired = t.linear[source] + carried.w7 + slot;
    const int32_t q =
        t.quant[static_cast<size_t>(std::clamp(desired, kDesiredMin, kDesiredMax) - kDesiredMin)];
    const int e = std::clamp(desired - (q >> 8), kErrorMin, kErrorMax);
    const Weights w = t.weights[static_cast<size_t>(e + 512)];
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
// least significant bit first into sub-blocks of at most 254 bytes.
class LzwEncoder {
public:
    LzwEncoder(std::vector<uint8_t>& out, int codeSize) : out_(out), initBits_(codeSize + 1) {
        clearCode_ = 1 << codeSize;
        endCode_ = clearCode_ + 1;
        freeCode_ = clearCode_ + 2;
        bits_ = initBits_;
        maxCode_ = (1 << bits_) - 1;
        ClearHash();
        Output(clearCode_);
    }

    void Add(int pixel) {
        if (prefix_ < 0) {
            prefix_ = pixel;
            return;
        }
        const int32_t key = (pixel << kMaxBits) + prefix_;
        int i = (pixel << kHashShift) ^ prefix_;
        if (keys_[i] == key) {
            prefix_ = codes_[i];
            return;
        }
        if (keys_[i] >= 0) {
            const int step = i == 0 ? 1 : kHashSize - i;
            do {
                i -= step;
                if (i < 0) {
                    i += kHashSize;
                }
                if (keys_[i] == key) {
                    prefix_ = codes_[i];
                    return;
                }
            } while (keys_[i] >= 0);
        }
        Output(prefix_);
        prefix_ = pixel;
        if (freeCode_ < kMaxCodes) {
            codes_[i] = static_cast<uint16_t>(freeCode_++);
            keys_[i] = key;
        } else {
            ClearHash();
            freeCode_ = clearCode_ + 2;
            clearPending_ = true;
            Output(clearCode_);
        }
    }

    void Finish() {
        if (prefix_ >= 0) {
            Output(prefix_);
        }
        Output(endCode_);
        while (accumulatedBits_ > 0) {
            PutByte(static_cast<uint8_t>(accumulator_ & 0xFF));
            accumulator_ >>= 8;
            accumulatedBits_ -= 8;
        }
        FlushBlock();
    }

private:
    static constexpr int kMaxBits = 12;
    static constexpr int kMaxCodes = 1 << kMaxBits;
    static constexpr int kHashSize = 5003;
    static constexpr int kHashShift = 4;
    static constexpr size_t kBlockMax = 254;

    void ClearHash() { keys_.fill(-1); }

    void Output(int code) {
        accumulator_ |= static_cast<uint32_t>(code) << accumulatedBits_;
        accumulatedBits_ += bits_;
        while (accumulatedBits_ >= 8) {
            PutByte(static_cast<uint8_t>(accumulator_ & 0xFF));
            accumulator_ >>= 8;
            accumulatedBits_ -= 8;
        }
        // Widen the codes once the next free code no longer fits; after a clear code start
        // again at the initial width.
        if (clearPending_) {
            bits_ = initBits_;
            maxCode_ = (1 << bits_) - 1;
            clearPending_ = false;
        } else if (freeCode_ > maxCode_) {
            ++bits_;
            maxCode_ = bits_ == kMaxBits ? kMaxCodes : (1 << bits_) - 1;
        }
    }

    void PutByte(uint8_t b) {
        block_[blockLength_++] = b;
        if (blockLength_ >= kBlockMax) {
            FlushBlock();
        }
    }

    void FlushBlock() {
        if (blockLength_ > 0) {
            out_.push_back(static_cast<uint8_t>(blockLength_));
            out_.insert(out_.end(), block_.begin(), block_.begin() + blockLength_);
            blockLength_ = 0;
        }
    }

    std::vector<uint8_t>& out_;
    int initBits_;
    int clearCode_ = 0;
    int endCode_ = 0;
    int freeCode_ = 0;
    int bits_ = 0;
    int maxCode_ = 0;
    bool clearPending_ = false;
    int prefix_ = -1;
    uint32_t accumulator_ = 0;
    int accumulatedBits_ = 0;
    std::array<int32_t, kHashSize> keys_{};
    std::array<uint16_t, kHashSize> codes_{};
    std::array<uint8_t, kBlockMax> block_{};
    size_t blockLength_ = 0;
};

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool DitherTo8Bit(const std::string& source, const std::string& destination) {
    BmpFile bmp;
    int32_t width = 0;
    int32_t height = 0;
    PixelBuffer picture = bmp.Read(source, width, height);
    if (!picture || bmp.status != "OK") {
        SetConversionError(source + ": " + bmp.status);
        return false;
    }
    const DitherTables& t = Tables();
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const size_t stride8 = (w + 3) & ~size_t{3};

    std::vector<uint8_t> file;
    try {
        file.assign(kBmpHeaders + kPaletteBytes + stride8 * h, 0);
    } catch (const std::bad_alloc&) {
        SetConversionError("Out of memory");
        return false;
    }
    uint8_t* p = file.data();
    *p++ = 'B';
    *p++ = 'M';
    PutLe32(p, static_cast<uint32_t>(kPaletteBytes + h * stride8 + kBmpHeaders));
    PutLe32(p, 0);  // two reserved words
    PutLe32(p, static_cast<uint32_t>(kBmpHeaders + kPaletteBytes));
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
    uint8_t* indices = file.data() + kBmpHeaders + kPaletteBytes;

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
    Weights carried[3] = {t.weights[512], t.weights[512], t.weights[512]};

    for (size_t y = 0; y < h; ++y) {
        // File row y (0 = bottom) is row h - 1 - y of the top-down picture.
        const uint8_t* row = picture.get() + (h - 1 - y) * w * 3;
        uint8_t* out = indices + y * stride8;
        const bool right = y % 2 == 0;
        for (size_t n = 0; n < w; ++n) {
            const size_t x = right ? n : w - 1 - n;
            const uint8_t* px = row + x * 3;
            int* slot = &errors[3 * (x + 1)];
            int* previous = right ? slot - 3 : slot + 3;
            const int blue = DitherChannel(t, px[2], carried[0], slot[0], previous[0]);
            const int green = DitherChannel(t, px[1], carried[1], slot[1], previous[1]);
            const int red = DitherChannel(t, px[0], carried[2], slot[2], previous[2]);
            const int index = 36 * red + 6 * green + blue;
            out[x] = static_cast<uint8_t>(index);
        }
    }
    return WriteFile(destination, file.data(), file.size());
}

bool Write8BitGif(const std::string& source, const std::string& destination) {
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
    if (f.size() < kBmpHeaders || f[0] != 'B' || f[1] != 'M') {
        return invalid("Not a valid BMP File");
    }
    const uint32_t offBits = Le32(&f[10]);
    const uint32_t infoSize = Le32(&f[14]);
    const int32_t width = static_cast<int32_t>(Le32(&f[18]));
    const int32_t height = static_cast<int32_t>(Le32(&f[22]));
    if (Le16(&f[28]) != 8 || Le32(&f[30]) != 0) {
        return invalid("not an uncompressed 8-bit BMP");
    }
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) {
        return invalid("picture size not possible in a GIF");
    }
    const uint64_t tableStart = 14 + uint64_t{infoSize};
    if (infoSize < 40 || offBits < tableStart || offBits > f.size()) {
        return invalid("Corrupt palette");
    }
    const size_t entries = (offBits - tableStart) / 4;
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const size_t stride8 = (w + 3) & ~size_t{3};
    if (entries > 256) {
        return invalid("Corrupt palette");
    }
    if (offBits + uint64_t{stride8} * h > f.size()) {
        return invalid("Read Error");
    }
    const uint8_t* table = &f[tableStart];
    const uint8_t* rows = &f[offBits];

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
    {
        LzwEncoder lzw(gif, codeSize);
        for (size_t y = h; y-- > 0;) {  // the top row of the picture is the last in the file
            const uint8_t* row = rows + y * stride8;
            for (size_t x = 0; x < w; ++x) {
                lzw.Add(number[row[x]]);
            }
        }
        lzw.Finish();
    }
    gif.push_back(0);
    gif.push_back(0x3B);
    return WriteFile(destination, gif.data(), gif.size());
}

bool BmpToGif(const std::string& bmpPath, const std::string& gifPath) {
    SetConversionError({});
    if (!FileExists(bmpPath)) {
        SetConversionError("There is no file " + bmpPath);
        return false;
    }
    const bool ok =
        DitherTo8Bit(bmpPath, kCol256FileName) && Write8BitGif(kCol256FileName, gifPath);
    std::remove(kCol256FileName);
    return ok;
}

}  // namespace vigilaro
