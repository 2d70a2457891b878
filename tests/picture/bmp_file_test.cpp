// BMP writing and reading, the raw DIB loader and the pixel-buffer utilities.

#include "picture/bmp_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <numeric>

#include "picture/gif_writer.h"
#include "picture/myjepg.h"
#include "picture/picture_error.h"
#include "picture/pixel_buffer.h"
#include "picture_test_util.h"

namespace vigilaro {
namespace {

using test::BmpFields;
using test::Le32At;
using test::MakeBmp;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// Each byte is i*7 + i/251 cut to 8 bits, so neighbouring bytes differ and the pattern shifts
// after 251 bytes; for example byte 1 is 7 and byte 251 is 1757 + 1 = 1758, stored as 222. A byte
// moved, swapped or dropped therefore shows up in any comparison.
std::vector<uint8_t> Ramp(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    return v;
}

// Each case pairs a width with its DIB stride, the packed row rounded up to a multiple of 4: 322
// pixels are 966 bytes stored as 968, 320 are 960 already aligned, 1 pixel is 3 bytes padded to 4,
// and 3 pixels are 9 bytes padded to 12.
TEST(BmpWrite24, LayoutAndPaddingFollowTheDibStride) {
    TempDir dir;
    struct Case {
        int32_t width;
        size_t stride;
    };
    for (const Case c : {Case{322, 968}, Case{320, 960}, Case{1, 4}, Case{3, 12}}) {
        SCOPED_TRACE(c.width);
        const int32_t height = 3;
        const std::vector<uint8_t> px = Ramp(static_cast<size_t>(c.width) * 3 * height);
        BmpFile bmp;
        ASSERT_TRUE(bmp.Write24(dir.File("w.bmp"), px.data(), c.width, height));
        EXPECT_EQ(bmp.status, "OK");
        const std::vector<uint8_t> f = ReadBytes(dir.File("w.bmp"));
        // The file is the 54-byte header plus stride times height, e.g. 968 * 3 + 54 = 2958 for
        // width 322.
        ASSERT_EQ(f.size(), c.stride * height + 54);
        EXPECT_EQ(f[0], 'B');
        EXPECT_EQ(f[1], 'M');
        EXPECT_EQ(Le32At(f, 2), c.stride * height + 54);  // bfSize
        EXPECT_EQ(Le32At(f, 6), 0u);                      // reserved
        EXPECT_EQ(Le32At(f, 10), 54u);                    // bfOffBits
        // Offset 14 holds the info-header size, 40 here; offsets 18 and 22 hold the width and a
        // positive height.
        EXPECT_EQ(Le32At(f, 14), 40u);
        EXPECT_EQ(Le32At(f, 18), static_cast<uint32_t>(c.width));
        EXPECT_EQ(Le32At(f, 22), static_cast<uint32_t>(height));
        EXPECT_EQ(f[26] | f[27] << 8, 1);   // planes
        EXPECT_EQ(f[28] | f[29] << 8, 24);  // bits
        // The six 32-bit fields from offset 30 to 53 (compression, image size, the two resolutions
        // and the two colour counts) must all be written as zero.
        for (size_t at = 30; at < 54; at += 4) {
            EXPECT_EQ(Le32At(f, at), 0u) << "header offset " << at;
        }
        // Write24 keeps the buffer's row order: file row r starts at 54 + r * stride, holds packed
        // input row r unchanged and is followed by zero padding bytes up to the stride.
        for (int32_t r = 0; r < height; ++r) {
            const size_t packed = static_cast<size_t>(c.width) * 3;
            const uint8_t* row = &f[54 + static_cast<size_t>(r) * c.stride];
            EXPECT_EQ(0, std::memcmp(row, &px[static_cast<size_t>(r) * packed], packed));
            for (size_t pad = packed; pad < c.stride; ++pad) {
                EXPECT_EQ(row[pad], 0) << "row " << r;
            }
        }
    }
}

// The same picture given packed and given with rows already padded to 968 bytes must give
// byte-identical files, so a stride argument only changes where rows are read from.
TEST(BmpWrite24, PaddedRowsAreTakenAtTheirStride) {
    TempDir dir;
    const int32_t w = 322, h = 2;
    const std::vector<uint8_t> packed = Ramp(static_cast<size_t>(w) * 3 * h);
    int32_t stride = 0;
    // PadRows returns the padded copy and reports the stride it used through its last argument.
    PixelBuffer padded = PadRows(packed.data(), w, h, stride);
    ASSERT_EQ(stride, 968);
    BmpFile a, b;
    ASSERT_TRUE(a.Write24(dir.File("a.bmp"), packed.data(), w, h));
    ASSERT_TRUE(b.Write24(dir.File("b.bmp"), padded.get(), w, h, static_cast<size_t>(stride)));
    EXPECT_EQ(ReadBytes(dir.File("a.bmp")), ReadBytes(dir.File("b.bmp")));
}

TEST(BmpWrite24, UncreatableFileIsReported) {
    const uint8_t px[3] = {1, 2, 3};
    BmpFile bmp;
    EXPECT_FALSE(bmp.Write24("/nonexistent-folder/x.bmp", px, 1, 1));
    // Opening a path under a missing folder fails before anything is written, and the status
    // string says so.
    EXPECT_EQ(bmp.status, "Can't open file for writing");

    // A write that fails (a full disk) is a failure too, not a saved picture.
    std::vector<uint8_t> big(640 * 480 * 3, 7);
    BmpFile full;
    // /dev/full opens but every write fails, so only the write path can report the error.
    EXPECT_FALSE(full.Write24("/dev/full", big.data(), 640, 480));
    EXPECT_EQ(full.status, "fwrite error\nGiving up");
}

// Write24 then Read must give back the exact bytes once both order changes are undone, for a
// stride-padded width, a small odd width and a single pixel.
TEST(BmpRead, RoundTripGivesPictureOrderAndBackExactly) {
    TempDir dir;
    for (int32_t w : {322, 5, 1}) {
        SCOPED_TRACE(w);
        const int32_t h = 7;  // odd: the middle row stays
        const std::vector<uint8_t> written = Ramp(static_cast<size_t>(w) * 3 * h);
        BmpFile writer;
        ASSERT_TRUE(writer.Write24(dir.File("r.bmp"), written.data(), w, h));
        BmpFile reader;
        int32_t rw = 0, rh = 0;
        PixelBuffer read = reader.Read(dir.File("r.bmp"), rw, rh);
        ASSERT_TRUE(read);
        EXPECT_EQ(reader.status, "OK");
        // bytesRead counts the whole file, headers and row padding included.
        EXPECT_EQ(reader.bytesRead, ReadBytes(dir.File("r.bmp")).size());
        ASSERT_EQ(rw, w);
        ASSERT_EQ(rh, h);
        // Top row of the result is the last buffer row, red first.
        const size_t packed = static_cast<size_t>(w) * 3;
        // Read returns picture order, top row first and red first, while the file keeps the
        // buffer's rows bottom-up in blue, green, red order; so the first result pixel is the last
        // written row with bytes 0 and 2 exchanged.
        const uint8_t* last = &written[(h - 1) * packed];
        EXPECT_EQ(read[0], last[2]);
        EXPECT_EQ(read[1], last[1]);
        EXPECT_EQ(read[2], last[0]);
        // Exchanging red and blue within each pixel and reversing the rows are independent, so
        // either order restores the written buffer.
        ASSERT_TRUE(SwapRedBlue(read.get(), w, h));
        ASSERT_TRUE(FlipRows(read.get(), packed, h));
        EXPECT_EQ(0, std::memcmp(read.get(), written.data(), written.size()));
    }
}

TEST(BmpRead, IndexedPicturesUseTheirColourTable) {
    TempDir dir;
    // 1 bit, width 10: two data bytes and two padding bytes per row; leftmost pixel from the
    // highest bit.
    BmpFields one;
    one.width = 10;
    one.height = 2;
    one.bits = 1;
    // Table entries are 4 bytes of blue, green, red and a reserved byte: entry 0 is red 30, green
    // 20, blue 10, which Read gives back as c0 = {30, 20, 10}; entry 1 gives c1.
    one.palette = {10, 20, 30, 0, 200, 210, 220, 0};
    one.body = {0b10000000, 0b01000000, 0xEE, 0xEE,   // bottom row: pixels 0 and 9 set
                0b01111111, 0b10000000, 0xEE, 0xEE};  // top row
    WriteBytes(dir.File("1.bmp"), MakeBmp(one));
    BmpFile bmp;
    int32_t w = 0, h = 0;
    PixelBuffer px = bmp.Read(dir.File("1.bmp"), w, h);
    ASSERT_TRUE(px) << bmp.status;
    ASSERT_EQ(w, 10);
    ASSERT_EQ(h, 2);
    // Reads pixel (x, y) from Read's output: 10 pixels per row, 3 bytes per pixel, row 0 at the
    // top.
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &px[(static_cast<size_t>(y) * 10 + static_cast<size_t>(x)) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    const std::vector<int> c0{30, 20, 10}, c1{220, 210, 200};  // red, green, blue
    // The top row comes from file bytes 0b01111111, 0b10000000: pixel 0 is bit 7 of the first
    // byte, clear, so c0; pixels 1 to 7 are set; pixel 8 is bit 7 of the second byte, set; pixel 9
    // is bit 6, clear.
    EXPECT_EQ(pixel(0, 0), c0);  // top row comes from the last file row
    EXPECT_EQ(pixel(1, 0), c1);
    EXPECT_EQ(pixel(8, 0), c1);
    EXPECT_EQ(pixel(9, 0), c0);
    // The bottom file row 0b10000000, 0b01000000 sets only pixel 0 and pixel 9, which is bit 6 of
    // the second byte.
    EXPECT_EQ(pixel(0, 1), c1);
    EXPECT_EQ(pixel(1, 1), c0);
    EXPECT_EQ(pixel(9, 1), c1);
    EXPECT_EQ(bmp.bytesRead, MakeBmp(one).size());

    // 4 bits, two pixels per byte, high nibble first.
    BmpFields four;
    // Width 3 at 4 bits needs 12 bits, two bytes padded to four; biClrUsed 3 limits the table to
    // three entries, whose red values are 1, 2 and 3.
    four.width = 3;
    four.height = 1;
    four.bits = 4;
    four.clrUsed = 3;
    four.palette = {0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0};
    four.body = {0x21, 0x00, 0, 0};
    WriteBytes(dir.File("4.bmp"), MakeBmp(four));
    px = bmp.Read(dir.File("4.bmp"), w, h);
    ASSERT_TRUE(px) << bmp.status;
    // Byte 0x21 gives pixel 0 index 2 (red 3) and pixel 1 index 1 (red 2); the high nibble of 0x00
    // gives pixel 2 index 0 (red 1).
    EXPECT_EQ(px[0], 3);
    EXPECT_EQ(px[3], 2);
    EXPECT_EQ(px[6], 1);

    // 8 bits with biClrUsed 0: a table of 256 entries.
    BmpFields eight;
    eight.width = 2;
    eight.height = 1;
    eight.bits = 8;
    eight.palette.assign(1024, 0);
    eight.palette[255 * 4 + 2] = 99;  // red of entry 255
    eight.body = {255, 0, 0, 0};
    WriteBytes(dir.File("8.bmp"), MakeBmp(eight));
    px = bmp.Read(dir.File("8.bmp"), w, h);
    ASSERT_TRUE(px) << bmp.status;
    EXPECT_EQ(px[0], 99);
    // The full 256-entry table, 1024 bytes, sits between the header and the body, whose 2-byte row
    // is padded to 4.
    EXPECT_EQ(bmp.bytesRead, 54u + 1024 + 4);
}

// Each damaged file must be refused with exactly its status string and no picture; the cases are
// collected first and run in one loop over the same file name.
TEST(BmpRead, DamagedFilesGiveTheirStatusAndNoPicture) {
    TempDir dir;
    BmpFields good;
    good.width = 2;
    good.height = 2;
    good.body.assign(16, 0x40);
    BmpFields eightBit;
    eightBit.width = 2;
    eightBit.height = 1;
    eightBit.bits = 8;
    eightBit.clrUsed = 2;
    eightBit.palette.assign(8, 0);

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::string status;
    };
    std::vector<Case> cases;
    // An empty file and one with a wrong signature give the same status.
    cases.push_back({"empty", {}, "Not a valid BMP File"});
    cases.push_back({"signature", {'P', 'K', 3, 4, 0, 0}, "Not a valid BMP File"});
    {
        std::vector<uint8_t> f = MakeBmp(good);
        // Cut to 30 bytes the file ends inside the 40-byte info header, which runs to byte 54.
        f.resize(30);
        cases.push_back({"short header", f, "Read Error!"});
    }
    {
        BmpFields s = good;
        s.compression = 1;
        cases.push_back(
            {"compressed", MakeBmp(s), "This is a compressed file (RLE8): not supported."});
    }
    {
        BmpFields s = good;
        // A pixel offset of 40 points back into the headers, before byte 54, and counts as a
        // corrupt palette.
        s.offBits = 40;
        cases.push_back({"offset inside the header", MakeBmp(s), "Corrupt palette"});
    }
    {
        BmpFields s = eightBit;
        s.body = {0, 1, 0, 0};
        s.offBits = 54 + 4;  // inside the two-entry table
        cases.push_back({"offset inside the table", MakeBmp(s), "Corrupt palette"});
    }
    {
        std::vector<uint8_t> f = MakeBmp(good);
        f.pop_back();  // the last row's padding is missing
        cases.push_back({"truncated 24-bit body", f, "Read Error"});
    }
    {
        BmpFields s = good;
        s.width = 100000;
        s.height = 100000;  // 30 GB promised by a 70-byte file
        cases.push_back({"size beyond the file", MakeBmp(s), "Read Error"});
    }
    {
        BmpFields s = eightBit;
        s.clrUsed = 0x40000000;  // a table of 4 GB
        cases.push_back({"colour table beyond the file", MakeBmp(s), "Read Error!"});
    }
    {
        BmpFields s = eightBit;
        // The offset promises a table of two 4-byte entries, but the file ends 6 bytes after the
        // header, in the middle of the second entry.
        s.palette.resize(6);
        s.offBits = 54 + 8;
        std::vector<uint8_t> f = MakeBmp(s);
        f.resize(54 + 6);
        cases.push_back({"short colour table", f, "Read Error!"});
    }
    {
        BmpFields s = eightBit;
        s.body = {1, 2, 0, 0};  // index 2 of a two-entry table
        cases.push_back(
            {"index beyond the table", MakeBmp(s), "Palette index beyond the colour table"});
    }
    {
        BmpFields s = eightBit;
        s.body = {1, 0};  // 1-byte padding missing
        cases.push_back({"truncated indexed body", MakeBmp(s), "Read Error"});
    }
    {
        BmpFields s = good;
        s.bits = 16;
        // Only 1, 4, 8 and 24 bits are accepted; 16 bits and 32 bits with compression 3 are both
        // refused by their bit count.
        cases.push_back({"16 bits", MakeBmp(s), "Unsupported number of bits per pixel (16)"});
    }
    {
        BmpFields s = good;
        s.bits = 32;
        s.compression = 3;
        cases.push_back({"32 bits", MakeBmp(s), "Unsupported number of bits per pixel (32)"});
    }
    {
        BmpFields s = good;
        // INT32_MIN is the one height whose negation does not fit in 32 bits, so it cannot be read
        // as a top-down picture.
        s.height = INT32_MIN;
        cases.push_back(
            {"height without a positive counterpart", MakeBmp(s), "Unsupported picture size"});
    }
    {
        // OS/2 1.x: a 12-byte core header with 16-bit sizes, then 3-byte table entries.
        std::vector<uint8_t> f = {'B', 'M', 32, 0, 0, 0, 0, 0, 0, 0,  26, 0, 0, 0, 12,
                                  0,   0,   0,  1, 0, 1, 0, 1, 0, 24, 0,  1, 2, 3, 0};
        cases.push_back(
            {"OS/2 core header", f, "OS/2 1.x BMP (12-byte core header): not supported"});
    }
    {
        std::vector<uint8_t> f = MakeBmp(good);
        // Offset 14 is the info-header size; 64 is refused as OS/2 2.x and 41 as an unknown
        // header, with the same file otherwise.
        test::PutLe32At(f, 14, 64);
        cases.push_back({"OS/2 2.x header", f, "OS/2 2.x BMP (64-byte header): not supported"});
        test::PutLe32At(f, 14, 41);
        cases.push_back({"unknown header", f, "Unknown BMP info header of 41 bytes"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.File("bad.bmp"), c.file);
        BmpFile bmp;
        // Width and height start at -1; only the null result and the status are checked.
        int32_t w = -1, h = -1;
        EXPECT_FALSE(bmp.Read(dir.File("bad.bmp"), w, h));
        EXPECT_EQ(bmp.status, c.status);
    }
    BmpFile bmp;
    int32_t w = 0, h = 0;
    EXPECT_FALSE(bmp.Read(dir.File("missing.bmp"), w, h));
    // A file that cannot be opened reports its path after a newline.
    EXPECT_EQ(bmp.status, "Can't open file for reading :\n" + dir.File("missing.bmp"));
}

// The same BMP stored top row first: the height negated and the rows reversed.
std::vector<uint8_t> TopDown(std::vector<uint8_t> f) {
    const uint32_t off = Le32At(f, 10);
    const auto w = static_cast<int32_t>(Le32At(f, 18));
    const auto h = static_cast<int32_t>(Le32At(f, 22));
    // Row bytes are the bit count per row rounded up to 32 bits: width 37 at 24 bits is (888 + 31)
    // / 32 * 4 = 112, and at 1 bit (37 + 31) / 32 * 4 = 8.
    const size_t row = (static_cast<size_t>(w) * (f[28] | f[29] << 8) + 31) / 32 * 4;
    // The rows are copied out first because writing them back in reverse order into f would
    // overwrite rows not yet moved.
    std::vector<uint8_t> rows(f.begin() + off, f.begin() + off + row * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
        std::copy_n(&rows[static_cast<size_t>(h - 1 - y) * row], row,
                    f.begin() + off + static_cast<ptrdiff_t>(static_cast<size_t>(y) * row));
    }
    // A negative height marks rows stored top row first.
    test::PutLe32At(f, 22, static_cast<uint32_t>(-h));
    return f;
}

// ImageMagick writes version 4 and 5 info headers (108 and 124 bytes) with the colour table
// after them. Each file, and the same file stored top-down, must read as ImageMagick reads it,
// in both orders.
TEST(BmpRead, ImageMagickFilesReadAsImageMagickReadsThem) {
    TempDir dir;
    const int w = 37, h = 9;
    // The camera picture is in picture order; turning it into BMP order lets Write24 store it
    // upright as the source ImageMagick converts.
    std::vector<uint8_t> source = test::CameraPicture(w, h);
    SwapRedBlue(source.data(), w, h);
    FlipRows(source.data(), static_cast<size_t>(w) * 3, h);
    BmpFile writer;
    ASSERT_TRUE(writer.Write24(dir.File("src.bmp"), source.data(), w, h));
    struct Case {
        const char* options;  // ImageMagick's, and the output's format prefix
        uint32_t headerSize;
        int bits;
    };
    // Each option set must give the listed header size and bit depth; the last one adds the bmp3:
    // output prefix, which gives a 40-byte header.
    const Case cases[] = {
        {"-type bilevel", 108, 1},
        {"-colors 12 -type palette", 124, 4},
        {"-colors 200 -type palette -compress none", 124, 8},
        {"-type truecolor", 124, 24},
        {"-colors 200 -type palette -compress none bmp3:", 40, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string options = c.options;
        // Options before bmp3: go to ImageMagick as arguments and the prefix goes onto the output
        // path; without it, substr(0, npos) keeps the whole string and no prefix is added.
        const size_t prefix = options.find("bmp3:");
        const std::string out = dir.File("im.bmp");
        ASSERT_TRUE(test::Shell("/usr/bin/convert " + dir.File("src.bmp") + " " +
                                options.substr(0, prefix) + " " +
                                (prefix == std::string::npos ? "" : "bmp3:") + out));
        const std::vector<uint8_t> file = ReadBytes(out);
        // Header size and bit depth are asserted first, so an unexpected output layout stops the
        // case here rather than showing as a pixel mismatch.
        ASSERT_EQ(Le32At(file, 14), c.headerSize);
        ASSERT_EQ(file[28], c.bits);
        const std::vector<uint8_t> want = test::MagickRgb(out, dir.File("im.rgb"));
        ASSERT_EQ(want.size(), static_cast<size_t>(w) * 3 * h);
        // ReadBmpOrder gives bottom-up rows in blue, green, red order, so the reference is
        // converted the same way.
        std::vector<uint8_t> wantBmpOrder = want;
        SwapRedBlue(wantBmpOrder.data(), w, h);
        FlipRows(wantBmpOrder.data(), static_cast<size_t>(w) * 3, h);
        WriteBytes(dir.File("top.bmp"), TopDown(file));
        // The bottom-up file and its top-down copy must give the same pixels from both readers.
        for (const std::string& path : {out, dir.File("top.bmp")}) {
            SCOPED_TRACE(path);
            BmpFile bmp;
            int32_t rw = 0, rh = 0;
            PixelBuffer px = bmp.Read(path, rw, rh);
            ASSERT_TRUE(px) << bmp.status;
            ASSERT_EQ(rw, w);
            ASSERT_EQ(rh, h);
            EXPECT_EQ(std::vector<uint8_t>(px.get(), px.get() + want.size()), want);
            px = bmp.ReadBmpOrder(path, rw, rh);
            ASSERT_TRUE(px) << bmp.status;
            EXPECT_EQ(std::vector<uint8_t>(px.get(), px.get() + want.size()), wantBmpOrder);
        }
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Set when built with the address or thread sanitizer: GCC defines the __SANITIZE_ macros, Clang
// answers __has_feature.
#define VIGILARO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VIGILARO_SANITIZED 1
#endif
#endif

// A picture larger than memory (a sparse file, so it costs no disk) is refused with a message
// by every reader and conversion, never by ending the process: run in a child process with
// 512 MiB of address space.
TEST(BmpRead, PictureLargerThanMemoryIsRefusedWithAMessage) {
#ifdef VIGILARO_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
    TempDir dir;
    const std::string path = dir.File("huge.bmp");
    const int32_t side = 20000;  // 1.2 GB of rows
    BmpFile writer;
    // With height 0 Write24 writes only the 54-byte header for width 20000; the height is patched
    // to 20000 afterwards.
    ASSERT_TRUE(writer.Write24(path, nullptr, side, 0));
    std::vector<uint8_t> header = ReadBytes(path);
    test::PutLe32At(header, 22, static_cast<uint32_t>(side));
    WriteBytes(path, header);
    // Extending to 54 + 60000 * 20000 bytes makes the body exist without storing data, so reads
    // see a complete file.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(54 + DibStride(side) * side)), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Capping address space at 512 MiB makes the 1.2 GB pixel buffer impossible to allocate,
        // so each reader reaches its allocation failure.
        const rlimit limit{512u << 20, 512u << 20};
        ::setrlimit(RLIMIT_AS, &limit);
        int failures = 0;
        BmpFile bmp;
        int32_t w = 0, h = 0;
        // Each wrong outcome adds 1 and the exit status is the count, so 0 means every reader
        // refused with its message; five checks fit in the 0 to 255 range of an exit code.
        failures += bmp.Read(path, w, h) != nullptr || bmp.status != "Memory alloc Failed";
        failures += bmp.ReadBmpOrder(path, w, h) != nullptr || bmp.status != "Memory alloc Failed";
        failures += BmpToGif(path, dir.File("huge.gif")) || ConversionError().empty();
        myjepg work;
        failures += work.BmpToJpeg(path, dir.File("huge.jpg"), 75);
        failures += work.LoadBmp(path);
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Requiring a normal exit catches a reader that aborts, for example on an uncaught allocation
    // exception, instead of reporting.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LoadRawDib, HoldsEverythingAfterTheFileHeader) {
    TempDir dir;
    const std::vector<uint8_t> px = Ramp(5 * 3 * 2);
    BmpFile bmp;
    ASSERT_TRUE(bmp.Write24(dir.File("d.bmp"), px.data(), 5, 2));
    RawDib dib = LoadRawDib(dir.File("d.bmp"));
    ASSERT_TRUE(dib);
    // The block starts at the info header: 40 bytes plus two rows of 15 bytes padded to 16.
    EXPECT_EQ(dib.size, 40u + 16 * 2);
    EXPECT_EQ(Le32At(std::vector<uint8_t>(dib.block.get(), dib.block.get() + 4), 0), 40u);
    EXPECT_EQ(dib.Header().biWidth, 5);
    EXPECT_EQ(0, std::memcmp(dib.block.get() + 40, px.data(), 15));  // pixels 40 bytes on

    std::vector<uint8_t> f = ReadBytes(dir.File("d.bmp"));
    // A changed signature is refused; the 20-byte file keeps the BM signature, so it is refused
    // only for being too short.
    f[0] = 'X';
    WriteBytes(dir.File("x.bmp"), f);
    EXPECT_FALSE(LoadRawDib(dir.File("x.bmp")));
    f.resize(20);
    f[0] = 'B';
    WriteBytes(dir.File("short.bmp"), f);
    EXPECT_FALSE(LoadRawDib(dir.File("short.bmp")));
    EXPECT_FALSE(LoadRawDib(dir.File("missing.bmp")));
}

// The red/blue exchange works in steps of sixteen pixels: every length and alignment around
// them, copying and in place, must match the pixel-by-pixel exchange.
TEST(PixelBuffers, RedBlueExchangeOfEveryLength) {
    // 215 bytes cover the largest case, offset 5 plus 66 pixels (198 bytes), plus the byte after
    // it that is checked.
    const std::vector<uint8_t> source = Ramp(3 * 70 + 5);
    // Offsets 0, 1 and 5 move the start off any alignment, and n from 0 to 66 covers nothing,
    // fewer than sixteen pixels, and four sixteen-pixel steps with a remainder of 2.
    for (size_t offset : {0, 1, 5}) {
        for (size_t n = 0; n <= 66; ++n) {
            SCOPED_TRACE(std::to_string(offset) + " + " + std::to_string(n));
            std::vector<uint8_t> want(source.begin() + static_cast<ptrdiff_t>(offset),
                                      source.begin() + static_cast<ptrdiff_t>(offset + n * 3));
            for (size_t i = 0; i < n; ++i) {
                std::swap(want[i * 3], want[i * 3 + 2]);
            }
            // The guard byte 0xAA after the n pixels must survive, proving nothing is written past
            // the end.
            std::vector<uint8_t> copy(n * 3 + 1, 0xAA);  // one guard byte
            CopySwappingRedBlue(&source[offset], copy.data(), n);
            EXPECT_EQ(std::vector<uint8_t>(copy.begin(), copy.end() - 1), want);
            EXPECT_EQ(copy.back(), 0xAA);
            std::vector<uint8_t> inPlace = source;
            CopySwappingRedBlue(&inPlace[offset], &inPlace[offset], n);
            EXPECT_EQ(
                std::vector<uint8_t>(inPlace.begin() + static_cast<ptrdiff_t>(offset),
                                     inPlace.begin() + static_cast<ptrdiff_t>(offset + n * 3)),
                want);
            // In place, the byte after the last pixel must also keep its source value.
            EXPECT_EQ(inPlace[offset + n * 3], source[offset + n * 3]);
        }
    }
}

TEST(PixelBuffers, UtilitiesKeepRowsAndBytesInPlace) {
    std::vector<uint8_t> rows = {1, 1, 2, 2, 3, 3};
    // Rows of 2 bytes, 3 rows: the first and last rows exchange places and the middle one stays.
    ASSERT_TRUE(FlipRows(rows.data(), 2, 3));
    EXPECT_EQ(rows, (std::vector<uint8_t>{3, 3, 2, 2, 1, 1}));
    EXPECT_FALSE(FlipRows(nullptr, 2, 3));

    std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(SwapRedBlue(px.data(), 2, 1));
    EXPECT_EQ(px, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    EXPECT_FALSE(SwapRedBlue(nullptr, 2, 1));

    std::vector<uint8_t> out(2 * 3 * 2, 0);
    const uint8_t grey[2] = {7, 9};
    // The last argument picks the output row: 1 starts at byte 6, each grey value becomes three
    // equal bytes and row 0 stays zero.
    ExpandGreyRow(grey, 2, out.data(), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 7, 7, 7, 9, 9, 9}));
    const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    CopyRgbRow(rgb, 2, out.data(), 0);
    EXPECT_EQ(out[5], 6);

    BitmapInfoHeader header;
    PixelBuffer copy;
    const std::vector<uint8_t> four = Ramp(4 * 3 * 2);
    // Width 4 makes 12-byte rows, already a multiple of 4, so no padded copy is made and the image
    // size is 12 * 2 = 24.
    MakeDibHeader(four.data(), 4, 2, header, copy);
    EXPECT_FALSE(copy);  // 12-byte rows need no padding
    EXPECT_EQ(header.biSizeImage, 24u);
    EXPECT_EQ(header.biBitCount, 24);
    const std::vector<uint8_t> five = Ramp(5 * 3 * 2);
    // Width 5 makes 15-byte rows padded to 16, so a copy is made, the image size is 32, row 1
    // starts at byte 16 holding input bytes 15 to 29, and byte 15 is zero padding.
    MakeDibHeader(five.data(), 5, 2, header, copy);
    ASSERT_TRUE(copy);
    EXPECT_EQ(header.biSizeImage, 32u);
    EXPECT_EQ(0, std::memcmp(copy.get() + 16, five.data() + 15, 15));
    EXPECT_EQ(copy[15], 0);
}

}  // namespace
}  // namespace vigilaro

namespace vigilaro {
namespace {

TEST(BmpIndependentReader, PillowSeesOurPixels) {
    TempDir dir;
    const int w = 322, h = 41;
    // Width 322 gives rows that need padding; the picture is turned into BMP order for Write24
    // while the raw RGB file keeps the picture order that Pillow's decoding is compared with.
    const std::vector<uint8_t> picture = test::CameraPicture(w, h);  // picture order
    std::vector<uint8_t> bmpOrder = picture;
    SwapRedBlue(bmpOrder.data(), w, h);
    FlipRows(bmpOrder.data(), static_cast<size_t>(w) * 3, h);
    BmpFile bmp;
    ASSERT_TRUE(bmp.Write24(dir.File("p.bmp"), bmpOrder.data(), w, h));
    WriteBytes(dir.File("p.rgb"), picture);
    EXPECT_TRUE(
        test::PillowAgrees("rgb " + dir.File("p.bmp") + " " + dir.File("p.rgb") + " 322 41 0"));
}

}  // namespace
}  // namespace vigilaro
