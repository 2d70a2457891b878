// Colour reduction to the 6 x 6 x 6 cube and the GIF writer.

#include "picture/gif_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "picture/bmp_file.h"
#include "picture/pixel_buffer.h"
#include "picture_test_util.h"

namespace vigilaro {
namespace {

using test::BmpFields;
using test::InFolder;
using test::Le32At;
using test::MakeBmp;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// The first row (the bottom one) of a uniform grey 40 picture 24 pixels wide: the starting
// noise of +-128 scatters it over the cube.
const std::vector<uint8_t> kPinnedGreyRow = {111, 74, 108, 72, 114, 18,  85, 21,  2, 84, 18,  84,
                                             18,  0,  85,  18, 74,  108, 86, 123, 2, 72, 122, 3};

// A 24-bit BMP of a picture-order buffer.
void WritePicture(const std::string& path, std::vector<uint8_t> picture, int w, int h) {
    SwapRedBlue(picture.data(), w, h);
    FlipRows(picture.data(), static_cast<size_t>(w) * 3, h);
    BmpFile bmp;
    ASSERT_TRUE(bmp.Write24(path, picture.data(), w, h));
}

// An 8-bit BMP whose palette is the cube's (as DitherTo8Bit writes) with the given indices,
// bottom row first.
std::vector<uint8_t> EightBit(int w, int h, const std::vector<uint8_t>& indices) {
    BmpFields s;
    s.width = w;
    s.height = h;
    s.bits = 8;
    s.clrUsed = 256;
    s.palette.assign(1024, 0);
    for (int k = 0; k < 216; ++k) {
        s.palette[static_cast<size_t>(k) * 4] = static_cast<uint8_t>(51 * (k % 6));
        s.palette[static_cast<size_t>(k) * 4 + 1] = static_cast<uint8_t>(51 * (k / 6 % 6));
        s.palette[static_cast<size_t>(k) * 4 + 2] = static_cast<uint8_t>(51 * (k / 36));
    }
    const size_t stride = (static_cast<size_t>(w) + 3) & ~size_t{3};
    for (int y = 0; y < h; ++y) {
        for (size_t x = 0; x < stride; ++x) {
            s.body.push_back(x < static_cast<size_t>(w) ? indices[static_cast<size_t>(y * w) + x]
                                                        : 0);
        }
    }
    return MakeBmp(s);
}

TEST(DitherTo8Bit, WritesTheEightBitBmpLayout) {
    TempDir dir;
    for (int w : {4, 5}) {
        SCOPED_TRACE(w);
        WritePicture(dir.File("s.bmp"), test::CameraPicture(w, 2), w, 2);
        ASSERT_TRUE(DitherTo8Bit(dir.File("s.bmp"), dir.File("d.bmp")));
        const std::vector<uint8_t> f = ReadBytes(dir.File("d.bmp"));
        const size_t stride = w == 4 ? 4 : 8;
        ASSERT_EQ(f.size(), 1078 + 2 * stride);
        EXPECT_EQ(Le32At(f, 2), 1078 + 2 * stride);  // bfSize
        EXPECT_EQ(Le32At(f, 10), 1078u);             // bfOffBits
        EXPECT_EQ(f[28], 8);
        EXPECT_EQ(Le32At(f, 34), 2 * stride);  // biSizeImage
        EXPECT_EQ(Le32At(f, 46), 256u);        // biClrUsed
        EXPECT_EQ(Le32At(f, 50), 256u);        // biClrImportant
        // Entry 36r + 6g + b is (51r, 51g, 51b), stored blue first; entries 216.. are zero.
        const size_t e = 54 + 4 * (36 * 4 + 6 * 1 + 5);
        EXPECT_EQ(f[e], 255);
        EXPECT_EQ(f[e + 1], 51);
        EXPECT_EQ(f[e + 2], 204);
        EXPECT_EQ(Le32At(f, 54 + 4 * 216), 0u);
        for (size_t y = 0; y < 2; ++y) {
            for (size_t x = static_cast<size_t>(w); x < stride; ++x) {
                EXPECT_EQ(f[1078 + y * stride + x], 0);
            }
            for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
                EXPECT_LT(f[1078 + y * stride + x], 216);
            }
        }
    }
}

// The starting noise is fixed: the first rows of a uniform picture are pinned, so a change of
// the generator or of its seed shows, and the same input gives the same file.
TEST(DitherTo8Bit, StartingNoiseIsPinned) {
    TempDir dir;
    // A uniform dark grey: without noise every pixel of the first row would get one entry.
    const int w = 24, h = 2;
    WritePicture(dir.File("grey.bmp"), std::vector<uint8_t>(w * h * 3, 40), w, h);
    ASSERT_TRUE(DitherTo8Bit(dir.File("grey.bmp"), dir.File("d.bmp")));
    const std::vector<uint8_t> f = ReadBytes(dir.File("d.bmp"));
    const std::vector<uint8_t> firstRow(f.begin() + 1078, f.begin() + 1078 + w);
    EXPECT_EQ(firstRow, kPinnedGreyRow);

    const int cw = 97, ch = 31;
    WritePicture(dir.File("cam.bmp"), test::CameraPicture(cw, ch), cw, ch);
    ASSERT_TRUE(DitherTo8Bit(dir.File("cam.bmp"), dir.File("c1.bmp")));
    ASSERT_TRUE(DitherTo8Bit(dir.File("cam.bmp"), dir.File("c2.bmp")));
    EXPECT_EQ(ReadBytes(dir.File("c1.bmp")), ReadBytes(dir.File("c2.bmp")));
}

// Diffusion keeps local averages: each 8 x 8 block of the result is close to the source.
TEST(DitherTo8Bit, KeepsTheColoursOfTheSceneOnAverage) {
    TempDir dir;
    const int w = 128, h = 96;
    const std::vector<uint8_t> picture = test::CameraPicture(w, h);
    WritePicture(dir.File("s.bmp"), picture, w, h);
    ASSERT_TRUE(DitherTo8Bit(dir.File("s.bmp"), dir.File("d.bmp")));
    const std::vector<uint8_t> f = ReadBytes(dir.File("d.bmp"));
    double worst = 0;
    for (int by = 0; by < h; by += 8) {
        for (int bx = 0; bx < w; bx += 8) {
            for (int c = 0; c < 3; ++c) {
                double src = 0, out = 0;
                for (int y = by; y < by + 8; ++y) {
                    for (int x = bx; x < bx + 8; ++x) {
                        src += picture[(static_cast<size_t>(y) * w + static_cast<size_t>(x)) * 3 +
                                       static_cast<size_t>(c)];
                        const uint8_t k =
                            f[1078 + static_cast<size_t>(h - 1 - y) * w + static_cast<size_t>(x)];
                        const int level = c == 0 ? k / 36 : c == 1 ? k / 6 % 6 : k % 6;
                        out += 51 * level;
                    }
                }
                worst = std::max(worst, std::abs(src - out) / 64);
            }
        }
    }
    EXPECT_LT(worst, 24.0);
}

TEST(Write8BitGif, HeaderFollowsTheColoursUsed) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> indices;  // 4 x 2, bottom row first
        uint8_t packed;
        size_t tableEntries;
        uint8_t codeSize;
    };
    const std::vector<Case> cases = {
        {"three colours", {0, 0, 7, 7, 215, 215, 0, 7}, 0xA1, 4, 2},
        {"one colour", {9, 9, 9, 9, 9, 9, 9, 9}, 0x80, 2, 2},
        {"two colours", {9, 1, 9, 1, 9, 1, 9, 1}, 0x80, 2, 2},
        {"five colours", {1, 2, 3, 4, 5, 1, 1, 1}, 0xC2, 8, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.File("e.bmp"), EightBit(4, 2, c.indices));
        ASSERT_TRUE(Write8BitGif(dir.File("e.bmp"), dir.File("e.gif")));
        const std::vector<uint8_t> g = ReadBytes(dir.File("e.gif"));
        ASSERT_GT(g.size(), 13 + 3 * c.tableEntries + 11);
        EXPECT_EQ(std::string(g.begin(), g.begin() + 6), "GIF87a");
        EXPECT_EQ(g[6] | g[7] << 8, 4);
        EXPECT_EQ(g[8] | g[9] << 8, 2);
        EXPECT_EQ(g[10], c.packed);
        EXPECT_EQ(g[11], 0);
        EXPECT_EQ(g[12], 0);
        const std::set<uint8_t> used(c.indices.begin(), c.indices.end());
        size_t n = 0;
        for (uint8_t k : used) {  // ascending BMP index, red first
            EXPECT_EQ(g[13 + 3 * n], 51 * (k / 36));
            EXPECT_EQ(g[13 + 3 * n + 1], 51 * (k / 6 % 6));
            EXPECT_EQ(g[13 + 3 * n + 2], 51 * (k % 6));
            ++n;
        }
        for (size_t i = 13 + 3 * n; i < 13 + 3 * c.tableEntries; ++i) {
            EXPECT_EQ(g[i], 0) << "unused table byte " << i;
        }
        const size_t d = 13 + 3 * c.tableEntries;
        EXPECT_EQ(g[d], 0x2C);
        EXPECT_EQ(g[d + 9], 0);  // no local table, not interlaced
        EXPECT_EQ(g[d + 10], c.codeSize);
        EXPECT_EQ(g[g.size() - 2], 0);
        EXPECT_EQ(g.back(), 0x3B);
    }

    std::vector<uint8_t> all(216 * 2);
    for (size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<uint8_t>(i % 216);
    }
    WriteBytes(dir.File("all.bmp"), EightBit(216, 2, all));
    ASSERT_TRUE(Write8BitGif(dir.File("all.bmp"), dir.File("all.gif")));
    const std::vector<uint8_t> g = ReadBytes(dir.File("all.gif"));
    EXPECT_EQ(g[10], 0xF7);
    EXPECT_EQ(g[13 + 256 * 3], 0x2C);
    EXPECT_EQ(g[13 + 256 * 3 + 10], 8);
}

TEST(Write8BitGif, RefusesWhatItCannotEncode) {
    TempDir dir;
    std::vector<uint8_t> bad = EightBit(4, 2, std::vector<uint8_t>(8, 1));
    bad.erase(bad.end() - 3, bad.end());  // rows cut short
    WriteBytes(dir.File("short.bmp"), bad);
    EXPECT_FALSE(Write8BitGif(dir.File("short.bmp"), dir.File("x.gif")));
    BmpFields s;
    s.bits = 8;
    s.width = 4;
    s.clrUsed = 2;
    s.palette.assign(8, 0);
    s.body = {0, 1, 2, 0};  // index 2 beyond a two-entry table
    WriteBytes(dir.File("index.bmp"), MakeBmp(s));
    EXPECT_FALSE(Write8BitGif(dir.File("index.bmp"), dir.File("x.gif")));
    EXPECT_FALSE(Write8BitGif(dir.File("missing.bmp"), dir.File("x.gif")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.gif")));
}

TEST(BmpToGif, ReportsFailureAndNeverLeavesTheTemporaryFile) {
    TempDir dir;
    InFolder in(dir.Path());
    const int w = 40, h = 30;
    WritePicture("cam.bmp", test::CameraPicture(w, h), w, h);
    // A file of the user's with the name the 8-bit stage once had is never touched.
    WriteBytes("col256.bmp", {'m', 'i', 'n', 'e'});
    std::filesystem::create_directory("out");
    ASSERT_TRUE(BmpToGif("cam.bmp", "cam.gif"));
    ASSERT_TRUE(BmpToGif("cam.bmp", "out/cam.gif"));
    EXPECT_EQ(ReadBytes("cam.gif"), ReadBytes("out/cam.gif"));

    EXPECT_FALSE(BmpToGif("missing.bmp", "m.gif"));
    WriteBytes("broken.bmp", {'B', 'M', 1, 2, 3});
    EXPECT_FALSE(BmpToGif("broken.bmp", "b.gif"));
    EXPECT_FALSE(BmpToGif("cam.bmp", "/nonexistent-folder/c.gif"));
    EXPECT_EQ(test::FileNames("."),
              (std::vector<std::string>{"broken.bmp", "cam.bmp", "cam.gif", "col256.bmp", "out"}));
    EXPECT_EQ(test::FileNames("out"), (std::vector<std::string>{"cam.gif"}));
    EXPECT_EQ(ReadBytes("col256.bmp"), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
}

// Conversions running at once in one folder each give the GIF of their own picture.
TEST(BmpToGif, ConversionsAtOnceInOneFolderKeepTheirPictures) {
    TempDir dir;
    InFolder in(dir.Path());
    constexpr int kCount = 3;
    const int w = 320, h = 240;
    std::vector<std::vector<uint8_t>> expected;
    for (int i = 0; i < kCount; ++i) {
        const std::string name = "p" + std::to_string(i);
        WritePicture(name + ".bmp", test::CameraPicture(w, h, static_cast<uint32_t>(i + 1)), w, h);
        ASSERT_TRUE(BmpToGif(name + ".bmp", "alone.gif"));
        expected.push_back(ReadBytes("alone.gif"));
    }
    std::filesystem::remove("alone.gif");
    for (int round = 0; round < 4; ++round) {
        std::vector<std::thread> threads;
        bool ok[kCount] = {};
        for (int i = 0; i < kCount; ++i) {
            threads.emplace_back([i, &ok] {
                const std::string name = "p" + std::to_string(i);
                ok[i] = BmpToGif(name + ".bmp", name + ".gif");
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (int i = 0; i < kCount; ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + " picture " + std::to_string(i));
            EXPECT_TRUE(ok[i]);
            EXPECT_EQ(ReadBytes("p" + std::to_string(i) + ".gif"),
                      expected[static_cast<size_t>(i)]);
        }
    }
    EXPECT_EQ(test::FileNames(".").size(), size_t{2 * kCount});
}

// Pillow must find exactly the indices of the 8-bit picture, on a picture large and varied
// enough to fill the code table many times over (clear codes, 12-bit codes).
TEST(GifIndependentReader, PillowSeesTheIndicesOfTheEightBitPicture) {
    TempDir dir;
    const int w = 331, h = 207;
    WritePicture(dir.File("cam.bmp"), test::CameraPicture(w, h, 3), w, h);
    ASSERT_TRUE(DitherTo8Bit(dir.File("cam.bmp"), dir.File("col256.bmp")));
    ASSERT_TRUE(Write8BitGif(dir.File("col256.bmp"), dir.File("cam.gif")));
    EXPECT_TRUE(test::PillowAgrees("gif " + dir.File("cam.gif") + " " + dir.File("col256.bmp")));

    // Few colours and long runs: short codes, long strings.
    std::vector<uint8_t> runs(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < runs.size(); ++i) {
        runs[i] = static_cast<uint8_t>((i / 97) % 3 * 40);
    }
    WriteBytes(dir.File("runs.bmp"), EightBit(w, h, runs));
    ASSERT_TRUE(Write8BitGif(dir.File("runs.bmp"), dir.File("runs.gif")));
    EXPECT_TRUE(test::PillowAgrees("gif " + dir.File("runs.gif") + " " + dir.File("runs.bmp")));
}

}  // namespace
}  // namespace vigilaro
